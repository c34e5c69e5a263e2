// The display's screens as the display tool receives them: the fixed screens and their
// order (restarting, firmware installation, errors, statuses), the bytes of every status and
// error screen, the network sign, the idle screen's price pages with a user price and a
// default price kept back while charging, the firmware version page (cut within 20 columns,
// handed over without a shell) and callers on several threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "display_fixture.h"
#include "firmware_package.h"

using namespace display_test;
using session_test::kWaitMs;

namespace {

using Result = OCPP_ERROR_v16;

// The idle screen's energy page of the device double's register (1234.5 Wh).
const std::string kRegisterLine = "       1.2345 kWh   ";
// The price pages at 0.30 per kWh, 0.10 per minute and 1.00 to activate, and the version
// page of "X1.0.7".
const std::string kUnitLine = "   " + kCent + "0.30 /kWh      ";
const std::string kParkingLine = "Parking  " + kCent + "0.10/min";
const std::string kActivationLine = "Activation " + kCent + " 1.00  ";
const std::string kVersionLine = "      V.1.0.7       ";

class DisplayScreens : public DisplayFixture {
protected:
    // A good firmware package downloaded and handed to the installation, which the device
    // side never ends by itself.
    void installGoodPackage() {
        layBoardTools(where());
        ASSERT_FALSE(HasFatalFailure());
        facade->replaceFirmwareUpgrade(nullptr);
        store(kDynamicTable, "FirmwareLocation", "ftp://host/fw/pkg.tgz");
        store(kDynamicTable, "FirmwareRetries", "3");
        store(kDynamicTable, "FirmwareDownloadCounter", "1");
        buildFirmwarePackage(where(), where().real("/mnt/config/ocpp/ftp/download/pkg.tgz"),
                             goodFirmwareFiles());
        ASSERT_FALSE(HasFatalFailure());
        service->downloadTransferDone(0, QStringLiteral("pkg.tgz"));
        ASSERT_EQ(service->firmwareJobState(), 7);
    }
    Result defaultPrice(const char* text) {
        bool reboot = false;
        testing::internal::CaptureStdout();
        const Result result = service->setChargeConfiguration("DefaultPrice", text, &reboot);
        testing::internal::GetCapturedStdout();
        return result;
    }
};

// Every status of the connector on the idle screen, with its label as the display spells it
// (trailing blanks included) over the register's energy; Finishing has its own screen with
// the finished energy line.
TEST_F(DisplayScreens, EveryStatusShowsItsLabel) {
    const struct {
        ChargePointStatus status;
        Screen screen;
    } cases[] = {
        {CHARGEPOINT_INITIALIZING, {"Initializing...", kRegisterLine}},
        {CHARGEPOINT_NOT_READY, {"NOT READY", kRegisterLine}},
        {CHARGEPOINT_AVAILABLE, {"AVAILABLE", kRegisterLine}},
        {CHARGEPOINT_PREPARING, {"PREPARING", kRegisterLine}},
        {CHARGEPOINT_CHARGING, {"CHARGING ", kRegisterLine}},
        {CHARGEPOINT_SUSPENDED_EV, {"SUSPD EV  ", kRegisterLine}},
        {CHARGEPOINT_SUSPENDED_EVSE, {"SUSPD EVSE", kRegisterLine}},
        {CHARGEPOINT_FINISHING, {"FINISHING", " >>>>  1.2345 kWh   "}},
        {CHARGEPOINT_FAULTED, {"FAULTED", kRegisterLine}},
        {CHARGEPOINT_WARNING, {"WARNING", kRegisterLine}},
        {CHARGEPOINT_RESERVED, {"RESERVED", kRegisterLine}},
        {CHARGEPOINT_UNAVAILABLE, {"UNAVAILABLE", kRegisterLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service->setChargePointStatus(c.status, CHARGEPOINT_NO_ERROR, true, true, false);
        ASSERT_EQ(service->getConnectorStatus(), c.status);
        EXPECT_EQ(show(), c.screen) << shown(c.screen);
    }
}

// The error screen of every error code: its label and the fault word as 12 hexadecimal
// digits, without a network sign; a fault word wider than 48 bits keeps all its digits
// within 20 columns. An error code of 0 never shows it, whatever the fault word.
TEST_F(DisplayScreens, EveryErrorShowsItsLabelAndTheFaultWord) {
    const char* const labels[21] = {
        "",
        "GROUND FAILURE",
        "MISSING GROUND FAULT",
        "POWER SWITCH FAILURE",
        "POWER METER FAILURE",
        "READER FAILURE",
        "DISPLAY FAILURE",
        "CELLULAR FAILURE",
        "WIFI MODULE FAILURE",
        "RESET FAILURE",
        "HIGH TEMPERATURE",
        "LOW TEMPERATURE",
        "OVER VOLTAGE",
        "UNDER VOLTAGE",
        "CONTROL PILOT FAULT",
        "CLOCK FAILURE",
        "SELF TEST FAILURE",
        "WEAK SIGNAL",
        "OTHER ERROR",
        "LOCAL LIST CONFLICT",
        "OVER CURRENT FAULT",
    };
    network(1, false);
    for (int code = 1; code <= 20; ++code) {
        SCOPED_TRACE(code);
        const Screen expected{labels[code], "CODE 0000000000ff"};
        EXPECT_EQ(report(CHARGEPOINT_FAULTED, static_cast<ChargePointErrorCode>(code), 0xff),
                  expected);
        EXPECT_EQ(show(), expected);
    }
    report(CHARGEPOINT_FAULTED, CHARGEPOINT_OVER_CURRENT_FAULT, 0x0123456789abULL);
    EXPECT_EQ(show(), (Screen{"OVER CURRENT FAULT", "CODE 0123456789ab"}));

    report(CHARGEPOINT_FAULTED, CHARGEPOINT_GROUND_FAILURE, 0xfedcba9876543210ULL);
    const Screen wide = show();
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0], "GROUND FAILURE");
    EXPECT_LE(wide[1].size(), 20u);
    EXPECT_EQ(wide[1].find("fedcba9876543210"), wide[1].size() - 16) << shown(wide);
    EXPECT_EQ(wide[1].rfind("CO", 0), 0u) << shown(wide);

    // No error code: the status screen, though the board reports a fault word.
    report(CHARGEPOINT_FAULTED, CHARGEPOINT_NO_ERROR, 0xff);
    EXPECT_EQ(show(), (Screen{"FAULTED", "       1.2345 kWh " + kEthernet + " "}));
    EXPECT_EQ(report(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0xff),
              (Screen{"AVAILABLE", "       1.2345 kWh " + kEthernet + " "}));
}

// The error screen stands over every status.
TEST_F(DisplayScreens, TheErrorScreenStandsOverEveryStatus) {
    const Screen error{"POWER SWITCH FAILURE", "CODE 0000000000ff"};
    EXPECT_EQ(report(CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE, 0xff), error);
    for (int status = CHARGEPOINT_INITIALIZING; status <= CHARGEPOINT_UNAVAILABLE; ++status) {
        SCOPED_TRACE(status);
        service->setChargePointStatus(static_cast<ChargePointStatus>(status),
                                      CHARGEPOINT_POWER_SWITCH_FAILURE, true, true, false);
        EXPECT_EQ(show(), error);
    }
}

// "UPGRADING FIRMWARE" stands over the error screen while a package installs (and once it
// is installed); "NOT READY" stands over both once the station restarts.
TEST_F(DisplayScreens, FirmwareInstallationStandsOverTheErrorScreen) {
    EXPECT_EQ(report(CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE, 0xff),
              (Screen{"POWER SWITCH FAILURE", "CODE 0000000000ff"}));
    installGoodPackage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lastScreen(), Screen{"UPGRADING FIRMWARE"});
    EXPECT_EQ(show(), Screen{"UPGRADING FIRMWARE"});
    report(CHARGEPOINT_FAULTED, CHARGEPOINT_OVER_CURRENT_FAULT, 0x1);
    EXPECT_EQ(show(), Screen{"UPGRADING FIRMWARE"});

