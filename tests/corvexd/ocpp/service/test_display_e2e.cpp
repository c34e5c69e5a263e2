// The station's display on a whole station: corvexd, boardlinkd simulating the board (its
// fields set one at a time with segview, as a vehicle and the board would change them) and
// the strict central system. The display tool at "/usr/bin/panelcheck" is a script that
// logs each run's arguments in hex, or the real panelcheck over the sandbox's I2C file. A
// peer asks for the device-state report on "/bos-msq" and reads it from "/unitreport-msq".
// Prices come by ChangeConfiguration; the costs follow from the energy the test puts on the
// board's register, so every screen's bytes are known. The bytes 0xA2 (currency) and 0xB0
// (the Ethernet sign at line 2, column 18) belong to the display's character set.
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bos_request.h"
#include "ipc_peer_run.h"
#include "printable.h"
#include "qv_process.h"
#include "qv_root.h"
#include "session_e2e.h"
#include "unitreport.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPanelLog = "/tmp/panelcheck.log";
constexpr const char* kVersionFile = "/usr/local/qv/etc/qv.version";
constexpr const char* kCard = "DISPLAY1";

const std::string kCurrency = "\xA2";
const std::string kEthernet = "\xB0";

// One run of the display tool: its arguments.
using ToolRun = std::vector<std::string>;

std::string printable(const std::string& bytes) {
    return printableBytes(bytes);
}
std::string printable(const ToolRun& run) {
    std::string out = "[";
    for (size_t i = 0; i < run.size(); ++i)
        out += (i ? "|" : "") + printable(run[i]);
    return out + "]";
}
std::string printable(const std::vector<ToolRun>& runs, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < runs.size(); ++i)
        out += std::to_string(i) + " " + printable(runs[i]) + "\n";
    return out;
}

// The last runs of a list, for messages.
std::string lastOf(const std::vector<ToolRun>& runs, size_t count = 60) {
    return printable(runs, runs.size() > count ? runs.size() - count : 0);
}

// A few runs from `at` on, for messages.
std::string runsFrom(const std::vector<ToolRun>& runs, size_t at, size_t count = 12) {
    const size_t end = std::min(runs.size(), at + count);
    std::string out;
    for (size_t i = at; i < end; ++i)
        out += std::to_string(i) + " " + printable(runs[i]) + "\n";
    return out;
}

// The number of arrows of a charging energy line (columns 1 to n), and the line without them.
int arrowsOf(const std::string& line) {
    int n = 0;
    while (n + 1 < static_cast<int>(line.size()) && line[n + 1] == '>')
        ++n;
    return n;
}
std::string withoutArrows(const std::string& line) {
    std::string out = line;
    for (int i = 1; i <= arrowsOf(line); ++i)
        out[i] = ' ';
    return out;
}

// A screen the display must show: a description and a test of a run.
struct Screen {
    std::string what;
    std::function<bool(const ToolRun&)> is;
};
Screen shows(const std::string& line1, const std::string& line2) {
    return {"[" + printable(line1) + "|" + printable(line2) + "]", [=](const ToolRun& r) {
                return r == ToolRun{line1, line2};
            }};
}
Screen showsLine1(const std::string& line1) {
    return {"[" + printable(line1) + "|...]",
            [=](const ToolRun& r) { return r.size() == 2 && r[0] == line1; }};
}
// A charging screen: line 2 is the energy line with any number of arrows.
Screen charging(const std::string& line1, const std::string& energyLine) {
    return {"[" + printable(line1) + "|" + printable(energyLine) + " with arrows]",
            [=](const ToolRun& r) {
                return r.size() == 2 && r[0] == line1 && withoutArrows(r[1]) == energyLine &&
                       arrowsOf(r[1]) <= 4;
            }};
}

class DisplayEndToEnd : public SessionEndToEnd {
protected:
    void SetUp() override {
        // The board is played field by field with segview, so the vehicle player, which
        // writes the same fields, is not started; the services' waits still run ten times
        // faster.
        StationEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
        answerAll({});
        // The rating, read when the board turns active.
        board("default_ampere", 320);
        root.writeFile(kVersionFile, "v1.2.3\n");
    }

