// unitreport as a process in the sandbox, with ipc_peer playing corvexd on "/bos-msq": the
// report printed, the request sent, and the time-out scaled by QV_TIME_SCALE.
#include <fcntl.h>
#include <mqueue.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "bos_request.h"
#include "ipc.h"
#include "ipc_peer_run.h"
#include "program_run.h"
#include "qv_process.h"
#include "run_lock.h"
#include "sandbox.h"
#include "sized_queue.h"
#include "stopped_process.h"
#include "wait_until.h"

namespace {

constexpr const char* kReplyQueue = "/unitreport-msq";
constexpr int kReplySize = 2049;

// corvexd's side on a thread of its own: reads "/bos-msq" and answers each request of
// type 5 with the reply script(n) gives for the n-th (from 1), sent once script returns.
class ReportPeer {
public:
    explicit ReportPeer(std::function<std::string(int)> script) : script_(std::move(script)) {
        // Queue memory is counted per user: a shallower queue serves as well.
        for (int depth = 15; depth >= 1 && queue_ == static_cast<mqd_t>(-1); --depth) {
            mq_attr attr{};
            attr.mq_maxmsg = depth;
            attr.mq_msgsize = sizeof(BosRequest);
            queue_ = mq_open(BOS_MSQ_NAME, O_RDONLY | O_CREAT | O_CLOEXEC, 0666, &attr);
        }
        if (queue_ != static_cast<mqd_t>(-1))
            thread_ = std::thread([this] { serve(); });
    }
    ~ReportPeer() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (queue_ != static_cast<mqd_t>(-1))
            mq_close(queue_);
    }
    bool started() const { return queue_ != static_cast<mqd_t>(-1); }
    int requests() const { return requests_; }

private:
    void serve() {
        std::vector<char> buffer(sizeof(BosRequest));
        while (!stopping_) {
            if (receiveWithin(queue_, buffer.data(), buffer.size(), 50) <= 0 ||
                buffer[0] != BOS_UNIT_REPORT)
                continue;
            std::string reply(kReplySize, '\0');
            reply[0] = 4;
            const std::string text = script_(++requests_);
            reply.replace(1, text.size(), text);
            ipc_send_message(kReplyQueue, reply.data(), static_cast<int>(reply.size()));
        }
    }

    std::function<std::string(int)> script_;
    mqd_t queue_ = static_cast<mqd_t>(-1);
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// One run of the tool on a thread of its own.
class UnitreportRun : public ProgramRun {
public:
    explicit UnitreportRun(const std::string& scale)
        : ProgramRun({"/usr/bin/unitreport"}, options(scale)) {}

private:
    static RunOptions options(const std::string& scale) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 60000;
        options.environment = {"QV_TIME_SCALE=" + scale};
        return options;
    }
};

class UnitreportTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/unitreport", testProgram("unitreport"));
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    }
    void TearDown() override {
        mq_unlink(BOS_MSQ_NAME);
        mq_unlink(kReplyQueue);
    }
    RunResult peer(const std::vector<std::string>& args) { return runIpcPeer(args, 20000, true); }
    // corvexd's queue, as its owner makes it.
    void makeBosQueue() {
        ASSERT_TRUE(
            peer({"mq-create", BOS_MSQ_NAME, "15", std::to_string(sizeof(BosRequest))}).ok());
    }
    // A peer that answers the next request of type 5 with the bytes of text.
    std::unique_ptr<BackgroundProcess> answering(const std::string& text) {
        root.writeFile("/tmp/answer.txt", text);
        auto p = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"/usr/bin/ipc_peer", "bos-answer", "20000",
                                     root.real("/tmp/answer.txt")},
            root.real("/tmp/peer.out"));
        EXPECT_TRUE(p->started());
        return p;
    }
    // stdout only; standard error stays the test's.
    RunResult unitreport(const std::vector<std::string>& args = {}, const char* scale = "100",
                         bool mergeStderr = false) {
        std::vector<std::string> argv{"/usr/bin/unitreport"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = mergeStderr;
        options.timeout_ms = 30000;
        if (scale)
            options.environment.push_back(std::string("QV_TIME_SCALE=") + scale);
        return qv_run(argv, options);
    }
    // The oldest message of a queue, "" when none is there.
    std::string take(const char* queue) {
        const std::string file = root.real("/tmp/taken.bin");
        const RunResult r = peer({"mq-read", queue, "0", file});
        return r.ok() ? root.readFile("/tmp/taken.bin") : "";
    }
};

