// maintainreq-cgi behind lighttpd against a whole station: corvexd with boardlinkd
// simulating the board, the vehicle player and the strict central system. The reboot and
// update hand-shakes are answered by corvexd itself, the requests on "/bos-msq" restore its
// defaults and clear its profiles, and a card of an uploaded list authorizes locally.
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "firmware_package.h"
#include "lighttpd_server.h"
#include "maintain_actions.h"
#include "session_e2e.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemActions = "/tmp/qv-system-actions";
constexpr const char* kListFile = "ocpp16-white-list.sqlite3";
constexpr const char* kProfileFile = "ocpp16-charging-profile.sqlite3";
// The device side pauses before it asks for the reboot; an installation takes a while.
constexpr int kRebootWaitMs = 60000;
// The program's hand-shakes wait 180 ticks for corvexd's answer (9 s at this scale), which
// corvexd gives within a few seconds; a reboot it does not take up waits them all out.
constexpr const char* kCgiTimeScale = "20";

std::string reply(int code) {
    return "{ \"code\": " + std::to_string(code) + " }";
}

class MaintainreqStation : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        layBoardTools(root);
        writeWebSessions(root, {{"127.0.0.1"}});
        server =
            std::make_unique<CgiWebServer>(root, CgiWebServer::Options{kCgiTimeScale, "", true});
        server->addProgram("maintainreq-cgi", testProgram("maintainreq-cgi"));
        ASSERT_TRUE(server->start()) << server->error();
    }
    void TearDown() override {
        server.reset();
        SessionEndToEnd::TearDown();
    }

    std::string ask(int action) {
        const HttpAnswer a = server->post(
            "maintainreq-cgi",
            "{\"req\":\"maintainreq\",\"action\":" + std::to_string(action) + "}", 120000);
        EXPECT_TRUE(a.received) << a.error << server->log();
        return a.body;
    }
    bool rebootAsked() const {
        return root.readFile(kSystemActions).find("reboot\n") != std::string::npos;
    }
    std::string count(const std::string& database, const std::string& table) {
        return stationQuery(database, "SELECT count(*) FROM " + table + ";");
    }
    std::unique_ptr<CgiWebServer> server;
};

// An answer left from an earlier run is not taken: "FAILED" before the first reboot, whose
// reply waits for corvexd's own, given when it hands the hard reset on (the reboot is asked
// of the system, whose "/sbin/reboot" under the root runs without arguments: here a stand-in
// that notes how it was run); that "SUCCESS" before a second reboot, which corvexd does not
// take up while the first is under way.
TEST_F(MaintainreqStation, RebootIsCorvexdsHardReset) {
    root.writeProgram("/sbin/reboot", "#!/bin/sh\necho \"$0 $#\" >> " +
                                          root.real("/tmp/reboot.ran") + "\necho reboot >> " +
                                          root.real(kSystemActions) + "\n");
    boot();
    ASSERT_FALSE(HasFatalFailure());
    root.writeFile(maintain::kRebootAnswer, "FAILED\n");
    EXPECT_EQ(ask(1), reply(1000)) << logTail();
    EXPECT_EQ(root.readFile(maintain::kRebootAnswer), "SUCCESS\n");
    EXPECT_FALSE(root.exists(maintain::kRebootRequest));
    EXPECT_TRUE(waitUntil([&] { return rebootAsked(); }, kRebootWaitMs))
        << root.readFile(kSystemActions) << logTail();
    EXPECT_EQ(root.readFile("/tmp/reboot.ran"), root.real("/sbin/reboot") + " 0\n");
    // A second reboot while the first is under way is not taken up; the first one's
    // "SUCCESS" must not answer it.
    EXPECT_EQ(ask(1), reply(5001)) << logTail();
    EXPECT_FALSE(root.exists(maintain::kRebootAnswer));
    EXPECT_FALSE(root.exists(maintain::kRebootRequest));
}