    // Installed: the screen of stage 6 comes first, then the restart's.
    forgetScreens();
    service->firmwareUpdateFinished(true, true);
    const std::vector<Screen> after = screens();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], Screen{"UPGRADING FIRMWARE"});
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(after[i], Screen{"NOT READY"}) << i;
    EXPECT_EQ(show(), Screen{"NOT READY"});
}

// A restore of the defaults makes the connector not ready: "NOT READY" alone, over an error
// and over a package installing or installed.
TEST_F(DisplayScreens, TheRestartingMarkStandsOverEverything) {
    store(kDynamicTable, "ScheduleRestoreDefaults", "1");
    EXPECT_EQ(report(CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE, 0xff),
              Screen{"NOT READY"});
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
    EXPECT_EQ(show(), Screen{"NOT READY"});
    installGoodPackage();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Screen> all = screens();
    ASSERT_FALSE(all.empty());
    for (const Screen& s : all)
        EXPECT_EQ(s, Screen{"NOT READY"});
    EXPECT_EQ(show(), Screen{"NOT READY"});
    service->firmwareUpdateFinished(true, true);
    all = screens();
    ASSERT_FALSE(all.empty());
    for (const Screen& s : all)
        EXPECT_EQ(s, Screen{"NOT READY"});
}

// A hard-reset series that ends FAILED gives the screen back: "NOT READY" stands only
// while it runs.
TEST_F(DisplayScreens, AFailedHardResetSeriesGivesTheScreenBack) {
    store(kConfigurationTable, "ResetRetries", "0");
    // The device side cannot be asked.
    fenceServiceThread();
    facade->replaceDeviceService(nullptr);
    device = nullptr;
    ASSERT_EQ(service->setReset(true, false), Result::NONE);
    settle();
    ASSERT_EQ(service->getCurrentStatus(), RESET_v16);
    EXPECT_EQ(show(), Screen{"NOT READY"});
    service->hardReset();
    ASSERT_EQ(service->getCurrentStatus(), IDLE_v16);
    device = new DeviceDouble;
    facade->replaceDeviceService(device);
    EXPECT_EQ(show(), (Screen{"AVAILABLE", kRegisterLine}));
}