    // A field of the board's receive record, as segview sets it.
    void board(const char* field, int64_t value) {
        run("/usr/bin/segview", {field, std::to_string(value)});
    }
    bool sent(const char* field, int value) {
        return waitUntil([&] { return sentToBoard(field) == value; }, kWaitMs, 20);
    }

    // The display tool as a script appending one line per run: each argument in hex, "-"
    // for an empty one.
    void installPanelLog() {
        const std::string script =
            "#!/bin/sh\n"
            "line=\n"
            "for a in \"$@\"; do\n"
            "  h=$(printf '%s' \"$a\" | /usr/bin/od -An -v -tx1 | /usr/bin/tr -d ' \\n')\n"
            "  line=\"$line ${h:--}\"\n"
            "done\n"
            "printf '%s\\n' \"$line\" >> '" +
            root.real(kPanelLog) + "'\n";
        root.writeFile("/usr/bin/panelcheck", script);
        fs::permissions(root.real("/usr/bin/panelcheck"), fs::perms::owner_all);
    }
    // The runs logged so far; a line still being written is left out.
    std::vector<ToolRun> runs() const {
        std::vector<ToolRun> out;
        if (!root.exists(kPanelLog))
            return out;
        const std::string log = root.readFile(kPanelLog);
        size_t start = 0;
        for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
            std::istringstream words(log.substr(start, end - start));
            ToolRun one;
            for (std::string word; words >> word;) {
                std::string bytes;
                for (size_t i = 0; word != "-" && i + 1 < word.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
                one.push_back(bytes);
            }
            out.push_back(one);
        }
        return out;
    }
    // The screens shown from run `from` on, in this order (other runs between them).
    ::testing::AssertionResult shownInOrder(size_t from, const std::vector<Screen>& screens) {
        const std::vector<ToolRun> all = runs();
        size_t at = from;
        for (const Screen& s : screens) {
            while (at < all.size() && !s.is(all[at]))
                ++at;
            if (at == all.size())
                return ::testing::AssertionFailure()
                       << "not shown in order: " << s.what << "\nruns from " << from
                       << ", repeats taken out:\n"
                       << recent(from);
            ++at;
        }
        return ::testing::AssertionSuccess();
    }
    bool waitForScreens(size_t from, const std::vector<Screen>& screens, int timeoutMs = kWaitMs) {
        return waitUntil([&] { return static_cast<bool>(shownInOrder(from, screens)); }, timeoutMs,
                         20);
    }
    // The last runs from `from` on, repeats taken out, for messages.
    std::string recent(size_t from) const {
        const std::vector<ToolRun> all = runs();
        return lastOf(collapsed(std::vector<ToolRun>(
            all.begin() + static_cast<long>(std::min(from, all.size())), all.end())));
    }
    // Runs with repeats of the same screen in a row taken out, for messages.
    static std::vector<ToolRun> collapsed(const std::vector<ToolRun>& all) {
        std::vector<ToolRun> out;
        for (const ToolRun& r : all)
            if (out.empty() || out.back() != r)
                out.push_back(r);
        return out;
    }

    std::string configurationValue(const std::string& key) {
        return stationQuery("ocpp16-property.sqlite3",
                            "SELECT value FROM configuration WHERE key = '" + key + "';");
    }
    bool stores(const std::string& key, const std::string& value) {
        return waitUntil([&] { return configurationValue(key) == value; }, kWaitMs, 100);
    }
    RunResult peer(const std::vector<std::string>& args) {
        return runIpcPeer(args, kWaitMs + 10000);
    }
    // The device-state report the station sends for request 5, as its lines.
    std::vector<std::string> report() {
        BosRequest r;
        std::memset(&r, 0, sizeof r);
        r.type = BOS_UNIT_REPORT;
        root.writeFile("/tmp/report-request.bin",
                       std::string(reinterpret_cast<const char*>(&r), sizeof r));
        EXPECT_TRUE(waitUntil(
            [&] {
                return peer({"mq-send-file", BOS_MSQ_NAME, root.real("/tmp/report-request.bin")})
                    .ok();
            },
            kWaitMs, 100))
            << "no " << BOS_MSQ_NAME;
        const std::string file = root.real("/tmp/report.bin");
        fs::remove(file);
        const RunResult read = peer({"mq-read", UNIT_REPORT_QUEUE, std::to_string(kWaitMs), file});
        EXPECT_TRUE(read.ok()) << "no report: " << read.output;
        if (!read.ok())
            return {};
        const std::string m = root.readFile("/tmp/report.bin");
        EXPECT_EQ(m.size(), static_cast<size_t>(UNIT_REPORT_SIZE));
        EXPECT_EQ(m.at(0), UNIT_REPORT_TYPE);
        EXPECT_EQ(m.back(), '\0');
        const std::string text = m.substr(1, m.find('\0', 1) - 1);
        EXPECT_EQ(text.back(), '\n') << text;
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The service's lines of a report: those after its version line.
    static std::vector<std::string> serviceOf(const std::vector<std::string>& lines) {
        const auto version = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("QV3 corvexd version: ", 0) == 0;
        });
        return version == lines.end() ? std::vector<std::string>{}
                                      : std::vector<std::string>(version + 1, lines.end());
    }

    std::string change(const std::string& key, const std::string& value) {
        return answerStatus("ChangeConfiguration", {{"key", QString::fromStdString(key)},
                                                    {"value", QString::fromStdString(value)}});
    }
};

