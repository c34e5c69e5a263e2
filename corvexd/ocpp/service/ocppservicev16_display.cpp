// The display: the screen for the connector's state, the session's energy and cost, the
// idle pages, and the display tool that shows two lines of 20 columns.
#include <unistd.h>

#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "chargepointservice.h"
#include "networkstatus.h"
#include "ocppclockv16.h"
#include "ocpperror_v16.h"
#include "ocpplogv16.h"
#include "ocppservicev16.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_string.h"

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr const char* kPanelTool = "/usr/bin/panelcheck";
constexpr const char* kFeeDebug = "/tmp/enable_fee_debug";
constexpr int kPanelTimeoutMs = 5000;
constexpr size_t kColumns = 20;
// 9999.99 is the cap applied by amountText, and kMaxSessionKWh the cap for printed session energy,
// so a session amount has at most seven characters and a session energy at most eight.
// showChargingScreen also ends the session once either limit is reached, because the display could
// not follow it further.
constexpr float kMaxAmount = 9999.99f;
constexpr double kMaxSessionKWh = 999.9999;

// The display's own characters.
constexpr char kCurrency = '\xA2';
constexpr char kSignEthernet = '\xB0';
constexpr char kSignWifi = '\x1B';
constexpr char kSignCellular = '\x95';
constexpr char kSignAccessPoint = '\xB7';

