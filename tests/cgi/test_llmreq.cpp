// llmreq-cgi behind a real lighttpd, with a test peer playing corvexd on "/bos-msq" and the
// reports on "/cgi-llm-msq" (real queues in the test's private IPC namespace).
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lighttpd_server.h"
#include "llm_status_peer.h"
#include "llmreq_reply.h"
#include "program_run.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "stopped_process.h"
#include "text_lines.h"
#include "wait_until.h"

namespace {

const char* const kAsk = R"({"req":"llmreq","action":1})";

// Requests waiting in "/bos-msq" for the peer to read them.
long waitingRequests() {
    return waitingMessages(BOS_MSQ_NAME);
}

// One run of the program as the web server starts it ("/var/www/cgi-bin/llmreq-cgi", a CGI
// environment with the client's address), on a thread of its own: its pid while it runs,
// its reply once it has ended.
class LlmreqRun : public ProgramRun {
public:
    LlmreqRun(const std::string& address, const std::string& scale)
        : ProgramRun({"/var/www/cgi-bin/llmreq-cgi"}, options(address, scale)) {}

    LlmreqReply reply() {
        const RunResult& ran = result();
        EXPECT_TRUE(ran.started);
        EXPECT_FALSE(ran.timed_out);
        const size_t body = ran.output.find("\r\n\n");
        if (body == std::string::npos) {
            ADD_FAILURE() << "no reply: " << ran.output;
            return {};
        }
        return LlmreqReply::parse(ran.output.substr(body + 3));
    }

private:
    static RunOptions options(const std::string& address, const std::string& scale) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 120000;
        options.environment = {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + kAsk,
                               "REMOTE_ADDR=" + address, "QV_TIME_SCALE=" + scale};
        return options;
    }
};

