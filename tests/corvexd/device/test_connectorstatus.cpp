// The connector status from the four status inputs and the charging situation, and the
// bounds of the device-state report.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectorstatus.h"
#include "qv_string.h"
#include "sandbox.h"
#include "text_count.h"
#include "unitreport.h"

namespace {

// Stands in for the owner of the status. The queries answer from plain fields that a test sets
// beforehand, and each value passed to setEVSEFault is appended, so a test can check the number
// and order of the calls and not just the last value.
class FakeHost : public ConnectorStatus::Host {
public:
    bool autoTerminate = false;
    int currentAmp = 16;
    quint16 dutyCycle = 266;
    std::vector<int> evseFault;

    bool isAutoTerminateSession() override { return autoTerminate; }
    int getCurrentAmp() override { return currentAmp; }
    quint16 getDutyCycle() override { return dutyCycle; }
    void setEVSEFault(quint8 value) override { evseFault.push_back(value); }
};

// Puts a report into one comparable string of status, error and faults in decimal. A faulted
// connector with a missing ground and fault bit 6 reads "7,2,64"; "none" means that update
// returned no report at all.
std::string text(const std::optional<ConnectorStatus::Report>& report) {
    if (!report)
        return "none";
    return std::to_string(report->status) + "," + std::to_string(report->error) + "," +
           std::to_string(report->faults);
}

constexpr quint64 bit(int n) {
    // The cast comes before the shift because the fault word uses bits above 31, such as 32, 33
    // and 37, which a 32-bit int cannot be shifted to.
    return quint64(1) << n;
}

class ConnectorStatusTest : public SandboxTest {
protected:
    // Must stay above status, which is constructed from it; members are initialized in the order
    // of their declaration.
    FakeHost host;
    ConnectorStatus status{host};
    ChargingSituation situation;

    std::string update(ChargePointErrorType kind, quint64 value) {
        // The fixture's own situation is handed over, and update may change it: flags it clears
        // stay cleared for the next call in the same test.
        return text(status.update(kind, value, situation));
    }
};

TEST_F(ConnectorStatusTest, FaultWordsByPriorityOfTheirBits) {
    struct Row {
        const char* name;
        quint64 word;
        ChargePointStatus status;
        ChargePointErrorCode error;
    };
    // Pilot state 1, nothing enabled: an unfaulted board is Available.
    const Row rows[] = {
        {"no fault", 0, CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR},
        {"charging_to_typeA alone", bit(24), CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR},
        {"leak current before relay welding", bit(5) | bit(0), CHARGEPOINT_FAULTED,
         CHARGEPOINT_GROUND_FAILURE},
        {"ground fault", bit(6), CHARGEPOINT_FAULTED, CHARGEPOINT_MISSING_GROUND_FAULT},
        {"relay malfunction L2", bit(3), CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE},
        {"OT_position2", bit(32), CHARGEPOINT_FAULTED, CHARGEPOINT_HIGH_TEMPERATURE},
        {"OT_board", bit(29), CHARGEPOINT_FAULTED, CHARGEPOINT_HIGH_TEMPERATURE},
        {"UT_position1", bit(33), CHARGEPOINT_FAULTED, CHARGEPOINT_LOW_TEMPERATURE},
        {"UT_board", bit(30), CHARGEPOINT_FAULTED, CHARGEPOINT_LOW_TEMPERATURE},
        {"OV3", bit(15), CHARGEPOINT_FAULTED, CHARGEPOINT_OVER_VOLTAGE},
        {"UV1", bit(16), CHARGEPOINT_FAULTED, CHARGEPOINT_UNDER_VOLTAGE},
        {"pilot short", bit(19), CHARGEPOINT_FAULTED, CHARGEPOINT_CONTROL_PILOT_FAULT},
        {"evse_no_state", bit(23), CHARGEPOINT_FAULTED, CHARGEPOINT_CONTROL_PILOT_FAULT},
        {"ccid self test", bit(4), CHARGEPOINT_FAULTED, CHARGEPOINT_SELF_TEST_FAILURE},
        {"adc short", bit(9), CHARGEPOINT_FAULTED, CHARGEPOINT_SELF_TEST_FAILURE},
        {"OC2", bit(11), CHARGEPOINT_FAULTED, CHARGEPOINT_OVER_CURRENT_FAULT},
        {"evse_fault alone", bit(27), CHARGEPOINT_FAULTED, CHARGEPOINT_READER_FAILURE},
        {"evse_fault after ground fault", bit(27) | bit(6), CHARGEPOINT_FAULTED,
         CHARGEPOINT_MISSING_GROUND_FAULT},
        {"pwm_n12_fault", bit(20), CHARGEPOINT_FAULTED, CHARGEPOINT_OTHER_ERROR},
        {"dying gasp", bit(25), CHARGEPOINT_FAULTED, CHARGEPOINT_OTHER_ERROR},
        {"LN inverse", bit(37), CHARGEPOINT_FAULTED, CHARGEPOINT_OTHER_ERROR},
        {"charging_to_typeA with an untested bit", bit(24) | bit(28), CHARGEPOINT_FAULTED,
         CHARGEPOINT_OTHER_ERROR},
        {"over current before reader", bit(10) | bit(27), CHARGEPOINT_FAULTED,
         CHARGEPOINT_OVER_CURRENT_FAULT},
    };
    situation.pilotState = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new object for each row, because the status stores the fault word between updates and
        // a row should depend on its own word only.
        ConnectorStatus fresh(host);
        // Bit 24 is removed before the word is judged. Alone it leaves 0 and the connector stays
        // Available; together with bit 28 it leaves a nonzero word, so the connector is Faulted.
        const auto report = fresh.update(CHARGEPOINT_ERROR_CONTROLBOARD, row.word, situation);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->status, row.status);
        EXPECT_EQ(report->error, row.error);
        // The report carries the stored word, bit 24 cleared.
        EXPECT_EQ(report->faults, row.word & ~bit(24));
    }
}

