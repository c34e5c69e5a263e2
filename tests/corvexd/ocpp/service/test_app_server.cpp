// The application server's commands on the service object: each command record is exactly
// as long as the request's payload (so ASan sees any read past it), the answers are read
// whole from a real "/app-server-msq" made here and compared byte for byte with records
// built from the offsets below; the effects are read from the property and charging-profile
// databases, the value files, the recorded system actions and the device double.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "app_server_queue.h"
#include "app_server_records.h"
#include "networkstatus.h"
#include "session_fixture.h"

namespace {

using namespace session_test;

constexpr size_t kCommandSize = 14400;
constexpr size_t kAnswerSize = 3216;
constexpr const char* kModuleLog = "/mnt/config/qv/log/corvexd.log";
constexpr const char* kProfileFile = "/mnt/config/ocpp/database/ocpp16-charging-profile.sqlite3";

// A command record as the application server writes it.
class Command {
public:
    explicit Command(int32_t code, char fill = '\0') : bytes_(kCommandSize, fill) {
        std::memset(bytes_.data(), 0, 8);
        i32(0, code);
    }
    Command& i32(size_t offset, int32_t value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
        return *this;
    }
    Command& f64(size_t offset, double value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
        return *this;
    }
    // The bytes of text, without a terminator unless text holds one.
    Command& put(size_t offset, const std::string& text) {
        std::memcpy(bytes_.data() + offset, text.data(), text.size());
        return *this;
    }
    Command& text(size_t offset, const std::string& text) { return put(offset, text + '\0'); }
    // Heap memory of exactly the record's size.
    std::vector<char>& bytes() { return bytes_; }

private:
    std::vector<char> bytes_;
};

// An answer as the application server expects it: zero but for the fields written.
class Answer {
public:
    explicit Answer(int32_t type) : bytes_(kAnswerSize, '\0') { i32(0, type); }
    Answer& i32(size_t offset, int32_t value) {
        std::memcpy(&bytes_[offset], &value, sizeof value);
        return *this;
    }
    Answer& text(size_t offset, const std::string& text) {
        std::memcpy(&bytes_[offset], text.data(), text.size());
        return *this;
    }
    // The energy answers' measurand and unit: Energy.Active.Import.Register in Wh.
    Answer& energyUnit() { return i32(32, 1).i32(36, 4).i32(40, 1).i32(44, 0); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

using app_server::sameRecord;

class AppServerCommands : public SessionFixture {
protected:
    void SetUp() override {
        OCPPClockV16::setSleeper([](int64_t) {});
        SessionFixture::SetUp();
        ASSERT_TRUE(appServer->open()) << std::strerror(errno);
        set(kConfigurationTable, "RemoteControlType", "2");
        // The service's start posts its own stores (the firmware version among them): they
        // land before the case sets its values.
        fenceServiceThread();
        appServer->drain();
    }
    void TearDown() override {
        SessionFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }

    // Hands the record to the service; the answers it sent, status notifications left out.
    std::vector<std::string> send(Command& command) {
        service->processAppServerMessage(
            reinterpret_cast<APPServerToBOSCommandType*>(command.bytes().data()));
        std::vector<std::string> answers;
        if (!appServer)
            return answers;
        for (const std::string& m : appServer->drain())
            if (m.size() < 4 || app_server::i32At(m, 0) != STATUS_NOTIFICATION)
                answers.push_back(m);
        return answers;
    }
    // The one answer to the command, or an empty text.
    std::string ask(Command command) {
        const std::vector<std::string> answers = send(command);
        EXPECT_EQ(answers.size(), 1u);
        return answers.size() == 1 ? answers.front() : std::string();
    }
    void expectAnswer(Command command, const Answer& expected) {
        const std::string got = ask(std::move(command));
        EXPECT_TRUE(sameRecord(got, expected.bytes()));
    }
    void expectNoAnswer(Command command) { EXPECT_EQ(send(command), std::vector<std::string>{}); }

    std::string getSetting(const std::string& key) {
        const std::string got = ask(Command(GET_SETTING).text(8, key));
        return got.size() == kAnswerSize ? std::string(got.c_str() + 58) : "-";
    }
    // chargingProfileId|connectorId|kind|recurrency|duration|periods of the maximum profiles.
    std::vector<std::string> maxProfiles() {
        return query(kProfileFile,
                     "SELECT chargingProfileId, connectorId, chargingProfileKind, recurrencyKind, "
                     "duration, sizeChargingSchedulePeriod FROM "
                     "charging_profile_ChargePointMaxProfile ORDER BY seqNo");
    }
    std::vector<std::string> maxPeriods() {
        return query(kProfileFile,
                     "SELECT periodId, startPeriod, powerLimit FROM "
                     "charging_schedule_period_ChargePointMaxProfile ORDER BY periodId");
    }
    bool moduleLogHas(const std::string& line) {
        return waitUntil([&] { return file(kModuleLog).find(line) != std::string::npos; }, kWaitMs,
                         5);
    }

    std::unique_ptr<AppServerQueue> appServer = std::make_unique<AppServerQueue>();
};

TEST_F(AppServerCommands, DeviceAndCurrentInfoAtTheirOffsets) {
    set(kStaticTable, "ChargePointModel", "MODEL-7");
    set(kStaticTable, "ChargePointSerialNumber", "SERIAL-8");
    set(kStaticTable, "HardwareVersion", "HW-9");
    // 23 ASCII bytes and a two-byte character: the cut keeps the character out whole.
    set(kStaticTable, "FirmwareVersion", "V1.02.03 (BBOX:V4.05)xx\xc3\xa9");
    set(kStaticTable, "ProductionDate", "26-01");
    set(kParameterTable, "MaxAmperageHWSetting", "40.0");
    set(kConfigurationTable, "MaxAmperageFWSetting", "16.5");
    NetworkLinkData link{};
    std::memset(link.macaddr, 'M', sizeof link.macaddr);  // a full field, no terminator
    std::memcpy(link.macaddr, "00:11:22:33:44:55", 17);
    setNetworkLinkData(link);

    expectAnswer(Command(DEVICE_INFO), Answer(6)
                                           .text(8, "MODEL-7")
                                           .text(33, "SERIAL-8")
                                           .text(58, "00:11:22:33:44:55MM")
                                           .text(83, "HW-9")
                                           .text(108, "V1.02.03 (BBOX:V4.05)xx")
                                           .text(133, "26-01"));
    expectAnswer(Command(MAX_CURRENT_INFO), Answer(8).text(8, "40.0").text(28, "16.5"));
    setNetworkLinkData(NetworkLinkData{});
}

TEST_F(AppServerCommands, ChargerStatusMapsStatusAndError) {
    // clang-format off
    const struct { int internal; int status; } statuses[] = {
        {-1, 7}, {0, 7}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 3}, {6, 5}, {7, 8}, {8, 8},
        {9, 6}, {10, 7},
    };
    const struct { int internal; int error; } errors[] = {
        {0, 6}, {1, 2}, {2, 2}, {3, 11}, {4, 10}, {5, 12}, {6, 7}, {7, 7}, {8, 7}, {9, 13},
        {10, 3}, {11, 7}, {12, 9}, {13, 14}, {14, 1}, {15, 7}, {16, 7}, {17, 15}, {18, 7},
        {19, 5}, {20, 8}, {21, 7},
    };
    // clang-format on
    for (const auto& c : statuses) {
        SCOPED_TRACE("status " + std::to_string(c.internal));
        service->setChargePointStatus(static_cast<ChargePointStatus>(c.internal),
                                      CHARGEPOINT_NO_ERROR, true, false, false);
        ASSERT_EQ(service->getConnectorStatus(), c.internal);
        expectAnswer(Command(CHARGER_STATUS), Answer(9).i32(8, c.status).i32(12, 6));
    }
    for (const auto& c : errors) {
        SCOPED_TRACE("error " + std::to_string(c.internal));
        service->setChargePointStatus(CHARGEPOINT_PREPARING,
                                      static_cast<ChargePointErrorCode>(c.internal), true, false,
                                      false);
        ASSERT_EQ(service->getConnectorErrorCode(), c.internal);
        expectAnswer(Command(CHARGER_STATUS), Answer(9).i32(8, 1).i32(12, c.error));
    }
}

TEST_F(AppServerCommands, TotalsAndSessionWhileIdle) {
    // clang-format off
    const struct {
        const char* name;
        const char* seconds;  // value files, null: missing
        const char* meter;
        int32_t answerSeconds;
        const char* answerMeter;
    } totals[] = {
        {"Stored", "3600", "12345.6", 3600, "12345"},
        {"Missing", nullptr, nullptr, -1, "-1"},
        {"HugeMeter", "7", "1e300", 7, "2147483647"},
        {"NegativeHuge", "7", "-1e300", 7, "-2147483648"},
    };
    // clang-format on
    for (const auto& c : totals) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(where().real(kTotalCharging));
        std::filesystem::remove(where().real(kTotalMeter));
        if (c.seconds)
            where().writeFile(kTotalCharging, c.seconds);
        if (c.meter)
            where().writeFile(kTotalMeter, c.meter);
        expectAnswer(Command(LIFETIME_TOTALS),
                     Answer(19).i32(8, c.answerSeconds).text(12, c.answerMeter).energyUnit());
    }
    expectNoAnswer(Command(CLEAR_TOTALS));
    EXPECT_EQ(file(kTotalCharging), "0");
    expectAnswer(Command(LIFETIME_TOTALS), Answer(19).i32(8, 0).text(12, "0").energyUnit());