// Every screen of a card session at 0.30 per kWh, 0.10 per minute parked and 1.00 to
// start: the idle pages, Preparing, charging and suspended with the running cost, the
// finishing screen with the final cost (also in FinalCost), the end pages with the
// activation fee added, and the idle pages again, now with the DefaultPrice that came while
// charging. The board's register gains exactly 10 kWh; the session's idle stretches last
// seconds, not a whole minute, so no parking fee is charged.
TEST_F(DisplayEndToEnd, CardSessionShowsEveryScreenWithItsCost) {
    installPanelLog();
    boot();
    ASSERT_FALSE(HasFatalFailure());

    const std::string idleEnergy0 = "       0.0000 kWh " + kEthernet + " ";
    const std::string energy10 = "      10.0000 kWh " + kEthernet + " ";
    const std::string finished10 = " >>>> 10.0000 kWh " + kEthernet + " ";
    const std::string version = "      V.1.2.3     " + kEthernet + " ";
    const auto unitPrice = [&](const char* price) {
        return "   " + kCurrency + price + " /kWh     " + kEthernet;
    };
    const auto parking = [&](const char* fee) {
        return "Parking  " + kCurrency + fee + "/min" + kEthernet;
    };
    const auto activation = [&](const char* fee) {
        return "Activation " + kCurrency + " " + fee + " " + kEthernet;
    };

    // Without prices the idle screen is the status and the register's energy.
    ASSERT_TRUE(waitForScreens(0, {shows("AVAILABLE", idleEnergy0)})) << recent(0);
    const size_t priced = runs().size();
    const std::pair<const char*, const char*> prices[] = {
        {"UnitPrice", "0.30"}, {"ParkingFee", "0.10"}, {"ActivationFee", "1.00"}};
    for (const auto& [key, value] : prices)
        ASSERT_EQ(change(key, value), "Accepted") << key;
    // The idle pages with every price: unit price, parking, activation, the firmware version
    // without its first character, the energy.
    const std::vector<Screen> idlePages = {
        shows("AVAILABLE", unitPrice("0.30")), shows("AVAILABLE", parking("0.10")),
        shows("AVAILABLE", activation("1.00")), shows("AVAILABLE", version),
        shows("AVAILABLE", idleEnergy0)};
    ASSERT_TRUE(waitForScreens(priced, idlePages)) << recent(priced);

    // Card, plug-in, and the board turning the outlet on once the station enables it.
    const Mark m = mark();
    const size_t session = runs().size();
    ASSERT_TRUE(startByCard(kCard, m.statuses)) << logTail();
    board("Plugged", 1);
    board("evse_state", 2);
    ASSERT_TRUE(sent("evse_enable", 1)) << logTail();
    board("evse_state", 3);
    board("PWM_on", 1);
    board("main_state", 1);
    board("Relay_on", 1);
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
    board("act_energy", boardAnswer("act_energy") + 10000);
    const std::string charging3 = "CHARGING   " + kCurrency + "3.00";
    ASSERT_TRUE(waitForScreens(session, {charging(charging3, energy10)})) << recent(session);

    // A DefaultPrice while charging is kept back: no price changes during the session.
    ASSERT_EQ(change("DefaultPrice",
                     "{\"UnitPrice\":\"$0.40/kWh\",\"ParkingFee\":\"$0.20/min\","
                     "\"ActivationFee\":\"$0.50\"}"),
              "Accepted");
    EXPECT_EQ(configurationValue("UnitPrice"), "0.30");

    // Every update of the charging screen moves the arrows on by one, 0 to 4 in turn.
    const auto arrowsSeen = [&] {
        std::vector<bool> seen(5, false);
        for (const ToolRun& r : runs())
            if (charging(charging3, energy10).is(r))
                seen[arrowsOf(r[1])] = true;
        return std::count(seen.begin(), seen.end(), true);
    };
    ASSERT_TRUE(waitUntil([&] { return arrowsSeen() == 5; }, kWaitMs, 20)) << logTail();

    // The vehicle pauses.
    board("evse_state", 2);
    board("Relay_on", 0);
    ASSERT_TRUE(waitForStatus("SuspendedEV", m.statuses)) << statusText();
    const std::string suspended3 = "SUSPD EV    " + kCurrency + "3.00";
    ASSERT_TRUE(waitForScreens(session, {charging(suspended3, energy10)})) << recent(session);
    const size_t stop = runs().size();

    // The same card stops the session; the board turns the outlet off.
    present(kCard);
    ASSERT_TRUE(sent("evse_enable", 0)) << logTail();
    board("PWM_on", 0);
    board("main_state", 0);
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Finishing", m.statuses)) << statusText();
    const std::string finishing3 = "FINISHING  " + kCurrency + "3.00";
    ASSERT_TRUE(waitForScreens(stop, {shows(finishing3, finished10)})) << recent(stop);
    EXPECT_EQ(configurationValue("FinalCost"), "  3.000");

    // The vehicle leaves: the end pages, then the idle screen.
    const size_t end = runs().size();
    board("Plugged", 0);
    board("evse_state", 1);
    ASSERT_TRUE(waitForStatus("Available", m.statuses)) << statusText();
    ASSERT_TRUE(stores("FinalCost", "  0.000"));
    // The written-back DefaultPrice shows on the idle pages.
    const std::vector<Screen> newPages = {
        shows("AVAILABLE", unitPrice("0.40")), shows("AVAILABLE", parking("0.20")),
        shows("AVAILABLE", activation("0.50")), shows("AVAILABLE", version)};
    ASSERT_TRUE(waitForScreens(end, newPages)) << recent(end);
    const std::pair<const char*, const char*> written[] = {{"UnitPrice", "0.400000"},
                                                           {"ParkingFee", "0.200000"},
                                                           {"ParkingFeeCharging", "0.200000"},
                                                           {"ActivationFee", "0.500000"}};
    for (const auto& [key, value] : written)
        EXPECT_EQ(configurationValue(key), value) << key;

    // The whole session in order.
    EXPECT_TRUE(
        shownInOrder(session, {showsLine1("PREPARING"), charging(charging3, energy10),
                               charging(suspended3, energy10), shows(finishing3, finished10)}));

    // The end pages, one run each, 2 s apart: energy twice, then charging, parking and
    // activation twice, the total with the activation fee on line 1; then the idle screen.
    const std::vector<ToolRun> all = runs();
    const std::string total = "AVAILABLE  " + kCurrency + "4.00";
    const std::string chargingCost = "Charging " + kCurrency + "3.00";
    const std::string parkingCost = "Parking  " + kCurrency + "0.00   ";
    const std::vector<ToolRun> endPages = {
        {total, finished10},   {total, finished10},         {total, chargingCost},
        {total, parkingCost},  {total, activation("1.00")}, {total, finished10},
        {total, chargingCost}, {total, parkingCost},        {total, activation("1.00")},
    };
    const auto first = std::find_if(all.begin() + static_cast<long>(end), all.end(),
                                    [&](const ToolRun& r) { return !r.empty() && r[0] == total; });
    ASSERT_NE(first, all.end()) << lastOf(collapsed(all));
    const size_t at = static_cast<size_t>(first - all.begin());
    ASSERT_GT(all.size(), at + endPages.size()) << runsFrom(all, at);
    EXPECT_EQ(std::vector<ToolRun>(first, first + static_cast<long>(endPages.size())), endPages)
        << runsFrom(all, at);
    EXPECT_EQ(all[at + endPages.size()].at(0), "AVAILABLE") << runsFrom(all, at);

    // Consecutive updates of the charging and suspended screens move the arrows by one.
    for (size_t i = session + 1; i < stop; ++i) {
        const auto arrowScreen = [&](const ToolRun& r) {
            return charging(charging3, energy10).is(r) || charging(suspended3, energy10).is(r);
        };
        if (arrowScreen(all[i - 1]) && arrowScreen(all[i])) {
            EXPECT_EQ(arrowsOf(all[i][1]), (arrowsOf(all[i - 1][1]) + 1) % 5)
                << runsFrom(all, i - 1, 2);
        }
    }
    // Every text handed to the tool fits the display; only line 2 may be empty.
    for (const ToolRun& r : all) {
        ASSERT_TRUE(r.size() == 1 || r.size() == 2) << printable(r);
        EXPECT_GE(r[0].size(), 1u) << printable(r);
        EXPECT_LE(r[0].size(), 20u) << printable(r);
        if (r.size() == 2) {
            EXPECT_LE(r[1].size(), 20u) << printable(r);
        }
    }
    checkTransaction(m, kCard, "Local", false);
}

