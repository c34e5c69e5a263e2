// The OCPP implementation behind the protocol seam: without a service object every slot
// answers its default and does nothing; with one, the slots reach the service.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "networkstatus.h"
#include "ocppclockv16.h"
#include "ocppserviceimplv16.h"
#include "qt_test_app.h"
#include "sandbox.h"

namespace {

constexpr const char* kModuleLog = "/mnt/config/qv/log/corvexd.log";
// One of the setting files a restore of the defaults removes.
constexpr const char* kLocalSettingFile = "/mnt/config/qv/etc/group.conf";

std::string text(bool value) {
    return value ? "true" : "false";
}

// Every slot but createService, with its answer as text ("" for none), without and with
// a service object.
struct Slot {
    const char* name;
    std::function<std::string(OCPPServiceImplV16&)> call;
    const char* without;
    const char* with;
};

const std::vector<Slot>& slotTable() {
    using I = OCPPServiceImplV16;
    static const std::vector<Slot> table = {
        {"isChargeAvailable", [](I& i) { return text(i.isChargeAvailable()); }, "false", "true"},
        {"isCardReaderAvailable", [](I& i) { return text(i.isCardReaderAvailable()); }, "false",
         "true"},
        // Available only once the board has reported the charger ready.
        {"isServiceAvailable", [](I& i) { return text(i.isServiceAvailable()); }, "false", "false"},
        // StopTransactionOnEVSideDisconnect is 1 by default.
        {"isAutoTerminateSession", [](I& i) { return text(i.isAutoTerminateSession()); }, "false",
         "true"},
        {"isPluginCharging", [](I& i) { return text(i.isPluginCharging()); }, "false", "false"},
        {"isNeedReboot", [](I& i) { return text(i.isNeedReboot()); }, "false", "false"},
        // SkipHeartBeat is "1" by default.
        {"skipSendHeartbeat", [](I& i) { return text(i.skipSendHeartbeat()); }, "false", "true"},
        {"cardreaderIdtagChanged", [](I& i) { return i.cardreaderIdtagChanged("CARD1"), ""; }, "",
         ""},
        {"cardreaderLongscanArchived",
         [](I& i) { return i.cardreaderLongscanArchived("CARD2"), ""; }, "", ""},
        {"controlboardActiveChanged",
         [](I& i) { return i.controlboardActiveChanged(320, "2.07"), ""; }, "", ""},
        {"chargepointStatusChanged",
         [](I& i) {
             return i.chargepointStatusChanged(CHARGEPOINT_FAULTED,
                                               CHARGEPOINT_MISSING_GROUND_FAULT, 64),
                    "";
         },
         "", ""},
        {"chargingStateChanged", [](I& i) { return i.chargingStateChanged(2), ""; }, "", ""},
        {"chargingStarted", [](I& i) { return i.chargingStarted(), ""; }, "", ""},
        {"chargingStopped", [](I& i) { return i.chargingStopped(), ""; }, "", ""},
        {"chargingCancelled", [](I& i) { return i.chargingCancelled(true), ""; }, "", ""},
        {"terminateChargingSession", [](I& i) { return i.terminateChargingSession(10), ""; }, "",
         ""},
        {"requestPluginCharging", [](I& i) { return i.requestPluginCharging(), ""; }, "", ""},
        {"networkStateChanged", [](I& i) { return i.networkStateChanged(NETWORK_UP), ""; }, "", ""},
        {"recvChargerReadySignal", [](I& i) { return i.recvChargerReadySignal(), ""; }, "", ""},
        {"controlboardResistanceCodeChanged",
         [](I& i) { return i.controlboardResistanceCodeChanged(3), ""; }, "", ""},
        // The caller's text, then (with a service) the report's protocol line.
        {"ShowServiceState",
         [](I& i) {
             char buffer[2048] = "device:\n";
             i.ShowServiceState(buffer, sizeof buffer);
             const std::string all(buffer);
             const size_t at = all.find("Protocol Service is ");
             return all.substr(0, all.find('\n') + 1) +
                    (at == std::string::npos ? "" : all.substr(at, all.find('\n', at) + 1 - at));
         },
         "device:\n", "device:\nProtocol Service is OCPP 1.6J(1)\n"},
        {"recvCGIClearChargingProfile", [](I& i) { return i.recvCGIClearChargingProfile(), ""; },
         "", ""},
        {"recvSetConfiguration",
         [](I& i) {
             ConfigFieldStruct entry = {"skip_heartbeat", "1"};
             return i.recvSetConfiguration(1, &entry), "";
         },
         "", ""},
        {"recvGetConfiguration", [](I& i) { return i.recvGetConfiguration(), ""; }, "", ""},
        {"recvSetBurnInMode", [](I& i) { return i.recvSetBurnInMode(1), ""; }, "", ""},
        {"recvEngineeringCommand",
         [](I& i) { return i.recvEngineeringCommand(ENGINEERING_START_CHARGING), ""; }, "", ""},
        {"processAppServerMessage",
         [](I& i) {
             APPServerToBOSCommandType message = {};
             message.command = 9;
             return i.processAppServerMessage(&message), "";
         },
         "", ""},
        // An idle station without a board needs, offers and draws nothing.
        {"getNeedMaxAmp", [](I& i) { return std::to_string(i.getNeedMaxAmp()); }, "0", "0"},
        {"getCurrentAmp", [](I& i) { return std::to_string(i.getCurrentAmp()); }, "0", "0"},
        {"getRealAmp(1)", [](I& i) { return std::to_string(i.getRealAmp(1)); }, "0", "0"},
        {"getRealAmp(2)", [](I& i) { return std::to_string(i.getRealAmp(2)); }, "0", "0"},
        {"getLogicalID",
         [](I& i) {
             const char* id = i.getLogicalID();
             return id ? std::string(id) : std::string("null");
         },
         "", "2Z16-1-YYWW-XXXXX"},
        {"getConnectorPhaseRotation",
         [](I& i) { return std::to_string(i.getConnectorPhaseRotation()); }, "0", "6"},
        {"setLLMMaxAmp", [](I& i) { return i.setLLMMaxAmp(60), ""; }, "", ""},
        {"updateFallbackAmpfromMaster", [](I& i) { return i.updateFallbackAmpfromMaster(60), ""; },
         "", ""},
        // The allotment of 6 A above reached the service.
        {"isLLMAllowCharging", [](I& i) { return text(i.isLLMAllowCharging()); }, "false", "true"},
        {"LLMConnectionStateChanged",
         [](I& i) { return i.LLMConnectionStateChanged(LLM_CONNECTED), ""; }, "", ""},
        {"startService", [](I& i) { return i.startService(), ""; }, "", ""},
    };
    return table;
}

// The slots that end in a hard reset, apart: the end of an installation (which also stores
// the installed version) and the restores of the defaults (which empty the databases and
// remove the station's setting files).
const std::vector<Slot>& resettingTable() {
    using I = OCPPServiceImplV16;
    static const std::vector<Slot> table = {
        {"firmwareUpdateFinished", [](I& i) { return i.firmwareUpdateFinished(true, false), ""; },
         "", ""},
        {"recvResetMFGDefault", [](I& i) { return i.recvResetMFGDefault(), ""; }, "", ""},
        {"recvSetOQCConfig", [](I& i) { return i.recvSetOQCConfig(), ""; }, "", ""},
    };
    return table;
}

using ServiceImplementation = SandboxTest;

TEST_F(ServiceImplementation, WithoutServiceEverySlotAnswersItsDefaultAndDoesNothing) {
    OCPPServiceImplV16 implementation;
    for (const Slot& slot : slotTable()) {
        EXPECT_EQ(slot.call(implementation), slot.without) << slot.name;
    }
    root.writeFile(kLocalSettingFile, "kept");
    for (const Slot& slot : resettingTable()) {
        EXPECT_EQ(slot.call(implementation), slot.without) << slot.name;
    }
    EXPECT_TRUE(root.exists(kLocalSettingFile));
    EXPECT_FALSE(root.exists(kModuleLog)) << root.readFile(kModuleLog);
    EXPECT_FALSE(root.exists("/mnt/config/ocpp/database"));
}

TEST_F(ServiceImplementation, WithServiceTheSlotsReachIt) {
    OCPPServiceImplV16 implementation;
    auto* service =
        qobject_cast<OCPPServiceV16*>(implementation.createService(PROTOCOL_OCPP16J, 1, nullptr));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(implementation.createService(PROTOCOL_OCPP16J, 2, nullptr), service);
    for (const Slot& slot : slotTable()) {
        EXPECT_EQ(slot.call(implementation), slot.with) << slot.name;
    }
    ASSERT_TRUE(processEventsUntil([&] { return service->isServiceReady(); }, 10000));

    // The device side's notifications: the status and the fault word are remembered, the
    // board's version and maximum current stored.
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_FAULTED);
    EXPECT_EQ(service->getConnectorErrorCode(), CHARGEPOINT_MISSING_GROUND_FAULT);
    EXPECT_EQ(service->getFaultWord(), 64u);
    OCPPConfigurationV16& held = service->configuration();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return held.text(DATABASE_PROPERTY_TABLE_STATIC, "FirmwareVersion")
                           .find(" (BBOX: V2.07)") != std::string::npos &&
                   held.text(DATABASE_PROPERTY_TABLE_PARAMETER, "MaxAmperageHWSetting") == "32.0";
        },
        10000));

    // The predicates read the service's configuration.
    OCPPConfigurationV16& c = service->configuration();
    const int row =
        c.database()->name2key(DATABASE_PROPERTY_TABLE_CONFIGURATION, "PlugAndChargeId");
    ASSERT_EQ(service->setPropertyInfo(DATABASE_PROPERTY_TABLE_CONFIGURATION, row, "12345678"),
              OCPP_ERROR_v16::NONE);
    EXPECT_TRUE(implementation.isPluginCharging());
    const int rfid =
        c.database()->name2key(DATABASE_PROPERTY_TABLE_CONFIGURATION, "rfidAvailability");
    ASSERT_EQ(service->setPropertyInfo(DATABASE_PROPERTY_TABLE_CONFIGURATION, rfid, "0"),
              OCPP_ERROR_v16::NONE);
    EXPECT_FALSE(implementation.isCardReaderAvailable());

    // Each slot that ends in a reset reaches the service: the installation's result is
    // logged, a restore removes the station's setting files. The reset's grace takes no time.
    OCPPClockV16::setSleeper([](int64_t) {});
    for (const Slot& slot : resettingTable()) {
        root.writeFile(kLocalSettingFile, "station's own");
        EXPECT_EQ(slot.call(implementation), slot.with) << slot.name;
        if (std::string(slot.name) == "firmwareUpdateFinished") {
            EXPECT_TRUE(processEventsUntil(
                [&] {
                    return root.readFile(kModuleLog).find("Firmware update result=1") !=
                           std::string::npos;
                },
                10000));
        } else {
            EXPECT_FALSE(root.exists(kLocalSettingFile)) << slot.name;
        }
    }
    OCPPClockV16::setSleeper(nullptr);
}

// With load management on, charging waits for the allotment that the load manager hands
// the protocol side; it reaches the service, and an allotment of 0 stops it again.
TEST_F(ServiceImplementation, LoadManagementAllotmentReachesTheService) {
    NetworkLinkData link{};
    link.llm_enable = 1;
    setNetworkLinkData(link);
    OCPPServiceImplV16 implementation;
    ASSERT_NE(implementation.createService(PROTOCOL_OCPP16J, 1, nullptr), nullptr);
    const struct {
        int allotment;  // 0.1 A
        bool allowed;
    } steps[] = {{-1, false}, {160, true}, {0, false}, {60, true}};
    for (const auto& step : steps) {
        if (step.allotment >= 0)
            implementation.setLLMMaxAmp(step.allotment);
        EXPECT_EQ(implementation.isLLMAllowCharging(), step.allowed) << step.allotment;
    }
}

}  // namespace
