// The property-store command on a real property database and the appliers it runs: device
// limits, timers, charging profiles, and the settings netwarden gets on a real
// "/netwarden-msq" queue in the test's own IPC namespace.
#include <fcntl.h>
#include <mqueue.h>
#include <time.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_builder.h"
#include "client_thread_support.h"
#include "ip_setting_id.h"
#include "netwarden_queue.h"
#include "ocppclientthreadv16.h"
#include "ocpppropertylist_v16.h"
#include "service_fixture.h"
#include "wait_until.h"

namespace {

using E = OCPP_ERROR_v16;

// Builds the service with makeService(false) for the cases that look at no device calls;
// PropertyStoreDevice derives from it and passes true instead. Each case starts from a service
// made afresh in SetUp.
class PropertyStore : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        makeService(false);
    }
    // Finds the row by name and runs the applier directly on the test's thread. The cases
    // therefore read the value in memory right after it without waiting, which they cannot do
    // after postChargeConfiguration.
    void update(const char* name, const char* value) {
        service->updateChargeConfiguration(kConfigurationTable, row(kConfigurationTable, name),
                                           value);
    }
    // The network-state checks queued for the client thread (held by the test), with the
    // reboot setting time each carries.
    std::vector<int> networkStateChecks() const {
        // Looks at the queue without taking anything out, so the counts add up over a case. They
        // mean something only while a ClientThreadHold keeps the client thread from consuming the
        // messages.
        std::vector<int> times;
        for (const ClientThreadData_v16& r : service->clientThread()->pending()) {
            if (r.command == CLIENT_THREAD_CHECK_NETWORK_STATE)
                times.push_back(r.integerArgument);
        }
        return times;
    }
};

TEST_F(PropertyStore, CommandStoresInTheDatabaseAndInMemory) {
    // Posted to the service thread, so the test has to wait for the text. The database is then
    // read once with no wait of its own, which holds only if the value is stored no later than it
    // shows in memory.
    service->postChargeConfiguration(kConfigurationTable, row(kConfigurationTable, "PDUTimeout"),
                                     "45");
    ASSERT_TRUE(waitForText(kConfigurationTable, "PDUTimeout", "45"));
    EXPECT_EQ(stored(kConfigurationTable, "PDUTimeout"), "45");

    // The dynamic writer is done on return, on the caller's thread.
    const int availability = row(kDynamicTable, "ChargeAvailability");
    service->updateDynamicStatus(static_cast<DataBasePropertyDynamicKey_v16>(availability), "0");
    EXPECT_EQ(text(kDynamicTable, "ChargeAvailability"), "0");
    EXPECT_EQ(stored(kDynamicTable, "ChargeAvailability"), "0");

    // Only the meter value of the measurements is stored.
    EXPECT_EQ(service->updateMeasurementStatus(
                  1, static_cast<DataBasePropertyMeasurementKey_v16>(1), "35"),
              3);
    // The same call as before with key 0 instead of 1 returns 0 instead of 3: the return value
    // alone tells whether the measurement was taken.
    EXPECT_EQ(service->updateMeasurementStatus(
                  1, static_cast<DataBasePropertyMeasurementKey_v16>(0), "1234.5"),
              0);
    EXPECT_TRUE(
        waitUntil([&] { return stored(kMeasurementsTable, "meterValue") == "1234.5"; }, 10000));
    // Read only after the later meter value has reached the database, so a temperature written
    // ahead of it would show by now.
    EXPECT_EQ(stored(kMeasurementsTable, "temperature"), "");
}

TEST_F(PropertyStore, RemoteControlTypeFromApplicationServerToOcppClearsTheProfiles) {
    // Only the step from 2 to 3 clears. The other rows each break one half of that condition: 1 to
    // 3 has the wrong start, 2 to 1 the wrong end, and 3 to 3 is no change at all.
    const struct {
        const char* from;
        const char* to;
        bool clears;
    } cases[] = {{"2", "3", true}, {"1", "3", false}, {"2", "1", false}, {"3", "3", false}};
    CChargingProfileV16* profiles = service->chargingProfile();
    ASSERT_NE(profiles, nullptr);
    // Asks the database file and not the object in memory, so a clear that reached only one of the
    // two is noticed.
    const auto storedIds = [] {
        return query(kChargingProfileFile,
                     "SELECT chargingProfileId FROM charging_profile_TxDefaultProfile");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // Rounds share one service, and three of the four leave their profile in place. Without
        // this clear, a leftover could hide whether the new profile was really stored.
        ASSERT_EQ(profiles->clearAllChargingProfile(), 1);
        ProfileFields profile;
        profile.chargingProfileId = 7;
        profile.startSchedule = at(1700000000);
        ASSERT_EQ(profiles->updateChargingProfile(1, profile.build()), OCPP_ERROR_v16::NONE);
        ASSERT_EQ(storedIds(), std::vector<std::string>{"7"});
        // The old value has to be in place before the update, because the applier decides on the
        // pair of old and new.
        store(kConfigurationTable, "RemoteControlType", c.from);
        update("RemoteControlType", c.to);
        EXPECT_EQ(text(kConfigurationTable, "RemoteControlType"), c.to);
        EXPECT_EQ(storedIds().empty(), c.clears);
        // A connectorId of -1 marks an empty slot, so this is the check in memory that matches the
        // one on the file above.
        EXPECT_EQ(profiles->slot(kTxDefaultPurpose, 0).connectorId == -1, c.clears);
    }
}

