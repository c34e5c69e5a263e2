// The station's display driven in process: a service with the device double, the clock the
// test sets and "/usr/bin/panelcheck" replaced by a script that logs each run as
// "<argument count>:[hex][hex]" (an empty argument is "[]"), decoded back into byte strings.
// The service's own timers are scaled so far that they never fire during a case: the test
// steps their slots itself.
#pragma once

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "networkstatus.h"
#include "ocppclockv16.h"
#include "printable.h"
#include "qv_process.h"
#include "scoped_env.h"
#include "session_fixture.h"
#include "websocketconnected.h"

namespace display_test {

// One run of the display tool: its arguments in order.
using Screen = std::vector<std::string>;

constexpr const char* kPanel = "/usr/bin/panelcheck";
constexpr const char* kPanelLog = "/tmp/panelcheck-runs.log";
constexpr const char* kVersionFile = "/usr/local/qv/etc/qv.version";
constexpr const char* kPropertyFile = "/mnt/config/ocpp/database/ocpp16-property.sqlite3";
constexpr int kInfoTimer = OCPPServiceV16::TIMER_OLED_INFO;
constexpr int kCostTimer = OCPPServiceV16::TIMER_OLED_ENERGY;
constexpr int kIdleAfterTimer = OCPPServiceV16::TIMER_IDLE_AFTER_CHARGING;

// The display's own bytes.
const std::string kCent = "\xA2";
const std::string kEthernet = "\xB0";
const std::string kWifi = "\x1B";
const std::string kLte = "\x95";
const std::string kAccessPoint = "\xB7";

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "2:[41][]" -> {"A", ""}; false when the line is not one whole run.
inline bool decodeRun(const std::string& line, Screen* out) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const int count = std::atoi(line.substr(0, colon).c_str());
    Screen args;
    size_t i = colon + 1;
    while (i < line.size()) {
        if (line[i] != '[')
            return false;
        const size_t end = line.find(']', i);
        if (end == std::string::npos)
            return false;
        const std::string hex = line.substr(i + 1, end - i - 1);
        if (hex.size() % 2)
            return false;
        std::string bytes;
        for (size_t k = 0; k < hex.size(); k += 2) {
            const int hi = hexDigit(hex[k]), lo = hexDigit(hex[k + 1]);
            if (hi < 0 || lo < 0)
                return false;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        args.push_back(bytes);
        i = end + 1;
    }
    if (static_cast<int>(args.size()) != count)
        return false;
    *out = args;
    return true;
}

// Printable form of a screen for messages: bytes outside ASCII as \xNN.
inline std::string shown(const Screen& screen) {
    std::string out;
    for (const std::string& arg : screen)
        out += '"' + printableBytes(arg) + "\" ";
    return out;
}

// Line 2 with the arrow: columns 1 to n become '>'.
inline std::string withArrows(std::string line, int n) {
    for (int i = 1; i <= n && i < static_cast<int>(line.size()); ++i)
        line[static_cast<size_t>(i)] = '>';
    return line;
}

// The number of arrows at the start of a charging line (columns 1 to 4).
inline int arrowsOf(const std::string& line) {
    int n = 0;
    while (n < 4 && static_cast<size_t>(n + 1) < line.size() &&
           line[static_cast<size_t>(n + 1)] == '>')
        ++n;
    return n;
}

// Line 2 with the network sign at column 18.
inline std::string withSign(std::string line, const std::string& sign) {
    if (line.size() >= 19)
        line[18] = sign[0];
    else if (line.size() == 18)
        line += sign;
    return line;
}

}  // namespace display_test

class DisplayFixture : public SessionFixture {
protected:
    void SetUp() override {
        // A reset's grace and the like return at once.
        OCPPClockV16::setSleeper([](int64_t) {});
        setNetworkLinkData(NetworkLinkData{});
        SessionFixture::SetUp();
        installPanel();
    }
    void TearDown() override {
        SessionFixture::TearDown();
        g_websocketConnected = false;
        setNetworkLinkData(NetworkLinkData{});
        OCPPClockV16::setSleeper(nullptr);
    }

    // A new service on a root of its own with the logging display tool; configure runs
    // before the connector reports Available.
    void fresh(const std::function<void()>& configure = {}) {
        startService([&] {
            installPanel();
            if (configure)
                configure();
        });
    }
    void installPanel() {
        seen_ = 0;
        const std::string log = where().real(display_test::kPanelLog);
        where().writeFile(display_test::kPanelLog, "");
        where().writeFile(
            display_test::kPanel,
            "#!/bin/sh\n"
            "line=\"$#:\"\n"
            "for a in \"$@\"; do\n"
            "  line=\"$line[$(printf '%s' \"$a\" | od -An -v -tx1 | tr -d ' \\n')]\"\n"
            "done\n"
            "printf '%s\\n' \"$line\" >> '" +
                log + "'\n");
        std::filesystem::permissions(where().real(display_test::kPanel),
                                     std::filesystem::perms::owner_all);
    }