// The display tool runs outside the status lock: while it shows a change made on this
// thread, a report from another thread goes through. The stand-in tool waits until it is
// let go.
TEST_F(DisplayScreens, AReportGoesThroughWhileTheToolShowsAChange) {
    const std::string go = where().real("/tmp/panel-go");
    const char* const marks = "/tmp/panel-marks";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0) << std::strerror(errno);
    where().writeFile(marks, "");
    // Its own reader and writer of the FIFO: a write to it finds a reader while it runs.
    const std::string log = where().real(marks);
    where().writeFile(kPanel, "#!/bin/sh\nexec 3<>'" + go + "'\necho started >> '" + log +
                                  "'\nread -r line <&3\necho released >> '" + log + "'\n");
    std::filesystem::permissions(where().real(kPanel), std::filesystem::perms::owner_all);
    const auto marked = [&](const char* mark) {
        return where().readFile(marks).find(mark) != std::string::npos;
    };

    std::atomic<bool> reported{false};
    bool reportedWhileShown = false;
    bool letGo = false;
    std::thread other([&] {
        std::thread reporter;
        if (waitUntil([&] { return marked("started"); }, kWaitMs)) {
            reporter = std::thread([&] {
                service->chargepointStatusChanged(CHARGEPOINT_SUSPENDED_EV, CHARGEPOINT_NO_ERROR,
                                                  0);
                reported = true;
            });
            reportedWhileShown = waitUntil([&] { return reported.load(); }, kWaitMs);
        }
        // Fails with no reader: the tool is gone.
        const int fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK);
        letGo = fd >= 0;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "\n", 1), 1);
            ::close(fd);
        }
        if (reporter.joinable())
            reporter.join();
    });
    service->chargepointStatusChanged(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR, 0);
    installPanel();
    other.join();
    EXPECT_TRUE(reportedWhileShown);
    EXPECT_TRUE(letGo) << "the tool had ended before the report went through";
    EXPECT_TRUE(marked("released"));
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_SUSPENDED_EV);
}

