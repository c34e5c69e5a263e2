// The OCPP-J implementation of the server facade: creates the call dispatcher once and
// hands it the ChargePointControl.
#pragma once

#include "ocppserverservicev16.h"

class WebsocketServerServiceV16;

class WebsocketServerServiceImplV16 : public OCPPServerServiceImplementV16 {
public:
    WebsocketServerServiceImplV16() = default;
    ~WebsocketServerServiceImplV16() override;

    // The dispatcher, created on the first call; the same one afterwards.
    QObject* initialize(QString faultLogPath, QObject* parent) override;
    void startThread(ChargePointControl* control) override;

private:
    WebsocketServerServiceV16* server_ = nullptr;
};
