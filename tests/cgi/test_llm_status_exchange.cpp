// llmreq-cgi's exchange with a test peer playing corvexd on real queues in the test's
// private IPC namespace; long waits scaled through QV_TIME_SCALE.
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "llm_status_exchange.h"
#include "llm_status_peer.h"
#include "qv_string.h"
#include "run_lock.h"
#include "scoped_env.h"
#include "wait_until.h"

namespace {

std::string group(const std::optional<LLMStatusReport>& r) {
    return r ? qv_field_text(r->groupidentity) : "(no report)";
}

// Waits are scaled so that a lost report ends a test in seconds, not minutes.
class LlmStatusExchangeTest : public ::testing::Test {
protected:
    ScopedEnv scale{"QV_TIME_SCALE", "20"};
};

// Queue memory is counted per user across the machine; say so when it ran out.
#define ASSERT_REPLY_QUEUE() \
    ASSERT_GE(waitingReports(), 0) << "no reply queue: the user's queue memory is in use"

TEST_F(LlmStatusExchangeTest, TakesTheReportAnsweringItsRequest) {
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 3, "site-c")); }));
    std::vector<std::string> traces;
    LlmStatusExchange exchange([&](const std::string& line) { traces.push_back(line); });
    ASSERT_TRUE(exchange.start());
    ASSERT_REPLY_QUEUE();
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "site-c");
    EXPECT_EQ(exchange.report()->devicemode, 3);
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_EQ(peer.malformed(), 0);
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.front(), "mq_open success.\n");
}

// A message of another type is ignored and the same try goes on waiting.
TEST_F(LlmStatusExchangeTest, IgnoresAnotherTypeAndWaitsOn) {
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int) {
        sendReport(llmReport(2, 2, "wrong-type"));
        waitUntil([] { return waitingReports() == 0; }, 10000);
        sendReport(llmReport(LLM_REPORT_TYPE, 2, "right-type"));
    }));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    ASSERT_REPLY_QUEUE();
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "right-type");
    EXPECT_EQ(peer.requests(), 1);
}

TEST_F(LlmStatusExchangeTest, SecondTryTakesTheReportAfterATimeOut) {
    ScopedEnv scale("QV_TIME_SCALE", "200");
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int request) {
        if (request == 2)
            sendReport(llmReport(LLM_REPORT_TYPE, 2, "second"));
    }));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    ASSERT_REPLY_QUEUE();
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "second");
    EXPECT_EQ(peer.requests(), 2);
}

// Reports an earlier run left behind (it gave up before they came) are not this run's answer.
TEST_F(LlmStatusExchangeTest, ReportsLeftByAnEarlierRunAreDrained) {
    {
        LlmStatusExchange earlier;
        ASSERT_TRUE(earlier.start());
        ASSERT_REPLY_QUEUE();
    }
    ASSERT_TRUE(sendReport(llmReport(LLM_REPORT_TYPE, 2, "stale-1")));
    ASSERT_TRUE(sendReport(llmReport(LLM_REPORT_TYPE, 2, "stale-2")));
    ASSERT_EQ(waitingReports(), 2);

    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 2, "fresh")); }));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    ASSERT_REPLY_QUEUE();
    EXPECT_EQ(exchange.ask(), LLM_STATUS_DONE);
    EXPECT_EQ(group(exchange.report()), "fresh");
    EXPECT_EQ(peer.requests(), 1);
}

// Three unanswered tries give no report; one that comes afterwards is dropped, not handed to
// a reply that may be printing already.
TEST_F(LlmStatusExchangeTest, NoAnswerInThreeTriesAndALateReportIsDropped) {
    // Tries of 1.16 s: the three share one time-out, and each try's own overhead on a busy
    // machine must leave the last one its turn.
    ScopedEnv scale("QV_TIME_SCALE", "100");
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start(nullptr));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    ASSERT_REPLY_QUEUE();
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

// The wait for the turn counts within the three tries' whole time-out (17.4 s here): a run
// that waited two and a half tries' time for another run's turn has half a try left, and an
// answer that comes 0.8 of a try after its request is too late. Had the wait for the turn
// a time-out of its own, a whole try would follow it and take that answer.
TEST_F(LlmStatusExchangeTest, TheWaitForTheTurnCountsWithinTheTimeOut) {
    constexpr int kTryMs = 116000 / 20;
    CorvexdPeer peer;
    ASSERT_TRUE(peer.start([](int n) {
        waitUntil([] { return false; }, kTryMs * 8 / 10);
        sendReport(llmReport(LLM_REPORT_TYPE, 2, ("late-" + std::to_string(n)).c_str()));
    }));
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    ASSERT_REPLY_QUEUE();
    RunLock other("/var/run/cgi-llm-msq.lock");
    ASSERT_TRUE(other.acquire(0));
    // Started before ask(): the hold ends no later than 2.5 tries after ask() began.
    std::thread holder([&other] {
        waitUntil([] { return false; }, kTryMs * 5 / 2);
        other.release();
    });
    const LlmStatusResult result = exchange.ask();
    holder.join();
    EXPECT_EQ(result, LLM_STATUS_NO_REPORT) << group(exchange.report());
    EXPECT_FALSE(exchange.report().has_value());
    // None when a loaded machine let the hold end after the whole time-out.
    EXPECT_LE(peer.requests(), 1);
}

TEST_F(LlmStatusExchangeTest, WithoutTheRequestQueueNothingIsSent) {
    LlmStatusExchange exchange;
    ASSERT_TRUE(exchange.start());
    EXPECT_EQ(exchange.ask(), LLM_STATUS_NOT_SENT);
    EXPECT_FALSE(exchange.report().has_value());
}

TEST_F(LlmStatusExchangeTest, OneActiveExchangePerProcess) {
    LlmStatusExchange first;
    ASSERT_TRUE(first.start());
    LlmStatusExchange second;
    EXPECT_FALSE(second.start());
    first.stop();
    EXPECT_TRUE(second.start());
}

}  // namespace