TEST_F(PropertyStore, OnlyAChangedRestartRulePostsANetworkStateCheck) {
    // Without the periodic check, every check queued is the applier's.
    service->setTimerRunning(OCPPServiceV16::TIMER_NETWORK_STATE, false);
    // Has to be in place before the first update; otherwise the client thread could take a check
    // off the queue before it is counted.
    ClientThreadHold hold(service->clientThread());
    ASSERT_TRUE(hold.held());
    ASSERT_EQ(text(kConfigurationTable, "RestartTime"), "0");
    update("RestartTime", "0");
    EXPECT_EQ(networkStateChecks().size(), 0u);
    update("RestartTime", "600");
    const std::vector<int> first = networkStateChecks();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GT(first[0], 0) << "the reboot setting time is handed on";
    // Writes back the value already there, whatever the default is. The total stays at 1 from the
    // RestartTime change, and the real change to 5 below brings it to 2.
    update("RestartCounter", text(kConfigurationTable, "RestartCounter").c_str());
    EXPECT_EQ(networkStateChecks().size(), 1u);
    update("RestartCounter", "5");
    EXPECT_EQ(networkStateChecks().size(), 2u);
    EXPECT_EQ(text(kConfigurationTable, "RestartCounter"), "5");
}

TEST_F(PropertyStore, TransactionRetryIntervalRestartsTheTimerOnlyForAPositiveValue) {
    constexpr int kTimer = OCPPServiceV16::TIMER_TRANSACTION;
    // The setting is in seconds and the timer in milliseconds: 5 becomes 5000.
    update("TransactionMessageRetryInterval", "5");
    EXPECT_EQ(service->timerInterval(kTimer), 5000);
    EXPECT_TRUE(service->isTimerActive(kTimer));
    // Zero is stored and shown like any other value, but the timer keeps its 5000 ms and goes on
    // running.
    update("TransactionMessageRetryInterval", "0");
    EXPECT_EQ(text(kConfigurationTable, "TransactionMessageRetryInterval"), "0");
    EXPECT_EQ(service->timerInterval(kTimer), 5000);
    EXPECT_TRUE(service->isTimerActive(kTimer));
    // The stored interval is still 0 here, so two attempts times 0 gives nothing usable and the
    // timer falls back to 3000 ms.
    service->changeSendTransactionInterval(2);
    EXPECT_EQ(service->timerInterval(kTimer), 3000) << "an interval of 0 would spin";

    // From the service thread the change reaches the timer on the service object's thread.
    service->postChargeConfiguration(
        kConfigurationTable, row(kConfigurationTable, "TransactionMessageRetryInterval"), "7");
    // The timer lives on this thread, so its events must be processed while waiting; a plain sleep
    // would never let the new interval arrive.
    ASSERT_TRUE(processEventsUntil([&] { return service->timerInterval(kTimer) == 7000; }, 10000));
    // The argument multiplies the stored interval: 7 s times 2 is 14000 ms. With 0 the product is
    // 0 again, and the 3000 ms fallback applies.
    service->changeSendTransactionInterval(2);
    EXPECT_EQ(service->timerInterval(kTimer), 14000);
    service->changeSendTransactionInterval(0);
    EXPECT_EQ(service->timerInterval(kTimer), 3000);
    // The largest interval the check lets in, times many attempts, is capped.
    update("TransactionMessageRetryInterval", "2147483647");
    // 2147483647 s times 2147483647 is about 4.6e18, which still fits 64 bits, but the step to
    // milliseconds does not. The cap must therefore come before the product overflows, not after
    // it.
    service->changeSendTransactionInterval(INT_MAX);
    EXPECT_EQ(service->timerInterval(kTimer), INT_MAX);
}

