// The session screens and their costs as the display tool receives them: the charging
// energy line and its arrow, the idle time of a session and after it, the running and final
// costs (FinalCost in the service and in the database file), the finishing screen, the end
// screen's pages, the session limits, the power page, a user price, the costs the central
// system supplies (online and offline) and a new session cutting the end screen short.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_fixture.h"

using namespace display_test;

namespace {

constexpr int kSuspended = 25 * 60 + 59;  // 25 minutes 59 seconds
constexpr int kFinishing = 3 * 60 + 10;   // 3 minutes 10 seconds
// The idle screen's energy page at a register of 11 kWh.
const std::string kIdleEnergy = "      11.0000 kWh   ";
// 10 kWh charged: the charging line (before the arrow) and the finished line.
const std::string kCharged = "      10.0000 kWh   ";
const std::string kFinished = " >>>> 10.0000 kWh   ";

std::string costLine(const std::string& label, const std::string& amount) {
    return label + "  " + kCent + amount;
}

// Line 2 without the arrow (columns 1 to 4 back to blanks).
std::string noArrows(std::string line) {
    for (size_t i = 1; i <= 4 && i < line.size(); ++i) {
        if (line[i] == '>')
            line[i] = ' ';
    }
    return line;
}

class SessionCosts : public DisplayFixture {
protected:
    // A charging screen: line 1, and line 2 with whatever arrow it has.
    void expectCharging(const Screen& s, const std::string& line1, const std::string& line2) {
        ASSERT_EQ(s.size(), 2u) << shown(s);
        EXPECT_EQ(s[0], line1) << shown(s);
        EXPECT_EQ(s[1], withArrows(line2, arrowsOf(s[1]))) << shown(s);
    }
    bool stopAsked() {
        for (const std::string& call : sessionCalls()) {
            if (call == "setChargingMode(0,4)")
                return true;
        }
        return false;
    }
    std::string finalCost() { return text(kConfigurationTable, "FinalCost"); }
    std::string runningCost() { return text(kConfigurationTable, "RunningCost"); }
};

// The charging energy line has 20 bytes from 0 to 999.9999 kWh, and each update moves the
// arrow on by one: 0, 1, 2, 3, 4 arrows in turn.
TEST_F(SessionCosts, TheChargingLineHasTwentyBytesAndATurningArrow) {
    const struct {
        const char* wh;
        std::string line;
    } cases[] = {
        {"0.0", "       0.0000 kWh   "},      {"50.0", "       0.0500 kWh   "},
        {"99999.9", "      99.9999 kWh   "},  {"100000.0", "     100.0000 kWh   "},
        {"999999.8", "     999.9998 kWh   "},
    };
    session("0.0", "0.0");
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wh);
        device->setMeterText(c.wh);
        int before = -1;
        for (int i = 0; i < 6; ++i) {
            const Screen s = show();
            ASSERT_EQ(s.size(), 2u) << shown(s);
            EXPECT_EQ(s[0], "CHARGING ");
            const int n = arrowsOf(s[1]);
            EXPECT_EQ(s[1], withArrows(c.line, n)) << shown(s);
            if (before >= 0) {
                EXPECT_EQ(n, (before + 1) % 5);
            }
            before = n;
        }
    }
    // Just above 99.9999 kWh the number still has seven characters.
    device->setMeterText("99999.94");
    const Screen s = show();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].size(), 20u) << shown(s);
    EXPECT_NE(s[1].find("99.9999 kWh"), std::string::npos) << shown(s);
}