    expectAnswer(Command(SESSION_START_INFO), Answer(18));
    expectAnswer(Command(SESSION_PROGRESS), Answer(22).text(12, "0").energyUnit());
}

TEST_F(AppServerCommands, SessionInfoWhileCharging) {
    set(kConfigurationTable, "RemoteControlType", "0");
    device->setMeterText("1000.25");
    charging();
    ASSERT_FALSE(HasFatalFailure());
    set(kConfigurationTable, "RemoteControlType", "1");
    wallMs_ += 90000;
    device->setMeterText("1500.75");
    const int32_t start = static_cast<int32_t>(kWallMs / 1000);
    expectAnswer(Command(SESSION_START_INFO), Answer(18).i32(8, start).text(12, "1000.25"));
    expectAnswer(Command(SESSION_PROGRESS),
                 Answer(22).i32(8, 90).text(12, "500.500000").energyUnit());
    // "%f" of a reading far beyond any meter is cut inside its 20 bytes.
    device->setMeterText("1e300");
    const std::string progress = ask(Command(SESSION_PROGRESS));
    ASSERT_EQ(progress.size(), kAnswerSize);
    EXPECT_EQ(std::string(progress.data() + 12, 20), std::string("1000000000000000052") + '\0');
    EXPECT_EQ(app_server::i32At(progress, 32), 1);
}

TEST_F(AppServerCommands, MeterValuesTakeAFreshReadingWhenIdle) {
    device->setMeterText("4321.5");
    const std::string got = ask(Command(GET_METER_VALUES));
    ASSERT_EQ(got.size(), kAnswerSize);
    EXPECT_EQ(app_server::i32At(got, 8), 8);
    const MeterValueStruct_v16 reading = service->lastReading();
    Answer expected(13);
    expected.i32(8, 8);
    bool energySeen = false;
    for (int i = 0; i < 8; ++i) {
        const size_t at = 12 + 36 * static_cast<size_t>(i);
        const SampledValueStruct_v16& v = reading.sampledValue[i];
        expected.text(at, std::string(v.value).substr(0, 19))
            .i32(at + 20, 1)
            .i32(at + 24, v.measurand)
            .i32(at + 28, 1)
            .i32(at + 32, v.unit);
        if (v.measurand == 4) {
            energySeen = true;
            EXPECT_EQ(std::string(got.c_str() + at), "4321.5");
            EXPECT_EQ(app_server::i32At(got, at + 32), 0);
        }
    }
    EXPECT_TRUE(energySeen);
    EXPECT_TRUE(sameRecord(got, expected.bytes()));
}

TEST_F(AppServerCommands, SettingsAreSetAndRead) {
    // clang-format off
    const struct {
        const char* key;
        const char* value;
        const char* stored;  // PlugAndChargeId or MaxAmperageFWSetting afterwards
        const char* answer;
    } cases[] = {
        {"PlugAndCharge", "FALSE", "", "false"},
        {"PlugAndCharge", "yes", "Kit.Vessel.Node", "true"},
        {"PlugAndCharge", "false", "", "false"},
        {"PlugAndCharge", "", "Kit.Vessel.Node", "true"},
        {"MaxCurrentFirmwareSetting", "20.5", "20.5", "20.5"},
        {"MaxCurrentFirmwareSetting", "32.1", "20.5", "20.5"},
        {"MaxCurrentFirmwareSetting", "abc", "20.5", "20.5"},
        {"MaxCurrentFirmwareSetting", "6", "6", "6"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        expectNoAnswer(Command(SET_SETTING).text(8, c.key).text(58, c.value));
        const bool plug = std::string(c.key) == "PlugAndCharge";
        EXPECT_EQ(stored(kConfigurationTable, plug ? "PlugAndChargeId" : "MaxAmperageFWSetting"),
                  c.stored);
        expectAnswer(Command(GET_SETTING).text(8, c.key),
                     Answer(20).text(8, c.key).text(58, c.answer));
    }
    // Unknown keys change nothing and are echoed with an empty value.
    expectNoAnswer(Command(SET_SETTING).text(8, "HeartBeatInterval").text(58, "60"));
    EXPECT_EQ(stored(kConfigurationTable, "HeartBeatInterval"), "43200");
    expectAnswer(Command(GET_SETTING).text(8, "HeartBeatInterval"),
                 Answer(20).text(8, "HeartBeatInterval"));
}

TEST_F(AppServerCommands, KeysAreReadWithinTheirFiftyBytes) {
    set(kConfigurationTable, "MaxAmperageFWSetting", "16");
    // A known key that fills its 50 bytes without a terminator is no key.
    const std::string full = std::string("MaxCurrentFirmwareSetting") + std::string(25, 'k');
    expectNoAnswer(Command(SET_SETTING).put(8, full).text(58, "20"));
    EXPECT_EQ(stored(kConfigurationTable, "MaxAmperageFWSetting"), "16");
    expectAnswer(Command(GET_SETTING).put(8, full).text(58, "leftover"),
                 Answer(20).text(8, full.substr(0, 49)));
    // A UTF-8 character across the 49-byte mark is left out whole.
    const std::string wide = std::string(48, 'w') + "\xc3\xa9" + "v";
    expectAnswer(Command(GET_SETTING).put(8, wide), Answer(20).text(8, std::string(48, 'w')));
    // Bytes after the terminator do not belong to the key.
    expectAnswer(Command(GET_SETTING, 'x').text(8, "MaxCurrentFirmwareSetting"),
                 Answer(20).text(8, "MaxCurrentFirmwareSetting").text(58, "16"));
}

TEST_F(AppServerCommands, UnterminatedPayloadsSetNothing) {
    set(kConfigurationTable, "PlugAndChargeId", "Kit.Vessel.Node");
    const size_t actionsBefore = actions.calls().size();
    // Every byte after the code is filled: no text in the record ends.
    const struct {
        const char* name;
        int32_t code;
        std::string head;
    } cases[] = {
        {"SetTime", SET_TIME, "2030-06-01T12:00:00Z"},
        {"SetSettingKey", SET_SETTING, "PlugAndCharge"},
        {"RemoteStart", REMOTE_START, "CARD-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNoAnswer(Command(c.code, '\xe9').put(8, c.head));
    }
    // A terminated key with a value that runs to the end of the record.
    expectNoAnswer(Command(SET_SETTING, 'F').text(8, "PlugAndCharge").put(58, "false"));
    EXPECT_EQ(stored(kConfigurationTable, "PlugAndChargeId"), "Kit.Vessel.Node");
    EXPECT_EQ(actions.calls().size(), actionsBefore);
    EXPECT_EQ(state(), IDLE_v16);
    EXPECT_EQ(sessionCalls(), std::vector<std::string>{});
    EXPECT_TRUE(bookings().empty());
    // GET_SETTING still answers, with the first 49 bytes of the key.
    const std::string got = ask(Command(GET_SETTING, 'G'));
    ASSERT_EQ(got.size(), kAnswerSize);
    EXPECT_EQ(std::string(got.data() + 8, 50), std::string(49, 'G') + '\0');
    EXPECT_EQ(got.find_first_not_of('\0', 58), std::string::npos);
}

TEST_F(AppServerCommands, SetTimeGoesThroughTheSystemActions) {
    const size_t before = actions.calls().size();
    expectNoAnswer(Command(SET_TIME).text(8, "2030-06-01T12:00:00Z"));
    expectNoAnswer(Command(SET_TIME).text(8, "not a time"));
    expectNoAnswer(Command(SET_TIME).text(8, ""));
    const std::vector<RecordingSystemActions::Call> calls = actions.calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().what, "setclock");
    EXPECT_EQ(calls.back().wall.tv_sec, 1906545600);
}

TEST_F(AppServerCommands, ChargingProfiles) {
    // The relative profile: 32 A for the given time.
    expectNoAnswer(Command(SET_CHARGING_PROFILE).i32(8, 1).i32(12, 3600).i32(16, 5));
    EXPECT_EQ(maxProfiles(), std::vector<std::string>{"999|1|Relative||3600|1"});
    EXPECT_EQ(maxPeriods(), std::vector<std::string>{"0|0|32.0"});

    // Period counts the arrays cannot hold change nothing.
    for (int32_t count : {66, -1, 100000, INT32_MIN}) {
        SCOPED_TRACE(count);
        expectNoAnswer(Command(SET_CHARGING_PROFILE, '\x7f').i32(8, 0).i32(16, count));
        EXPECT_EQ(maxProfiles(), std::vector<std::string>{"999|1|Relative||3600|1"});
        EXPECT_TRUE(moduleLogHas("charging profile dropped: " + std::to_string(count)));
    }

    // Weekly periods replace it.
    Command weekly(SET_CHARGING_PROFILE);
    weekly.i32(8, 0).i32(16, 3);
    const int32_t starts[] = {0, 3600, 86400};
    const double limits[] = {16.0, 10.04, 31.96};
    for (int i = 0; i < 3; ++i)
        weekly.i32(20 + 4 * i, starts[i]).f64(280 + 8 * i, limits[i]);
    expectNoAnswer(weekly);
    EXPECT_EQ(maxProfiles(), std::vector<std::string>{"999|1|Recurring|Weekly|0|3"});
    EXPECT_EQ(maxPeriods(), (std::vector<std::string>{"0|0|16.0", "1|3600|10.0", "2|86400|32.0"}));

    // Flag 0 and no periods only clears.
    expectNoAnswer(Command(SET_CHARGING_PROFILE).i32(8, 0).i32(16, 0));
    EXPECT_EQ(maxProfiles(), std::vector<std::string>{});
    EXPECT_EQ(maxPeriods(), std::vector<std::string>{});
}

TEST_F(AppServerCommands, RemoteStartStopAndReset) {
    // 19 bytes and a two-byte character: the idTag keeps 19.
    expectNoAnswer(Command(REMOTE_START).text(8, "ABCDEFGHIJKLMNOPQRS\xc3\xa9TAIL"));
    ASSERT_TRUE(waitForState(WAIT_CONTROLBOARD_RESPONSE_v16));
    EXPECT_EQ(service->sessionIdTag(), "ABCDEFGHIJKLMNOPQRS");
    boardStarted();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(text(kDynamicTable, "TransactionIdTag"), "ABCDEFGHIJKLMNOPQRS");
    forgetSessionCalls();
    expectNoAnswer(Command(REMOTE_STOP));
    EXPECT_EQ(service->stopIdTag(), "ABCDEFGHIJKLMNOPQRS");
    const std::vector<std::string> calls = sessionCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("setChargingMode(0", 0) == 0;
    })) << ::testing::PrintToString(calls);
    boardStopped();
    ASSERT_FALSE(HasFatalFailure());

    expectNoAnswer(Command(HARD_RESET));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const std::vector<std::string> c = device->calls();
            return std::any_of(c.begin(), c.end(),
                               [](const std::string& x) { return x.rfind("setReset", 0) == 0; });
        },
        kWaitMs));
    EXPECT_TRUE(service->isNeedReboot());
}

