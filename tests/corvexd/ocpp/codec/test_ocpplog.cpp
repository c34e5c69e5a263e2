// The OCPP log end to end: lines posted from any thread go through the real queue
// "/ocpp-log-msq" (in the test's own IPC namespace) to the pool worker that writes the file.
// Every fixture asserts that the queue was created, so a pass means lines really travelled.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointmanager.h"
#include "ipc.h"
#include "ocpplogv16.h"
#include "ocpppayload_v16.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

constexpr const char* kFile = "/tmp/ocppd.log";
constexpr qint64 kMaxSize = 5242880;
constexpr int kFiles = 3;

struct Line {
    std::string tag;
    std::string level;
    std::string message;
};

class OcppLogTest : public SandboxTest {
protected:
    void SetUp() override {
        pool = threadpool_init(1);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        log.reset();  // stops the receive loop before the pool goes
        threadpool_free(pool, 1);
        pool = nullptr;
    }
    void open(qint64 maxSize = kMaxSize) {
        log = std::make_unique<OCPPLogV16>(kFile, maxSize, kFiles);
        ASSERT_TRUE(log->receiving()) << "the queue " OCPP_LOG_MSQ_NAME " could not be created";
    }

    // The lines of a file, parsed as "<date>.<ms> [<tag>] : <<level>> <message>".
    std::vector<Line> lines(const std::string& board = kFile) const {
        std::vector<Line> out;
        if (!root.exists(board))
            return out;
        std::istringstream in(root.readFile(board));
        std::string raw;
        while (std::getline(in, raw)) {
            const size_t open = raw.find(" [");
            const size_t close = raw.find("] : <", open);
            const size_t level = raw.find("> ", close);
            if (open == std::string::npos || close == std::string::npos ||
                level == std::string::npos) {
                out.push_back({"?", "?", raw});
                continue;
            }
            out.push_back({raw.substr(open + 2, close - open - 2),
                           raw.substr(close + 5, level - close - 5), raw.substr(level + 2)});
        }
        return out;
    }
    bool arrived(const std::string& message, int timeout_ms = 10000) const {
        return waitUntil(
            [&] {
                for (const Line& line : lines())
                    if (line.message == message)
                        return true;
                return false;
            },
            timeout_ms, 20);
    }

    std::unique_ptr<OCPPLogV16> log;
};

TEST_F(OcppLogTest, LinesCarryTheirTagLevelAndText) {
    ASSERT_NO_FATAL_FAILURE(open());
    QString empty;
    ASSERT_EQ(OCPPLogV16::postLog(7, LogEvent_Debug, "debug %d", 1), 0);
    ASSERT_EQ(OCPPLogV16::postLog(6, 40, "event 40"), 0);
    ASSERT_EQ(OCPPLogV16::postLog(6, -1, "event -1"), 0);
    ASSERT_EQ(OCPPLogV16::postLog(6, LogEvent_Init, "%s", "100% %s %%d kept"), 0);
    log->chargepoint_service_log(ChargePointOperation_StartTransaction, ChargePointLogFormat_Fault,
                                 nullptr);
    log->chargepoint_service_log(ChargePointOperation_Heartbeat, ChargePointLogFormat_Request,
                                 nullptr);
    log->chargepoint_service_log(static_cast<ChargePointOperation_v16>(10),
                                 ChargePointLogFormat_Request, nullptr);
    log->centralsystem_service_log(static_cast<CentralSystemOperation_v16>(19),
                                   CentralSystemLogFormat_Request, "CP1", nullptr, nullptr);
    log->centralsystem_service_log(CentralSystemOperation_Reset, CentralSystemLogFormat_Status,
                                   "reset queued", nullptr, nullptr);
    cp__ResetRequestV16 reset{0};
    log->centralsystem_service_log(CentralSystemOperation_Reset, CentralSystemLogFormat_Request,
                                   "CP1", &reset, nullptr);
    log->chargepoint_socket_log(LogEvent_BootNotification, 7, empty, empty, empty);
    // A message of another kind is taken off the queue and dropped.
    OCPPLogMessage_v16 other;
    std::memset(&other, 0, sizeof other);
    other.kind = 1;
    std::strcpy(other.text, "not a line");
    ASSERT_EQ(ipc_send_message(OCPP_LOG_MSQ_NAME, &other, sizeof other), 0);
    ASSERT_EQ(OCPPLogV16::postLog(6, LogEvent_Debug, "end"), 0);
    ASSERT_TRUE(arrived("end"));

    const std::vector<Line> expected = {
        {"Debug", "debug", "debug 1"},
        {"UNKNOWN", "info", "event 40"},
        {"UNKNOWN", "info", "event -1"},
        {"Init", "info", "100% %s %%d kept"},
        {"StartTransaction", "info", "SEND FAULT"},
        {"Heartbeat", "info", "SEND (N/A)"},
        {"UNKNOWN", "info", "INCOMING (N/A)"},
        {"Reset", "info", "STATUS (reset queued)"},
        {"Reset", "info", R"(INCOMING ("chargePointIdentity":CP1,"type":Hard))"},
        {"BootNotification", "info",
         "Socket: WEBSOCKET_SOCKET_TIMEOUT(7), errorCode=No error, errorDescription=No error, "
         "errorDetails=No error"},
        {"Debug", "info", "end"},
    };
    const std::vector<Line> got = lines();
    ASSERT_EQ(got.size(), expected.size()) << root.readFile(kFile);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].tag, expected[i].tag);
        EXPECT_EQ(got[i].level, expected[i].level);
        EXPECT_EQ(got[i].message, expected[i].message);
    }
}

