/*
 * Decides whether this station leads, follows or takes no part in load management, and builds the
 * status report for the web interface. The object's own thread polls until the protocol service is
 * available, then creates a server, a client or neither, and later deletes them on that same
 * thread. Reports may come from other threads, so roleMutex_ guards server_ while the algorithm's
 * list is copied.
 */
#include "chargepointloadmanager.h"

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cloadmanagementalgorithm.h"
#include "cloadmanagerclient.h"
#include "cloadmanagerserver.h"
#include "execthread.h"
#include "ipc.h"
#include "protocolservice.h"
#include "qv_string.h"

namespace {

// At most 64 bytes of src into dst, whose width is larger.
template <size_t N>
void copy64(char (&dst)[N], const char* src) {
    // No terminator is written and null leaves dst untouched, so dst must be zeroed beforehand. A
    // 70-byte text fills bytes 0 to 63 and byte 64 stays zero.
    static_assert(N > 64, "room for 64 bytes and a terminator");
    if (src)
        std::memcpy(dst, src, ::strnlen(src, 64));
}

}  // namespace

ChargePointLoadManager::ChargePointLoadManager(ChargePointManager* manager, QObject* parent)
    : ChargePointLoadManager(LLMEnvironment::forManager(manager), parent) {}

ChargePointLoadManager::ChargePointLoadManager(const LLMEnvironment& env, QObject* parent)
    : QObject(parent), env_(env) {
    thread_ = new ExecThread;
    moveToThread(thread_);
    connect(thread_, &QThread::started, this, &ChargePointLoadManager::ThreadStarted);
    thread_->start(QThread::InheritPriority);
}

ChargePointLoadManager::~ChargePointLoadManager() {
    if (!thread_)
        return;
    // Queued so that the timer, server and client are deleted on the thread that created them;
    // shutdown() then ends the event loop itself.
    QMetaObject::invokeMethod(this, "shutdown", Qt::QueuedConnection);
    if (!thread_->wait(5000)) {
        std::fprintf(stderr, "ChargePointLoadManager: thread still busy after 5 s, waiting\n");
        thread_->wait();
    }
    delete thread_;
}

void ChargePointLoadManager::shutdown() {
    delete retry_;
    retry_ = nullptr;
    {
        // A report may be reading through server_, and the lock makes it finish first. Reports do
        // not use client_, so its deletion takes no lock.
        std::lock_guard<std::mutex> lock(roleMutex_);
        delete server_;
        server_ = nullptr;
    }
    delete client_;
    client_ = nullptr;
    QThread::currentThread()->quit();
}

void ChargePointLoadManager::ThreadStarted() {
    if (!env_.protocol || !env_.protocol->isServiceAvailable()) {
        if (!retry_) {
            retry_ = new QTimer(this);
            retry_->setSingleShot(true);
            connect(retry_, &QTimer::timeout, this, &ChargePointLoadManager::ThreadStarted);
        }
        retry_->start(env_.serviceRetryMs);
        // Returning lets the event loop run, so a queued shutdown() can be handled between two
        // tries.
        return;
    }
    delete retry_;
    retry_ = nullptr;
    start();
}

void ChargePointLoadManager::start() {
    const NetworkLinkData settings = env_.settings();
    std::fprintf(stderr, "ChargePointLoadManager: deviceMode=%d, LLM %s maxamp=[%d,%d,%d]\n",
                 settings.device_mode, settings.llm_enable ? "enabled" : "disabled",
                 settings.maxamp[0], settings.maxamp[1], settings.maxamp[2]);
    Role role = ROLE_NONE;
    if (settings.llm_enable && settings.device_mode == 2) {
        std::fprintf(stderr, "start CLoadManagerServer MASTER...\n");
        auto* server = new CLoadManagerServer(env_);
        // The server is built before locking, so reports wait only for the pointer to be stored.
        std::lock_guard<std::mutex> lock(roleMutex_);
        server_ = server;
        role = ROLE_MASTER;
    } else if (settings.llm_enable && settings.device_mode == 3) {
        std::fprintf(stderr, "start CLoadManagerServer SLAVE...\n");
        client_ = new CLoadManagerClient(env_);
        role = ROLE_CLIENT;
    }
    // Stored last, so a reader that sees ROLE_MASTER comes after server_ was set. Enabled with
    // mode 1 gives ROLE_NONE, not ROLE_UNDECIDED.
    role_ = role;
}

void ChargePointLoadManager::buildReport(LLMStatusReport& report) {
    // Supplies the terminators copy64 relies on and the count of 0 that the early returns below
    // leave.
    std::memset(&report, 0, sizeof report);
    const NetworkLinkData settings = env_.settings();
    report.type = LLM_REPORT_TYPE;
    report.devicemode = settings.device_mode;
    report.enable = settings.llm_enable ? 1 : 0;
    report.linkup = settings.linkup;
    report.masterup = settings.masterup;
    report.activedevice = settings.active_device;
    report.chargernumber = settings.chargernumber;
    copy64(report.groupidentity, settings.groupidentity);
    if (env_.protocol)
        copy64(report.logicalid, env_.protocol->getLogicalID());
    if (settings.device_mode != 2)
        return;
    std::lock_guard<std::mutex> lock(roleMutex_);
    // Settings are read anew but the role is not, so mode 2 may be set while no server exists;
    // count then stays 0.
    if (!server_)
        return;
    QMutexLocker listLock(&server_->algorithm()->mutex());
    const auto& list = server_->algorithm()->list();
    // Entries beyond the limit are left out, so count is the number reported, not the length of
    // the list.
    const int count = std::min(static_cast<int>(list.size()), LLM_REPORT_MAX_ENTRIES);
    report.count = count;
    for (int i = 0; i < count; ++i) {
        const _ChargePointLLMData& d = list[i].data;
        LLMStatusEntry& e = report.entries[i];
        std::memcpy(e.ipaddr, d.ipaddr, sizeof e.ipaddr);
        std::memcpy(e.logicalid, d.logicalid, sizeof e.logicalid);
        e.phaseconnection = d.phaseconnection;
        e.needamp = d.needamp;
        e.currentamp = d.currentamp;
        std::memcpy(e.realamp, d.realamp, sizeof e.realamp);
    }
}

void ChargePointLoadManager::reportLLMStatusToWebUI() {
    LLMStatusReport report;
    buildReport(report);
    // Both locks are already released here. A failed send is logged and not repeated.
    if (ipc_send_message(IPC_CGI_LLM_MSQ, &report, sizeof report) != 0)
        std::fprintf(stderr, "error ipc_send_message() IPC_CGI_LLM_MSQ\n");
}