// REMOTE_STOP cancels a start the board has not confirmed. The board's start answer was
// already queued: run after the cancel, it books nothing and starts nothing, whether the
// board answers the cancel before or after it; the cancel's own answer books the short
// session (Start and Stop) when the board had begun, else nothing.
TEST_F(AppServerCommands, RemoteStopCancelMeetsAQueuedStartAnswer) {
    const std::vector<std::string> session = {"1|CARD-1|1234.5|0|3", "0||1234.5|0|3"};
    const struct {
        const char* name;
        bool answerFirst;  // the queued answer runs before the board answers the cancel
        bool begun;        // the board had begun charging
        std::vector<std::string> bookings;
    } cases[] = {
        {"AnswerThenBegunCancel", true, true, session},
        {"AnswerThenCancel", true, false, {}},
        {"BegunCancelThenAnswer", false, true, session},
        {"CancelThenAnswer", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService([&] { store(kConfigurationTable, "RemoteControlType", "2"); });
        cardStart();
        ASSERT_FALSE(HasFatalFailure());
        forgetSessionCalls();
        expectNoAnswer(Command(REMOTE_STOP));
        ASSERT_EQ(state(), WAIT_CANCEL_CHARGE_v16);
        EXPECT_EQ(sessionCalls(), std::vector<std::string>{"setChargingCancel"});
        // The answer as the service thread runs the command the board's start had queued.
        const auto queuedAnswer = [&] {
            service->chargingResponse(CHARGING_MODE_START, 1, false, false);
        };
        if (c.answerFirst)
            queuedAnswer();
        service->chargingCancelled(c.begun);
        if (!c.answerFirst)
            queuedAnswer();
        fenceServiceThread();
        EXPECT_EQ(state(), IDLE_v16);
        EXPECT_FALSE(service->isCharging());
        EXPECT_EQ(bookings(), c.bookings);
        EXPECT_EQ(text(kDynamicTable, "StartChargingTimestamp"), "");
    }
}

// Commands that are no concern of corvexd, or arrive while the application server is not
// in control, are dropped without an answer.
TEST_F(AppServerCommands, DroppedCommands) {
    where().writeFile(kTotalCharging, "55");
    set(kConfigurationTable, "PlugAndChargeId", "Kit.Vessel.Node");
    for (const char* control : {"0", "3"}) {
        SCOPED_TRACE(control);
        set(kConfigurationTable, "RemoteControlType", control);
        for (int32_t code : {DEVICE_INFO, GET_SETTING, CLEAR_TOTALS, HARD_RESET})
            expectNoAnswer(Command(code).text(8, "PlugAndCharge"));
        expectNoAnswer(Command(SET_SETTING).text(8, "PlugAndCharge").text(58, "false"));
    }
    EXPECT_EQ(file(kTotalCharging), "55");
    EXPECT_EQ(stored(kConfigurationTable, "PlugAndChargeId"), "Kit.Vessel.Node");
    EXPECT_FALSE(service->isNeedReboot());
    set(kConfigurationTable, "RemoteControlType", "2");
    for (int32_t code : {1, 2, 3, 4, 5, 7, 11, 16, 23, 24, 1000, -1, INT32_MIN})
        expectNoAnswer(Command(code));
}

TEST_F(AppServerCommands, LostAnswerIsLogged) {
    appServer.reset();
    expectNoAnswer(Command(DEVICE_INFO));
    EXPECT_TRUE(moduleLogHas("Send IPC_APP_SERVER_MSQ failed in processAppServerMessage()"));
    appServer = std::make_unique<AppServerQueue>();
    ASSERT_TRUE(appServer->open());
    EXPECT_EQ(ask(Command(MAX_CURRENT_INFO)).size(), kAnswerSize);
}

}  // namespace