// Whatever the text holds, it is printed as it stands and no further than its end: the
// first zero byte, or the 2048 bytes of the message when there is none.
TEST_F(UnitreportTest, PrintsTheAnsweredTextExactlyAndBounded) {
    const struct {
        const char* name;
        std::string answer;
        std::string printed;
    } cases[] = {
        {"report", "Device Service Report:\n\tstate 1\n", "Device Service Report:\n\tstate 1\n"},
        {"format directives", "%s%n%x %d\n", "%s%n%x %d\n"},
        {"text ends at its zero byte", std::string("abc\n\0def\n", 9), "abc\n"},
        {"2048 bytes without a terminator", std::string(2047, 'x') + "y",
         std::string(2047, 'x') + "y"},
        {"empty", "", ""},
    };
    makeBosQueue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answerer = answering(c.answer);
        // Nine seconds for the answer, however slow the machine.
        const RunResult r = unitreport({}, "5");
        EXPECT_TRUE(r.ok()) << r.exit_code;
        EXPECT_EQ(r.output, "unitreport:\n" + c.printed);
        EXPECT_EQ(answerer->wait(20000), 0) << root.readFile("/tmp/peer.out");
    }
}

// With nobody reading "/bos-msq" the request waits there and the tool gives up after the
// (scaled) 45 s; its reply queue is left with messages of 2049 bytes.
TEST_F(UnitreportTest, NoAnswerEndsInNoResponse) {
    makeBosQueue();
    const RunResult r = unitreport();
    EXPECT_TRUE(r.ok()) << r.exit_code;
    EXPECT_EQ(r.output, "unitreport:\ncorvexd no response\n");

    BosRequest expected;
    std::memset(&expected, 0, sizeof expected);
    expected.type = BOS_UNIT_REPORT;
    EXPECT_EQ(take(BOS_MSQ_NAME),
              std::string(reinterpret_cast<const char*>(&expected), sizeof expected));
    EXPECT_EQ(take(BOS_MSQ_NAME), "");

    const mqd_t q = mq_open(kReplyQueue, O_RDONLY);
    ASSERT_NE(q, static_cast<mqd_t>(-1));
    mq_attr attr{};
    ASSERT_EQ(mq_getattr(q, &attr), 0);
    EXPECT_EQ(attr.mq_msgsize, kReplySize);
    EXPECT_EQ(attr.mq_curmsgs, 0);
    mq_close(q);
}

// Without "/bos-msq" nothing can be asked: both lines come without the 45 s wait (the run's
// own time-out, below 45 s, would end it otherwise).
TEST_F(UnitreportTest, MissingBosQueueAnswersAtOnce) {
    const RunResult r = unitreport({}, nullptr);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.ok()) << r.exit_code;
    EXPECT_EQ(r.output, "unitreport:\ncorvexd no response\n");
}

// A reply that came after an earlier run had given up is not this run's answer.
TEST_F(UnitreportTest, StaleReplyIsNotPrinted) {
    makeBosQueue();
    ASSERT_TRUE(peer({"mq-create", kReplyQueue, "4", std::to_string(kReplySize)}).ok());
    std::string stale(kReplySize, '\0');
    stale[0] = 4;
    stale.replace(1, 6, "stale\n");
    root.writeFile("/tmp/stale.bin", stale);
    ASSERT_TRUE(peer({"mq-send-file", kReplyQueue, root.real("/tmp/stale.bin")}).ok());
    ASSERT_TRUE(peer({"mq-send-file", kReplyQueue, root.real("/tmp/stale.bin")}).ok());

    auto answerer = answering("fresh\n");
    const RunResult r = unitreport({}, "5");
    EXPECT_TRUE(r.ok()) << r.exit_code;
    EXPECT_EQ(r.output, "unitreport:\nfresh\n");
    EXPECT_EQ(answerer->wait(20000), 0) << root.readFile("/tmp/peer.out");
}