// Indexed by connectorErrorCode_, so the order is fixed. Entry 18, "OTHER ERROR", also stands for
// codes above 20; a new label needs both the array size and that bound in showDisplayScreen
// changed.
constexpr const char* kErrorLabels[21] = {"NO ERROR",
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
                                          "OVER CURRENT FAULT"};

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 127 characters is cut, since vsnprintf ends the text within the buffer. The format
// attribute on the declaration lets the compiler check the arguments against the format.
std::string printed(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A display line in parts. A line longer than the display loses blanks between its parts
// down to one, then its leading blanks, then its trailing blanks, then the end of its label;
// amounts and units are never cut.
struct Piece {
    // The kind decides what fitted may take away and in which order; a line may hold several parts
    // of one kind, for instance the fixed blanks and a number's own padding as two Lead parts.
    enum Kind { Lead, Label, Gap, Value, Trail } kind;
    std::string text;
};

size_t lengthOf(const std::vector<Piece>& parts) {
    size_t n = 0;
    for (const Piece& p : parts)
        n += p.text.size();
    return n;
}

// Takes the parts by value because it shortens them in place. Example: "Activation", one blank, a
// currency sign with " 100.00" and two trailing blanks make 21 characters; the gap is already down
// to one and there is no lead, so one trailing blank goes and the line is 20 long.
std::string fitted(std::vector<Piece> parts) {
    size_t length = lengthOf(parts);
    // The running length is shared with the outer function, so every pass stops at the character
    // that makes the line fit, and the later passes then do nothing. Leading blanks go from the
    // front and the others from the end; for a label that means its last letters.
    auto shorten = [&](Piece::Kind kind, size_t keep, bool fromFront) {
        for (Piece& p : parts) {
            while (length > kColumns && p.kind == kind && p.text.size() > keep) {
                p.text.erase(fromFront ? p.text.begin() : p.text.end() - 1);
                --length;
            }
        }
    };
    shorten(Piece::Gap, 1, false);
    shorten(Piece::Lead, 0, true);
    shorten(Piece::Trail, 0, false);
    shorten(Piece::Label, 0, false);
    // Still too long here means the label has been used up, so the blank that set it apart from
    // the amount serves no purpose.
    if (length > kColumns) {
        // With the label gone its gap goes too.
        for (Piece& p : parts) {
            if (p.kind == Piece::Gap && length > kColumns) {
                length -= p.text.size();
                p.text.clear();
            }
        }
    }
    std::string line;
    for (const Piece& p : parts)
        line += p.text;
    // Only an amount of more than 19 characters gets here.
    if (line.size() > kColumns)
        line.resize(kColumns);
    return line;
}

// The number's leading blanks are the line's.
void addNumber(std::vector<Piece>& parts, const std::string& number) {
    // Splits a padded number so that its padding can be given up while its digits stay whole: "
    // 5.5000" becomes a Lead of one blank and a Value of "5.5000". Text without any digits goes in
    // as blanks alone.
    const size_t digits = number.find_first_not_of(' ');
    if (digits == std::string::npos) {
        parts.push_back({Piece::Lead, number});
        return;
    }
    parts.push_back({Piece::Lead, number.substr(0, digits)});
    parts.push_back({Piece::Value, number.substr(digits)});
}

// Caps from above only, at "9999.99"; callers that must not show a negative amount clamp it
// themselves.
std::string amountText(float amount) {
    return printed("%.2f", static_cast<double>(std::min(amount, kMaxAmount)));
}

// Line 1 of a cost screen: the label, two blanks and the amount; the label alone without
// the cost flag.
std::string costLine(const char* label, bool costFlag, float amount) {
    std::string name = label;
    if (!costFlag)
        return fitted({{Piece::Label, name}});
    // Blanks at the end of the label move into the gap, where fitted can drop them before it cuts
    // letters. For an empty or all-blank label find_last_not_of gives npos, and adding one wraps
    // to 0, so the name becomes empty. Example: a 14-letter label with 9999.99 needs 14 + 2 + 8 =
    // 24 columns; the gap gives one and the label its last three letters.
    const size_t end = name.find_last_not_of(' ') + 1;
    const std::string blanks = name.substr(end) + "  ";
    name.resize(end);
    return fitted({{Piece::Label, name},
                   {Piece::Gap, blanks},
                   {Piece::Value, kCurrency + amountText(amount)}});
}

// The session's energy while charging, with room for the arrows in front. The blanks
// before the number follow its printed width: 99.99994 prints as "99.9999".
std::string chargingEnergyLine(double kWh) {
    // The cap keeps the number at eight characters or fewer. Both widths fill the display exactly:
    // 6 blanks + 7 + " kWh" + 3 blanks = 20, and from 100 kWh on 5 + 8 + 4 + 3 = 20. The five
    // blanks that remain cover columns 0 to 4, which is what putArrows needs for four arrows.
    const std::string number = printed("%7.04f", std::min(kWh, kMaxSessionKWh));
    std::vector<Piece> parts{{Piece::Lead, number.size() > 7 ? "     " : "      "}};
    addNumber(parts, number);
    parts.push_back({Piece::Gap, " "});
    parts.push_back({Piece::Value, "kWh"});
    parts.push_back({Piece::Trail, "   "});
    return fitted(parts);
}

// The four fixed arrows are a Value, so they survive any shortening. The blank after them is left
// out once the number has eight characters, which keeps the line at 20: 1 + 4 + 1 + 7 + 4 + 3, or
// 1 + 4 + 8 + 4 + 3.
std::string finishedEnergyLine(double kWh) {
    const std::string number = printed("%7.04f", std::min(kWh, kMaxSessionKWh));
    std::vector<Piece> parts{{Piece::Lead, " "}, {Piece::Value, ">>>>"}};
    if (number.size() <= 7)
        parts.push_back({Piece::Lead, " "});
    addNumber(parts, number);
    parts.push_back({Piece::Gap, " "});
    parts.push_back({Piece::Value, "kWh"});
    parts.push_back({Piece::Trail, "   "});
    return fitted(parts);
}

// Takes the whole meter register, not the session, so there is no cap. Up to ten characters, such
// as "12345.6789", the line is exactly 20 long; a longer number takes its room from the blanks
// around it.
std::string registerEnergyLine(double kWh) {
    std::vector<Piece> parts{{Piece::Lead, "   "}};
    addNumber(parts, printed("%10.04f", kWh));
    parts.push_back({Piece::Gap, " "});
    parts.push_back({Piece::Value, "kWh"});
    parts.push_back({Piece::Trail, "   "});
    return fitted(parts);
}

// Eight leading blanks leave room for the arrows, and the four at the end leave column 18 free for
// the network sign, as long as the number fits in five characters.
std::string powerLine(double kW) {
    std::vector<Piece> parts{{Piece::Lead, "        "}};
    addNumber(parts, printed("%5.02f", kW));
    parts.push_back({Piece::Gap, " "});
    parts.push_back({Piece::Value, "kW"});
    parts.push_back({Piece::Trail, "    "});
    return fitted(parts);
}

// With a four-character price this is 19 long: 3 + 5 + 1 + 4 + 6. It therefore still reaches
// column 18, a blank where putNetworkSign puts its sign.
std::string unitPriceLine(float price) {
    std::vector<Piece> parts{{Piece::Lead, "   "}};
    parts.push_back({Piece::Value, kCurrency + printed("%4.02f", static_cast<double>(price))});
    parts.push_back({Piece::Gap, " "});
    parts.push_back({Piece::Value, "/kWh"});
    parts.push_back({Piece::Trail, "      "});
    return fitted(parts);
}

// A four-character price gives 7 + 2 + 9 = 18 characters, the length at which putNetworkSign
// appends its sign instead of replacing a column.
std::string parkingPriceLine(float price) {
    return fitted(
        {{Piece::Label, "Parking"},
         {Piece::Gap, "  "},
         {Piece::Value, kCurrency + printed("%4.02f", static_cast<double>(price)) + "/min"}});
}

std::string activationLine(float fee) {
    return fitted({{Piece::Label, "Activation"},
                   {Piece::Gap, " "},
                   {Piece::Value,
                    std::string(1, kCurrency) + " " + printed("%4.02f", static_cast<double>(fee))},
                   {Piece::Trail, "  "}});
}

// The fault word is printed in hexadecimal with leading zeros to at least twelve digits, so small
// values keep the same width: 4 + 1 + 12 = 17 columns.
std::string codeLine(unsigned long long faultWord) {
    return fitted(
        {{Piece::Label, "CODE"}, {Piece::Gap, " "}, {Piece::Value, printed("%012llx", faultWord)}});
}

// "V." and the firmware version without its first character, centred when short.
std::string versionLine() {
    char version[128] = {};
    if (getFirmwareVersion_v16(version, sizeof version) < 0)
        version[0] = '\0';
    const char* rest = version;
    if (*rest) {
        // Steps over one whole UTF-8 character: after the first byte, bytes of the form 10xxxxxx
        // still belong to it. A failed read leaves an empty version, which gives a line with "V."
        // alone.
        ++rest;
        while ((static_cast<unsigned char>(*rest) & 0xC0) == 0x80)
            ++rest;
    }
    const size_t length = std::strlen(rest);
    // Example: "v1.2.3" leaves "1.2.3", five bytes, so (17 - 5) / 2 = 6 blanks come first, then
    // "V.1.2.3", then blanks up to 20. At 15 bytes there is one blank and the text ends in column
    // 17, so column 18 stays free for the network sign.
    if (length < 16) {
        std::string line(static_cast<size_t>((17 - static_cast<int>(length)) / 2), ' ');
        line += "V.";
        line += rest;
        line.resize(std::max(line.size(), kColumns), ' ');
        return line;
    }
    // From 16 bytes on there is no room to centre: "V." and 16 bytes fill columns 0 to 17, and the
    // two blanks keep the place of the network sign.
    return "V." + std::string(rest, qv_utf8_whole(rest, 16)) + "  ";
}

// Columns 1 to n of the line become arrows.
void putArrows(std::string& line, int n) {
    // Column 0 stays as it is, and the check against the size makes this harmless on an empty or
    // short line.
    for (int i = 1; i <= n && static_cast<size_t>(i) < line.size(); ++i)
        line[static_cast<size_t>(i)] = '>';
}

// The sign of the active network at line 2, column 18: a shorter line ends before it.
void putNetworkSign(std::string& line) {
    const NetworkLinkData link = networkLinkData();
    char sign = 0;
    switch (link.active_device) {
        case 1:
            sign = kSignEthernet;
            break;
        case 2:
            sign = kSignWifi;
            break;
        case 3:
            sign = kSignCellular;
            break;
        default:
            // The access point sign is a fallback: it shows when no device is active, not next to
            // another sign.
            if (link.active_device <= 0 && link.is_ap_mode)
                sign = kSignAccessPoint;
            break;
    }
    // Zero means there is nothing to show, and the line keeps whatever it has in that column. An
    // empty second line, as on "Out of Service", gets no sign either.
    if (!sign)
        return;
    if (line.size() > 18)
        line[18] = sign;
    else if (line.size() == 18)
        line += sign;
}

// The mutex is shared by all callers, so two runs of the tool cannot overlap. The lines follow the
// tool's path as separate arguments, one per display line, and the run is given a limit of five
// seconds.
void runPanel(std::vector<std::string> lines) {
    static std::mutex toolMutex;
    lines.insert(lines.begin(), kPanelTool);
    RunOptions options;
    options.timeout_ms = kPanelTimeoutMs;
    std::lock_guard<std::mutex> lock(toolMutex);
    qv_run(lines, options);
}

const char* statusLabel(int status) {
    // The table starts with the label for status -1, hence the shift by one. Statuses outside -1
    // to 10 give an empty label instead of reading past the table.
    const int index = status + 1;
    return index >= 0 && index < 12 ? kChargePointStatusLabels[index] : "";
}

// Tested anew for each screen, so creating or removing the file switches the cost logging while
// the program runs.
bool feeDebugOn() {
    return ::access(qv_path(kFeeDebug).c_str(), F_OK) == 0;
}

// A started minute is not counted: 59 seconds give 0 and 119 give 1. Callers add up seconds first
// and round once, so short idle periods are not lost one by one.
long long wholeMinutes(long long seconds) {
    return seconds / 60;
}

}  // namespace