// A session at 0.30 per kWh and 0.10 per idle minute charges 10 kWh and stands suspended
// for 25 minutes 59 seconds (25 whole minutes), then stands 3 minutes 10 seconds after its
// stop: the running cost, the final cost stored as FinalCost, the finishing screen's cost
// (the final cost with the idle fee after the stop, not added up again each second), the
// end screen's total with the activation fee and its pages, 2 s each, then the idle screen
// and FinalCost back to 0. Without a parking fee no idle time counts.
TEST_F(SessionCosts, ASuspendedSessionPaysItsIdleMinutes) {
    const struct {
        const char* name;
        const char *parking, *activation;
        const char* suspended;  // running cost at the end of the suspended stretch
        const char* final;      // stop screen
        const char* finalText;  // FinalCost
        const char* finishing;  // finishing screen after 3 min 10 s
        const char* total;      // end screen
        const char* chargingPage;
        const char* parkingPage;
        bool activationPage;
    } cases[] = {
        {"ParkingFee", "0.10", "0", "5.50", "5.50", "  5.500", "5.80", "5.80", "3.00", "2.80",
         false},
        {"ParkingAndActivationFee", "0.10", "1.00", "5.50", "5.50", "  5.500", "5.80", "6.80",
         "3.00", "2.80", true},
        {"NoParkingFee", "0", "0", "3.00", "3.00", "  3.000", "3.00", "3.00", "3.00", "0.00",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh([&] { setPrices("0.30", c.parking, c.activation); });
        ASSERT_FALSE(HasFatalFailure());
        session("1000.0", "11000.0");
        ASSERT_FALSE(HasFatalFailure());
        expectCharging(show(), costLine("CHARGING ", "3.00"), kCharged);

        expectCharging(report(CHARGEPOINT_SUSPENDED_EV), costLine("SUSPD EV  ", "3.00"), kCharged);
        advanceSeconds(kSuspended);
        expectCharging(show(), costLine("SUSPD EV  ", c.suspended), kCharged);
        expectCharging(report(CHARGEPOINT_CHARGING), costLine("CHARGING ", c.suspended), kCharged);

        stopSession();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(lastScreen(), (Screen{costLine("CHARGING ", c.final), kFinished}));
        EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", c.finalText)) << finalCost();
        EXPECT_EQ(waitInFile("FinalCost", c.finalText), c.finalText);

        EXPECT_EQ(report(CHARGEPOINT_FINISHING),
                  (Screen{costLine("FINISHING", c.final), kFinished}));
        EXPECT_TRUE(service->isTimerActive(kIdleAfterTimer));
        advanceSeconds(kFinishing);
        for (int tick = 0; tick < 3; ++tick) {
            SCOPED_TRACE(tick);
            EXPECT_EQ(idleAfterChargingTick(),
                      (Screen{costLine("FINISHING", c.finishing), kFinished}));
        }
        EXPECT_EQ(finalCost(), c.finalText);

        const std::string line1 = costLine("AVAILABLE", c.total);
        EXPECT_EQ(report(CHARGEPOINT_AVAILABLE), (Screen{line1, kFinished}));
        EXPECT_FALSE(service->isTimerActive(kIdleAfterTimer));
        EXPECT_TRUE(service->isTimerActive(kCostTimer));
        EXPECT_EQ(service->timerInterval(kCostTimer), 2000);
        // While a page's time runs, an update leaves it as it is.
        EXPECT_EQ(show(), Screen{});
        const std::string charging = "Charging " + kCent + c.chargingPage;
        const std::string parking = "Parking  " + kCent + c.parkingPage + "   ";
        const std::string activation =
            c.activationPage ? "Activation " + kCent + " 1.00  " : kFinished;
        const std::vector<std::string> pages = {kFinished, charging, parking, activation,
                                                kFinished, charging, parking, activation};
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(i);
            const Screen expected{line1, pages[i]};
            EXPECT_EQ(nextCostPage(), expected) << shown(expected);
            EXPECT_EQ(service->timerInterval(kCostTimer), 2000);
        }
        EXPECT_EQ(nextCostPage(), (Screen{"AVAILABLE", kIdleEnergy}));
        EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  0.000")) << finalCost();
        EXPECT_EQ(waitInFile("FinalCost", "  0.000"), "  0.000");
        // The cost display is over: its timer's slot shows nothing more.
        EXPECT_EQ(nextCostPage(), Screen{});
    }
}