TEST_F(PropertyStore, ControlBoardReportsAreStoredAsStaticValues) {
    root.writeFile("/usr/local/qv/etc/qv.version", "V7.0.1\n");
    service->updateFirmwareVersion("1.23");
    EXPECT_TRUE(waitForText(kStaticTable, "FirmwareVersion", "V7.0.1 (BBOX: V1.23)"));
    // Null stands for a board without a version: the part in brackets is left out and the version
    // from the file stands alone.
    service->updateFirmwareVersion(nullptr);
    EXPECT_TRUE(waitForText(kStaticTable, "FirmwareVersion", "V7.0.1"));

    // One report of 16 ends up in two tables, both times as text with one decimal.
    service->updateMaxChargeCurrent(16);
    EXPECT_TRUE(waitForText(kParameterTable, "MaxAmperageHWSetting", "16.0"));
    EXPECT_TRUE(waitForText(kStaticTable, "MaxAmperageConnector", "16.0"));
    EXPECT_EQ(stored(kStaticTable, "MaxAmperageConnector"), "16.0");
}

// Writers on two threads at once leave the text in memory equal to the database.
TEST_F(PropertyStore, ConcurrentDynamicWritesKeepMemoryEqualToTheDatabase) {
    const auto key =
        static_cast<DataBasePropertyDynamicKey_v16>(row(kDynamicTable, "StartChargingTimestamp"));
    // Runs on two threads at once, both writing the same key. Which text wins is left open; the
    // case only asks that memory and database agree on the winner.
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < 40; ++i)
            service->updateDynamicStatus(key, (prefix + std::to_string(i)).c_str());
    };
    std::thread first(writer, "a");
    std::thread second(writer, "b");
    // The third stream goes through the service thread, so direct and posted writes also meet on
    // the key.
    for (int i = 0; i < 40; ++i)
        service->postChargeConfiguration(kDynamicTable, key, ("c" + std::to_string(i)).c_str());
    first.join();
    second.join();
    // The service thread runs its commands in order: once a later one shows, all have run.
    service->postChargeConfiguration(kDynamicTable,
                                     row(kDynamicTable, "ScheduleChangeAvailability"), "done");
    ASSERT_TRUE(waitForText(kDynamicTable, "ScheduleChangeAvailability", "done"));
    EXPECT_EQ(text(kDynamicTable, "StartChargingTimestamp"),
              stored(kDynamicTable, "StartChargingTimestamp"));
}

class PropertyStoreDevice : public PropertyStore {
protected:
    // Calls ServiceFixture's SetUp and skips PropertyStore's, which would already have made a
    // service without the device.
    void SetUp() override {
        ServiceFixture::SetUp();
        makeService(true);
    }
    // Polls for up to 5 s because the call may be recorded after the update has returned. It
    // searches the whole list, so a call from any earlier step of the case counts too.
    bool deviceCalled(const std::string& call) {
        return waitUntil(
            [&] {
                for (const std::string& c : device->calls())
                    if (c == call + "@device")
                        return true;
                return false;
            },
            5000);
    }
};