TEST_F(ConnectorStatusTest, AFaultIsLoggedWithTheWordAsReceived) {
    situation.pilotState = 1;
    // The report and the log differ on purpose here: bit 24 is 0x1000000 and bit 6 is 0x40, so the
    // log shows 0x1000040 while the report carries only 64.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_CONTROLBOARD, bit(24) | bit(6)), "7,2,64");
    EXPECT_NE(root.readFile("/mnt/config/qv/log/corvexd.log").find("BBOX Fault: 0x1000040"),
              std::string::npos);
}

TEST_F(ConnectorStatusTest, InputsOtherThanTheFaultWordDecideOnlyWhileTheyAreHandled) {
    situation.pilotState = 1;
    // The steps of this test build on each other, since the one status object remembers the fault
    // word and which inputs are raised. Word 64 stays stored until the control board sends 0,
    // which is why it also appears in the time-out and meter reports.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_CONTROLBOARD, bit(6)), "7,2,64");
    // The time-out reports its own code, then the stored fault word decides again.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_SYSTEM, CHARGEPOINT_EVENT_CONTROLBOARD_RX_TIMEOUT),
              "7,18,64");
    EXPECT_EQ(update(CHARGEPOINT_ERROR_SYSTEM, 0), "7,2,64");
    // Three updates have run but the word is logged twice, in line with the time-out having
    // reported its own code instead of the fault word.
    EXPECT_EQ(occurrences(root.readFile("/mnt/config/qv/log/corvexd.log"), "BBOX Fault: 0x40"), 2);
    EXPECT_EQ(update(CHARGEPOINT_ERROR_METER, FAILED), "7,4,64");
    // The meter stays raised: with no fault word left, other inputs report nothing.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_CONTROLBOARD, 0), "none");
    EXPECT_EQ(update(CHARGEPOINT_ERROR_SYSTEM, 0), "none");
    // READY lowers the meter, the last raised input. The charging situation decides again, and
    // pilot state 1 with nothing enabled gives Available without an error.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_METER, READY), "1,0,0");
}