// What one screen works from, read once at its start.
struct OCPPServiceV16::DisplayContext {
    bool feeDebug = false;
    // With 2 the costs are parsed from the RunningCost and FinalCost settings; with other values
    // they are worked out here from energy, idle time and prices.
    int mode = 0;  // CustomDisplayCostAndPrice
    bool offline = false;
    int status = 0;
    std::string registerText;
    double registerKWh = 0.0;
    double sessionKWh = 0.0;
    DisplayPrices prices;
    bool costFlag = false;
    std::string line1, line2;
    // A screen clears this to leave the panel as it is, for example while a cost page still has
    // its time.
    bool show = true;
};

// A price set for the user replaces all three configured prices together, even those of its fields
// that are zero. Configured text that atof cannot read counts as 0, which the screens treat as no
// price.
OCPPServiceV16::DisplayPrices OCPPServiceV16::displayPrices() const {
    const Price user = userPrice();
    DisplayPrices prices;
    if (user.set) {
        prices.unit = user.unitPrice;
        prices.parking = user.parkingFee;
        prices.activation = user.activationFee;
        return prices;
    }
    auto price = [this](const char* name) {
        return static_cast<float>(std::atof(configuration_->text(kConfiguration, name).c_str()));
    };
    prices.unit = price("UnitPrice");
    prices.parking = price("ParkingFee");
    prices.activation = price("ActivationFee");
    return prices;
}

// More than a query: in mode 2 a lost connection while the status is not idle stops the charging
// session, since the costs in that mode are not worked out here. The stop can lead back into
// ShowOLEDInfo, which is prepared for it.
int OCPPServiceV16::CheckDisplayCostAvailable() {
    const int mode =
        static_cast<int>(configuration_->integer(kConfiguration, "CustomDisplayCostAndPrice"));
    if (mode == 2 && !websocketConnected_ && status_ != IDLE_v16) {
        OCPPLogV16::postLog(6, LogEvent_Debug, "Out of service, stop charging session");
        startChargingProcess(false, 1, sessionIdTag().c_str(), 4);
    }
    return mode;
}

