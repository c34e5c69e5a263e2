/*
 * Forwards the server facade to one lazily created dispatcher; startThread does nothing before
 * initialize, and the first initialize fixes the log path and parent.
 */
#include "websocketserverserviceimplv16.h"

#include "websocketserverservicev16.h"

WebsocketServerServiceImplV16::~WebsocketServerServiceImplV16() {
    delete server_;
}

QObject* WebsocketServerServiceImplV16::initialize(QString faultLogPath, QObject* parent) {
    if (!server_)
        server_ = new WebsocketServerServiceV16(faultLogPath, parent);
    return server_;
}

void WebsocketServerServiceImplV16::startThread(ChargePointControl* control) {
    if (server_)
        server_->startThread(control);
}