// Idle time is measured on the monotonic clock: the station setting its wall clock during
// the session or after it changes no fee.
TEST_F(SessionCosts, IdleTimeFollowsTheMonotonicClock) {
    constexpr int64_t kHourMs = 3600 * 1000;
    setPrices("0.30", "0.10", "0");
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    report(CHARGEPOINT_SUSPENDED_EV);
    wallMs_ += 2 * kHourMs;
    expectCharging(show(), costLine("SUSPD EV  ", "3.00"), kCharged);
    wallMs_ -= 4 * kHourMs;
    expectCharging(show(), costLine("SUSPD EV  ", "3.00"), kCharged);
    monotonicMs_ += kSuspended * 1000;
    expectCharging(show(), costLine("SUSPD EV  ", "5.50"), kCharged);
    report(CHARGEPOINT_CHARGING);
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  5.500")) << finalCost();
    EXPECT_EQ(report(CHARGEPOINT_FINISHING), (Screen{costLine("FINISHING", "5.50"), kFinished}));
    wallMs_ += kHourMs;
    EXPECT_EQ(idleAfterChargingTick(), (Screen{costLine("FINISHING", "5.50"), kFinished}));
    monotonicMs_ += kFinishing * 1000;
    EXPECT_EQ(idleAfterChargingTick(), (Screen{costLine("FINISHING", "5.80"), kFinished}));
}

// Before any session has stopped, the finishing screen counts no idle time after charging,
// however long it stands.
TEST_F(SessionCosts, FinishingBeforeAnyStopCountsNoIdleTime) {
    setPrices("0.30", "0.10", "0");
    const Screen finishing{costLine("FINISHING", "0.00"), " >>>>  1.2345 kWh   "};
    EXPECT_EQ(report(CHARGEPOINT_FINISHING), finishing);
    advanceSeconds(120);
    EXPECT_EQ(idleAfterChargingTick(), finishing);
}

// Energy that has not begun to flow counts as idle time, measured at each update.
TEST_F(SessionCosts, NoEnergyYetCountsAsIdle) {
    setPrices("0.30", "0.10", "0");
    session("1000.0", "1000.0");
    ASSERT_FALSE(HasFatalFailure());
    expectCharging(show(), costLine("CHARGING ", "0.00"), "       0.0000 kWh   ");
    // The session monitor's update at the end of the stretch.
    advanceSeconds(5 * 60);
    expectCharging(show(), costLine("CHARGING ", "0.50"), "       0.0000 kWh   ");
    device->setMeterText("11000.0");
    expectCharging(show(), costLine("CHARGING ", "3.50"), kCharged);
    advanceSeconds(10 * 60);
    expectCharging(show(), costLine("CHARGING ", "3.50"), kCharged);
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  3.500")) << finalCost();
}