// The network sign at line 2, column 18: by the active WAN device, else the access-point
// mode, else none.
TEST_F(DisplayScreens, TheNetworkSignFollowsTheActiveDevice) {
    const struct {
        const char* name;
        int device;
        bool apMode;
        std::string line;
    } cases[] = {
        {"None", 0, false, "       1.2345 kWh   "},
        {"Ethernet", 1, false, "       1.2345 kWh \xB0 "},
        {"WiFi", 2, false, "       1.2345 kWh \x1B "},
        {"LTE", 3, false, "       1.2345 kWh \x95 "},
        {"AccessPoint", 0, true, "       1.2345 kWh \xB7 "},
        {"DeviceBeforeAccessPoint", 3, true, "       1.2345 kWh \x95 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        network(c.device, c.apMode);
        EXPECT_EQ(show(), (Screen{"AVAILABLE", c.line}));
    }
}

// The idle screen turns its pages as the page timer steps it: pages without a price are
// skipped, and the version page stands in for the energy when no price is configured.
TEST_F(DisplayScreens, IdlePagesFollowThePrices) {
    const std::string E = kRegisterLine, U = kUnitLine, P = kParkingLine, A = kActivationLine,
                      V = kVersionLine;
    const struct {
        const char* name;
        const char *unit, *parking, *activation;
        std::vector<std::string> pages;  // line 2 after each step from page 0
    } cases[] = {
        {"AllPrices", "0.30", "0.10", "1.00", {E, U, P, P, A, V, E, U, P}},
        {"NoPrices", "0", "0", "0", {E, E, E, E, E, E}},
        {"NoActivationFee", "0.30", "0.10", "0", {E, U, P, P, V, E, U, P, P, V}},
        {"ActivationFeeOnly", "0", "0", "1.00", {E, A, V, E, A, V}},
        {"UnitPriceOnly", "0.30", "0", "0", {E, U, V, E, U, V}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh([&] {
            setPrices(c.unit, c.parking, c.activation);
            writeVersion("X1.0.7\n");
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(show(), (Screen{"AVAILABLE", E}));
        EXPECT_TRUE(service->isTimerActive(kInfoTimer));
        EXPECT_EQ(service->timerInterval(kInfoTimer), 5000);
        for (size_t i = 0; i < c.pages.size(); ++i) {
            SCOPED_TRACE(i);
            const Screen expected{"AVAILABLE", c.pages[i]};
            EXPECT_EQ(nextIdlePage(), expected) << shown(expected);
            EXPECT_TRUE(service->isTimerActive(kInfoTimer));
            EXPECT_EQ(service->timerInterval(kInfoTimer), 5000);
        }
    }
}

// The network sign on each page: replaced at column 18 of a line of 19 or 20 bytes,
// appended to one of 18, and none on a page left empty, which reaches the tool as an empty
// argument.
TEST_F(DisplayScreens, IdlePagesCarryTheNetworkSign) {
    setPrices("0.30", "0.10", "1.00");
    writeVersion("X1.0.7\n");
    network(2, false);
    const std::vector<std::string> pages = {
        "       1.2345 kWh \x1B ", "   " + kCent + "0.30 /kWh     \x1B", kParkingLine + kWifi,
        kParkingLine + kWifi,      "Activation " + kCent + " 1.00 \x1B", "      V.1.0.7     \x1B ",
    };
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        const Screen expected{"AVAILABLE", pages[i]};
        EXPECT_EQ(nextIdlePage(), expected) << shown(expected);
    }
    // On the unit price page the price goes: the page is left empty.
    nextIdlePage();
    ASSERT_EQ(nextIdlePage(), (Screen{"AVAILABLE", pages[1]}));
    set(kConfigurationTable, "UnitPrice", "0");
    EXPECT_EQ(show(), (Screen{"AVAILABLE", ""}));
}

// The version page: centred when short, else "V." and its first 16 bytes and two blanks;
// a multi-byte character is never cut.
TEST_F(DisplayScreens, TheVersionPageFitsTwentyColumns) {
    setPrices("0", "0", "1.00");
    const struct {
        const char* name;
        std::string file;
        std::string line;
    } cases[] = {
        {"Short", "X1.0.7\n", "      V.1.0.7       "},
        {"OneCharacter", "X\n", "        V.          "},
        {"Fifteen", "X123456789012345\n", " V.123456789012345  "},
        {"Sixteen", "X1234567890123456\n", "V.1234567890123456  "},
        {"Twenty", "X12345678901234567890\n", "V.1234567890123456  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeVersion(c.file);
        // From any page to the version page: activation, then version.
        Screen s;
        for (int i = 0; i < 7 && s != Screen{"AVAILABLE", c.line}; ++i)
            s = nextIdlePage();
        EXPECT_EQ(s, (Screen{"AVAILABLE", c.line})) << shown(s);
    }
    // A two-byte character across the 16th byte is left out whole.
    writeVersion("X123456789012345\xC3\xA9xyz\n");
    Screen s;
    for (int i = 0; i < 7; ++i) {
        s = nextIdlePage();
        if (s.size() == 2 && s[1].rfind("V.", 0) == 0)
            break;
    }
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].rfind("V.123456789012345", 0), 0u) << shown(s);
    EXPECT_EQ(s[1].find('\xC3'), std::string::npos) << shown(s);
    EXPECT_LE(s[1].size(), 20u);
}

// The version file's text goes to the tool as one argument: no shell sees it.
TEST_F(DisplayScreens, TheVersionTextReachesTheToolWithoutAShell) {
    setPrices("0.30", "0.10", "1.00");
    writeVersion("V1\"; touch marker; \"\n");
    const std::filesystem::path here = std::filesystem::current_path();
    ASSERT_FALSE(std::filesystem::exists(here / "marker"));
    Screen s;
    for (int i = 0; i < 6; ++i)
        s = nextIdlePage();
    EXPECT_EQ(s, (Screen{"AVAILABLE", "V.1\"; touch marker  "})) << shown(s);
    EXPECT_FALSE(std::filesystem::exists(here / "marker"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(where().path()))
        EXPECT_NE(entry.path().filename(), "marker") << entry.path();
}

// A user price stands in for the configured prices on the pages until the idle screen
// finds the connector Available again.
TEST_F(DisplayScreens, AUserPriceStandsInUntilAvailable) {
    setPrices("0.20", "0.05", "0");
    writeVersion("X1.0.7\n");
    cardStart();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(dataTransfer("SetUserPrice", "x,UnitPrice$0.30,ParkingFee$0.10,ActivationFee$1.00"),
              Result::NONE);
    ASSERT_TRUE(service->userPrice().set);
    const std::vector<std::string> userPages = {kRegisterLine, kUnitLine,       kParkingLine,
                                                kParkingLine,  kActivationLine, kVersionLine};
    for (size_t i = 0; i < userPages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nextIdlePage(), (Screen{"PREPARING", userPages[i]}));
    }
    // The board never answers; the start is cancelled and the connector is Available.
    service->chargingCancelled(false);
    settle();
    report(CHARGEPOINT_AVAILABLE);
    show();
    EXPECT_FALSE(service->userPrice().set);
    const std::vector<std::string> configuredPages = {
        kRegisterLine, "   " + kCent + "0.20 /kWh      ", "Parking  " + kCent + "0.05/min",
        "Parking  " + kCent + "0.05/min", kVersionLine};
    for (size_t i = 0; i < configuredPages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nextIdlePage(), (Screen{"AVAILABLE", configuredPages[i]}));
    }
}

// A DefaultPrice that arrives while the connector is Charging or SuspendedEV is kept back:
// the idle screen writes it once the connector is neither, each value above 0 as "%f"
// (ParkingFeeCharging with the parking fee), in the service and in the database file.
TEST_F(DisplayScreens, APendingDefaultPriceIsWrittenByTheIdleScreen) {
    const struct {
        const char* name;
        const char* text;
        const char *unit, *parking, *activation;
    } cases[] = {
        {"AllAboveZero", "UnitPrice$0.35/kWh,ParkingFee$0.15/min,ActivationFee$2}", "0.350000",
         "0.150000", "2.000000"},
        {"ZeroUnitPriceKept", "UnitPrice$0/kWh,ParkingFee$0.15/min,ActivationFee$0}", "0.20",
         "0.150000", "0.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh([&] { setPrices("0.20", "0.05", "0.50"); });
        ASSERT_FALSE(HasFatalFailure());
        set(kConfigurationTable, "ParkingFeeCharging", "0.05");
        report(CHARGEPOINT_CHARGING);
        ASSERT_EQ(defaultPrice(c.text), Result::NONE);
        ASSERT_TRUE(service->pendingDefaultPrice().set);
        for (ChargePointStatus status : {CHARGEPOINT_CHARGING, CHARGEPOINT_SUSPENDED_EV}) {
            report(status);
            show();
            settle();
            EXPECT_TRUE(service->pendingDefaultPrice().set) << status;
            EXPECT_EQ(text(kConfigurationTable, "UnitPrice"), "0.20") << status;
            EXPECT_EQ(text(kConfigurationTable, "ParkingFee"), "0.05") << status;
        }
        report(CHARGEPOINT_AVAILABLE);
        settle();
        EXPECT_TRUE(waitForText(kConfigurationTable, "ParkingFee", "0.150000"));
        EXPECT_EQ(text(kConfigurationTable, "UnitPrice"), c.unit);
        EXPECT_EQ(text(kConfigurationTable, "ParkingFeeCharging"), "0.150000");
        EXPECT_EQ(text(kConfigurationTable, "ActivationFee"), c.activation);
        EXPECT_FALSE(service->pendingDefaultPrice().set);
        EXPECT_EQ(waitInFile("ParkingFee", "0.150000"), "0.150000");
        EXPECT_EQ(waitInFile("ParkingFeeCharging", "0.150000"), "0.150000");
        EXPECT_EQ(waitInFile("UnitPrice", c.unit), c.unit);
        EXPECT_EQ(waitInFile("ActivationFee", c.activation), c.activation);
    }
}

// Registers too wide for the energy page keep every digit within 20 columns.
TEST_F(DisplayScreens, WideRegistersStayWithinTwentyColumns) {
    const struct {
        const char* wh;
        const char* kwh;
    } cases[] = {{"123456700.0", "123456.7000 kWh"}, {"1234567800.0", "1234567.8000 kWh"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wh);
        device->setMeterText(c.wh);
        const Screen s = show();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0], "AVAILABLE");
        EXPECT_LE(s[1].size(), 20u);
        EXPECT_NE(s[1].find(c.kwh), std::string::npos) << shown(s);
    }
}

