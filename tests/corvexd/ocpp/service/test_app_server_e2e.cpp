// The application server's commands on a whole station (boardlinkd --beBBox, the vehicle
// player, the strict central system): answers read field by field at their offsets, and
// what the commands change read where the station keeps it: the property and
// charging-profile databases (sqlite3 tool), the totals' value files, the system-actions
// record, the board's state, the central system's calls.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_e2e.h"
#include "qv_root.h"
#include "wait_until.h"

namespace {

using namespace app_server;

constexpr uint8_t kBosSetConfiguration = 0;
constexpr uint8_t kBosRestoreDefaults = 3;
constexpr const char* kSystemActions = "/tmp/qv-system-actions";
constexpr const char* kModuleLog = "/mnt/config/qv/log/corvexd.log";
constexpr const char* kTotalCharging = "/mnt/config/qv/etc/totalcharging";
constexpr const char* kTotalMeter = "/mnt/config/qv/etc/totalmeter";
constexpr const char* kProfileDatabase = "ocpp16-charging-profile.sqlite3";
// The device side pauses 10 s (1 s at the scale) before it asks for the reboot, after the
// board's stages.
constexpr int kRebootWaitMs = 40000;
// How long a start that should not happen is given to show.
constexpr int kQuietMs = 3000;

// Texts of the station's static table as the operator set them; the hardware version and
// the production date do not fit their 25-byte fields.
constexpr const char* kModel = "QVAS-MODEL-E2E";
constexpr const char* kSerial = "QVAS-SN-000042";
constexpr const char* kMac = "02:AB:CD:EF:01:23";
// 23 characters, then a two-byte character across the field's last byte.
constexpr const char* kHardware = "HWREV-0123456789ABCDEFG\xc3\xa9-tail";
constexpr const char* kHardwareShown = "HWREV-0123456789ABCDEFG";
constexpr const char* kProduction = "2024-05-06 line 7 shift B";
constexpr const char* kProductionShown = "2024-05-06 line 7 shift ";
// Offset of the Wi-Fi MAC address in the network status segment (row 0).
constexpr int kSegmentMacOffset = 1977;

const char* const kProfileTables[] = {
    "charging_profile_ChargePointMaxProfile",
    "charging_schedule_period_ChargePointMaxProfile",
    "charging_profile_TxDefaultProfile",
    "charging_schedule_period_TxDefaultProfile",
    "charging_profile_TxProfile",
    "charging_schedule_period_TxProfile",
};

Command profileCommand(int relative, int duration, int count,
                       const std::vector<std::pair<int, double>>& periods) {
    Command c(kSetChargingProfile);
    c.i32(kProfileRelative, relative).i32(kProfileDuration, duration).i32(kProfileCount, count);
    for (size_t i = 0; i < periods.size(); ++i) {
        c.i32(kProfileStartPeriods + 4 * i, periods[i].first);
        c.f64(kProfileLimits + 8 * i, periods[i].second);
    }
    return c;
}
// Every one of the 65 periods set, as a sender that keeps no count would leave them.
Command fullProfileCommand(int count) {
    std::vector<std::pair<int, double>> periods;
    for (int i = 0; i < kProfileRoom; ++i)
        periods.push_back({i * 60, 6.0 + i % 20});
    return profileCommand(0, 0, count, periods);
}

class AppServerCommands : public AppServerEndToEnd {
protected:
    // A row of the table: the state it needs, the command, and what must follow: its
    // answer (when the row expects one), and its effect.
    struct Row {
        std::string name;
        std::function<void()> before;
        Command command;
        std::function<std::string()> reply;  // the expected record; null: no answer
        std::function<void()> effect;
    };