TEST_F(OcppLogTest, LongTextsAreCutAtTheLineLimit) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string text(20000, 'a');
    ASSERT_EQ(OCPPLogV16::postLog(6, LogEvent_Debug, "%s", text.c_str()), 0);
    ASSERT_TRUE(arrived(std::string(OCPP_LOG_TEXT_SIZE - 1, 'a')));
}

TEST_F(OcppLogTest, WithoutPoolNothingIsReceivedAndPostsFail) {
    threadpool_free(pool, 1);
    pool = nullptr;
    log = std::make_unique<OCPPLogV16>(kFile, kMaxSize, kFiles);
    EXPECT_FALSE(log->receiving());
    EXPECT_EQ(OCPPLogV16::postLog(6, LogEvent_Debug, "lost"), 1);
    pool = threadpool_init(1);  // for TearDown
}

// A line of a poster: "t<thread> n<sequence> " and a filler of a given length.
std::string posted(int thread, int sequence, size_t filler) {
    return "t" + std::to_string(thread) + " n" + std::to_string(sequence) + " " +
           std::string(filler, static_cast<char>('a' + thread % 26));
}

// Every line whole and from the posted set; per thread, the accepted ones in order.
void expectWholeAndInOrder(const std::vector<Line>& got,
                           const std::vector<std::vector<bool>>& accepted, size_t filler) {
    std::vector<int> next(accepted.size(), 0);
    size_t count = 0;
    for (const Line& line : got) {
        int thread = -1;
        int sequence = -1;
        ASSERT_EQ(std::sscanf(line.message.c_str(), "t%d n%d", &thread, &sequence), 2)
            << line.message.substr(0, 80);
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, static_cast<int>(accepted.size()));
        ASSERT_EQ(line.message, posted(thread, sequence, filler)) << "cut or mixed line";
        ASSERT_TRUE(accepted[thread][sequence]) << "a refused line arrived";
        // The accepted lines of a thread arrive in the order posted, none skipped.
        while (next[thread] < sequence && !accepted[thread][next[thread]])
            ++next[thread];
        ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
        ++next[thread];
        ++count;
    }
    size_t total = 0;
    for (const auto& thread : accepted)
        for (bool ok : thread)
            total += ok;
    EXPECT_EQ(count, total) << "an accepted line is missing";
}

