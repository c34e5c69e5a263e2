#include "chargepointcontrol.h"

#include <QThread>
#include <atomic>
#include <cstdio>

#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "execthread.h"
#include "ocppserverthreadv16.h"
#include "protocolservice.h"

namespace {
std::atomic<int> g_startDelayMs{1000};
}

void ChargePointControl::setStartDelayMs(int ms) { g_startDelayMs = ms; }

ChargePointControl::ChargePointControl(ChargePointManager* manager, QObject* parent)
    : QObject(parent), manager_(manager) {
    initialize();
}

ChargePointControl::~ChargePointControl() {
    if (!thread_) return;
    thread_->quit();
    if (!thread_->wait(5000)) {
        std::fprintf(stderr, "ChargePointControl: thread still busy after 5 s, waiting\n");
        thread_->wait();
    }
    delete thread_;
}

void ChargePointControl::initialize() {
    thread_ = new ExecThread;
    moveToThread(thread_);
    connect(thread_, &QThread::started, this, &ChargePointControl::serviceThreadCallback);
    thread_->start(QThread::InheritPriority);
}

void ChargePointControl::serviceThreadCallback() {
    ChargePointService* service = manager_ ? manager_->service() : nullptr;
    ProtocolService* protocol = service ? service->protocolServiceObject() : nullptr;
    if (protocol && protocol->GetProtocolItem() == PROTOCOL_OCPP16J)
        OCPPServerThreadV16::getInstance()->startThread(this);
}

void ChargePointControl::setThreadStarted() {
    QThread::msleep(static_cast<unsigned long>(g_startDelayMs.load()));
    emit threadStarted();
}

QObject* ChargePointControl::serviceObject() const {
    ChargePointService* service = manager_ ? manager_->service() : nullptr;
    ProtocolService* protocol = service ? service->protocolServiceObject() : nullptr;
    return protocol ? protocol->serviceObject() : nullptr;
}
