/*
 * Creates the WebSocket implementation and its dispatcher once, and wires callReceived to the
 * dispatcher. The constructor does this setup; startThread then hands the charge point control to
 * the implementation.
 */
#include "ocppserverservicev16.h"

#include "websocketserverserviceimplv16.h"
#include "websocketserverservicev16.h"

OCPPServerServiceV16::OCPPServerServiceV16(ProtocolItem item, QString faultLogPath, QObject* parent)
    : QObject(parent) {
    initialize(item, faultLogPath);
}

OCPPServerServiceV16::~OCPPServerServiceV16() {
    delete implementation_;  // deletes the server object it created
    server_ = nullptr;
}

void OCPPServerServiceV16::initialize(ProtocolItem item, QString faultLogPath) {
    // An existing implementation is kept, so a repeated call cannot connect the signal twice and
    // deliver each call double.
    if (item != PROTOCOL_OCPP16J || implementation_)
        return;
    implementation_ = new WebsocketServerServiceImplV16;
    server_ = implementation_->initialize(faultLogPath, this);
    auto* dispatcher = qobject_cast<WebsocketServerServiceV16*>(server_);
    // Queued, so the emitter returns before the dispatcher handles the call, even on the same
    // thread.
    if (dispatcher)
        connect(this, &OCPPServerServiceV16::callReceived, dispatcher,
                &WebsocketServerServiceV16::onCallReceived, Qt::QueuedConnection);
}

void OCPPServerServiceV16::startThread(ChargePointControl* control) {
    if (implementation_)
        implementation_->startThread(control);
}