    void runRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            if (row.before)
                row.before();
            ASSERT_FALSE(HasFatalFailure());
            if (row.reply) {
                send(row.command);
                const std::string expected = row.reply();
                EXPECT_TRUE(sameRecord(nextAnswer(), expected));
            } else {
                expectNoAnswer(row.command);
            }
            if (row.effect)
                row.effect();
            ASSERT_TRUE(processAlive(daemon));
        }
    }

    // Every row of the charging-profile tables.
    std::string profiles() {
        std::string all;
        for (const char* table : kProfileTables)
            all += std::string(table) + ":\n" +
                   stationQuery(kProfileDatabase, std::string("SELECT * FROM ") + table) + "\n";
        return all;
    }
    std::string maxProfile() {
        return stationQuery(kProfileDatabase,
                            "SELECT connectorId, chargingProfileId, stackLevel, "
                            "chargingProfilePurpose, chargingProfileKind, recurrencyKind, "
                            "duration, chargingRateUnit, sizeChargingSchedulePeriod FROM "
                            "charging_profile_ChargePointMaxProfile;");
    }
    std::string maxPeriods() {
        return stationQuery(kProfileDatabase,
                            "SELECT startPeriod, powerLimit FROM "
                            "charging_schedule_period_ChargePointMaxProfile ORDER BY startPeriod;");
    }
    int profileRows() {
        int n = 0;
        for (const char* table : kProfileTables)
            n += std::atoi(
                stationQuery(kProfileDatabase, std::string("SELECT count(*) FROM ") + table)
                    .c_str());
        return n;
    }
    std::vector<std::string> clockLines() const {
        std::vector<std::string> lines;
        std::istringstream in(root.readFile(kSystemActions));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("setclock ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // The state a CHARGER_STATUS row needs: the vehicle player's command, and the status
    // the central system is told once the station has it.
    std::function<void()> play(const std::string& command, const std::string& told) {
        return [this, command, told] {
            const size_t from = statuses().size();
            ev(command);
            ASSERT_TRUE(waitForStatus(told, from)) << statusText();
        };
    }
    static Reply chargerStatus(int32_t status, int32_t error) {
        return Reply(kChargerStatus).i32(8, status).i32(12, error);
    }
    bool stores(const std::string& key, const std::string& value) {
        return waitUntil([&] { return configurationValue(key) == value; }, kWaitMs, 100);
    }

    // "Status" or "Status/ErrorCode" of a status notification.
    static std::string notifiedStatus(const std::string& m) {
        const int32_t error = i32At(m, 12);
        return statusName(i32At(m, 8)) + (error == 6 ? "" : "/" + errorName(error));
    }
    // The statuses notified from number `from` on, each checked: the flag and a UTC time
    // with milliseconds in its field, every other byte zero, times in order.
    std::vector<std::string> notifiedFrom(size_t from) {
        static const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
        std::vector<std::string> out;
        QDateTime previous;
        for (size_t i = from; i < notifications.size(); ++i) {
            const std::string& m = notifications[i];
            const std::string stamp = textAt(m, 76, 25);
            EXPECT_TRUE(std::regex_match(stamp, kStamp)) << stamp;
            const QDateTime time =
                QDateTime::fromString(QString::fromStdString(stamp), Qt::ISODateWithMs);
            EXPECT_TRUE(time.isValid()) << stamp;
            EXPECT_EQ(time.timeSpec(), Qt::UTC) << stamp;
            if (previous.isValid()) {
                EXPECT_LE(previous, time) << stamp;
            }
            previous = time;
            EXPECT_TRUE(sameRecord(m, Reply(kStatusNotification)
                                          .i32(8, i32At(m, 8))
                                          .i32(12, i32At(m, 12))
                                          .i32(72, 1)
                                          .text(76, 25, stamp)
                                          .bytes()));
            out.push_back(notifiedStatus(m));
        }
        return out;
    }
    // Every status the central system was told was notified, in the same order; the
    // notifications may hold more, since the central system is not told a status that
    // gave way at once.
    static ::testing::AssertionResult toldAsNotified(const std::vector<std::string>& told,
                                                     const std::vector<std::string>& notified) {
        size_t i = 0;
        for (const std::string& s : notified)
            if (i < told.size() && told[i] == s)
                ++i;
        if (!told.empty() && i == told.size() && notified.back() == told.back())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "told: " << joined(told) << "\nnotified: " << joined(notified);
    }
    // Reads the queue until a status notification from number `from` on is `status`; any
    // other message is a failure.
    bool waitForNotified(const std::string& status, size_t from) {
        for (;;) {
            for (size_t i = from; i < notifications.size(); ++i)
                if (notifiedStatus(notifications[i]) == status)
                    return true;
            const std::optional<std::string> m = readMessage(kWaitMs);
            if (!m)
                return false;
            if (i32At(*m, 0) == kStatusNotification)
                notifications.push_back(*m);
            else
                ADD_FAILURE() << "unexpected message of type " << i32At(*m, 0);
        }
    }
    // The statuses of the outlet the central system was told from number `from` on.
    std::vector<std::string> outletStatusesFrom(size_t from) const {
        std::vector<std::string> out;
        for (const std::string& s : statusesFrom(from))
            if (s.rfind("c", 0) != 0)
                out.push_back(s);
        return out;
    }
};

// One station serves the table. The unit starts with RemoteControlType 3 (OCPP only),
// under which a command is dropped; the local settings request turns on the application
// server and OCPP together (1).
TEST_F(AppServerCommands, AnswersAndEffectsByCommand) {
    makeQueue(10);
    ASSERT_FALSE(HasFatalFailure());
    // The clock rows count the station's settings of the clock, and the answer to a
    // heartbeat sets it too: no heartbeat falls due while the test runs.
    answerAll({{"BootNotification",
                QJsonObject{{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 86400}}}});
    root.writeFile(kTotalCharging, "3600");
    root.writeFile(kTotalMeter, "12345.4");
    network(true);
    ASSERT_EQ(peer({"shm-write", "0", std::to_string(kSegmentMacOffset), kMac}), 0);
    boot({std::string("ChargePointModel=") + kModel,
          std::string("ChargePointSerialNumber=") + kSerial,
          std::string("HardwareVersion=") + kHardware, std::string("ProductionDate=") + kProduction,
          "MaxAmperageFWSetting=24.5"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(configurationValue("RemoteControlType"), "3");
    ASSERT_EQ(configurationValue("PlugAndChargeId"), "");

    // Dropped while only OCPP drives the station: after the switch to both (the local
    // settings request, taken in turn with the commands), the first message is the answer
    // to the first command sent since.
    send(Command(kDeviceInfo));
    send(setting(kGetSetting, "PlugAndCharge"));
    std::string configure(kCommandSize, '\0');
    configure.replace(0, 19, "remote_control_type");  // key[32], then value[256]
    configure[32] = '1';
    sendRequest(kBosSetConfiguration, configure);
    ASSERT_TRUE(stores("RemoteControlType", "1"));
    send(setting(kGetSetting, "remote control on"));
    EXPECT_TRUE(
        sameRecord(nextAnswer(), Reply(kGetSetting).text(8, 50, "remote control on").bytes()));

    const auto unchangedConfiguration = [this](const char* key, const std::string& value) {
        return [this, key, value] { EXPECT_EQ(configurationValue(key), value) << key; };
    };
    const auto storesConfiguration = [this](const char* key, const std::string& value) {
        return [this, key, value] {
            EXPECT_TRUE(stores(key, value)) << key << ": " << configurationValue(key);
        };
    };
    const auto settingReply = [](const std::string& key, const std::string& value) {
        return [key, value] {
            return Reply(kGetSetting).text(8, 50, key).text(58, 3158, value).bytes();
        };
    };
    const auto fixed = [](const Reply& r) { return [r] { return r.bytes(); }; };
    size_t clocks = 0;
    const auto countClocks = [this, &clocks] { clocks = clockLines().size(); };
    const auto clockLinesAdded = [this, &clocks](size_t added, const std::string& line) {
        return [this, &clocks, added, line] {
            const std::vector<std::string> lines = clockLines();
            ASSERT_EQ(lines.size(), clocks + added) << root.readFile(kSystemActions);
            if (added) {
                EXPECT_EQ(lines.back(), line);
            }
        };
    };

    const std::vector<Row> rows = {
        {"the station's identity", nullptr, Command(kDeviceInfo),
         [this] {
             return Reply(kDeviceInfo)
                 .text(8, 25, kModel)
                 .text(33, 25, kSerial)
                 .text(58, 20, kMac)
                 .text(83, 25, kHardwareShown)
                 .text(108, 25,
                       stationQuery("ocpp16-property.sqlite3",
                                    "SELECT value FROM static WHERE key = 'FirmwareVersion';"))
                 .text(133, 25, kProductionShown)
                 .bytes();
         },
         nullptr},
        {"the ratings: the board's and the configured one", nullptr, Command(kMaxCurrentInfo),
         [this] {
             // The station keeps the board's rating (32 A, the player's) as its hardware
             // setting.
             EXPECT_EQ(stationQuery("ocpp16-property.sqlite3",
                                    "SELECT value FROM parameter WHERE key = "
                                    "'MaxAmperageHWSetting';"),
                       "32.0");
             return Reply(kMaxCurrentInfo).text(8, 20, "32.0").text(28, 20, "24.5").bytes();
         },
         nullptr},

        {"charger idle", nullptr, Command(kChargerStatus), fixed(chargerStatus(0, 6)), nullptr},
        {"charger plugged", play("plug", "Preparing"), Command(kChargerStatus),
         fixed(chargerStatus(1, 6)), nullptr},
        {"charger faulted", play("ground on", "Faulted/GroundFailure"), Command(kChargerStatus),
         fixed(chargerStatus(8, 2)), nullptr},
        {"charger idle again",
         [this] {
             ev("ground off");
             play("unplug", "Available")();
         },
         Command(kChargerStatus), fixed(chargerStatus(0, 6)), nullptr},

        {"plug and charge off at first", nullptr, setting(kGetSetting, "PlugAndCharge"),
         settingReply("PlugAndCharge", "false"), nullptr},
        {"plug and charge on by any other value", nullptr,
         setting(kSetSetting, "PlugAndCharge", "yes"), nullptr,
         storesConfiguration("PlugAndChargeId", "Kit.Vessel.Node")},
        {"plug and charge reads on", nullptr, setting(kGetSetting, "PlugAndCharge"),
         settingReply("PlugAndCharge", "true"), nullptr},
        {"plug and charge off by FALSE", nullptr, setting(kSetSetting, "PlugAndCharge", "FALSE"),
         nullptr, storesConfiguration("PlugAndChargeId", "")},
        {"plug and charge reads off", nullptr, setting(kGetSetting, "PlugAndCharge"),
         settingReply("PlugAndCharge", "false"), nullptr},
        {"plug and charge on by an empty value", nullptr, setting(kSetSetting, "PlugAndCharge", ""),
         nullptr, storesConfiguration("PlugAndChargeId", "Kit.Vessel.Node")},
        {"plug and charge off by false", nullptr, setting(kSetSetting, "PlugAndCharge", "false"),
         nullptr, storesConfiguration("PlugAndChargeId", "")},
        {"the key compared exactly", nullptr, setting(kSetSetting, "plugandcharge", "true"),
         nullptr, unchangedConfiguration("PlugAndChargeId", "")},

        {"firmware rating within range", nullptr,
         setting(kSetSetting, "MaxCurrentFirmwareSetting", "16.0"), nullptr,
         storesConfiguration("MaxAmperageFWSetting", "16.0")},
        {"firmware rating read", nullptr, setting(kGetSetting, "MaxCurrentFirmwareSetting"),
         settingReply("MaxCurrentFirmwareSetting", "16.0"), nullptr},
        {"firmware rating out of range", nullptr,
         setting(kSetSetting, "MaxCurrentFirmwareSetting", "40"), nullptr,
         unchangedConfiguration("MaxAmperageFWSetting", "16.0")},
        {"firmware rating not a number", nullptr,
         setting(kSetSetting, "MaxCurrentFirmwareSetting", "sixteen"), nullptr,
         unchangedConfiguration("MaxAmperageFWSetting", "16.0")},
        {"firmware rating kept", nullptr, setting(kGetSetting, "MaxCurrentFirmwareSetting"),
         settingReply("MaxCurrentFirmwareSetting", "16.0"), nullptr},
        {"the ratings after the change", nullptr, Command(kMaxCurrentInfo),
         fixed(Reply(kMaxCurrentInfo).text(8, 20, "32.0").text(28, 20, "16.0")), nullptr},
        {"a configuration key is no setting", nullptr,
         setting(kSetSetting, "ChargePointId", "APPSERVER-ID"), nullptr,
         unchangedConfiguration("ChargePointId", "E2E-STATION")},
        {"an unknown key echoed", nullptr, setting(kGetSetting, "Volume"),
         settingReply("Volume", ""), nullptr},
        {"a key in another case echoed", nullptr, setting(kGetSetting, "plugandcharge"),
         settingReply("plugandcharge", ""), nullptr},

        {"session start while idle", nullptr, Command(kSessionStartInfo),
         fixed(Reply(kSessionStartInfo)), nullptr},
        {"session progress while idle", nullptr, Command(kSessionProgress),
         fixed(Reply(kSessionProgress).energy(0, "0")), nullptr},
        {"lifetime totals from the value files", nullptr, Command(kLifetimeTotals),
         fixed(Reply(kLifetimeTotals).energy(3600, "12345")), nullptr},
        {"totals cleared", nullptr, Command(kClearTotals), nullptr,
         [this] {
             EXPECT_EQ(std::atoi(root.readFile(kTotalCharging).c_str()), 0);
             EXPECT_EQ(std::atof(root.readFile(kTotalMeter).c_str()), 0.0);
         }},
        {"lifetime totals after the clear", nullptr, Command(kLifetimeTotals),
         fixed(Reply(kLifetimeTotals).energy(0, "0")), nullptr},

        {"profiles cleared by count 0", [this] { installDefaultProfile(); },
         profileCommand(0, 0, 0, {{0, 10.0}}), nullptr,
         [this] {
             EXPECT_TRUE(waitUntil([&] { return profileRows() == 0; }, kWaitMs, 100)) << profiles();
         }},
        {"weekly periods", [this] { installDefaultProfile(); },
         profileCommand(0, 0, 3, {{0, 16.04}, {3600, 10.46}, {7200, 6.0}}), nullptr,
         [this] {
             EXPECT_TRUE(waitUntil([&] { return maxPeriods() == "0|16.0\n3600|10.5\n7200|6.0"; },
                                   kWaitMs, 100))
                 << profiles();
             EXPECT_EQ(maxProfile(), "1|999|0|ChargePointMaxProfile|Recurring|Weekly|0|A|3");
             EXPECT_EQ(stationQuery(kProfileDatabase,
                                    "SELECT count(*) FROM charging_profile_TxDefaultProfile;"),
                       "0");
         }},
        {"relative for a duration", nullptr, profileCommand(1, 5400, 3, {{0, 6.0}}), nullptr,
         [this] {
             EXPECT_TRUE(waitUntil([&] { return maxPeriods() == "0|32.0"; }, kWaitMs, 100))
                 << profiles();
             EXPECT_EQ(maxProfile(), "1|999|0|ChargePointMaxProfile|Relative||5400|A|1");
         }},
    };
    runRows(rows);
    ASSERT_FALSE(HasFatalFailure());

    // Counts beyond the record's room for periods change nothing: the relative profile
    // stays as it was installed.
    const std::string installed = profiles();
    std::vector<Row> counts;
    for (int count : {66, -1, 100000})
        counts.push_back({"period count " + std::to_string(count), nullptr,
                          fullProfileCommand(count), nullptr,
                          [this, installed] { EXPECT_EQ(profiles(), installed); }});
    runRows(counts);
    ASSERT_FALSE(HasFatalFailure());

    // The clock: a text that parses gives one line with its time, UTC unless told;
    // anything else none.
    std::vector<Row> clock;
    const std::pair<const char*, const char*> times[] = {
        {"2031-02-03T04:05:06Z", "setclock 1927857906.000000000"},
        {"2031-02-03 04:05:06.250", "setclock 1927857906.250000000"},
        {"2031-02-03T06:05:06+02:00", "setclock 1927857906.000000000"},
        {"not a time", nullptr},
        {"2031-02-30T04:05:06Z", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, line] : times)
        clock.push_back({std::string("time '") + text + "'", countClocks,
                         Command(kSetTime).text(kArgText, text), nullptr,
                         clockLinesAdded(line ? 1 : 0, line ? line : "")});
    runRows(clock);
    ASSERT_FALSE(HasFatalFailure());

    // Codes no one answers: unnamed, netwarden's, and 23 and above.
    std::vector<Row> silent;
    for (int32_t code : {1, 2, 3, 4, 5, 7, 11, 16, 23, 24, 1000})
        silent.push_back(
            {"code " + std::to_string(code), nullptr, Command(code), nullptr, nullptr});
    runRows(silent);
    ASSERT_FALSE(HasFatalFailure());
    // The command of code 23 restored nothing.
    EXPECT_EQ(configurationValue("RemoteControlType"), "1");

    // Nothing left unread but status notifications: one for every status the central
    // system was told, the plug, the fault and the unplug above among them.
    drainNotifications();
    EXPECT_TRUE(toldAsNotified(outletStatusesFrom(0), notifiedFrom(0)));
    EXPECT_TRUE(toldInOrder(
        outletStatusesFrom(0),
        {"Available", "Preparing", "Faulted/GroundFailure", "Preparing?", "Available"}));

    // A restore of the defaults tells the application server first.
    sendRequest(kBosRestoreDefaults, "");
    EXPECT_TRUE(sameRecord(nextAnswer(), Reply(kRestoreDefaults).bytes()));
}

// A session started and stopped by the application server, with OCPP running beside it:
// the central system sees its transaction; the session's figures are the simulator's; every
// status change of the outlet is notified. Then the server's hard reset reboots the unit.
TEST_F(AppServerCommands, RemoteSessionThenHardReset) {
    makeQueue(10);
    ASSERT_FALSE(HasFatalFailure());
    boot({"RemoteControlType=1"});
    ASSERT_FALSE(HasFatalFailure());
    drainNotifications();
    const size_t notified = notifications.size();
    const Mark m = mark();

    // 19 characters, then a two-byte character across the idTag's 20th byte.
    const std::string idTag = "APPSRV-REMOTE-START";
    send(Command(kRemoteStart).text(kArgText, idTag + "\xc3\xa9-MORE"));
    ASSERT_TRUE(waitForStatus("Preparing", m.statuses)) << statusText() << stationLogs();
    ev("plug");
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << stationLogs();
    const QJsonObject start = central->calls("StartTransaction").back();
    EXPECT_EQ(text(start.value("idTag")), idTag) << compact(start);
    ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
    chargeUntilMeterValues();
    // The vehicle stops drawing, and a reading is taken since: the register stands still.
    const size_t drawing = statuses().size();
    ev("pause");
    ASSERT_TRUE(waitForStatus("SuspendedEV", drawing)) << statusText();
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    const QJsonObject lastReading =
        central->calls("MeterValues").back().value("meterValue").toArray().first().toObject();
    std::string registerText;
    for (const QJsonValue& v : lastReading.value("sampledValue").toArray())
        if (v.toObject().value("measurand") == "Energy.Active.Import.Register" ||
            !v.toObject().contains("measurand"))
            registerText = text(v.toObject().value("value"));
    ASSERT_FALSE(registerText.empty()) << compact(lastReading);
    const double drawn = boardEnergy() - m.board;
    ASSERT_GT(drawn, 0.0);

    // Begun at the transaction's time, with the register of the last reading.
    const QDateTime begun = QDateTime::fromString(
        QString::fromStdString(text(start.value("timestamp"))), Qt::ISODateWithMs);
    ASSERT_TRUE(begun.isValid()) << compact(start);
    send(Command(kSessionStartInfo));
    EXPECT_TRUE(sameRecord(nextAnswer(), Reply(kSessionStartInfo)
                                             .i32(8, static_cast<int32_t>(begun.toSecsSinceEpoch()))
                                             .text(12, 20, registerText)
                                             .bytes()));

    // The reading of the session's meter values: 8 entries, the register first in Wh.
    send(Command(kGetMeterValues));
    const std::string meter = nextAnswer();
    ASSERT_EQ(i32At(meter, 0), kGetMeterValues);
    EXPECT_EQ(i32At(meter, 8), 8);
    EXPECT_EQ(textAt(meter, 12, 20), registerText);
    EXPECT_EQ(std::vector<int32_t>(
                  {i32At(meter, 32), i32At(meter, 36), i32At(meter, 40), i32At(meter, 44)}),
              std::vector<int32_t>({1, 4, 1, 0}));
    for (size_t entry = 0; entry < 8; ++entry) {
        EXPECT_EQ(i32At(meter, 12 + 36 * entry + 20), 1) << entry;
        EXPECT_EQ(i32At(meter, 12 + 36 * entry + 28), 1) << entry;
    }
    EXPECT_EQ(meter.find_first_not_of('\0', 12 + 36 * 8), std::string::npos);

    // The session's progress: what the simulator counted since the start, printed "%f".
    send(Command(kSessionProgress));
    const std::string progress = nextAnswer();
    ASSERT_EQ(i32At(progress, 0), kSessionProgress);
    EXPECT_GE(i32At(progress, 8), 0);
    const std::string energy = textAt(progress, 12, 20);
    EXPECT_TRUE(std::regex_match(energy, std::regex(R"(\d+\.\d{6})"))) << energy;
    EXPECT_NEAR(std::atof(energy.c_str()), drawn, 1.0) << energy;
    EXPECT_TRUE(
        sameRecord(progress, Reply(kSessionProgress).energy(i32At(progress, 8), energy).bytes()));

    send(Command(kRemoteStop));
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", m.statuses)) << statusText();
    checkTransaction(m, idTag, "Remote");
    ASSERT_FALSE(HasFatalFailure());

    // Every change of the outlet's status, as the central system was told them.
    ASSERT_TRUE(waitForNotified("Available", notified));
    drainNotifications();
    EXPECT_TRUE(toldAsNotified(outletStatusesFrom(m.statuses), notifiedFrom(notified)));
    EXPECT_TRUE(toldInOrder(notifiedFrom(notified), {"Preparing", "SuspendedEV?", "Charging",
                                                     "SuspendedEV", "Finishing", "Available"}));

    send(Command(kHardReset));
    EXPECT_TRUE(waitUntil(
        [&] { return root.readFile(kSystemActions).find("reboot\n") != std::string::npos; },
        kRebootWaitMs))
        << logTail();
}

// Commands whose texts run to the record's end without a terminator are refused whole, and
// nothing is read beyond the record (corvexd runs with AddressSanitizer). Then the server
// stops reading: its queue fills, the lost answers and notifications are logged, and the
// station goes on serving.
TEST_F(AppServerCommands, HostileCommandsAndAServerThatNeverReads) {
    constexpr int kDepth = 4;
    makeQueue(kDepth);
    ASSERT_FALSE(HasFatalFailure());
    boot({"RemoteControlType=1", "MaxAmperageFWSetting=24.5"});
    ASSERT_FALSE(HasFatalFailure());
    drainNotifications();
    const size_t clocks = clockLines().size();
    const Mark m = mark();

    // A reader that went on to the first zero would find a time, a setting and a rating
    // that all parse.
    const Command unterminatedKey =
        Command(kGetSetting).fill(4, "=").fill(kArgText, "MaxCurrentFirmwareSetting=");
    const std::vector<Row> rows = {
        {"time text", nullptr,
         Command(kSetTime).fill(4, "-").fill(kArgText, "2031-02-03T04:05:06Z"), nullptr,
         [&] { EXPECT_EQ(clockLines().size(), clocks) << root.readFile(kSystemActions); }},
        {"setting key and value", nullptr,
         Command(kSetSetting).fill(4, "-").fill(kArgText, "PlugAndCharge"), nullptr,
         [this] { EXPECT_EQ(configurationValue("PlugAndChargeId"), ""); }},
        {"rating key filling its field", nullptr,
         Command(kSetSetting)
             .fill(4, "0")
             .text(kArgText, "MaxCurrentFirmwareSetting")
             .text(kSettingValue, "16.0"),
         nullptr, [this] { EXPECT_EQ(configurationValue("MaxAmperageFWSetting"), "24.5"); }},
        {"rating value to the record's end", nullptr,
         Command(kSetSetting)
             .fill(kSettingValue, "0")
             .text(kSettingValue, "16.0")
             .text(kArgText, "MaxCurrentFirmwareSetting"),
         nullptr, [this] { EXPECT_EQ(configurationValue("MaxAmperageFWSetting"), "24.5"); }},
        {"setting key read back", nullptr, unterminatedKey,
         [&] {
             return Reply(kGetSetting)
                 .text(8, 50, unterminatedKey.bytes().substr(kArgText, kSettingKeyWidth - 1))
                 .bytes();
         },
         nullptr},
        {"idTag", nullptr, Command(kRemoteStart).fill(4, "HOSTILE1"), nullptr,
         [&] {
             EXPECT_FALSE(waitUntil([&] { return told("Preparing", m.statuses); }, kQuietMs))
                 << statusText();
             EXPECT_EQ(central->calls("StartTransaction").size(), m.starts);
         }},
        {"still idle", nullptr, Command(kChargerStatus),
         [] { return Reply(kChargerStatus).i32(8, 0).i32(12, 6).bytes(); }, nullptr},
    };
    runRows(rows);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(configurationValue("MaxAmperageFWSetting"), "24.5");
    drainNotifications();

    // No more reading: four answers fill the queue, the next two are lost.
    const auto logged = [this](const std::string& line) {
        return occurrences(root.readFile(kModuleLog), line);
    };
    const std::string lostAnswer = "Send IPC_APP_SERVER_MSQ failed in processAppServerMessage()";
    const std::string lostStatus =
        "Send IPC_APP_SERVER_MSQ failed in sendStatusNotificationAppServerIpc()";
    ASSERT_EQ(logged(lostAnswer), 0);
    ASSERT_EQ(logged(lostStatus), 0);
    for (int i = 0; i < kDepth + 2; ++i)
        send(Command(kDeviceInfo));
    // Served in turn after them.
    send(setting(kSetSetting, "MaxCurrentFirmwareSetting", "12.5"));
    EXPECT_TRUE(stores("MaxAmperageFWSetting", "12.5"))
        << configurationValue("MaxAmperageFWSetting");
    EXPECT_TRUE(waitUntil([&] { return logged(lostAnswer) == 2; }, kWaitMs, 100))
        << logged(lostAnswer);
    // The outlet's status changes reach the central system; the server loses them.
    const size_t from = statuses().size();
    ev("plug");
    ASSERT_TRUE(waitForStatus("Preparing", from)) << statusText();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", from)) << statusText();
    // A line for every notification lost: at least one for each status the central system got.
    EXPECT_TRUE(waitUntil(
        [&] { return logged(lostStatus) >= static_cast<int>(outletStatusesFrom(from).size()); },
        kWaitMs, 100))
        << logged(lostStatus) << "\n"
        << statusText();
    EXPECT_TRUE(processAlive(daemon));

    // What the queue holds: the first four answers.
    for (int i = 0; i < kDepth; ++i) {
        const std::optional<std::string> answer = readMessage(kAnswerWaitMs);
        ASSERT_TRUE(answer.has_value()) << i;
        EXPECT_EQ(i32At(*answer, 0), kDeviceInfo) << i;
    }
    EXPECT_FALSE(readMessage(200).has_value());
}

}  // namespace