// The real display tool: the idle screen and a price page reach the sandbox's I2C file as
// whole transfers, line 1 centred, the display's own bytes unchanged.
TEST_F(DisplayEndToEnd, ScreensReachTheDisplayBus) {
    root.linkProgram("/usr/bin/panelcheck", testProgram("panelcheck"));
    root.writeFile("/dev/i2c-0", "");
    boot();
    ASSERT_FALSE(HasFatalFailure());

    const auto transfer = [](const std::string& bytes) {
        std::string line = "write";
        char hex[4];
        for (unsigned char c : bytes) {
            std::snprintf(hex, sizeof hex, " %02x", c);
            line += hex;
        }
        return line;
    };
    // A run of the tool: the address, the display's initialisation, then each line's
    // address command and its 20 bytes.
    const auto drawn = [&](const std::string& line1, const std::string& line2) {
        std::vector<std::string> lines = {"addr 3c"};
        for (const char* init :
             {"00 0c", "00 2a", "00 79", "00 a3", "00 81", "00 4f", "00 d9", "00 f1", "00 da",
              "00 10", "00 db", "00 30", "00 dc", "00 82", "00 78", "00 28", "00 2a", "00 06",
              "00 08", "00 71", "40 5c", "00 72", "40 01", "00 28", "00 01", "00 80"})
            lines.push_back(std::string("write ") + init);
        lines.push_back("write 00 80");
        lines.push_back(transfer("\x40" + line1));
        lines.push_back("write 00 c0");
        lines.push_back(transfer("\x40" + line2));
        return lines;
    };
    const auto onBus = [&](const std::vector<std::string>& run) {
        std::vector<std::string> bus;
        std::istringstream in(root.readFile("/dev/i2c-0"));
        for (std::string line; std::getline(in, line);)
            bus.push_back(line);
        return std::search(bus.begin(), bus.end(), run.begin(), run.end()) != bus.end();
    };
    const auto busTail = [&] {
        const std::string bus = root.readFile("/dev/i2c-0");
        return bus.size() > 3000 ? bus.substr(bus.size() - 3000) : bus;
    };

    const std::vector<std::string> idle =
        drawn("     AVAILABLE      ", "       0.0000 kWh " + kEthernet + " ");
    EXPECT_TRUE(waitUntil([&] { return onBus(idle); }, kWaitMs, 50)) << busTail();

    ASSERT_EQ(change("UnitPrice", "0.30"), "Accepted");
    // 19 bytes start at column 0, a blank after them.
    const std::vector<std::string> price =
        drawn("     AVAILABLE      ", "   " + kCurrency + "0.30 /kWh     " + kEthernet + " ");
    EXPECT_TRUE(waitUntil([&] { return onBus(price); }, kWaitMs, 50)) << busTail();
}

