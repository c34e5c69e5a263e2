// maintainreq-cgi behind the station's web server (a real lighttpd) on a sandbox root
// without corvexd: each action reaches its own effect, a request without a session touches
// nothing, "/bos-msq" absent gives 9008, unanswered hand-shakes end in their codes with the
// request removed, and an upload's values never reach a shell.
#include <mqueue.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bos_request.h"
#include "lighttpd_server.h"
#include "maintain_actions.h"
#include "sized_queue.h"
#include "qv_process.h"
#include "station_processes.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTables =
    "CREATE TABLE white_list (passID VARCHAR(128), passExpiryDate VARCHAR(128), "
    "parentID VARCHAR(128), status VARCHAR(128));"
    "CREATE TABLE auth_cache (passID VARCHAR(128), passExpiryDate VARCHAR(128), "
    "parentID VARCHAR(128), status VARCHAR(128), cacheDate VARCHAR(128));";
constexpr const char* kRows =
    "INSERT INTO white_list VALUES ('W-1', '', '', 'Accepted');"
    "INSERT INTO auth_cache VALUES ('C-1', '', '', 'Accepted', '2026');";

std::string reply(int code) {
    return "{ \"code\": " + std::to_string(code) + " }";
}

std::string request(int action) {
    return "{\"req\":\"maintainreq\",\"action\":" + std::to_string(action) + "}";
}

class MaintainreqWeb : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
        fs::create_directories(root.real("/mnt/config/ocpp/database"));
        sql(maintain::kWhiteListDatabase, std::string(kTables) + kRows);
        sql(maintain::kProfileDatabase,
            "CREATE TABLE charging_profile_TxProfile (id); "
            "INSERT INTO charging_profile_TxProfile VALUES (7);");
        writeWebSessions(root, {{"127.0.0.1"}});
        server = std::make_unique<CgiWebServer>(root, CgiWebServer::Options{"100", "", true});
        server->addProgram("maintainreq-cgi", testProgram("maintainreq-cgi"));
        ASSERT_TRUE(server->start()) << server->error();
    }
    void TearDown() override {
        server.reset();
        mq_unlink(BOS_MSQ_NAME);
    }

    std::string sql(const char* database, const std::string& statement) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run({"sqlite3", root.real(database), statement}, options);
        EXPECT_TRUE(r.ok()) << statement << ": " << r.output;
        return r.output;
    }
    std::string ask(int action, int timeout_ms = 60000) {
        const HttpAnswer a = server->post("maintainreq-cgi", request(action), timeout_ms);
        EXPECT_TRUE(a.received) << a.error << server->log();
        EXPECT_EQ(a.status, 200) << server->log();
        return a.body;
    }
    std::string passIds(const char* table) {
        return sql(maintain::kWhiteListDatabase,
                   std::string("SELECT passID FROM ") + table + " ORDER BY rowid");
    }
    std::unique_ptr<CgiWebServer> server;
};

