// evsereq-cgi behind the station's web server (a real lighttpd), with the real segview and
// unitreport found through the search path: the display page each action writes, the
// requests refused before anything runs, and the reply's bytes.
#include <mqueue.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bos_request.h"
#include "ipc_peer_run.h"
#include "lighttpd_server.h"
#include "qv_process.h"
#include "station_processes.h"
#include "text_lines.h"
#include "wait_until.h"

namespace {

constexpr const char* kPage = "/www/~tmpDisplay.htm";
constexpr const char* kClosing = "</pre></body></html>\n";

std::string reply(int code) {
    return "{ \"code\": " + std::to_string(code) + " }";
}

std::string request(const std::string& action) {
    return "{\"req\":\"evsereq\",\"action\":" + action + "}";
}

std::string heading(const std::string& title) {
    return "<html><body><p><H2>" + title + "</H2><p><pre>\n";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class EvsereqTest : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
        root.linkProgram("/usr/bin/unitreport", testProgram("unitreport"));
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
        writeWebSessions(root, {{"127.0.0.1"}});
        server = std::make_unique<CgiWebServer>(root, CgiWebServer::Options{"100", "", true});
        server->addProgram("evsereq-cgi", testProgram("evsereq-cgi"));
        ASSERT_TRUE(server->start()) << server->error();
    }
    void TearDown() override {
        server.reset();
        mq_unlink(BOS_MSQ_NAME);
        mq_unlink("/unitreport-msq");
    }

    // The reply body of a POST; a failed exchange fails the test.
    std::string ask(const std::string& body) {
        const HttpAnswer a = server->post("evsereq-cgi", body);
        EXPECT_TRUE(a.received) << a.error << server->log();
        EXPECT_EQ(a.status, 200) << server->log();
        return a.body;
    }
    std::string page() const { return root.readFile(kPage); }

    // segview's own output, as the test runs it.
    static std::string segview(const std::string& option) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run({"/usr/bin/segview", "SHOW", option}, options);
        EXPECT_TRUE(r.ok());
        return r.output;
    }

    // corvexd's queue with nobody reading; two messages deep, light on the user's queue bytes.
    void makeBosQueue() {
        ASSERT_TRUE(
            runIpcPeer({"mq-create", BOS_MSQ_NAME, "2", std::to_string(sizeof(BosRequest))}, 20000)
                .ok());
    }
    // The oldest message of "/bos-msq", "" when none is there.
    std::string takeRequest() {
        const std::string file = root.real("/tmp/taken.bin");
        std::filesystem::remove(file);
        return runIpcPeer({"mq-read", BOS_MSQ_NAME, "0", file}, 20000).ok()
                   ? root.readFile("/tmp/taken.bin")
                   : "";
    }
    // A request of that type and nothing else: its size, then the type byte and zeros.
    static ::testing::AssertionResult onlyRequestType(const std::string& message, int type) {
        if (message.size() != sizeof(BosRequest))
            return ::testing::AssertionFailure() << "a message of " << message.size() << " bytes";
        const size_t other = message.find_first_not_of('\0', 1);
        if (message[0] != type || other != std::string::npos)
            return ::testing::AssertionFailure()
                   << "type " << int(message[0]) << ", first other byte at " << other;
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<CgiWebServer> server;
};