// The uploaded package: one that fails its check gives 5002 and nothing is asked of the
// system; a good one is installed and gives 1000.
TEST_F(MaintainreqStation, UpdateGivesTheInstallationsResult) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    buildFirmwarePackage(root, root.real(maintain::kUpload), goodFirmwareFiles(),
                         [](const fs::path& staging) {
                             std::ofstream(staging / "bboxfw.bin") << "changed after the sums";
                         });
    EXPECT_EQ(ask(2), reply(5002)) << logTail();
    EXPECT_EQ(root.readFile(maintain::kUpdateAnswer), "FAILED\n");
    EXPECT_FALSE(rebootAsked());

    buildFirmwarePackage(root, root.real(maintain::kUpload), goodFirmwareFiles());
    EXPECT_EQ(ask(2), reply(1000)) << logTail();
    EXPECT_EQ(root.readFile(maintain::kUpdateAnswer), "SUCCESS\n");
    EXPECT_TRUE(waitUntil([&] { return rebootAsked(); }, kRebootWaitMs));
}

// Action 9 clears the charging profiles and leaves the lists; action 7 restores the
// defaults: the lists emptied, the configuration back, the reset asked.
TEST_F(MaintainreqStation, ClearProfilesThenRestoreDefaults) {
    boot({"HeartBeatInterval=77"});
    ASSERT_FALSE(HasFatalFailure());
    installDefaultProfile();
    ASSERT_FALSE(HasFatalFailure());
    root.writeFile(maintain::kUpload, "KEEPCARD,,,Accepted\n");
    ASSERT_EQ(ask(10), reply(1000));
    ASSERT_EQ(count(kListFile, "white_list"), "1");

    EXPECT_EQ(ask(9), reply(1000));
    EXPECT_TRUE(
        waitUntil([&] { return count(kProfileFile, "charging_profile_TxDefaultProfile") == "0"; },
                  kWaitMs, 100));
    EXPECT_EQ(count(kListFile, "white_list"), "1");
    EXPECT_FALSE(rebootAsked());

    EXPECT_EQ(ask(7), reply(1000));
    EXPECT_TRUE(waitUntil([&] { return rebootAsked(); }, kRebootWaitMs)) << logTail();
    EXPECT_EQ(count(kListFile, "white_list"), "0");
    EXPECT_EQ(stationQuery("ocpp16-property.sqlite3",
                           "SELECT value FROM configuration WHERE key = 'HeartBeatInterval';"),
              "43200");
}

// A card of an uploaded list starts a session without asking the central system, which
// sees the transaction start with that card; the list page shows the station's table.
TEST_F(MaintainreqStation, UploadedCardAuthorizesLocally) {
    boot({"LocalPreAuthorize=1"});
    ASSERT_FALSE(HasFatalFailure());
    root.writeFile(maintain::kUpload,
                   "WEBCARD1,2099-01-01T00:00:00.000,,Accepted\r\n"
                   "O'Brien<&>,,,Blocked\r\n"
                   "broken line\r\n");
    ASSERT_EQ(ask(10), reply(1000));
    const std::string table = stationQuery(kListFile, "select * from white_list");
    EXPECT_EQ(table,
              "WEBCARD1|2099-01-01T00:00:00.000||Accepted\n"
              "O'Brien<&>|||Blocked");
    EXPECT_EQ(ask(4), reply(1000));
    EXPECT_EQ(root.readFile(maintain::kDisplayPage),
              "<html><body><p><H2>Local Authorization List</H2><p><pre>\n"
              "WEBCARD1|2099-01-01T00:00:00.000||Accepted\n"
              "O'Brien&lt;&amp;&gt;|||Blocked\n"
              "</pre></body></html>\n");

    const Mark m = mark();
    ASSERT_TRUE(startByCard("WEBCARD1", m.statuses));
    ev("plug");
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1)) << stationLogs();
    EXPECT_EQ(text(central->calls("StartTransaction").back().value("idTag")), "WEBCARD1");
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize);
}

}  // namespace