TEST_F(ConnectorStatusTest, AFailedReaderAloneReportsNothingAndTellsTheBoard) {
    situation.pilotState = 1;
    // The failure goes to the host as setEVSEFault(1), and READY takes it back with 0. The
    // connector's own report stays empty in between; the reader error code comes from bit 27 of
    // the fault word, as the table of fault words shows.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_CARDREADER, FAILED), "none");
    EXPECT_EQ(host.evseFault, std::vector<int>{1});
    EXPECT_EQ(update(CHARGEPOINT_ERROR_CARDREADER, READY), "1,0,0");
    EXPECT_EQ(host.evseFault, (std::vector<int>{1, 0}));
    // This kind belongs to none of the inputs, so it yields no report even though nothing is
    // raised and a situation could be judged.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_NONE, 1), "none");
}

TEST_F(ConnectorStatusTest, TheChargingSituationDecidesWhenNoInputIsRaised) {
    struct Row {
        const char* name;
        ChargingSituation situation;
        bool autoTerminate;
        int currentAmp;
        quint16 dutyCycle;
        ChargePointStatus status;
    };
    // The arguments follow the order availability, pilot state, enabled, authorization, stopped as
    // deauthorized, charging started. Columns after the situation are the host's answers:
    // auto-terminate, current limit and duty cycle.
    auto s = [](quint8 availability, quint8 pilot, quint8 enabled, quint8 auth, bool deauth,
                bool started) {
        ChargingSituation c;
        c.availability = availability;
        c.pilotState = pilot;
        c.evseEnable = enabled;
        c.authorizationSet = auth;
        c.stoppedAsDeauthorized = deauth;
        c.chargingStarted = started;
        return c;
    };
    // Unavailability wins over any pilot state. In states 2 and 6 an enabled board is suspended by
    // the vehicle if there is a current limit, and by the station if the limit is 0. Charging in
    // states 3 and 4 needs an enabled board, no deauthorized stop, a duty cycle and a limit; the
    // rows after "pilot 3 drawing" take away one of these at a time.
    const Row rows[] = {
        {"unavailable whatever the pilot", s(0, 3, 1, 0, false, true), false, 16, 1,
         CHARGEPOINT_UNAVAILABLE},
        {"pilot 0", s(1, 0, 0, 0, false, false), false, 16, 1, CHARGEPOINT_AVAILABLE},
        {"pilot 7", s(1, 7, 1, 0, false, false), false, 16, 1, CHARGEPOINT_AVAILABLE},
        {"no vehicle, enabled, auto-terminate", s(1, 1, 1, 0, false, true), true, 16, 1,
         CHARGEPOINT_FINISHING},
        {"no vehicle, enabled", s(1, 1, 1, 0, false, true), false, 16, 1, CHARGEPOINT_SUSPENDED_EV},
        {"waiting for the vehicle", s(1, 1, 0, 7, false, false), false, 16, 1,
         CHARGEPOINT_PREPARING},
        {"no vehicle after a deauthorized stop", s(1, 1, 0, 0, true, true), false, 16, 1,
         CHARGEPOINT_FINISHING},
        {"no vehicle", s(1, 1, 0, 0, false, true), false, 16, 1, CHARGEPOINT_AVAILABLE},
        {"pilot 2 enabled with a limit", s(1, 2, 1, 0, false, true), false, 16, 1,
         CHARGEPOINT_SUSPENDED_EV},
        {"pilot 6 enabled without a limit", s(1, 6, 1, 0, false, true), false, 0, 1,
         CHARGEPOINT_SUSPENDED_EVSE},
        {"pilot 2 not started", s(1, 2, 0, 0, false, false), false, 16, 1, CHARGEPOINT_PREPARING},
        {"pilot 2 after a deauthorized stop", s(1, 2, 0, 0, true, true), false, 16, 1,
         CHARGEPOINT_SUSPENDED_EVSE},
        {"pilot 2 after a stop", s(1, 2, 0, 0, false, true), false, 16, 1, CHARGEPOINT_FINISHING},
        {"pilot 3 drawing", s(1, 3, 1, 0, false, true), false, 16, 266, CHARGEPOINT_CHARGING},
        {"pilot 3 deauthorized", s(1, 3, 1, 0, true, true), false, 16, 266,
         CHARGEPOINT_SUSPENDED_EVSE},
        {"pilot 4 without duty cycle", s(1, 4, 1, 0, false, true), false, 16, 0,
         CHARGEPOINT_SUSPENDED_EVSE},
        {"pilot 3 without a limit", s(1, 3, 1, 0, false, true), false, 0, 266,
         CHARGEPOINT_SUSPENDED_EVSE},
        {"pilot 4 not enabled, not started", s(1, 4, 0, 0, false, false), false, 16, 1,
         CHARGEPOINT_PREPARING},
        {"pilot 5", s(1, 5, 1, 0, false, true), false, 16, 1, CHARGEPOINT_FAULTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, because update takes a situation it can change and the rows are const.
        ChargingSituation situation = row.situation;
        host.autoTerminate = row.autoTerminate;
        host.currentAmp = row.currentAmp;
        host.dutyCycle = row.dutyCycle;
        // A system input of 0 raises nothing and serves only to have the situation judged. One
        // status object can serve all rows since no input is ever raised here.
        const auto report = status.update(CHARGEPOINT_ERROR_SYSTEM, 0, situation);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->status, row.status);
        // This holds for the pilot 5 row as well: its Faulted status comes from the situation and
        // has no error code.
        EXPECT_EQ(report->error, CHARGEPOINT_NO_ERROR);
    }
}