// A session stops itself once its running cost reaches 9999.99 or its energy 999.9999 kWh;
// line 1 and the energy line stay within 20 bytes at their caps.
TEST_F(SessionCosts, TheLimitsStopTheSession) {
    const struct {
        const char* name;
        const char *unit, *parking;
        const char* wh;
        int suspendedMinutes;  // 0: charging
        bool stops;
        std::string line1, line2;
    } cases[] = {
        {"EnergyBelow", "0.30", "0", "999999.8", 0, false, costLine("CHARGING ", "300.00"),
         "     999.9998 kWh   "},
        {"EnergyAt", "0.30", "0", "999999.9", 0, true, costLine("CHARGING ", "300.00"),
         "     999.9999 kWh   "},
        {"EnergyAbove", "0", "0", "1234567800.0", 0, true, "CHARGING ", "     999.9999 kWh   "},
        {"CostBelow", "0", "9.99", "1000.0", 1000, false, costLine("SUSPD EV  ", "9990.00"),
         "       1.0000 kWh   "},
        {"CostAbove", "0", "9.99", "1000.0", 1002, true, costLine("SUSPD EV  ", "9999.99"),
         "       1.0000 kWh   "},
        {"CostCappedOnTheLine", "9.99", "0", "1234567800.0", 0, true,
         costLine("CHARGING ", "9999.99"), "     999.9999 kWh   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh([&] { setPrices(c.unit, c.parking, "0"); });
        ASSERT_FALSE(HasFatalFailure());
        session("0.0", "0.0");
        ASSERT_FALSE(HasFatalFailure());
        forgetSessionCalls();
        device->setMeterText(c.wh);
        if (c.suspendedMinutes) {
            report(CHARGEPOINT_SUSPENDED_EV);
            advanceSeconds(c.suspendedMinutes * 60);
        }
        const Screen s = show();
        expectCharging(s, c.line1, c.line2);
        EXPECT_EQ(stopAsked(), c.stops);
        EXPECT_EQ(state(), c.stops ? WAIT_CONTROLBOARD_RESPONSE_v16 : CHARGING_v16);
    }
}

// A label with a cost that would pass 20 bytes loses blanks, never digits.
TEST_F(SessionCosts, ALongCostLineKeepsItsDigits) {
    setPrices("9.99", "0", "0");
    session("1000.0", "1000000.0");
    ASSERT_FALSE(HasFatalFailure());
    expectCharging(show(), costLine("CHARGING ", "9980.01"), "     999.0000 kWh   ");
    expectCharging(report(CHARGEPOINT_UNAVAILABLE), "UNAVAILABLE " + kCent + "9980.01",
                   "     999.0000 kWh   ");
}

// DisplayRealPower 2 shows the power on three updates of every six while charging; a
// suspended session starts the turn again, and any other value shows the energy only.
TEST_F(SessionCosts, DisplayRealPowerTurnsBetweenEnergyAndPower) {
    // 16.5 A at 230.25 V.
    const std::string E = kCharged, P = "         3.80 kW    ";
    const struct {
        const char* setting;
        std::vector<std::string> lines;  // from the update that reports Charging again
    } cases[] = {
        {"2", {E, E, E, P, P, P, E, E, E, P}},
        {"1", {E, E, E, E, E, E, E, E, E, E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        fresh([&] { set(kConfigurationTable, "DisplayRealPower", c.setting); });
        ASSERT_FALSE(HasFatalFailure());
        session("1000.0", "11000.0");
        ASSERT_FALSE(HasFatalFailure());
        show();
        show();
        const Screen suspended = report(CHARGEPOINT_SUSPENDED_EV);
        ASSERT_EQ(suspended.size(), 2u);
        EXPECT_EQ(noArrows(suspended[1]), E);
        std::vector<std::string> lines;
        Screen s = report(CHARGEPOINT_CHARGING);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_EQ(s.size(), 2u) << i;
            lines.push_back(noArrows(s[1]));
            s = show();
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// A user price set while the start waits for the board prices the session and its end
// screen, and is gone once the idle screen is back. With no configured price the costs
// still show, but the end screen shows the energy for 15 s instead of the price pages.
TEST_F(SessionCosts, AUserPricePricesTheSession) {
    const struct {
        const char* name;
        const char *unit, *parking, *activation;  // configured
        int costPeriodMs;
        int pages;  // end pages before the idle screen
    } cases[] = {
        {"ConfiguredPrices", "0.20", "0.05", "0", 2000, 8},
        {"NoConfiguredPrice", "0", "0", "0", 15000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh([&] { setPrices(c.unit, c.parking, c.activation); });
        ASSERT_FALSE(HasFatalFailure());
        device->setMeterText("1000.0");
        cardStart();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(
            dataTransfer("SetUserPrice", "x,UnitPrice$0.30,ParkingFee$0.10,ActivationFee$1.00"),
            OCPP_ERROR_v16::NONE);
        boardStarted();
        ASSERT_FALSE(HasFatalFailure());
        settle();
        device->setMeterText("11000.0");
        expectCharging(report(CHARGEPOINT_CHARGING), costLine("CHARGING ", "3.00"), kCharged);
        report(CHARGEPOINT_SUSPENDED_EV);
        advanceSeconds(kSuspended);
        expectCharging(show(), costLine("SUSPD EV  ", "5.50"), kCharged);
        report(CHARGEPOINT_CHARGING);
        stopSession();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  5.500")) << finalCost();
        EXPECT_EQ(report(CHARGEPOINT_AVAILABLE),
                  (Screen{costLine("AVAILABLE", "6.50"), kFinished}));
        EXPECT_EQ(service->timerInterval(kCostTimer), c.costPeriodMs);
        EXPECT_TRUE(service->userPrice().set);
        for (int i = 0; i < c.pages; ++i)
            nextCostPage();
        EXPECT_EQ(nextCostPage(), (Screen{"AVAILABLE", kIdleEnergy}));
        EXPECT_FALSE(service->userPrice().set);
        EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  0.000")) << finalCost();
    }
}

// The session screens carry the network sign at column 18 of their 19- and 20-byte lines
// 2, and none on shorter ones.
TEST_F(SessionCosts, SessionScreensCarryTheNetworkSign) {
    setPrices("0.30", "0.10", "1.00");
    network(3, false);
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    expectCharging(show(), costLine("CHARGING ", "3.00"), "      10.0000 kWh " + kLte + " ");
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    const std::string finished = " >>>> 10.0000 kWh " + kLte + " ";
    EXPECT_EQ(lastScreen(), (Screen{costLine("CHARGING ", "3.00"), finished}));
    const std::string line1 = costLine("AVAILABLE", "4.00");
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE), (Screen{line1, finished}));
    const std::vector<std::string> pages = {finished, "Charging " + kCent + "3.00",
                                            "Parking  " + kCent + "0.00   ",
                                            "Activation " + kCent + " 1.00 " + kLte};
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nextCostPage(), (Screen{line1, pages[i]}));
    }
}

// An error during a session shows the error screen and holds the stop screen back: its
// final cost is worked out once the error is gone; the end screen waits the same way.
TEST_F(SessionCosts, AnErrorHoldsTheSessionScreensBack) {
    setPrices("0.30", "0.10", "0");
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(report(CHARGEPOINT_CHARGING, CHARGEPOINT_GROUND_FAILURE, 0x1234),
              (Screen{"GROUND FAILURE", "CODE 000000001234"}));
    expectCharging(report(CHARGEPOINT_CHARGING, CHARGEPOINT_NO_ERROR, 0),
                   costLine("CHARGING ", "3.00"), kCharged);

    report(CHARGEPOINT_CHARGING, CHARGEPOINT_OVER_VOLTAGE, 0x5);
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lastScreen(), (Screen{"OVER VOLTAGE", "CODE 000000000005"}));
    EXPECT_EQ(finalCost(), "NULL");
    EXPECT_EQ(report(CHARGEPOINT_FINISHING, CHARGEPOINT_NO_ERROR, 0),
              (Screen{costLine("FINISHING", "3.00"), kFinished}));
    EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  3.000")) << finalCost();

    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE, CHARGEPOINT_HIGH_TEMPERATURE, 0x7),
              (Screen{"HIGH TEMPERATURE", "CODE 000000000007"}));
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0),
              (Screen{costLine("AVAILABLE", "3.00"), kFinished}));
}