// Posters at a pace the queue and its reader carry: every line arrives.
TEST_F(OcppLogTest, ManyThreadsAtACarriedRateLoseNothing) {
    ASSERT_NO_FATAL_FAILURE(open());
    constexpr int kThreads = 4;
    constexpr int kLines = 20;
    constexpr size_t kFiller = 3000;
    std::vector<std::vector<bool>> accepted(kThreads, std::vector<bool>(kLines, false));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n) {
                accepted[t][n] = OCPPLogV16::postLog(6, LogEvent_Debug, "%s",
                                                     posted(t, n, kFiller).c_str()) == 0;
                // About 40 lines a second together: well below the reader's pace.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (int n = 0; n < kLines; ++n)
            EXPECT_TRUE(accepted[t][n]) << "thread " << t << " line " << n << " refused";
    ASSERT_TRUE(waitUntil([&] { return lines().size() == kThreads * kLines; }, 20000, 20))
        << lines().size() << " lines";
    expectWholeAndInOrder(lines(), accepted, kFiller);
}

// Posters far above that pace: the full queue refuses lines after the sender's tries, and
// what was accepted arrives whole and in order.
TEST_F(OcppLogTest, AFloodDropsWholeLinesOnly) {
    ASSERT_NO_FATAL_FAILURE(open());
    constexpr int kThreads = 8;
    constexpr int kLines = 40;
    constexpr size_t kFiller = 6000;
    std::vector<std::vector<bool>> accepted(kThreads, std::vector<bool>(kLines, false));
    std::vector<std::thread> threads;
    testing::internal::CaptureStderr();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                accepted[t][n] = OCPPLogV16::postLog(6, LogEvent_Debug, "%s",
                                                     posted(t, n, kFiller).c_str()) == 0;
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::string failures = testing::internal::GetCapturedStderr();
    size_t total = 0;
    for (const auto& thread : accepted)
        for (bool ok : thread)
            total += ok;
    EXPECT_LT(total, static_cast<size_t>(kThreads * kLines)) << "nothing was dropped";
    EXPECT_NE(failures.find("mq_send failure on " OCPP_LOG_MSQ_NAME), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return lines().size() == total; }, 30000, 20))
        << lines().size() << " of " << total << " lines";
    expectWholeAndInOrder(lines(), accepted, kFiller);
}

// The file set keeps its size limit and its count through several rotations.
TEST_F(OcppLogTest, RotationKeepsTheSizeAndTheFileCount) {
    // A limit of 40 long lines, not the service's 5 MiB: the same rotations with far fewer
    // lines to carry (the receiver takes about a hundred a second).
    constexpr size_t kFiller = 16000;
    constexpr qint64 kLimit = 40 * static_cast<qint64>(kFiller);
    ASSERT_NO_FATAL_FAILURE(open(kLimit));
    constexpr int kThreads = 2;
    // Enough for the current file and the three numbered ones to be full, and one more.
    constexpr qint64 kVolume = kLimit * (kFiles + 2);
    std::atomic<qint64> written{0};
    std::vector<std::thread> threads;
    testing::internal::CaptureStderr();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Bounded: a reader that stopped must not keep the posters for good.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            for (int n = 0; written < kVolume && std::chrono::steady_clock::now() < deadline; ++n) {
                const std::string text = posted(t, n, kFiller);
                if (OCPPLogV16::postLog(6, LogEvent_Debug, "%s", text.c_str()) == 0)
                    written += static_cast<qint64>(text.size());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    testing::internal::GetCapturedStderr();
    ASSERT_GE(written.load(), kVolume);
    ASSERT_EQ(OCPPLogV16::postLog(6, LogEvent_Debug, "last"), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<Line> current = lines();
            return !current.empty() && current.back().message == "last";
        },
        60000, 50));

    // A file may pass the limit by the line that crossed it and the line feeds.
    const qint64 bound = kLimit + 2 * (kFiller + 200);
    for (const std::string& name : {std::string(kFile), std::string(kFile) + ".0",
                                    std::string(kFile) + ".1", std::string(kFile) + ".2"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(root.exists(name));
        std::ifstream file(root.real(name), std::ios::binary | std::ios::ate);
        EXPECT_LE(static_cast<qint64>(file.tellg()), bound);
        if (name != kFile) {
            EXPECT_GE(static_cast<qint64>(file.tellg()), kLimit - 2 * (kFiller + 200));
        }
    }
    EXPECT_FALSE(root.exists(std::string(kFile) + ".3"));
}

}  // namespace