    // Every run logged since the last call, in order. Each must be one whole run with one
    // or two arguments, line 1 of 1 to 20 bytes, line 2 of at most 20.
    std::vector<display_test::Screen> screens() {
        std::vector<display_test::Screen> out;
        const std::string text = where().readFile(display_test::kPanelLog);
        size_t start = 0, index = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            if (index++ < seen_)
                continue;
            ++seen_;
            display_test::Screen screen;
            if (!display_test::decodeRun(line, &screen)) {
                ADD_FAILURE() << "not a whole run: " << line;
                continue;
            }
            const bool sizes = (screen.size() == 1 || screen.size() == 2) && !screen[0].empty() &&
                               screen[0].size() <= 20 &&
                               (screen.size() == 1 || screen[1].size() <= 20);
            EXPECT_TRUE(sizes) << "arguments out of bounds: " << display_test::shown(screen);
            out.push_back(screen);
        }
        return out;
    }
    // The last screen shown since the last look, or none.
    display_test::Screen lastScreen() {
        const std::vector<display_test::Screen> all = screens();
        return all.empty() ? display_test::Screen{} : all.back();
    }
    void forgetScreens() { screens(); }
    // One update of the display on the service object's thread; what it showed.
    display_test::Screen show() {
        forgetScreens();
        service->ShowOLEDInfo();
        return lastScreen();
    }
    // The single-shot timers of the idle pages and of the cost pages run out: the timer
    // stops and its slot runs.
    display_test::Screen nextIdlePage() {
        forgetScreens();
        service->setTimerRunning(display_test::kInfoTimer, false);
        service->OnShowOLEDInfoAvailable();
        return lastScreen();
    }
    display_test::Screen nextCostPage() {
        forgetScreens();
        service->setTimerRunning(display_test::kCostTimer, false);
        service->OnOLEDShowChargingEnergyTimeout();
        return lastScreen();
    }
    display_test::Screen idleAfterChargingTick() {
        forgetScreens();
        service->idleAfterChargingTimeout();
        return lastScreen();
    }
    // The device side reports a status; what the display showed last.
    display_test::Screen report(ChargePointStatus status,
                                ChargePointErrorCode error = CHARGEPOINT_NO_ERROR,
                                quint64 faultWord = 0) {
        forgetScreens();
        service->chargepointStatusChanged(status, error, faultWord);
        return lastScreen();
    }
    // Runs what the service thread posted before, and the display runs it queued to this
    // thread.
    void settle() {
        fenceServiceThread();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }

    void network(int activeDevice, bool apMode) {
        NetworkLinkData link{};
        link.active_device = activeDevice;
        link.is_ap_mode = apMode ? 1 : 0;
        setNetworkLinkData(link);
    }
    void online(bool up) {
        service->websocketState(up);
        g_websocketConnected = up;
    }
    void advanceSeconds(int64_t seconds) {
        monotonicMs_ += seconds * 1000;
        wallMs_ += seconds * 1000;
    }
    void setPrices(const char* unit, const char* parking, const char* activation) {
        set(kConfigurationTable, "UnitPrice", unit);
        set(kConfigurationTable, "ParkingFee", parking);
        set(kConfigurationTable, "ActivationFee", activation);
    }
    // A DataTransfer of the station's vendor; its printed lines are swallowed.
    OCPP_ERROR_v16 dataTransfer(const char* messageId, const std::string& data) {
        std::string vendor = OCPPServiceV16::kDataTransferVendorId;
        std::string message = messageId;
        std::string text = data;
        char answer[501] = {};
        testing::internal::CaptureStdout();
        const OCPP_ERROR_v16 result =
            service->setDataTransfer(vendor.data(), message.data(), text.data(), answer);
        testing::internal::GetCapturedStdout();
        return result;
    }
    void writeVersion(const std::string& text) {
        where().writeFile(display_test::kVersionFile, text);
    }

    // A session that the board confirmed with the register at startWh; the register then
    // reads nowWh and the device reports Charging.
    void session(const char* startWh, const char* nowWh) {
        device->setMeterText(startWh);
        charging();
        ASSERT_FALSE(HasFatalFailure());
        settle();
        device->setMeterText(nowWh);
        report(CHARGEPOINT_CHARGING);
    }
    // A card stops the running session and the board confirms the stop.
    void stopSession() {
        cardStart();
        ASSERT_FALSE(HasFatalFailure());
        boardStopped();
        ASSERT_FALSE(HasFatalFailure());
        settle();
    }

    // A configuration value as the sqlite3 tool reads it from the property database file.
    std::string storedInFile(const std::string& key) {
        if (!where().exists("/usr/bin/sqlite3"))
            where().linkProgram("/usr/bin/sqlite3", "/usr/bin/sqlite3");
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(display_test::kPropertyFile),
             "SELECT value FROM configuration WHERE key = '" + key + "';"},
            options);
        EXPECT_TRUE(r.ok()) << key << ": " << r.output;
        std::string out = r.output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Waits until the file holds the value (the service thread stores it); what it holds.
    std::string waitInFile(const std::string& key, const std::string& expected) {
        std::string held;
        processEventsUntil(
            [&] {
                held = storedInFile(key);
                return held == expected;
            },
            session_test::kWaitMs);
        return held;
    }

    // The service's own waits become so long that no timer fires during a case.
    ScopedEnv scale_{"QV_TIME_SCALE", "0.0001"};
    size_t seen_ = 0;
};