// Without configured prices the end screen shows the energy for 15 s, then the idle
// screen; it waits for the connector to be Available.
TEST_F(SessionCosts, WithoutPricesTheEndScreenShowsTheEnergy) {
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    expectCharging(show(), "CHARGING ", kCharged);
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lastScreen(), (Screen{"CHARGING ", kFinished}));
    EXPECT_EQ(report(CHARGEPOINT_SUSPENDED_EV), Screen{});
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE), (Screen{"AVAILABLE", kFinished}));
    EXPECT_TRUE(service->isTimerActive(kCostTimer));
    EXPECT_EQ(service->timerInterval(kCostTimer), 15000);
    EXPECT_EQ(nextCostPage(), (Screen{"AVAILABLE", kIdleEnergy}));
    EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  0.000")) << finalCost();
    EXPECT_EQ(nextCostPage(), Screen{});
}

// With the outlet made inoperative after the session the end screen still shows, as
// UNAVAILABLE.
TEST_F(SessionCosts, AnInoperativeOutletShowsTheEndScreenAsUnavailable) {
    setPrices("0.30", "0.10", "0");
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    store(kDynamicTable, "ChargeAvailability", "0");
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE), (Screen{costLine("UNAVAILABLE", "3.00"), kFinished}));
    EXPECT_EQ(service->timerInterval(kCostTimer), 2000);
}