class LlmreqCgi : public SandboxTest {
protected:
    // The web server with the program and a session for 127.0.0.1; scale divides the waits
    // (so that a lost report ends a test in seconds).
    void serve(const std::string& scale = "20") {
        CgiWebServer::Options options;
        options.timeScale = scale;
        server = std::make_unique<CgiWebServer>(root, options);
        server->addProgram("llmreq-cgi", testProgram("llmreq-cgi"));
        writeWebSessions(root, {{"127.0.0.1"}});
        ASSERT_TRUE(server->start()) << server->error();
    }
    LlmreqReply ask(const std::string& body = kAsk) {
        const HttpAnswer answer = server->post("llmreq-cgi", body);
        EXPECT_TRUE(answer.received) << answer.error;
        EXPECT_EQ(answer.status, 200);
        const LlmreqReply reply = LlmreqReply::parse(answer.body);
        EXPECT_TRUE(reply.parsed) << answer.body << server->log();
        return reply;
    }
    // What the programs logged: a lost report shows there ("mq_open fail. errno=24" when the
    // user's queue memory, counted across the machine, ran out).
    std::string logs() const {
        return root.readFile("/tmp/web-cgi.log") + (server ? server->log() : std::string());
    }
    // Every member present in order, code first.
    static void expectComplete(const LlmreqReply& reply) {
        EXPECT_EQ(reply.firstKey, "code");
        const auto keys = llmreqMemberKeys();
        ASSERT_EQ(reply.members.size(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(reply.members[i].first, keys[i]);
    }
    static void expectAllEmpty(const LlmreqReply& reply) {
        for (const auto& [key, value] : reply.members)
            EXPECT_EQ(value, "") << key;
    }

    std::unique_ptr<CgiWebServer> server;
    CorvexdPeer peer;
};

// A message of another type before the report is passed over; the try waits on.
TEST_F(LlmreqCgi, ClientReportAfterAMessageOfAnotherType) {
    ASSERT_TRUE(peer.start([](int) {
        sendReport(llmReport(LLM_REPORT_TYPE + 1, 2, "other-type"));
        LLMStatusReport r = llmReport(LLM_REPORT_TYPE, 3, "site-c");
        r.activedevice = 2;
        r.chargernumber = 4;
        sendReport(r);
    }));
    serve();
    const LlmreqReply reply = ask();
    EXPECT_EQ(reply.code, 1000) << logs();
    expectComplete(reply);
    EXPECT_EQ(reply["device_mode"], "Client");
    EXPECT_EQ(reply["llm_mode"], "LLM Enabled");
    EXPECT_EQ(reply["link_up"], "Online");
    EXPECT_EQ(reply["master_up"], "Connecting ...");
    EXPECT_EQ(reply["active_device"], "Wi-Fi");
    EXPECT_EQ(reply["charger_count"], "0");
    EXPECT_EQ(reply["total_chargers"], "4");
    EXPECT_EQ(reply["llm_groupid"], "site-c");
    EXPECT_EQ(reply.filledChargerLines(), 0);
    EXPECT_EQ(reply["chargers_summary"], "");
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_EQ(peer.malformed(), 0);
}

// More entries than the record holds: the 64 it holds are shown, the count with them.
TEST_F(LlmreqCgi, GatewayReportOfSeventyEntriesShowsSixtyFourLines) {
    ASSERT_TRUE(peer.start([](int) {
        LLMStatusReport r = llmReport(LLM_REPORT_TYPE, 2, "site-g");
        r.count = 70;
        qv_copy_field(r.logicalid, "CP03");
        for (int i = 0; i < LLM_REPORT_MAX_ENTRIES; ++i) {
            LLMStatusEntry& e = r.entries[i];
            qv_copy_field(e.logicalid,
                          ("CP" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)).c_str());
            qv_copy_field(e.ipaddr, ("10.0.1." + std::to_string(i + 1)).c_str());
            e.phaseconnection = i % 10;
            e.needamp = 160;
            e.currentamp = 50;
            e.realamp[0] = 49;
        }
        sendReport(r);
    }));
    serve();
    const LlmreqReply reply = ask();
    EXPECT_EQ(reply.code, 1000) << logs();
    expectComplete(reply);
    EXPECT_EQ(reply["device_mode"], "Gateway");
    EXPECT_EQ(reply["charger_count"], "64");
    EXPECT_EQ(reply.filledChargerLines(), 64);
    EXPECT_EQ(reply["charger01_datastring"], "1,CP01,10.0.1.1,L1 L2 L3,16.0,5.0,4.9,0.0,0.0");
    EXPECT_EQ(reply["charger03_datastring"], "3(M),CP03,10.0.1.3,L2 L1 L3,16.0,5.0,4.9,0.0,0.0");
    EXPECT_EQ(reply["charger10_datastring"], "10,CP10,10.0.1.10,L1 L2 L3,16.0,5.0,4.9,0.0,0.0");
    EXPECT_EQ(reply["charger64_datastring"], "64,CP64,10.0.1.64,L2 L3 L1,16.0,5.0,4.9,0.0,0.0");
    EXPECT_EQ(reply["chargers_summary"],
              "Total: Request: 1024.0 A, PWM: 320.0 A, Phase1: 313.6 A, Phase2: 0.0 A, Phase3: "
              "0.0 A");
}

// Requests the cycle refuses never reach corvexd, and still get every member.
TEST_F(LlmreqCgi, RefusedRequestsSendNothing) {
    ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 3, "x")); }));
    serve();
    const struct {
        const char* name;
        std::string address;  // of the one session
        std::string body;
        int code;
    } cases[] = {
        {"NoSession", "127.0.0.2", kAsk, 3902},
        {"OtherAction", "127.0.0.1", R"({"req":"llmreq","action":2})", 9003},
        {"ActionAsText", "127.0.0.1", R"({"req":"llmreq","action":"1"})", 9003},
        {"OtherProgram", "127.0.0.1", R"({"req":"evsereq","action":1})", 9002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeWebSessions(root, {{c.address}});
        const LlmreqReply reply = ask(c.body);
        EXPECT_EQ(reply.code, c.code);
        expectComplete(reply);
        expectAllEmpty(reply);
    }
    EXPECT_EQ(peer.requests(), 0);
}

