// A ChargePointManager whose OCPP service the test central system calls: the link up, a
// client thread of the test's own told NETWORK_UP, the manager's service registered
// (accepted) and no start delay of ChargePointControl. Set-up ends once the server thread
// serves the manager's control.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "central_system.h"
#include "chargepointcontrol.h"
#include "chargepointmanager.h"
#include "client_thread.h"
#include "link_up.h"
#include "networkstatus.h"
#include "ocppserverthreadv16.h"
#include "ocppservicev16.h"
#include "sandbox.h"
#include "wait_until.h"
#include "websocketconnected.h"

class ManagerWithLinkUp : public SandboxTest {
protected:
    void SetUp() override {
        quickTransportWithLinkUp();
        ChargePointControl::setStartDelayMs(0);

        server = std::make_unique<CentralSystem>(root);
        ASSERT_TRUE(server->start());
        client = std::make_unique<ClientThread>();  // makes the request entry on its thread
        client->exec([this](OCPPClientServiceV16& facade) {
            OCPPClientServiceData_v16 d = requestData(server->url(), nullptr);
            facade.onNetworkStatusChanged(NETWORK_UP, &d);
        });
        ASSERT_TRUE(waitUntil([] { return g_websocketConnected.load(); }, 20000, 5));
        beforeManager();
        manager = std::make_unique<ChargePointManager>();
        ASSERT_TRUE(waitUntil(
            [this] { return OCPPServerThreadV16::getInstance()->control() == manager->control(); },
            20000, 5));
        ASSERT_TRUE(waitUntil(
            [this] {
                ocpp = qobject_cast<OCPPServiceV16*>(manager->control()->serviceObject());
                return ocpp != nullptr;
            },
            20000, 5));
        ocpp->setRegistrationStatus(0);
    }
    void TearDown() override {
        client.reset();
        manager.reset();
        ChargePointControl::setStartDelayMs(1000);
        if (server) {
            EXPECT_EQ(server->failures(), "");
            server.reset();
        }
    }

    // Runs once the connection is up, just before the manager is made.
    virtual void beforeManager() {}

    std::unique_ptr<CentralSystem> server;
    std::unique_ptr<ClientThread> client;
    std::unique_ptr<ChargePointManager> manager;
    OCPPServiceV16* ocpp = nullptr;  // the manager's service, owned by its facade
};