void OCPPServiceV16::ShowOLEDInfo() {
    if (QThread::currentThread() != thread()) {
        // One screen at a time, on the service's thread; one queued call covers them all.
        if (!displayQueued_.exchange(true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the screen is built: a request that arrives from another
                    // thread while it is being drawn then queues a new call and is not lost.
                    displayQueued_ = false;
                    ShowOLEDInfo();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    // Guards against calls before the timer and the configuration exist; the screens below use
    // both without checking.
    if (!timers_[TIMER_OLED_INFO] || !configuration_)
        return;
    if (displayRunning_) {
        // Called from inside a screen (a session stopped by it): shown again after it.
        displayAgain_ = true;
        return;
    }
    displayRunning_ = true;
    // The flag is reset before the screen, so a nested call made during it is noticed afterwards.
    // Several nested calls lead to one more screen, built from fresh values.
    do {
        displayAgain_ = false;
        showDisplayScreen();
    } while (displayAgain_);
    displayRunning_ = false;
}

void OCPPServiceV16::showDisplayScreen() {
    DisplayContext c;
    c.feeDebug = feeDebugOn();
    // Comes before the early returns below, so the stop on a lost connection also happens while a
    // restart, an upgrade or an error fills the display.
    c.mode = CheckDisplayCostAvailable();
    if (displayRestarting_) {
        runPanel({"NOT READY"});
        return;
    }
    // The state is copied once so that both comparisons see the same value, as with the error code
    // below. Restart, firmware and error screens rank above everything about the session, in that
    // order.
    const int firmware = firmwareState_;
    if (firmware == 6 || firmware == 7) {
        runPanel({"UPGRADING FIRMWARE"});
        return;
    }
    const int error = connectorErrorCode_;
    if (error > 0) {
        runPanel({error <= 20 ? kErrorLabels[error] : kErrorLabels[18], codeLine(faultWord_)});
        return;
    }

    MeterValue meter{};
    if (service_)
        meter = service_->getMeterValues(static_cast<MeterMeasurementItem>(4));
    // Forces an end onto the fixed buffer before it is used as a string.
    meter.value[sizeof meter.value - 1] = '\0';
    c.registerText = meter.present ? meter.value : "";
    // The register and startEnergy_ are in Wh. Example: a register of "12500" with a start of
    // 10000 gives 12.5 - 10 = 2.5 kWh. A missing reading counts as 0, and the lower bound then
    // makes the session 0 instead of negative.
    c.registerKWh = std::atof(c.registerText.c_str()) / 1000.0;
    c.sessionKWh = std::max(c.registerKWh - startEnergy_ / 1000.0, 0.0);
    c.prices = displayPrices();
    c.costFlag = c.prices.unit != 0.0f || c.prices.parking != 0.0f;
    c.offline = !websocketConnected_;
    c.status = connectorStatus_;

    // The state leads a session through its screens: 2 while charging, 1 for the one stop screen,
    // which moves it on to 3, and 3 until the final cost has been shown, when it returns to 0.
    // Preparing is tested first because it has to cut short a cost display left over from the
    // session before. In state 3 the finishing screen comes first, and the default screen hands
    // over to the end screen.
    const int state = costDisplayState_;
    if (c.status == CHARGEPOINT_PREPARING)
        showPreparingScreen(c);
    else if (state == 2)
        showChargingScreen(c);
    else if (state == 1)
        showStopScreen(c);
    else if (c.status == CHARGEPOINT_FINISHING)
        showFinishingScreen(c);
    else
        showDefaultScreen(c);
    if (c.show)
        runPanel({c.line1, c.line2});
}

// While a change of availability is pending and the stored value is already 0, a plugged connector
// is labelled unavailable instead of with its session status. This changes the label alone; the
// choice of screen still follows the real status.
const char* OCPPServiceV16::sessionLabel(int status) {
    const bool plugged = service_ && service_->getPilotSignal() == 1;
    if (plugged && availabilityPending_ &&
        configuration_->integer(kDynamic, "ChargeAvailability") == 0)
        return statusLabel(CHARGEPOINT_UNAVAILABLE);
    return statusLabel(status);
}

void OCPPServiceV16::showPreparingScreen(DisplayContext& c) {
    // Idle time starts afresh on every screen drawn in this status. If the state is 2,
    // showChargingScreen then notes a new start with no open seconds, so time spent preparing is
    // not charged as idle time.
    idleStartMs_ = -1;
    idleOpenSec_ = 0;
    idleTotalSec_ = 0;
    idleAfterSec_ = 0;
    if (c.feeDebug)
        OCPPLogV16::postLog(7, LogEvent_Debug, "chargepoint_state=PREPARING resetIdleTime");
    const int state = costDisplayState_;
    // A new session begins while the last one's cost is still waiting or on display. A running
    // cost timer is stopped and the amounts are cleared, in memory and in the settings, so that
    // the old cost does not show up in the new session.
    if (state == 1 || state == 3) {
        if (isTimerActive(TIMER_OLED_ENERGY)) {
            setTimerRunning(TIMER_OLED_ENERGY, false);
            finalCost_ = 0.0f;
            idleFee_ = 0.0f;
            idleFeeCharging_ = 0.0f;
            const std::string zero = printed("%7.03f", 0.0);
            storeConfigurationText("FinalCost", zero.c_str());
            storeConfigurationText("RunningCost", zero.c_str());
        }
        lastLoggedStatus_ = -1;
        arrows_ = 0;
        // Must be 0 before the default screen is called: with 3 that screen would go to the end
        // screen and show the old cost again.
        costDisplayState_ = 0;
        setTimerRunning(TIMER_IDLE_AFTER_CHARGING, false);
        showDefaultScreen(c);
        return;
    }
    if (state == 2)
        showChargingScreen(c);
    else
        showDefaultScreen(c);
}

void OCPPServiceV16::showChargingScreen(DisplayContext& c) {
    const int64_t nowMs = OCPPClockV16::monotonicMs();
    // Idle time is followed only when parking costs something. idleStartMs_ is -1 outside an idle
    // period; idleOpenSec_ holds the current period and idleTotalSec_ the closed ones.
    if (c.prices.parking > 0.0f) {
        if (c.feeDebug)
            OCPPLogV16::postLog(
                7, LogEvent_Debug,
                "chargepoint_state(%d) m_start_idleTime(%ld) cur energy(%f)(%s) start "
                "energy(%f) diff(%.10f)",
                c.status, static_cast<long>(idleStartMs_ < 0 ? 0 : idleStartMs_ / 1000),
                c.registerKWh * 1000.0, c.registerText.c_str(), startEnergy_.load(), c.sessionKWh);
        // No energy yet counts as idle too. The exact comparison with 0.0 works because the
        // session energy is clamped to 0 at the lower end.
        const bool idle = c.status == CHARGEPOINT_SUSPENDED_EV ||
                          c.status == CHARGEPOINT_SUSPENDED_EVSE || c.sessionKWh == 0.0;
        if (idle) {
            if (idleStartMs_ < 0) {
                idleStartMs_ = nowMs;
                if (c.feeDebug)
                    OCPPLogV16::postLog(7, LogEvent_Debug,
                                        "calculate start idle time: chargepoint_state=%d "
                                        "m_start_idleTime=%ld",
                                        c.status, static_cast<long>(idleStartMs_ / 1000));
            } else {
                // Replaced, not added to, since it is measured from the start of the period each
                // time. Example: a start at 10000 ms and a screen at 75500 ms give 65 seconds.
                idleOpenSec_ = (nowMs - idleStartMs_) / 1000;
            }
        } else if (idleStartMs_ >= 0) {
            // Closes the period with the seconds measured by the last idle screen, then clears
            // both fields so that the sum of total and open seconds counts nothing twice.
            idleTotalSec_ += idleOpenSec_;
            idleStartMs_ = -1;
            idleOpenSec_ = 0;
            std::fprintf(stderr, "Not Suspendev total idle time:%ld\n",
                         static_cast<long>(idleTotalSec_));
            if (c.feeDebug)
                OCPPLogV16::postLog(7, LogEvent_Debug,
                                    "calculate total idle time: chargepoint_state=%d "
                                    "m_totalIdleTime=%ld",
                                    c.status, static_cast<long>(idleTotalSec_));
        }
    }

    float running = 0.0f;
    if (c.mode == 2) {
        Cost_list_v16 costs{};
        parserCost(configuration_->text(kConfiguration, "RunningCost").c_str(), &costs);
        // Charging and parking cost are added without the activation fee, as in the local
        // calculation below; a negative sum shows as 0.
        running = std::max(costs.chargingCost + costs.parkingCost, 0.0f);
        // Leaves before the arrows, the power toggle and the limits, so all of these stand still
        // while offline.
        if (c.offline) {
            c.line1 = "Out of Service";
            c.line2.clear();
            return;
        }
    } else {
        // Closed and open seconds are added before rounding: 50 and 40 seconds make one charged
        // minute, though neither does alone. Example: 10 kWh at 0.30 with 125 idle seconds at 0.05
        // a minute cost 3.00 + 0.10 = 3.10. The activation fee is added later, on the end screen.
        const long long minutes = wholeMinutes(idleTotalSec_ + idleOpenSec_);
        const float idleFee = static_cast<float>(minutes) * c.prices.parking;
        running = c.prices.unit * static_cast<float>(c.sessionKWh) + idleFee;
        if (c.feeDebug)
            OCPPLogV16::postLog(7, LogEvent_Debug,
                                "running_cost: idle_fee(%7.03f), total idle time(%ld), total idle "
                                "fee(%7.03f), running_cost(%7.03f), fVal(%f)",
                                static_cast<double>(c.prices.parking),
                                static_cast<long>(idleTotalSec_ + idleOpenSec_),
                                static_cast<double>(idleFee), static_cast<double>(running),
                                c.sessionKWh);
    }

    c.line1 = costLine(sessionLabel(c.status), c.costFlag, running);
    const bool suspended =
        c.status == CHARGEPOINT_SUSPENDED_EV || c.status == CHARGEPOINT_SUSPENDED_EVSE;
    if (configuration_->integer(kConfiguration, "DisplayRealPower") == 2 && !suspended) {
        powerToggle_ <<= 1;
        if (powerToggle_ > 64 || powerToggle_ < 2)
            powerToggle_ = 2;
        if (powerToggle_ >= 16) {
            // Current times voltage gives watts, divided by 1000 for kW: 16 A at 230 V show as
            // 3.68. Without a service the power shows as 0.
            const double kW =
                service_ ? service_->getRMSCurrent(1) * service_->getRMSVoltage(1) / 1000.0 : 0.0;
            c.line2 = powerLine(kW);
            std::printf("[%s]\n", c.line2.c_str());
        } else {
            c.line2 = chargingEnergyLine(c.sessionKWh);
        }
    } else {
        // Back to 1, so that the next turn starts with three energy screens.
        powerToggle_ = 1;
        c.line2 = chargingEnergyLine(c.sessionKWh);
    }

    // Tested on the unrounded values, at the point where the printed ones stop rising. The screen
    // is still completed afterwards; if the stop asks for a new screen, ShowOLEDInfo draws it
    // after this one.
    if (running >= kMaxAmount || c.sessionKWh >= kMaxSessionKWh)
        terminateChargingSession(4);
    // Written over the finished line, whose leading blanks leave the room. The count runs from 0
    // to 4 and starts again, so the arrows grow by one with each screen.
    putArrows(c.line2, arrows_);
    arrows_ = (arrows_ + 1) % 5;
    putNetworkSign(c.line2);
}

void OCPPServiceV16::showStopScreen(DisplayContext& c) {
    const bool plugged = service_ && service_->getPilotSignal() == 1;
    OCPPLogV16::postLog(7, LogEvent_Debug, "%s - charging stopped, chargepoint_state(%d) pilot(%d)",
                        "ShowOLEDInfo", c.status, plugged ? 1 : 0);
    bool outOfService = false;
    if (c.mode == 2) {
        Cost_list_v16 costs{};
        parserCost(configuration_->text(kConfiguration, "FinalCost").c_str(), &costs);
        if (c.offline) {
            c.line1 = "Out of Service";
            c.line2.clear();
            outOfService = true;
        } else {
            // In mode 2 the parsed total is taken as it is, without storing it again; a negative
            // one becomes 0.
            finalCost_ = std::max(costs.totalCost, 0.0f);
        }
    } else {
        // The session can stop in the middle of an idle period. Its whole length, from its start
        // to now, is added here, and the open seconds are dropped because they are part of it.
        if (idleStartMs_ >= 0) {
            idleTotalSec_ += (OCPPClockV16::monotonicMs() - idleStartMs_) / 1000;
            idleStartMs_ = -1;
            idleOpenSec_ = 0;
            std::fprintf(stderr, "charging stopped: total idle time:%ld\n",
                         static_cast<long>(idleTotalSec_));
        }
        // Kept apart from the cost as well as included in it: the end screen takes it out again to
        // show charging and parking on separate pages.
        idleFee_ = static_cast<float>(wholeMinutes(idleTotalSec_)) * c.prices.parking;
        const float cost = c.prices.unit * static_cast<float>(c.sessionKWh) + idleFee_;
        finalCost_ = cost;
        // The finishing screen reads this text back as its base, so the cost at the stop has to be
        // stored before that screen is drawn.
        storeConfigurationText("FinalCost", printed("%7.03f", static_cast<double>(cost)).c_str());
        if (c.feeDebug)
            OCPPLogV16::postLog(7, LogEvent_Debug,
                                "charging stopped: idle_fee(%7.03f), total idle time(%ld), total "
                                "idle fee(%7.03f), final cost(%7.03f)",
                                static_cast<double>(c.prices.parking),
                                static_cast<long>(idleTotalSec_),
                                static_cast<double>(idleFee_.load()), static_cast<double>(cost));
    }
    if (!outOfService) {
        c.line1 = costLine(sessionLabel(c.status), c.costFlag, finalCost_);
        c.line2 = finishedEnergyLine(c.sessionKWh);
    }
    // Makes the stop screen a single event: the next call goes on to the finishing or the end
    // screen. This also holds when the screen could show no more than "Out of Service".
    costDisplayState_ = 3;
    arrows_ = 0;
    if (plugged || c.status == CHARGEPOINT_FINISHING)
        setTimerRunning(TIMER_IDLE_AFTER_CHARGING, true);
    putNetworkSign(c.line2);
}

void OCPPServiceV16::showFinishingScreen(DisplayContext& c) {
    // Logs once on entering this status; the default screen and the preparing screen reset the
    // mark.
    if (lastLoggedStatus_ != CHARGEPOINT_FINISHING) {
        lastLoggedStatus_ = CHARGEPOINT_FINISHING;
        const bool plugged = service_ && service_->getPilotSignal() == 1;
        OCPPLogV16::postLog(7, LogEvent_Debug, "%s - charging completed, state(%d)", "ShowOLEDInfo",
                            plugged ? 1 : 0);
    }
    float shown = 0.0f;
    if (c.mode == 2) {
        Cost_list_v16 costs{};
        parserCost(configuration_->text(kConfiguration, "FinalCost").c_str(), &costs);
        shown = std::max(costs.totalCost, 0.0f);
        if (c.offline) {
            c.line1 = "Out of Service";
            c.line2.clear();
            setTimerRunning(TIMER_IDLE_AFTER_CHARGING, true);
            putNetworkSign(c.line2);
            return;
        }
    } else {
        // No stop seen since the start: no time after charging either.
        const int64_t stopped = stopMonotonicMs_;
        const int64_t now = OCPPClockV16::monotonicMs();
        idleAfterSec_ = stopped > 0 && now > stopped ? (now - stopped) / 1000 : 0;
        // Counted from the stop and rounded on its own, apart from the idle time during charging:
        // 130 seconds at 0.05 a minute give 0.10.
        idleFeeCharging_ = static_cast<float>(wholeMinutes(idleAfterSec_)) * c.prices.parking;
        if (c.feeDebug)
            OCPPLogV16::postLog(7, LogEvent_Debug,
                                "idle after charging time(%ld), idle fee after charging(%7.03f) ",
                                static_cast<long>(idleAfterSec_),
                                static_cast<double>(idleFeeCharging_.load()));
        // The base is the stored cost and not finalCost_, which is overwritten below with the sum.
        // Adding to that would charge the fee again with every redraw. Example: 3.10 stored and
        // 0.10 for parking give 3.20, however often the screen is drawn.
        const float stored = static_cast<float>(
            std::atof(configuration_->text(kConfiguration, "FinalCost").c_str()));
        shown = stored + idleFeeCharging_;
    }
    c.line1 = costLine(sessionLabel(c.status), c.costFlag, shown);
    // Hands the sum to the end screen, which then needs no second look at the time after charging.
    finalCost_ = shown;
    c.line2 = finishedEnergyLine(c.sessionKWh);
    setTimerRunning(TIMER_IDLE_AFTER_CHARGING, true);
    putNetworkSign(c.line2);
}

void OCPPServiceV16::showDefaultScreen(DisplayContext& c) {
    lastLoggedStatus_ = -1;
    arrows_ = 0;
    setTimerRunning(TIMER_IDLE_AFTER_CHARGING, false);
    // State 3 means the final cost has not yet had its time on the display, so it goes before the
    // idle pages.
    if (costDisplayState_ == 3) {
        showEndScreen(c);
        return;
    }
    c.line1 = statusLabel(c.status);
    bool pricesChanged = false;
    // A free connector means the user's price no longer applies. It is dropped under the lock,
    // while the logging and the new reading of the prices happen after the lock is released.
    if (c.status == CHARGEPOINT_AVAILABLE) {
        bool dropped = false;
        {
            std::lock_guard<std::mutex> lock(priceMutex_);
            dropped = userPrice_.set;
            userPrice_.set = false;
        }
        if (dropped) {
            std::fputs("reset user price to default\n", stderr);
            OCPPLogV16::postLog(7, LogEvent_Debug, "reset user price to default");
            pricesChanged = true;
        }
    }
    // Written while charging, a price would be kept back once more: it waits for the end.
    const Price pending = pendingDefaultPrice();
    // The pending values are copied first and cleared under the lock, then written with the lock
    // released. Values that are not above 0 are skipped, so they leave the configured price as it
    // was and cannot set one to zero.
    if (pending.set && !isChargingStatus()) {
        const struct {
            OCPPProperty_v16 id;
            float value;
        } prices[] = {{OCPP_PROPERTY_UnitPrice, pending.unitPrice},
                      {OCPP_PROPERTY_ParkingFee, pending.parkingFee},
                      {OCPP_PROPERTY_ParkingFeeCharging, pending.parkingFeeCharging},
                      {OCPP_PROPERTY_ActivationFee, pending.activationFee}};
        {
            std::lock_guard<std::mutex> lock(priceMutex_);
            pendingPrice_ = Price{};
        }
        for (const auto& p : prices) {
            if (p.value > 0.0f)
                updateOCPPConfigurationData(p.id,
                                            printed("%f", static_cast<double>(p.value)).c_str());
        }
        pricesChanged = true;
    }
    // The prices in the context date from the start of the screen; without a new reading the page
    // below would show the old ones.
    if (pricesChanged)
        c.prices = displayPrices();

    switch (availablePage_) {
        case 2:
            if (c.prices.unit > 0.0f)
                c.line2 = unitPriceLine(c.prices.unit);
            break;
        case 3:
        case 4:
            if (c.prices.parking > 0.0f)
                c.line2 = parkingPriceLine(c.prices.parking);
            break;
        case 5:
            if (c.prices.activation > 0.0f)
                c.line2 = activationLine(c.prices.activation);
            break;
        case 6:
            c.line2 = isCostEnabled() ? versionLine() : registerEnergyLine(c.registerKWh);
            break;
        default:
            c.line2 = registerEnergyLine(c.registerKWh);
            break;
    }
    // Starts the five-second page change if it is not running; the test keeps a redraw from
    // setting the interval back.
    if (!isTimerActive(TIMER_OLED_INFO))
        setTimerRunning(TIMER_OLED_INFO, true, 5000);
    putNetworkSign(c.line2);
}

void OCPPServiceV16::showEndScreen(DisplayContext& c) {
    // Until the connector is free, the screen before this one stays on the panel. A connector that
    // has been made unavailable does not have to wait for that.
    if (c.status != CHARGEPOINT_AVAILABLE && isChargeAvailable()) {
        c.show = false;
        return;
    }
    if (c.mode == 2 && c.offline) {
        c.line1 = "Out of Service";
        c.line2.clear();
        restartTimer(TIMER_OLED_ENERGY, 15000, false);
        putNetworkSign(c.line2);
        return;
    }
    // A running timer means the present page still has its time, so calls from elsewhere leave it
    // alone. The page changes when the timer has run out and OnOLEDShowChargingEnergyTimeout asks
    // for a screen.
    if (isTimerActive(TIMER_OLED_ENERGY)) {
        c.show = false;
        return;
    }
    Cost_list_v16 costs{};
    if (c.mode == 2)
        parserCost(configuration_->text(kConfiguration, "FinalCost").c_str(), &costs);
    const float activation = c.mode == 2 ? costs.activationFee : c.prices.activation;
    const float kept = finalCost_;
    // The local cost was kept without the activation fee, so it is added here, once; the total
    // parsed in mode 2 is used unchanged. Example: 3.20 kept and a fee of 1.00 show as 4.20.
    const float total = c.mode == 2 ? kept : c.prices.activation + kept;
    if (c.feeDebug)
        OCPPLogV16::postLog(7, LogEvent_Debug, "final cost (%.2f), init fee (%.2f) + cost (%.2f) ",
                            static_cast<double>(total), static_cast<double>(c.prices.activation),
                            static_cast<double>(kept));
    const char* label = availabilityPending_ || !isChargeAvailable()
                            ? statusLabel(CHARGEPOINT_UNAVAILABLE)
                            : statusLabel(c.status);
    c.line1 = costLine(label, c.costFlag, total);

    if (!isCostEnabled()) {
        c.line2 = finishedEnergyLine(c.sessionKWh);
        OCPPLogV16::postLog(7, LogEvent_Debug, "start 15 seconds timer, show cost information");
        setTimerRunning(TIMER_OLED_ENERGY, true, 15000);
        putNetworkSign(c.line2);
        return;
    }
    const float idleFees = idleFee_ + idleFeeCharging_;
    switch (costPage_) {
        case 2: {
            float charging = 0.0f;
            if (c.mode == 2) {
                charging = costs.chargingCost;
            } else {
                // Works back from the total to the energy's share: 4.20 - 0.05 - 0.10 - 1.00 =
                // 3.05. The negated comparison also turns a result that is not a number into 0,
                // along with one that rounding has pushed below zero.
                charging = total - idleFee_ - idleFeeCharging_ - c.prices.activation;
                if (!(charging > 0.0f))
                    charging = 0.0f;
                OCPPLogV16::postLog(
                    7, LogEvent_Debug,
                    ">>> charging fee: final_cost(%.02f) m_idlefee(%.02f) "
                    "m_idlefeecharging(%.02f) initiation_fee(%.02f) result(%02f)",
                    static_cast<double>(total), static_cast<double>(idleFee_.load()),
                    static_cast<double>(idleFeeCharging_.load()),
                    static_cast<double>(c.prices.activation), static_cast<double>(charging));
            }
            c.line2 = fitted({{Piece::Label, "Charging"},
                              {Piece::Gap, " "},
                              {Piece::Value, kCurrency + amountText(charging)}});
            break;
        }
        case 3: {
            // Locally this is the idle fee from charging plus the one from the time after it, the
            // same two that page 2 subtracts.
            const float parking = c.mode == 2 ? costs.parkingCost : idleFees;
            c.line2 = fitted({{Piece::Label, "Parking"},
                              {Piece::Gap, "  "},
                              {Piece::Value, kCurrency + amountText(parking)},
                              {Piece::Trail, "   "}});
            break;
        }
        case 4:
            // Without an activation fee the page falls back to the energy and is not skipped, so
            // the number of pages stays the same.
            c.line2 =
                activation > 0.0f ? activationLine(activation) : finishedEnergyLine(c.sessionKWh);
            break;
        default:
            c.line2 = finishedEnergyLine(c.sessionKWh);
            break;
    }
    OCPPLogV16::postLog(7, LogEvent_Debug, "start 2 seconds timer, show cost information");
    // Started after the page is chosen; when it runs out, the timeout handler moves costPage_ on
    // and asks for the next screen.
    setTimerRunning(TIMER_OLED_ENERGY, true, 2000);
    putNetworkSign(c.line2);
}

void OCPPServiceV16::endCostDisplay() {
    finalCost_ = 0.0f;
    idleFee_ = 0.0f;
    idleFeeCharging_ = 0.0f;
    costPage_ = 0;
    costRepeat_ = 0;
    storeConfigurationText("FinalCost", printed("%7.03f", 0.0).c_str());
    // Set before the call below, which would otherwise enter the end screen again and start
    // another round.
    costDisplayState_ = 0;
    ShowOLEDInfo();
}

// Moves to the next idle page, 1 to 6, passing over prices that are not set. The tests run in
// rising order so that one skip can lead to the next: from page 1 with an activation fee alone, 2
// becomes 3 and then 5. Page 6 needs no price, so the search ends there at the latest.
void OCPPServiceV16::OnShowOLEDInfoAvailable() {
    const DisplayPrices prices = displayPrices();
    int page = availablePage_ + 1;
    if (page >= 7)
        page = 1;
    if (page == 2 && !(prices.unit > 0.0f))
        page = 3;
    if ((page == 3 || page == 4) && !(prices.parking > 0.0f))
        page = 5;
    if (page == 5 && !(prices.activation > 0.0f))
        page = 6;
    availablePage_ = page;
    ShowOLEDInfo();
}

void OCPPServiceV16::OnOLEDShowChargingEnergyTimeout() {
    // The state may have changed while the timer ran, for instance through a new session; its
    // costs must not be cleared here.
    if (costDisplayState_ != 3)
        return;
    const int mode =
        static_cast<int>(configuration_->integer(kConfiguration, "CustomDisplayCostAndPrice"));
    // There is no cost to page through while offline, so the display ends after this one period.
    if (mode == 2 && !websocketConnected_) {
        OCPPLogV16::postLog(7, LogEvent_Debug, "show cost info. timeout! Out of Service");
        endCostDisplay();
        return;
    }
    if (isCostEnabled()) {
        // Eight more pages follow the first. Starting from costPage_ 0, which shows the energy,
        // pages 1 to 4 come twice, about 18 seconds in all at 2 seconds a page.
        if (costRepeat_ < 8) {
            costPage_ = costPage_ >= 4 ? 1 : costPage_ + 1;
            ++costRepeat_;
            ShowOLEDInfo();
            return;
        }
        OCPPLogV16::postLog(7, LogEvent_Debug, "show cost info. timeout! cost(%f)",
                            static_cast<double>(finalCost_.load()));
        endCostDisplay();
        return;
    }
    OCPPLogV16::postLog(7, LogEvent_Debug, "show cost info. timeout! cost(%f)",
                        static_cast<double>(finalCost_.load()));
    // The single page has had its time. As in endCostDisplay, the stored cost is cleared and the
    // state set to 0 before the new screen, so that the idle pages appear.
    finalCost_ = 0.0f;
    storeConfigurationText("FinalCost", printed("%7.03f", 0.0).c_str());
    costDisplayState_ = 0;
    ShowOLEDInfo();
}