TEST_F(LlmreqCgi, NoAnswerInThreeScaledTries) {
    ASSERT_TRUE(peer.start(nullptr));
    // Tries of 1.16 s: the three share one time-out, and each try's own overhead on a busy
    // machine must leave the last one its turn.
    serve("100");
    const LlmreqReply reply = ask();
    EXPECT_EQ(reply.code, 3901);
    expectComplete(reply);
    expectAllEmpty(reply);
    EXPECT_EQ(peer.requests(), 3);
}

// Without the turn's lock (something else stands at its name) nobody's turn is sure: the
// run asks nothing, leaves the queue alone and replies as when no report came.
TEST_F(LlmreqCgi, WithoutALockNothingIsAsked) {
    ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 3, "unturned")); }));
    serve();
    for (const char* kind : kNotAFileKinds) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(plantNotAFile(root, "/var/run/cgi-llm-msq.lock", kind));
        const LlmreqReply reply = ask();
        EXPECT_EQ(reply.code, 3901) << logs();
        expectComplete(reply);
        expectAllEmpty(reply);
    }
    EXPECT_EQ(peer.requests(), 0);
    EXPECT_EQ(occurrences(root.readFile("/tmp/web-cgi.log"), "no lock for " IPC_CGI_LLM_MSQ ": "),
              2)
        << logs();
}

// A report an earlier run gave up on waits in the queue; the next run asks afresh.
TEST_F(LlmreqCgi, ReportLeftByAnEarlierRunIsNotTheAnswer) {
    serve();
    writeWebSessions(root, {{"127.0.0.2"}});
    EXPECT_EQ(ask().code, 3902);  // leaves the reply queue behind
    ASSERT_TRUE(sendReport(llmReport(LLM_REPORT_TYPE, 2, "stale")));
    ASSERT_EQ(waitingReports(), 1);

    writeWebSessions(root, {{"127.0.0.1"}});
    ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 3, "fresh")); }));
    const LlmreqReply reply = ask();
    EXPECT_EQ(reply.code, 1000) << logs();
    EXPECT_EQ(reply["llm_groupid"], "fresh");
    EXPECT_EQ(peer.requests(), 1);
}

// Runs of the program beside one that waits for its report, each as the web server starts
// it. The waiting run is held stopped while the report it asked for lies in the queue, so
// that only the others could reach it.
class LlmreqTurns : public LlmreqCgi {
protected:
    void SetUp() override {
        root.linkProgram("/var/www/cgi-bin/llmreq-cgi", testProgram("llmreq-cgi"));
        writeWebSessions(root, {{"127.0.0.1"}});
        // The peer answers request n with the group "r<n>"; the first only once released.
        ASSERT_TRUE(peer.start([this](int n) {
            if (n == 1)
                waitUntil([this] { return release_.load(); }, 30000);
            sendReport(llmReport(LLM_REPORT_TYPE, 3, ("r" + std::to_string(n)).c_str()));
        }));
    }
    void TearDown() override {
        release_ = true;
        peer.stop();
    }
    std::atomic<bool> release_{false};
    // Tries of 11.6 s: far longer than any run is held stopped.
    const std::string scale_ = "10";
};

// A request from an address without a session, made while an authenticated one waits for
// its report, is refused without reading the queue: the report stays there for the waiting
// run, which takes it on its first try.
TEST_F(LlmreqTurns, ARequestWithoutSessionLeavesTheWaitingReportAlone) {
    LlmreqRun waiting("127.0.0.1", scale_);
    ASSERT_TRUE(waitUntil([&] { return peer.requests() == 1; }, 30000));
    {
        StoppedProcess held(waiting.pid());
        ASSERT_TRUE(held.stopped());
        release_ = true;
        ASSERT_TRUE(waitUntil([] { return waitingReports() == 1; }, 10000));
        LlmreqRun stranger("127.0.0.2", scale_);
        const LlmreqReply refused = stranger.reply();
        EXPECT_EQ(refused.code, 3902);
        expectAllEmpty(refused);
        EXPECT_EQ(waitingReports(), 1) << "the waiting run's report was taken";
    }
    const LlmreqReply reply = waiting.reply();
    EXPECT_EQ(reply.code, 1000) << logs();
    EXPECT_EQ(reply["llm_groupid"], "r1");
    EXPECT_EQ(peer.requests(), 1);
}