// Each action of the table and what it leaves; the others' effects are not there.
TEST_F(MaintainreqWeb, EachActionReachesItsOwnEffect) {
    struct Case {
        int action;
        std::function<bool()> done;
    };
    auto pageTitled = [&](const std::string& title) {
        return root.readFile(maintain::kDisplayPage).find("<H2>" + title + "</H2>") !=
               std::string::npos;
    };
    const auto uploadsCleared = [&] {
        return !root.exists(maintain::kUpload) && !root.exists(maintain::kSettingUpload);
    };
    const Case cases[] = {
        {3, uploadsCleared},
        {11, uploadsCleared},
        {13, uploadsCleared},
        {15, uploadsCleared},
        {4, [&] { return pageTitled("Local Authorization List"); }},
        {5, [&] { return pageTitled("Authorization Cache List"); }},
        {8, [&] { return pageTitled("Charge Point Max Profile") && pageTitled("Tx Profile"); }},
        {6, [&] { return passIds("auth_cache").empty() && passIds("white_list") == "W-1\n"; }},
        {14, [&] { return passIds("white_list").empty() && passIds("auth_cache") == "C-1\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        sql(maintain::kWhiteListDatabase, "DELETE FROM white_list; DELETE FROM auth_cache;");
        sql(maintain::kWhiteListDatabase, kRows);
        root.writeFile(maintain::kUpload, "package");
        root.writeFile(maintain::kSettingUpload, "setting");
        root.writeFile(maintain::kDisplayPage, "old page");
        ASSERT_FALSE(c.done());
        EXPECT_EQ(ask(c.action), reply(1000));
        EXPECT_TRUE(c.done());
    }
}

// Without a session nothing runs: no request file, no message on the queue, no table or
// page or upload touched, whatever the action.
TEST_F(MaintainreqWeb, NoSessionTouchesNothing) {
    writeWebSessions(root, {{"10.0.0.9"}});
    const mqd_t q =
        openSizedQueue(BOS_MSQ_NAME, O_RDONLY | O_NONBLOCK, 0666, 1, sizeof(BosRequest));
    ASSERT_NE(q, static_cast<mqd_t>(-1)) << std::strerror(errno);
    root.writeFile(maintain::kUpload, "W-NEW,,,Accepted\n");
    root.writeFile(maintain::kDisplayPage, "old page");
    const std::string lists = passIds("white_list") + passIds("auth_cache");
    for (int action = 0; action <= 16; ++action) {
        SCOPED_TRACE(action);
        EXPECT_EQ(ask(action), reply(3902));
    }
    EXPECT_FALSE(root.exists(maintain::kRebootRequest));
    EXPECT_FALSE(root.exists(maintain::kUpdateRequest));
    EXPECT_EQ(root.readFile(maintain::kUpload), "W-NEW,,,Accepted\n");
    EXPECT_EQ(root.readFile(maintain::kDisplayPage), "old page");
    EXPECT_EQ(passIds("white_list") + passIds("auth_cache"), lists);
    mq_attr now{};
    mq_getattr(q, &now);
    EXPECT_EQ(now.mq_curmsgs, 0);
    mq_close(q);
}

// Without "/bos-msq" the two requests on it fail with 9008 (and the program ends 0: its
// handler ran).
TEST_F(MaintainreqWeb, MissingRequestQueueGives9008) {
    mq_unlink(BOS_MSQ_NAME);
    EXPECT_EQ(ask(7), reply(9008));
    EXPECT_EQ(ask(9), reply(9008));
}

// Nobody answers (the waits scaled 100 times): an answer of an earlier run is not taken, the
// request goes after the ticks, and the reply is the time-out's code.
TEST_F(MaintainreqWeb, UnansweredHandshakesEndInTheirCodes) {
    const struct {
        int action;
        const char* request;
        const char* answer;
        int code;
    } cases[] = {{1, maintain::kRebootRequest, maintain::kRebootAnswer, 5001},
                 {2, maintain::kUpdateRequest, maintain::kUpdateAnswer, 3901}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        root.writeFile(c.answer, "SUCCESS\n");
        EXPECT_EQ(ask(c.action), reply(c.code));
        EXPECT_FALSE(root.exists(c.request));
        EXPECT_FALSE(root.exists(c.answer));
    }
}

// Shell words in an upload are stored as text and run nowhere.
TEST_F(MaintainreqWeb, UploadedValuesReachNoShell) {
    root.writeFile(maintain::kUpload,
                   "$(touch /tmp/canary),`touch canary`,\"; touch canary; \",Accepted\r\n");
    EXPECT_EQ(ask(10), reply(1000));
    EXPECT_EQ(sql(maintain::kWhiteListDatabase,
                  "SELECT passID||'|'||passExpiryDate||'|'||parentID||'|'||status "
                  "FROM white_list ORDER BY rowid"),
              "W-1|||Accepted\n"
              "$(touch /tmp/canary)|`touch canary`|\"; touch canary; \"|Accepted\n");
    for (const char* place : {"/tmp/canary", "/var/www/cgi-bin/canary", "/canary"})
        EXPECT_FALSE(root.exists(place)) << place;
    EXPECT_FALSE(fs::exists("/tmp/canary"));
}

}  // namespace