// The device-state report as a local program reads it: asked for with request 5 on
// "/bos-msq", answered on "/unitreport-msq" with type 4 and a zero-ended text of the
// device's lines and the service's. At idle, then with a ground fault on the board, which
// the display shows as its error screen.
TEST_F(DisplayEndToEnd, StateReportCarriesTheServiceLines) {
    installPanelLog();
    // The report's queue, made as its reader makes it, before the station takes its own.
    ASSERT_TRUE(peer({"mq-create", UNIT_REPORT_QUEUE, "2", std::to_string(UNIT_REPORT_SIZE)}).ok());
    run("/usr/bin/nwstatus_sim", {"master_wanip=10.1.2.3"});
    boot();
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<std::string> networkLines = {
        "NetworkLinkData:",
        "\tlinkUp is CONNECTED(1)",
        "\tmasterUp is DISCONNECTED(0)",
        "\tactiveDevice is ETHERNET(1)",
        "\tdeviceMode is NONE(0)",
        "\tconnectivity is ETHERNET(2)",
        "\tLocalLoadManagerEnable is False",
        "\tipaddrMasterWanIP is 10.1.2.3",
    };
    const auto serviceLines = [&](const char* status, const char* errorCode,
                                  const char* faultWord) {
        std::vector<std::string> lines = {"Remote Control Type is 3",
                                          "Protocol Service is OCPP 1.6J(1)",
                                          "\tnetworkLinkUp is CONNECTED(1)",
                                          "\tregistrationStatus is ACCEPTED(0)",
                                          "\tCharge Available is True",
                                          "\tcurrentStatus is IDLE(0)",
                                          "\tchargingOperation is IDLE(0)",
                                          std::string("\tcharge_point_status is ") + status,
                                          std::string("\tcharge_point_errorcode is ") + errorCode,
                                          std::string("\tbbox_fault_flag is ") + faultWord};
        lines.insert(lines.end(), networkLines.begin(), networkLines.end());
        return lines;
    };

    std::vector<std::string> idle;
    ASSERT_NO_FATAL_FAILURE(idle = report());
    EXPECT_EQ(serviceOf(idle), serviceLines("AVAILABLE(1)", "0", "0x000000000000")) << joined(idle);
    ASSERT_FALSE(idle.empty());
    EXPECT_EQ(idle.front(), "Device Service Report:");

    const size_t before = statuses().size();
    const size_t errorFrom = runs().size();
    board("ground_fault", 1);
    ASSERT_TRUE(waitForStatus("Faulted/GroundFailure", before)) << statusText();
    // The error screen: the label of error 2 and the board's fault word, no network sign.
    EXPECT_TRUE(waitForScreens(errorFrom, {shows("MISSING GROUND FAULT", "CODE 000000000040")}))
        << recent(errorFrom);
    std::vector<std::string> faulted;
    ASSERT_NO_FATAL_FAILURE(faulted = report());
    EXPECT_EQ(serviceOf(faulted), serviceLines("FAULTED(7)", "2", "0x000000000040"))
        << joined(faulted);
    board("ground_fault", 0);
    ASSERT_TRUE(waitForStatus("Available", before + 1)) << statusText();

    // The active network device as netwarden publishes it: named in the report and signed at
    // line 2, column 18 of the idle screen; a number no table holds is named UNKNOWN, unsigned.
    const struct {
        int device;
        const char* reported;
        const char* sign;
    } devices[] = {
        {3, "\tactiveDevice is LTE(3)", "\x95"},
        {2, "\tactiveDevice is WIFI(2)", "\x1B"},
        {7, "\tactiveDevice is UNKNOWN(7)", " "},
    };
    for (const auto& d : devices) {
        SCOPED_TRACE(d.reported);
        const size_t from = runs().size();
        run("/usr/bin/nwstatus_sim", {"active_device=" + std::to_string(d.device)});
        EXPECT_TRUE(waitForScreens(
            from, {shows("AVAILABLE", "       0.0000 kWh " + std::string(d.sign) + " ")}))
            << recent(from);
        std::vector<std::string> lines;
        ASSERT_NO_FATAL_FAILURE(lines = report());
        EXPECT_NE(std::find(lines.begin(), lines.end(), d.reported), lines.end()) << joined(lines);
    }
}

}  // namespace