// Two authenticated requests at once: the second asks only once the first has its report,
// and each shows the report that answered its own request. Should the second ask while the
// first waits, the first is held stopped so that the first report can only reach the
// second.
TEST_F(LlmreqTurns, TwoRequestsAtOnceEachGetTheirOwnReport) {
    LlmreqRun first("127.0.0.1", scale_);
    ASSERT_TRUE(waitUntil([&] { return peer.requests() == 1; }, 30000));
    LlmreqRun second("127.0.0.1", scale_);
    // Nothing of the second may reach corvexd while the first waits.
    const bool overlapped = waitUntil([] { return waitingRequests() > 0; }, 3000);
    EXPECT_FALSE(overlapped) << "the second run asked while the first waited";
    std::optional<StoppedProcess> held;
    if (overlapped)
        held.emplace(first.pid());
    release_ = true;
    if (overlapped) {
        waitUntil([&] { return second.ended(); }, 30000);
        held.reset();
    }
    const LlmreqReply a = first.reply();
    const LlmreqReply b = second.reply();
    EXPECT_EQ(a.code, 1000) << logs();
    EXPECT_EQ(a["llm_groupid"], "r1");
    EXPECT_EQ(b.code, 1000) << logs();
    EXPECT_EQ(b["llm_groupid"], "r2");
    EXPECT_EQ(peer.requests(), 2);
}

// A reply queue that cannot be opened (one of larger messages stands under its name): the
// log says so, the requests still go out, and without a queue no report can come.
TEST_F(LlmreqCgi, ReplyQueueThatCannotBeOpenedGivesNoReport) {
    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = sizeof(LLMStatusReport) + 1;
    const mqd_t other = mq_open(IPC_CGI_LLM_MSQ, O_RDONLY | O_CREAT | O_CLOEXEC, 0666, &attr);
    ASSERT_NE(other, static_cast<mqd_t>(-1)) << std::strerror(errno);
    mq_close(other);
    ASSERT_TRUE(peer.start(nullptr));
    serve("100");  // tries of 1.16 s, as above
    const LlmreqReply reply = ask();
    mq_unlink(IPC_CGI_LLM_MSQ);
    EXPECT_EQ(reply.code, 3901);
    expectComplete(reply);
    expectAllEmpty(reply);
    EXPECT_EQ(peer.requests(), 3);
    const std::string log = root.readFile("/tmp/web-cgi.log");
    EXPECT_NE(log.find("mq_open fail. errno="), std::string::npos) << log;
    EXPECT_EQ(log.find("mq_open success."), std::string::npos) << log;
}

TEST_F(LlmreqCgi, WithoutCorvexdQueueTheRequestIsNotSent) {
    serve();
    const LlmreqReply reply = ask();
    EXPECT_EQ(reply.code, 9008);
    expectComplete(reply);
    expectAllEmpty(reply);
}

// Run directly with a CGI environment: 0 once the handler ran, whatever its code; 1 when
// no handler ran.
TEST_F(LlmreqCgi, ExitStatus) {
    root.linkProgram("/var/www/cgi-bin/llmreq-cgi", testProgram("llmreq-cgi"));
    writeWebSessions(root, {{"127.0.0.1"}});
    const struct {
        const char* query;
        int status;
        int code;
    } cases[] = {
        {kAsk, 0, 9008},
        {R"({"req":"llmreq","action":7})", 1, 9003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 60000;
        options.environment = {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + c.query,
                               "REMOTE_ADDR=127.0.0.1"};
        options.environment.push_back("QV_TIME_SCALE=20");
        const RunResult r = qv_run({"/var/www/cgi-bin/llmreq-cgi"}, options);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, c.status) << r.output;
        const size_t body = r.output.find("\r\n\n");
        ASSERT_NE(body, std::string::npos) << r.output;
        const LlmreqReply reply = LlmreqReply::parse(r.output.substr(body + 3));
        EXPECT_EQ(reply.code, c.code) << r.output;
        expectComplete(reply);
    }
}

}  // namespace