// A new vehicle plugged in while the end screen shows ends it: FinalCost and RunningCost
// back to 0, the cost timer stopped, the idle screen of Preparing.
TEST_F(SessionCosts, PreparingCutsTheEndScreenShort) {
    setPrices("0.30", "0.10", "0");
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  3.000")) << finalCost();
    set(kConfigurationTable, "RunningCost", "x,Charging$1,ParkingFee$1,ActivationFee$1,COST$3");
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE), (Screen{costLine("AVAILABLE", "3.00"), kFinished}));
    ASSERT_TRUE(service->isTimerActive(kCostTimer));

    EXPECT_EQ(report(CHARGEPOINT_PREPARING), (Screen{"PREPARING", kIdleEnergy}));
    EXPECT_FALSE(service->isTimerActive(kCostTimer));
    EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  0.000")) << finalCost();
    EXPECT_TRUE(waitForText(kConfigurationTable, "RunningCost", "  0.000")) << runningCost();
    EXPECT_EQ(waitInFile("FinalCost", "  0.000"), "  0.000");
    EXPECT_EQ(waitInFile("RunningCost", "  0.000"), "  0.000");
    EXPECT_EQ(nextCostPage(), Screen{});
}

// CustomDisplayCostAndPrice 2: the running cost is the charging and parking amounts of the
// RunningCost text (0 for a text that does not parse or a negative sum); offline the
// station is out of service and stops the session, and the end screen says so for 15 s.
TEST_F(SessionCosts, CostsFromTheCentralSystem) {
    fresh([&] {
        set(kConfigurationTable, "CustomDisplayCostAndPrice", "2");
        setPrices("0.30", "0.10", "0");
    });
    ASSERT_FALSE(HasFatalFailure());
    online(true);
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(runningCost(), "  0.000");
    expectCharging(show(), costLine("CHARGING ", "0.00"), kCharged);
    const struct {
        const char* text;
        const char* cost;
    } cases[] = {
        {"x,Charging$1.25,ParkingFee$0.50,ActivationFee$1.00,COST$2.75", "1.75"},
        {"COST$5.00", "0.00"},
        {"x,Charging$2.00,ParkingFee$0.25,ActivationFee$1.00,COST$3.25", "2.25"},
        {"x,Charging$-3.00,ParkingFee$1.00,ActivationFee$0,COST$-2.00", "0.00"},
        {"NULL", "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        set(kConfigurationTable, "RunningCost", c.text);
        expectCharging(show(), costLine("CHARGING ", c.cost), kCharged);
    }
    EXPECT_EQ(state(), CHARGING_v16);
    forgetSessionCalls();

    online(false);
    EXPECT_EQ(show(), (Screen{"Out of Service", ""}));
    EXPECT_TRUE(stopAsked());
    boardStopped();
    ASSERT_FALSE(HasFatalFailure());
    settle();
    EXPECT_EQ(lastScreen(), (Screen{"Out of Service", ""}));
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE), (Screen{"Out of Service", ""}));
    EXPECT_TRUE(service->isTimerActive(kCostTimer));
    EXPECT_EQ(service->timerInterval(kCostTimer), 15000);
    EXPECT_EQ(nextCostPage(), (Screen{"AVAILABLE", kIdleEnergy}));
    EXPECT_TRUE(waitForText(kConfigurationTable, "FinalCost", "  0.000")) << finalCost();
}

// CustomDisplayCostAndPrice 2 online: the stop and end screens take the FinalCost text's
// total and amounts; the configured activation fee is not added.
TEST_F(SessionCosts, FinalCostFromTheCentralSystem) {
    fresh([&] {
        set(kConfigurationTable, "CustomDisplayCostAndPrice", "2");
        setPrices("0.30", "0.10", "0.50");
    });
    ASSERT_FALSE(HasFatalFailure());
    online(true);
    session("1000.0", "11000.0");
    ASSERT_FALSE(HasFatalFailure());
    const char* const sent = "x,Charging$3.00,ParkingFee$2.80,ActivationFee$1.00,COST$6.80";
    set(kConfigurationTable, "FinalCost", sent);
    stopSession();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lastScreen(), (Screen{costLine("CHARGING ", "6.80"), kFinished}));
    EXPECT_EQ(finalCost(), sent);
    const std::string line1 = costLine("AVAILABLE", "6.80");
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE), (Screen{line1, kFinished}));
    const std::vector<std::string> pages = {kFinished, "Charging " + kCent + "3.00",
                                            "Parking  " + kCent + "2.80   ",
                                            "Activation " + kCent + " 1.00  "};
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nextCostPage(), (Screen{line1, pages[i]}));
    }
}

}  // namespace
