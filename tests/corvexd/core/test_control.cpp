// The start hand-shake: the control's thread starts the request side, which hands the
// control back; one second later the device service hears that the control is ready.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "chargepointcontrol.h"
#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "device_double.h"
#include "ocppserverthreadv16.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "recording_protocol.h"
#include "sandbox.h"

namespace {

class HandShakeTest : public SandboxTest {
protected:
    void TearDown() override {
        delete manager;
        ProtocolService::setImplementationFactory(nullptr);
        ChargePointControl::setStartDelayMs(1000);
    }
    ChargePointManager* manager = nullptr;
};

TEST_F(HandShakeTest, ControlReadyReachesTheDeviceServiceAfterASecond) {
    QElapsedTimer clock;
    clock.start();
    manager = new ChargePointManager;
    auto* device = new DeviceDouble;
    manager->service()->replaceDeviceService(device);
    ASSERT_TRUE(processEventsUntil([&] { return !device->calls().empty(); }, 5000));
    EXPECT_GE(clock.elapsed(), 1000);
    // The first call; queries of other threads may follow it at once.
    EXPECT_EQ(device->calls().front(), "setChargePointControlReady@device");
    EXPECT_EQ(OCPPServerThreadV16::getInstance()->control(), manager->control());
    EXPECT_NE(manager->control()->thread(), QThread::currentThread());
}

TEST_F(HandShakeTest, ControlFindsNoServiceObjectBehindAnEmptySeam) {
    ProtocolService::setImplementationFactory(RecordingProtocol::factory);
    ChargePointControl::setStartDelayMs(0);
    manager = new ChargePointManager;
    // The recording implementation makes no service object: the control finds none.
    EXPECT_EQ(manager->control()->serviceObject(), nullptr);
}

}  // namespace