// Two runs at once (two display pages asked for, or one beside a command line): the second
// asks only once the first has its reply, and each prints the reply to its own request.
// Should the second ask while the first waits, the first is held stopped so that the first
// reply can only reach the second.
TEST_F(UnitreportTest, TwoRunsAtOnceEachPrintTheReplyToTheirOwnRequest) {
    std::atomic<bool> release{false};
    ReportPeer peer([&](int n) {
        if (n == 1)
            waitUntil([&] { return release.load(); }, 30000);
        return "report " + std::to_string(n) + "\n";
    });
    ASSERT_TRUE(peer.started());
    // A 9 s wait for the reply, far longer than any run is held stopped.
    UnitreportRun first("5");
    ASSERT_TRUE(waitUntil([&] { return peer.requests() == 1; }, 30000));
    UnitreportRun second("5");
    const bool overlapped = waitUntil([] { return waitingMessages(BOS_MSQ_NAME) > 0; }, 3000);
    EXPECT_FALSE(overlapped) << "the second run asked while the first waited";
    {
        std::optional<StoppedProcess> held;
        if (overlapped)
            held.emplace(first.pid());
        release = true;
        if (overlapped)
            waitUntil([&] { return second.ended(); }, 30000);
    }
    const RunResult a = first.result();
    const RunResult b = second.result();
    EXPECT_TRUE(a.ok());
    EXPECT_TRUE(b.ok());
    EXPECT_EQ(a.output, "unitreport:\nreport 1\n");
    EXPECT_EQ(b.output, "unitreport:\nreport 2\n");
    EXPECT_EQ(peer.requests(), 2);
}

// No lock can be had (a link stands at the lock file's name): the run does not ask
// unserialised, it answers as a busy queue does.
TEST_F(UnitreportTest, WithoutALockNothingIsAsked) {
    ReportPeer peer([](int n) { return "report " + std::to_string(n) + "\n"; });
    ASSERT_TRUE(peer.started());
    std::filesystem::create_directories(root.real("/var/run"));
    ASSERT_EQ(::symlink(root.real("/tmp/nowhere").c_str(),
                        root.real("/var/run/unitreport-msq.lock").c_str()),
              0);
    const RunResult r = unitreport({}, "5");
    EXPECT_TRUE(r.ok()) << r.exit_code;
    EXPECT_EQ(r.output, "unitreport:\ncorvexd no response\n");
    EXPECT_EQ(peer.requests(), 0);
}

// The wait for the turn counts within the 45 s (9 s here): a run that waited half of it
// for another run's turn has only the other half left for the answer, which comes later.
TEST_F(UnitreportTest, TheWaitForTheTurnCountsWithinTheTimeOut) {
    constexpr int kBoundMs = 9000;
    ReportPeer peer([](int n) {
        waitUntil([] { return false; }, kBoundMs * 8 / 10);
        return "report " + std::to_string(n) + "\n";
    });
    ASSERT_TRUE(peer.started());
    RunLock other("/var/run/unitreport-msq.lock");
    ASSERT_TRUE(other.acquire(0));
    UnitreportRun run("5");
    // Its reply queue is made before it waits for the turn.
    ASSERT_TRUE(waitUntil(
        [] {
            const mqd_t q = mq_open(kReplyQueue, O_RDONLY | O_CLOEXEC);
            if (q == static_cast<mqd_t>(-1))
                return false;
            mq_close(q);
            return true;
        },
        30000));
    waitUntil([] { return false; }, kBoundMs / 2);
    other.release();
    const RunResult r = run.result();
    EXPECT_TRUE(r.ok()) << r.exit_code;
    EXPECT_EQ(r.output, "unitreport:\ncorvexd no response\n");
    EXPECT_EQ(peer.requests(), 1);
}

// Any argument: one usage line, status 1, nothing asked and no reply queue made.
TEST_F(UnitreportTest, AnyArgumentIsRefusedTouchingNothing) {
    makeBosQueue();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"x"}, std::vector<std::string>{"-v", "2"}}) {
        SCOPED_TRACE(args.front());
        const RunResult r = unitreport(args, "100", true);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.output, "usage: unitreport\n");
        EXPECT_EQ(take(BOS_MSQ_NAME), "");
        EXPECT_EQ(mq_open(kReplyQueue, O_RDONLY), static_cast<mqd_t>(-1));
    }
}

}  // namespace