// The finished energy line (here on the finishing screen of a station without a session)
// has 20 bytes up to its cap of 999.9999 kWh.
TEST_F(DisplayScreens, TheFinishedLineHasTwentyBytes) {
    const struct {
        const char* wh;
        std::string line;
    } cases[] = {
        {"10000.0", " >>>> 10.0000 kWh   "},   {"99999.9", " >>>> 99.9999 kWh   "},
        {"100000.0", " >>>>100.0000 kWh   "},  {"999999.9", " >>>>999.9999 kWh   "},
        {"2000000.0", " >>>>999.9999 kWh   "}, {"1234567800.0", " >>>>999.9999 kWh   "},
    };
    report(CHARGEPOINT_FINISHING);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wh);
        device->setMeterText(c.wh);
        EXPECT_EQ(show(), (Screen{"FINISHING", c.line}));
    }
    // Just above 99.9999 kWh the number still has seven characters.
    device->setMeterText("99999.94");
    const Screen s = show();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].size(), 20u) << shown(s);
    EXPECT_NE(s[1].find("99.9999 kWh"), std::string::npos) << shown(s);
}

// Four threads update the display at once while this thread turns the pages: every run of
// the tool is whole, the pages turn in their order, and Qt has nothing to warn about.
TEST_F(DisplayScreens, CallersOnFourThreadsShowWholeScreens) {
    static std::atomic<int> warnings{0};
    static QtMessageHandler previous = nullptr;
    warnings = 0;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                ++warnings;
            if (previous)
                previous(type, context, message);
        });
    setPrices("0.30", "0.10", "1.00");
    writeVersion("X1.0.7\n");
    const std::vector<std::string> cycle = {kRegisterLine, kUnitLine,       kParkingLine,
                                            kParkingLine,  kActivationLine, kVersionLine};
    // Four threads ask for updates until enough() holds; this thread meanwhile runs what
    // they queue and whatever enough() does.
    const auto hammer = [&](const std::function<bool()>& enough) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!stop) {
                    service->ShowOLEDInfo();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        const bool done = processEventsUntil(enough, 90000);
        stop = true;
        for (std::thread& t : threads)
            t.join();
        QCoreApplication::processEvents();
        EXPECT_TRUE(done);
    };

    // Idle: each step of the page timer shows the next page; every run between them shows
    // a page of the cycle.
    forgetScreens();
    std::vector<Screen> steps, runs;
    hammer([&] {
        const std::vector<Screen> queued = screens();
        runs.insert(runs.end(), queued.begin(), queued.end());
        service->setTimerRunning(kInfoTimer, false);
        service->OnShowOLEDInfoAvailable();
        const std::vector<Screen> own = screens();
        if (!own.empty())
            steps.push_back(own.back());
        runs.insert(runs.end(), own.begin(), own.end());
        return steps.size() >= 14;
    });
    const std::vector<Screen> last = screens();
    runs.insert(runs.end(), last.begin(), last.end());
    ASSERT_GE(steps.size(), 14u);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // The first step leaves page 0 for page 1.
        EXPECT_EQ(steps[i], (Screen{"AVAILABLE", cycle[i % cycle.size()]}));
    }
    EXPECT_GT(runs.size(), steps.size());
    for (const Screen& s : runs) {
        ASSERT_EQ(s.size(), 2u) << shown(s);
        EXPECT_EQ(s[0], "AVAILABLE");
        EXPECT_NE(std::find(cycle.begin(), cycle.end(), s[1]), cycle.end()) << shown(s);
    }

    // Charging: every run turns the arrow by one.
    session("0.0", "10000.0");
    ASSERT_FALSE(HasFatalFailure());
    forgetScreens();
    runs.clear();
    hammer([&] {
        const std::vector<Screen> queued = screens();
        runs.insert(runs.end(), queued.begin(), queued.end());
        return runs.size() >= 30;
    });
    const std::vector<Screen> rest = screens();
    runs.insert(runs.end(), rest.begin(), rest.end());
    ASSERT_GE(runs.size(), 30u);
    int before = -1;
    for (const Screen& s : runs) {
        ASSERT_EQ(s.size(), 2u) << shown(s);
        EXPECT_EQ(s[0], "CHARGING   " + kCent + "3.00");
        const int n = arrowsOf(s[1]);
        EXPECT_EQ(s[1], withArrows("      10.0000 kWh   ", n)) << shown(s);
        if (before >= 0) {
            EXPECT_EQ(n, (before + 1) % 5);
        }
        before = n;
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 0);
}

}  // namespace
