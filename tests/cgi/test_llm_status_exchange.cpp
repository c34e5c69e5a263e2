// llmreq-cgi's exchange with a test peer playing corvexd on real queues in the test's
// private IPC namespace; long waits scaled through QV_TIME_SCALE.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "llm_status_exchange.h"
#include "llm_status_peer.h"
#include "qv_string.h"
#include "scoped_env.h"
#include "wait_until.h"

namespace {

std::string group(const std::optional<LLMStatusReport>& r) {
    return r ? qv_field_text(r->groupidentity) : "(no report)";
}

TEST(LlmStatusExchange, TakesTheReportAnsweringItsRequest) {
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 3, "site-c")); }));
    std::vector<std::string> traces;
    LlmStatusExchange exchange([&](const std::string& line) { traces.push_back(line); });
    ASSERT_TRUE(exchange.start());
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "site-c");
    EXPECT_EQ(exchange.report()->devicemode, 3);
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_EQ(peer.malformed(), 0);
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.front(), "mq_open success.\n");
}

// A message of another type is ignored and the same try goes on waiting.
TEST(LlmStatusExchange, IgnoresAnotherTypeAndWaitsOn) {
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int) {
        sendReport(llmReport(2, 2, "wrong-type"));
        waitUntil([] { return waitingReports() == 0; }, 10000);
        sendReport(llmReport(LLM_REPORT_TYPE, 2, "right-type"));
    }));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "right-type");
    EXPECT_EQ(peer.requests(), 1);
}

TEST(LlmStatusExchange, SecondTryTakesTheReportAfterATimeOut) {
    ScopedEnv scale("QV_TIME_SCALE", "200");
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int request) {
        if (request == 2)
            sendReport(llmReport(LLM_REPORT_TYPE, 2, "second"));
    }));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "second");
    EXPECT_EQ(peer.requests(), 2);
}

// Reports an earlier run left behind (it gave up before they came) are not this run's answer.
TEST(LlmStatusExchange, ReportsLeftByAnEarlierRunAreDrained) {
    {
        LlmStatusExchange earlier;
        ASSERT_TRUE(earlier.start());
    }
    ASSERT_TRUE(sendReport(llmReport(LLM_REPORT_TYPE, 2, "stale-1")));
    ASSERT_TRUE(sendReport(llmReport(LLM_REPORT_TYPE, 2, "stale-2")));
    ASSERT_EQ(waitingReports(), 2);

    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 2, "fresh")); }));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "fresh");
    EXPECT_EQ(peer.requests(), 1);
}

// Three unanswered tries give no report; one that comes afterwards is dropped, not handed to
// a reply that may be printing already.
TEST(LlmStatusExchange, NoAnswerInThreeTriesAndALateReportIsDropped) {
    ScopedEnv scale("QV_TIME_SCALE", "1000");
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start(nullptr));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    EXPECT_EQ(exchange.ask(), LLM_STATUS_NO_REPORT);
    EXPECT_EQ(peer.requests(), 3);
    EXPECT_EQ(peer.malformed(), 0);
    EXPECT_FALSE(exchange.report().has_value());

    // The worker takes messages in order: once the second is gone, the first was handled.
    ASSERT_TRUE(sendReport(llmReport(LLM_REPORT_TYPE, 2, "late")));
    ASSERT_TRUE(sendReport(llmReport(1, 2, "filler")));
    ASSERT_TRUE(waitUntil([] { return waitingReports() == 0; }, 10000));
    EXPECT_EQ(group(exchange.report()), "(no report)");
}

TEST(LlmStatusExchange, WithoutTheRequestQueueNothingIsSent) {
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    EXPECT_EQ(exchange.ask(), LLM_STATUS_NOT_SENT);
    EXPECT_FALSE(exchange.report().has_value());
}

TEST(LlmStatusExchange, OneActiveExchangePerProcess) {
    LlmStatusExchange first;
    ASSERT_TRUE(first.start());
    LlmStatusExchange second;
    EXPECT_FALSE(second.start());
    first.stop();
    EXPECT_TRUE(second.start());
}

}  // namespace