// The simulated board's records: each segview action's page is the heading, the tool's
// blocks and the closing tags.
TEST_F(EvsereqTest, SegviewActionsShowTheSimulatedBoard) {
    auto board = startSimulatedBoard(root);
    ASSERT_NE(board, nullptr);
    const struct {
        int action;
        const char* title;
        std::vector<std::string> blocks;
    } cases[] = {
        {1,
         "segview SHOW CB",
         {"CB Common_Shm_State_S:", "CB Common_Shm_Fault_S:", "CB Common_Shm_measure_value_S:",
          "CB Inst:"}},
        {2,
         "segview SHOW NB",
         {"NB Common_Shm_NB_Basic_S:", "NB Common_Shm_NB_Extend_S:",
          "NB Common_Shm_NB_MeterCalibration_S:"}},
        {3, "segview SHOW NETFull", {"netwarden Sharmed Memory:", "profile:", "new_profile:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ask(request(std::to_string(c.action))), reply(1000));
        const std::string shown = page();
        ASSERT_EQ(shown.rfind(heading(c.title), 0), 0u) << shown;
        ASSERT_GE(shown.size(), heading(c.title).size() + std::strlen(kClosing));
        EXPECT_EQ(shown.substr(shown.size() - std::strlen(kClosing)), kClosing) << shown;
        const std::vector<std::string> shownLines = lines(shown);
        auto at = shownLines.begin();
        for (const std::string& block : c.blocks) {
            at = std::find(at, shownLines.end(), block);
            EXPECT_NE(at, shownLines.end()) << block << " missing or out of order\n" << shown;
        }
    }

    // The control board's instance line as the freshly started simulator has it.
    EXPECT_EQ(ask(request("1")), reply(1000));
    const std::vector<std::string> shown = lines(page());
    const auto inst = std::find(shown.begin(), shown.end(), "CB Inst:");
    ASSERT_LT(inst + 3, shown.end());
    std::istringstream values(*(inst + 3));
    std::vector<std::string> columns;
    for (std::string v; values >> v;)
        columns.push_back(v);
    EXPECT_EQ(columns, (std::vector<std::string>{"0", "320", "1111", "s.41", "Simu"}))
        << *(inst + 3);
    EXPECT_EQ(board->stop(), 0);
}

// Before netwarden ever ran, segview creates its segment: the page shows the zero-filled
// status, exactly as segview prints it.
TEST_F(EvsereqTest, NetworkStatusWithoutNetwardenIsZeroFilled) {
    ASSERT_FALSE(root.exists(kPage));
    EXPECT_EQ(ask(request("3")), reply(1000));
    const std::string shown = page();
    EXPECT_NE(shown.find("\nready: 0\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\tactive_device: None(0)\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\tconnectivity: None(0)\n"), std::string::npos) << shown;
    EXPECT_EQ(shown, heading("segview SHOW NETFull") + segview("NETFull") + kClosing);
}

// A name the station was given (a Wi-Fi SSID) is shown as text: markup in it is escaped,
// and only there.
TEST_F(EvsereqTest, ToolOutputIsShownAsTextNotMarkup) {
    root.linkProgram("/usr/bin/nwstatus_sim", testProgram("nwstatus_sim"));
    RunOptions options;
    options.timeout_ms = 10000;
    ASSERT_TRUE(qv_run({"/usr/bin/nwstatus_sim", "ssid=<b>Cafe&Co</b>"}, options).ok());
    EXPECT_EQ(ask(request("3")), reply(1000));
    const std::string shown = page();
    EXPECT_NE(shown.find("device.wificlient.ssid:&lt;b&gt;Cafe&amp;Co&lt;/b&gt;"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("<b>"), std::string::npos) << shown;
    std::string expected = segview("NETFull");
    const std::string raw = "<b>Cafe&Co</b>";
    for (size_t at = expected.find(raw); at != std::string::npos; at = expected.find(raw, at))
        expected.replace(at, raw.size(), "&lt;b&gt;Cafe&amp;Co&lt;/b&gt;");
    EXPECT_EQ(shown, heading("segview SHOW NETFull") + expected + kClosing);
}

// Without corvexd: with its queue missing unitreport gives up at once; with the queue there
// but nobody reading, the request waits in it and the page gets the no-response line after
// the (scaled) 45 s.
TEST_F(EvsereqTest, UnitreportWithoutCorvexdShowsNoResponse) {
    const std::string expected =
        heading("unitreport") + "unitreport:\ncorvexd no response\n" + kClosing;
    for (bool queue : {false, true}) {
        SCOPED_TRACE(queue ? "queue unread" : "no queue");
        root.writeFile(kPage, "old page\n");
        if (queue)
            makeBosQueue();
        EXPECT_EQ(ask(request("4")), reply(1000));
        EXPECT_EQ(page(), expected);
        if (queue) {
            EXPECT_TRUE(onlyRequestType(takeRequest(), BOS_UNIT_REPORT));
            EXPECT_EQ(takeRequest().size(), 0u);
        }
    }
}

// Two display requests at once: while the first waits for unitreport's reply (held here,
// the test playing corvexd), the second does not touch the page; it writes its own once the
// first is done, and the page is that one whole.
TEST_F(EvsereqTest, TwoRequestsAtOnceEachWriteTheirWholePage) {
    // unitreport's wait (22.5 s) outlasts the hold.
    server.reset();
    server = std::make_unique<CgiWebServer>(root, CgiWebServer::Options{"2", "", true});
    server->addProgram("evsereq-cgi", testProgram("evsereq-cgi"));
    ASSERT_TRUE(server->start()) << server->error();
    makeBosQueue();
    const std::string netFull = segview("NETFull");

    std::string first;
    std::string second;
    std::atomic<bool> secondDone{false};
    std::thread a([&] { first = ask(request("4")); });
    std::string asked;
    ASSERT_TRUE(waitUntil([&] { return !(asked = takeRequest()).empty(); }, 20000, 20));
    EXPECT_TRUE(onlyRequestType(asked, BOS_UNIT_REPORT));
    std::thread b([&] {
        second = ask(request("3"));
        secondDone = true;
    });
    EXPECT_FALSE(waitUntil([&] { return secondDone.load(); }, 3000))
        << "the second page was written while the first was under way";
    std::string answer(2049, '\0');
    answer[0] = 4;
    answer.replace(1, 7, "unit A\n");
    root.writeFile("/tmp/answer.bin", answer);
    EXPECT_TRUE(
        runIpcPeer({"mq-send-file", "/unitreport-msq", root.real("/tmp/answer.bin")}, 20000).ok());
    a.join();
    b.join();
    EXPECT_EQ(first, reply(1000));
    EXPECT_EQ(second, reply(1000));
    EXPECT_EQ(page(), heading("segview SHOW NETFull") + netFull + kClosing);
}

// Without the page's lock (something else stands at its name) another request may be
// writing the page: the action is done without touching it, and its tool never runs (no
// request reaches corvexd).
TEST_F(EvsereqTest, WithoutALockThePageIsNotWritten) {
    makeBosQueue();
    for (const char* kind : kNotAFileKinds) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(plantNotAFile(root, "/var/run/tmpDisplay.lock", kind));
        for (const char* action : {"3", "4"}) {
            SCOPED_TRACE(action);
            root.writeFile(kPage, "old page\n");
            EXPECT_EQ(ask(request(action)), reply(1000));
            EXPECT_EQ(page(), "old page\n");
        }
    }
    EXPECT_EQ(takeRequest().size(), 0u);
    const std::string log = root.readFile("/tmp/web-cgi.log");
    EXPECT_EQ(occurrences(log, std::string("no lock for ") + kPage + ", busy; not written: "), 4)
        << log;
}

// An action without a handler runs nothing: the page stays as it was.
TEST_F(EvsereqTest, ActionWithoutHandlerLeavesThePage) {
    root.writeFile(kPage, "old page\n");
    for (const char* action : {"5", "0", "-1", "\"1\"", "null", "99999999999"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(ask(request(action)), reply(9003));
        EXPECT_EQ(page(), "old page\n");
    }
    EXPECT_EQ(ask("{\"req\":\"evsereq\"}"), reply(9003));
    EXPECT_EQ(page(), "old page\n");
}

// Without a session of the client's address every action is refused before it runs: no
// page, no segment, no request to corvexd.
TEST_F(EvsereqTest, NoSessionRefusesEveryActionTouchingNothing) {
    makeBosQueue();
    const std::vector<std::string> sessionFiles = {
        "", iniparserText(
                {{"10.1.1.1",
                  {{"ip", "10.1.1.1"}, {"id", "admin"}, {"privilege", "x"}, {"timestamp", "1"}}}})};
    const auto shmBefore = std::distance(std::filesystem::directory_iterator(root.real("/dev/shm")),
                                         std::filesystem::directory_iterator());
    for (const std::string& sessions : sessionFiles) {
        SCOPED_TRACE(sessions.empty() ? "no sessions file" : "another address's session");
        if (sessions.empty())
            std::filesystem::remove(root.real(kWebSessionFile));
        else
            root.writeFile(kWebSessionFile, sessions);
        for (const char* action : {"1", "2", "3", "4", "5"}) {
            SCOPED_TRACE(action);
            EXPECT_EQ(ask(request(action)), reply(3902));
            EXPECT_FALSE(root.exists(kPage));
        }
    }
    EXPECT_EQ(takeRequest().size(), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.real("/dev/shm")),
                            std::filesystem::directory_iterator()),
              shmBefore);
}

// What only a real web server shows: a request with an empty body, or a method other than
// GET and POST, is the empty request; lighttpd takes the reply's header as the program
// wrote it and passes the JSON on unchanged.
TEST_F(EvsereqTest, EmptyRequestsThroughTheWebServer) {
    root.writeFile(kPage, "old page\n");
    const struct {
        const char* name;
        HttpRequest request;
    } cases[] = {
        {"POST without body", {"POST", "/cgi-bin/evsereq-cgi", "", {{"Content-Length", "0"}}}},
        {"PUT", {"PUT", "/cgi-bin/evsereq-cgi", request("1"), {}}},
        {"DELETE", {"DELETE", "/cgi-bin/evsereq-cgi", "", {}}},
        {"GET without query", {"GET", "/cgi-bin/evsereq-cgi", "", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer a = server->request(c.request);
        ASSERT_TRUE(a.received) << a.error;
        EXPECT_EQ(a.status, 200) << server->log();
        EXPECT_EQ(a.header("Content-Type"), "text/xml;charset=UTF-8") << a.head;
        EXPECT_EQ(a.body, reply(9000));
    }
    EXPECT_EQ(page(), "old page\n");
}

// The reply's exact bytes, and the exit status, when the program runs by itself with a CGI
// environment: the header ends in CR LF LF and the object follows without a line end.
TEST_F(EvsereqTest, ReplyBytesAndExitStatusRunDirectly) {
    const struct {
        const char* query;
        int code;
        int status;
    } cases[] = {
        {"{\"req\":\"evsereq\",\"action\":3}", 1000, 0},
        {"{\"req\":\"EVSEREQ\",\"action\":3}", 1000, 0},
        {"{\"req\":\"evsereq\",\"action\":5}", 9003, 1},
        {"{\"req\":\"evse\",\"action\":3}", 9002, 1},
        {"{", 9001, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 30000;
        options.environment = {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + c.query,
                               "REMOTE_ADDR=127.0.0.1"};
        const RunResult r = qv_run({"/var/www/cgi-bin/evsereq-cgi"}, options);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.output, "Content-Type:text/xml;charset=UTF-8\r\n\n" + reply(c.code));
    }
}

}  // namespace