TEST_F(ConnectorStatusTest, FinishingAndAvailableClearTheirFlags) {
    situation = ChargingSituation{};
    situation.pilotState = 1;
    situation.stoppedAsDeauthorized = true;
    situation.chargingStarted = true;
    // The same input gives two different results because each report uses up its flag. The
    // deauthorized stop first yields Finishing (6) and is cleared, with chargingStarted kept; the
    // second update then finds no reason to finish, yields Available (1) and clears
    // chargingStarted too.
    EXPECT_EQ(update(CHARGEPOINT_ERROR_SYSTEM, 0), "6,0,0");
    EXPECT_FALSE(situation.stoppedAsDeauthorized);
    EXPECT_TRUE(situation.chargingStarted);
    EXPECT_EQ(update(CHARGEPOINT_ERROR_SYSTEM, 0), "1,0,0");
    EXPECT_FALSE(situation.chargingStarted);
}

TEST(UnitReportText, AProtocolTextLongerThanTheReportIsCutAndTerminated) {
    struct Row {
        const char* name;
        size_t appended;
    };
    // The heading has 23 characters and the text may have 2047, so 2024 more fill it exactly. The
    // last row is longer than the scratch buffer itself and is cut there first, then again for the
    // report.
    const Row rows[] = {{"short", 40},
                        {"exactly full", 2047 - 23},
                        {"far too long", 5000},
                        {"beyond the scratch buffer", UNIT_REPORT_SCRATCH_SIZE + 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled with '#' so that every terminator found later must have been written by the call.
        // The 16 bytes after the message serve as a guard area.
        std::vector<char> message(UNIT_REPORT_SIZE + 16, '#');
        composeUnitReport(
            message.data(), "Device Service Report:\n", [&row](char* text, size_t size) {
                EXPECT_EQ(size, static_cast<size_t>(UNIT_REPORT_SCRATCH_SIZE));
                // The heading is already in the scratch buffer when the callback runs, so the
                // callback has to append behind it and reduce the size it passes on by the length
                // in use.
                const size_t used = strnlen(text, size);
                qv_strlcpy(text + used, std::string(row.appended, 'x').c_str(), size - used);
            });
        EXPECT_EQ(message[0], UNIT_REPORT_TYPE);
        const std::string text(message.data() + 1);
        // With 40 characters this is 63; with 5000 it stays at 2047, and the rest is dropped
        // without an error.
        EXPECT_EQ(text.size(), std::min<size_t>(23 + row.appended, 2047));
        EXPECT_EQ(text.rfind("Device Service Report:\nxxx", 0), 0u);
        // Also checked for the short row, where the text ends long before: the last byte is
        // written whatever the length of the text.
        EXPECT_EQ(message[UNIT_REPORT_SIZE - 1], '\0');
        // Nothing beyond the message is touched.
        EXPECT_EQ(std::string(message.data() + UNIT_REPORT_SIZE, 16), std::string(16, '#'));
    }
}

}  // namespace
