// llmreq-cgi behind a real lighttpd, with a test peer playing corvexd on "/bos-msq" and the
// reports on "/cgi-llm-msq" (real queues in the test's private IPC namespace).
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lighttpd_server.h"
#include "llm_status_peer.h"
#include "llmreq_reply.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

const char* const kAsk = R"({"req":"llmreq","action":1})";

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
    serve("1000");
    const LlmreqReply reply = ask();
    EXPECT_EQ(reply.code, 3901);
    expectComplete(reply);
    expectAllEmpty(reply);
    EXPECT_EQ(peer.requests(), 3);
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
