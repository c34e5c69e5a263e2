/*
 * Tests the message queue calls in ipc.h with real POSIX queues, partly across processes through
 * the ipc_peer helper program. A Receiver opens a queue and can run its receive loop on a pool
 * with one worker; the loop passes each message to collect, which stores it in the global inbox
 * that the tests poll. Other tests cover refused creation, file mode, full queues, the
 * RLIMIT_MSGQUEUE budget and stopping the loop. The inbox is shared, so it has to be emptied and
 * given the message size before a loop starts.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc.h"
#include "ipc_peer_run.h"
#include "qv_process.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

// Collects what the receive loop hands to its callback: the whole buffer each time.
struct Inbox {
    // Guards both fields below: the pool's worker appends while the test thread counts and reads.
    std::mutex mutex;
    std::vector<std::string> messages;
    int msgsize = 0;

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
    // Returns a copy, since a reference could dangle once the lock is released and the vector
    // grows.
    std::string at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.at(i);
    }
};
Inbox g_inbox;

void collect(void* buffer) {
    std::lock_guard<std::mutex> lock(g_inbox.mutex);
    // The length is given explicitly, so zero bytes are kept and stale bytes after a short message
    // would show up.
    g_inbox.messages.emplace_back(static_cast<const char*>(buffer), g_inbox.msgsize);
}

// A receiving queue with its loop on a one-worker pool; closed and unlinked at the end.
class Receiver {
public:
    Receiver(const char* name, int msgsize, int maxmsg) : name_(name), buffer_(msgsize, '\0') {
        {
            // In a scope of its own, so the lock is released before the queue is set up.
            std::lock_guard<std::mutex> lock(g_inbox.mutex);
            g_inbox.messages.clear();
            g_inbox.msgsize = msgsize;
        }
        ipc_init(&ctx_);
        created_ = ipc_create_rcv_queue(&ctx_, name, buffer_.data(), msgsize, maxmsg, collect) == 0;
        pool_ = threadpool_init(1);
    }
    // The order matters: the loop uses the context, the buffer and the pool's worker, so it is
    // stopped first, then the pool goes, then the descriptor. Unlinking comes last and removes the
    // name, which would otherwise outlive the process and meet the next test.
    ~Receiver() {
        if (started_) {
            EXPECT_EQ(ipc_stop_rcv_thread(&ctx_, 5000), 0);
        }
        threadpool_free(pool_, 1);
        ipc_close_rcv_queue(&ctx_);
        mq_unlink(name_.c_str());
    }
    bool created() const { return created_; }
    // Remembers success, because the destructor may only wait for a loop that was really started.
    bool start() { return started_ = ipc_start_rcv_thread(pool_, &ctx_) == 0; }
    ipc_context& context() { return ctx_; }
    // The capacity the queue was created with, not the number of messages waiting in it.
    long depth() {
        mq_attr attr{};
        mq_getattr(ctx_.queue, &attr);
        return attr.mq_maxmsg;
    }

private:
    std::string name_;
    std::string buffer_;
    ipc_context ctx_;
    threadpool* pool_ = nullptr;
    bool created_ = false;
    bool started_ = false;
};

RunResult peerSend(const std::string& name, int length, int byte) {
    RunOptions options;
    options.timeout_ms = 10000;
    return qv_run(
        {"/usr/bin/ipc_peer", "mq-send", name, std::to_string(length), std::to_string(byte)},
        options);
}

TEST(IpcQueue, FullSizedMessagesCrossProcessesWhole) {
    struct Case {
        const char* name;
        int msgsize;
        int maxmsg;
    } cases[] = {
        {"/bos-msq", 14408, 15},     {"/ocpp-log-msq", 16396, 15},  {"/ocpp-database-msq", 44, 50},
        {"/netwarden-msq", 128, 10}, {"/cgi-llm-msq", 7204, 1024},  {"/unitreport-msq", 2049, 1024},
        {"/cgi-msq", 14054, 10},     {"/app-server-msq", 3216, 10},
    };
    SandboxRoot root;
    // qv_run looks up absolute programs below the sandbox root, so the helper has to be reachable
    // there.
    root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver receiver(c.name, c.msgsize, c.maxmsg);
        ASSERT_TRUE(receiver.created());
        ASSERT_TRUE(receiver.start());
        ASSERT_TRUE(peerSend(c.name, c.msgsize, 0xAB).ok());
        ASSERT_TRUE(peerSend(c.name, 7, 0x11).ok());
        ASSERT_TRUE(waitUntil([] { return g_inbox.count() == 2; }, 5000));
        EXPECT_EQ(g_inbox.at(0), std::string(c.msgsize, '\xAB'));
        // The short message arrives alone: nothing of the long one follows it.
        EXPECT_EQ(g_inbox.at(1), std::string(7, '\x11') + std::string(c.msgsize - 7, '\0'));
    }
}

RunResult peer(const std::vector<std::string>& args) {
    return runIpcPeer(args, 10000);
}

// The peer plays a queue's reader: it makes the queue, reads one message whole into a file,
// and reports a time-out when nothing came.
TEST(IpcQueue, PeerMakesAQueueAndReadsOneMessage) {
    SandboxRoot root;
    root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    const std::string file = root.real("/tmp/message.bin");
    ASSERT_TRUE(peer({"mq-create", "/peer-msq", "4", "3216"}).ok());
    // 3215 characters and a zero byte make exactly the 3216 bytes that one message of this queue
    // can hold.
    const std::string message = std::string(3215, 'x') + '\0';
    EXPECT_EQ(ipc_send_message("/peer-msq", message.data(), static_cast<int>(message.size())), 0);
    EXPECT_EQ(ipc_send_message("/peer-msq", "ab", 2), 0);
    ASSERT_TRUE(peer({"mq-read", "/peer-msq", "1000", file}).ok());
    EXPECT_EQ(root.readFile("/tmp/message.bin"), message);
    ASSERT_TRUE(peer({"mq-read", "/peer-msq", "1000", file}).ok());
    // The file holds only the two bytes received; the long message written to it before is gone.
    EXPECT_EQ(root.readFile("/tmp/message.bin"), "ab");
    const RunResult none = peer({"mq-read", "/peer-msq", "100", file});
    // Exit code 3 is the peer's report of a time-out; the read of the unlinked queue below only
    // has to fail somehow.
    EXPECT_EQ(none.exit_code, 3);
    EXPECT_TRUE(peer({"mq-unlink", "/peer-msq"}).ok());
    EXPECT_NE(peer({"mq-read", "/peer-msq", "100", file}).exit_code, 0);
}

TEST(IpcQueue, CreateRefusesNullAndSecondQueue) {
    char buffer[64];
    EXPECT_EQ(ipc_create_rcv_queue(nullptr, "/t-null", buffer, 64, 4, collect), 1);
    Receiver receiver("/t-twice", 64, 4);
    ASSERT_TRUE(receiver.created());
    const mqd_t first = receiver.context().queue;
    // The context already owns a queue. Replacing it would leak the first descriptor and pull the
    // queue away from a later loop.
    EXPECT_EQ(ipc_create_rcv_queue(&receiver.context(), "/t-other", buffer, 64, 4, collect), 1);
    EXPECT_EQ(receiver.context().queue, first);
    ASSERT_TRUE(receiver.start());
    ASSERT_EQ(ipc_send_message("/t-twice", "x", 1), 0);
    EXPECT_TRUE(waitUntil([] { return g_inbox.count() == 1; }, 5000));
    EXPECT_EQ(mq_unlink("/t-other"), -1) << "the refused queue must not have been created";
}

TEST(IpcQueue, ExistingQueueIsUsedOnlyWhenItsMessagesFit) {
    struct Case {
        const char* name;
        // mq_receive refuses a buffer smaller than the queue's message size, so the 200 byte queue
        // cannot be served with 100 bytes here, while 50 and 100 can.
        long existing_msgsize;
        int result;
    } cases[] = {{"/t-larger", 200, 1}, {"/t-smaller", 50, 0}, {"/t-same", 100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mq_attr attr{};
        attr.mq_maxmsg = 4;
        attr.mq_msgsize = c.existing_msgsize;
        // O_EXCL makes sure that the queue has the attributes set here and is not a leftover with
        // others.
        const mqd_t existing = mq_open(c.name, O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
        ASSERT_NE(existing, static_cast<mqd_t>(-1)) << std::strerror(errno);
        char buffer[100];
        ipc_context ctx;
        ipc_init(&ctx);
        EXPECT_EQ(ipc_create_rcv_queue(&ctx, c.name, buffer, 100, 8, collect), c.result);
        EXPECT_EQ(ctx.queue == static_cast<mqd_t>(-1), c.result == 1);
        ipc_close_rcv_queue(&ctx);
        mq_close(existing);
        mq_unlink(c.name);
    }
}

TEST(IpcQueue, ModeIsAppliedWhateverTheUmask) {
    // With this umask a plain create would turn 0666 into 0600 and shut out other users. The old
    // mask is restored before the first assertion can leave the test.
    const mode_t old = ::umask(077);
    Receiver receiver("/t-mode", 16, 2);
    ::umask(old);
    ASSERT_TRUE(receiver.created());
    struct stat st;
    ASSERT_EQ(::fstat(receiver.context().queue, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(IpcQueue, SendFailsOnMissingOrFullQueue) {
    EXPECT_EQ(ipc_send_message("/t-missing", "x", 1), 1);

    Receiver receiver("/t-full", 16, 2);  // no loop: nothing drains it
    ASSERT_TRUE(receiver.created());
    EXPECT_EQ(ipc_send_message("/t-full", "1", 1), 0);
    EXPECT_EQ(ipc_send_message("/t-full", "2", 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ipc_send_message("/t-full", "3", 1), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // Counts the matches, searching on from one character after the start of the last. A single
    // failing send must log the line six times; errno 11 is EAGAIN on Linux, the queue being full.
    for (size_t at = err.find("mq_send failure on /t-full, errno=11"); at != std::string::npos;
         at = err.find("mq_send failure on /t-full, errno=11", at + 1))
        ++lines;
    EXPECT_EQ(lines, 6u) << err;
}

// Bytes the kernel charges per queued message beyond the message itself, at most.
constexpr long kOverhead = 56;

TEST(IpcQueue, QueueMemoryLimitGivesTheDeepestQueueWithinAnEighth) {
    // The budget is per user and machine-wide: the test process's user is its own.
    const long budget = 800000;
    rlimit limit{budget, budget};
    ASSERT_EQ(::setrlimit(RLIMIT_MSGQUEUE, &limit), 0);
    // 800000 / 8 = 100000 bytes, and a message costs 14408 + 56 = 14464. Six take 86784; seven
    // would take 101248.
    const long eighth = budget / 8 / (14408 + kOverhead);  // 6 messages
    mq_attr probeAttr{};
    probeAttr.mq_maxmsg = eighth;
    probeAttr.mq_msgsize = 14408;
    // Opens a queue of that depth directly, to show that the kernel grants it under this limit. It
    // is closed and unlinked at once, as it would otherwise go on using up the budget.
    const mqd_t probe = mq_open("/t-budget-one", O_RDONLY | O_CREAT | O_EXCL, 0600, &probeAttr);
    ASSERT_NE(probe, static_cast<mqd_t>(-1)) << std::strerror(errno);
    mq_close(probe);
    mq_unlink("/t-budget-one");

    // 200 messages cannot fit: the queue takes the eighth, though more would fit.
    testing::internal::CaptureStderr();
    Receiver receiver("/t-budget", 14408, 200);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(receiver.created()) << err;
    EXPECT_EQ(receiver.depth(), eighth);
    EXPECT_EQ(err,
              "mq_open /t-budget: depth " + std::to_string(eighth) + " of 200 (RLIMIT_MSGQUEUE)\n");

    // A second and third such queue still fit beside it.
    Receiver second("/t-budget-2", 14408, 200);
    Receiver third("/t-budget-3", 14408, 200);
    EXPECT_TRUE(second.created());
    EXPECT_TRUE(third.created());
    EXPECT_EQ(second.depth(), eighth);
}

TEST(IpcQueue, QueueMemoryLimitTooSmallForAnEighthStillGivesOneMessage) {
    // An eighth is 7500 bytes, less than one message of 14464, so the share rounds down to 0. The
    // 15 messages asked for do not fit in 60000 either, but one does.
    rlimit limit{60000, 60000};
    ASSERT_EQ(::setrlimit(RLIMIT_MSGQUEUE, &limit), 0);
    testing::internal::CaptureStderr();
    Receiver receiver("/t-budget-small", 14408, 15);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(receiver.created()) << err;
    EXPECT_EQ(receiver.depth(), 1);
}

std::atomic<int> g_ran{0};
void markRan(void*) {
    g_ran = 1;
}

TEST(IpcQueue, ReceiveLoopStopsAndFreesItsWorker) {
    {
        std::lock_guard<std::mutex> lock(g_inbox.mutex);
        g_inbox.messages.clear();
        g_inbox.msgsize = 32;
    }
    char buffer[32];
    ipc_context ctx;
    ipc_init(&ctx);
    ASSERT_EQ(ipc_create_rcv_queue(&ctx, "/t-stop", buffer, 32, 4, collect), 0);
    threadpool* pool = threadpool_init(1);
    ASSERT_EQ(ipc_start_rcv_thread(pool, &ctx), 0);
    ASSERT_EQ(ipc_send_message("/t-stop", "a", 1), 0);
    // Waits until the loop is known to run and has delivered, so the stop below meets an active
    // loop and not a task still in the pool's queue.
    ASSERT_TRUE(waitUntil([&] { return ctx.running.load() == 1 && g_inbox.count() >= 1; }, 5000));
    EXPECT_EQ(ipc_stop_rcv_thread(&ctx, 5000), 0);
    // The one worker is free again for other tasks.
    g_ran = 0;
    // The pool has a single worker, so this task can run only if the receive loop has really
    // returned.
    ASSERT_EQ(threadpool_add_task(pool, markRan, nullptr, 0), 0);
    EXPECT_TRUE(waitUntil([] { return g_ran.load() == 1; }, 5000));
    threadpool_free(pool, 1);
    ipc_close_rcv_queue(&ctx);
    mq_unlink("/t-stop");
    // Without a pool the start is refused, with or without a context.
    EXPECT_EQ(ipc_start_rcv_thread(nullptr, &ctx), 1);
    EXPECT_EQ(ipc_start_rcv_thread(nullptr, nullptr), 1);
}

}  // namespace