TEST_F(PropertyStoreDevice, AppliersHandTheStoredValuesOn) {
    // Some values change on the way: VentilationArea is inverted (1 gives setVentilation(0)),
    // MaxAmperageFWSetting goes out in tenths of an ampere (16.0 gives 160), and the timer rows
    // turn seconds into milliseconds (600 gives 600000).
    const struct {
        const char* name;
        const char* value;
        const char* deviceCall;  // or null
        int timer;               // a timer re-timed to periodMs, or -1
        int periodMs;
    } cases[] = {
        {"TemperatureLow", "-20", "setUnderTemperatureLowBoardValue(-20)", -1, 0},
        {"TemperatureHigh", "80", "setOverTemperatureHighBoardValue(80)", -1, 0},
        {"VoltageLow", "180", "setUnderVoltageLowValue(180)", -1, 0},
        {"VoltageHigh", "260", "setOverVoltageHighValue(260)", -1, 0},
        {"VentilationArea", "1", "setVentilation(0)", -1, 0},
        {"VentilationArea", "0", "setVentilation(1)", -1, 0},
        {"ConnectionTimeOut", "90", "setEVConnectionTimeOut(90)", -1, 0},
        {"rfidAvailability", "0", "setCardReaderEnabled(0)", -1, 0},
        {"MaxAmperageFWSetting", "16.0", "setCurrentCapacity(160)", -1, 0},
        {"HeartBeatInterval", "600", nullptr, OCPPServiceV16::TIMER_HEARTBEAT, 600000},
        {"BootNotificationInterval", "60", nullptr, OCPPServiceV16::TIMER_BOOT_NOTIFICATION,
         60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        update(c.name, c.value);
        EXPECT_EQ(text(kConfigurationTable, c.name), c.value);
        if (c.deviceCall) {
            EXPECT_TRUE(deviceCalled(c.deviceCall));
        }
        if (c.timer >= 0) {
            EXPECT_EQ(service->timerInterval(c.timer), c.periodMs);
            EXPECT_TRUE(service->isTimerActive(c.timer));
        }
    }
    EXPECT_TRUE(deviceCalled("setLLMReduceCurrent(0)"));
}

// The records are listed in the order they must arrive; one key can lead to more than one, as
// OperationMode does.
struct SettingCase {
    const char* key;
    std::string value;
    std::vector<std::pair<int, std::string>> records;  // setting id, text
};

TEST_F(PropertyStore, NetwardenGetsEachSettingAsOneRecord) {
    // The queue has to exist before the first setting is changed, since a setting that cannot be
    // sent is rejected.
    NetwardenQueue netwarden;
    ASSERT_TRUE(netwarden.ok()) << std::strerror(errno);
    // Amperages travel as tenths without a decimal point: 16 becomes 160 and 2.3 becomes 23. The
    // SSID of 119 characters is the longest text that arrives whole.
    const SettingCase cases[] = {
        {"OperationMode", "Gateway", {{IP_DEV_MODE, "2"}, {IP_LLM_MODE, "1"}}},
        {"OperationMode", "Client", {{IP_DEV_MODE, "3"}, {IP_LLM_MODE, "1"}}},
        {"OperationMode", "Direct", {{IP_DEV_MODE, "1"}, {IP_LLM_MODE, "0"}}},
        {"FallbackAmperage", "16", {{IP_LLM_FALLBACK, "160"}}},
        {"LlmChargingPolicy", "UD", {{IP_LLM_POLICY, "1"}}},
        {"LlmChargingPolicy", "FIFS", {{IP_LLM_POLICY, "2"}}},
        {"LlmGridMaxAmperage", "2.3", {{IP_LLM_MAXAMPL, "23"}}},
        {"UseExternalGateway", "TRUE", {{IP_USE_EXTERNAL_GW, "1"}}},
        {"Connectivity", "Cellular", {{IP_CONNECTIVITY, "Cellular"}}},
        {"WiFiMode", "Station Only On", {{IP_WIFI_MODE, "Station Only On"}}},
        {"SSID", std::string(119, 's'), {{IP_WIFI_SSID, std::string(119, 's')}}},
        {"LEDBrightness", "3", {{IP_LED_BRIGHTNESS, "3"}}},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.substr(0, 20));
        bool reboot = false;
        ASSERT_EQ(service->setChargeConfiguration(c.key, c.value.c_str(), &reboot), E::NONE);
        for (const auto& [id, value] : c.records) {
            const std::optional<netwarden_command> got = netwarden.receive(5000);
            ASSERT_TRUE(got.has_value()) << "setting " << id;
            const netwarden_command expected = settingRecord(id, value);
            EXPECT_EQ(got->ip_setting.id, id);
            EXPECT_EQ(std::string(got->ip_setting.value), value);
            // Compares the whole record and not just id and text, so bytes left behind the end of
            // the text would fail the case.
            EXPECT_EQ(std::memcmp(&*got, &expected, sizeof expected), 0) << "stray bytes";
        }
    }
    // A live key without an action and a table past the live one hand nothing over.
    service->updateChargeConfiguration(DATABASE_PROPERTY_TABLE_NONE, OCPP_PROPERTY_MNC, "x");
    service->updateChargeConfiguration(7, 0, "x");
    // Serves as a marker as well: the queue hands records out in order, so if this one comes
    // first, the two calls above sent nothing, and no timeout has to be waited out. Its 200
    // characters are cut to 119 and the call still returns 0.
    EXPECT_EQ(service->sendIPSettingsNetwardenIpc(IP_WIFI_PASSWORD, std::string(200, 'p').c_str()),
              0);
    const std::optional<netwarden_command> cut = netwarden.receive(5000);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->ip_setting.id, IP_WIFI_PASSWORD) << "nothing came before it";
    EXPECT_EQ(std::string(cut->ip_setting.value), std::string(119, 'p'));
}

TEST_F(PropertyStore, LedBrightnessWithoutNetwardenIsRejected) {
    // No NetwardenQueue is opened in this case, so the send fails and the failure comes back as
    // the result of the change. The caller may pass null when it does not want the reboot flag.
    EXPECT_EQ(service->setChargeConfiguration("LEDBrightness", "3", nullptr), E::INVALIDDATA);
    EXPECT_NE(root.readFile("/mnt/config/qv/log/corvexd.log")
                  .find("Send IPC_NETWARDEN_MSQ failed in sendIPSettingsNetwardenIpc(26)"),
              std::string::npos);
}

}  // namespace
