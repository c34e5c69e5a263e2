// ipcnotify, mqattr and unitreport's refusal without a thread as processes in the sandbox,
// over queues of this test's IPC namespace made and read by ipc_peer.
#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bos_request.h"
#include "netwarden_command.h"
#include "qv_process.h"
#include "sandbox.h"
#include "thread_limit.h"

namespace {

class QueueToolTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/ipcnotify", testProgram("ipcnotify"));
        root.linkProgram("/usr/bin/mqattr", testProgram("mqattr"));
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    }
    void TearDown() override {
        for (const char* q :
             {BOS_MSQ_NAME, NETWARDEN_MSQ_NAME, "/x", "/y", "/two", "/unitreport-msq"})
            mq_unlink(q);
    }
    RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = 20000;
        return qv_run(argv, options);
    }
    RunResult peer(const std::vector<std::string>& args) {
        return runProgram("/usr/bin/ipc_peer", args);
    }
    void makeQueue(const char* name, int depth, size_t size) {
        ASSERT_TRUE(peer({"mq-create", name, std::to_string(depth), std::to_string(size)}).ok());
    }
    // The oldest message of a queue, "" when none is there.
    std::string take(const char* queue) {
        const std::string file = root.real("/tmp/taken.bin");
        return peer({"mq-read", queue, "0", file}).ok() ? root.readFile("/tmp/taken.bin") : "";
    }
    static bool exists(const char* queue) {
        const mqd_t q = mq_open(queue, O_RDONLY);
        if (q == static_cast<mqd_t>(-1))
            return false;
        mq_close(q);
        return true;
    }
};

std::string record(size_t size, char first) {
    std::string r(size, '\0');
    r[0] = first;
    return r;
}

// Status 1 only when both went out; each present queue gets its one zeroed record.
TEST_F(QueueToolTest, IpcnotifyTriesBothAndReportsOneOnlyWhenBothWentOut) {
    const struct {
        bool netwarden;
        bool bos;
        int status;
    } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("netwarden ") + (c.netwarden ? "up" : "down") + ", corvexd " +
                     (c.bos ? "up" : "down"));
        mq_unlink(NETWARDEN_MSQ_NAME);
        mq_unlink(BOS_MSQ_NAME);
        if (c.netwarden)
            makeQueue(NETWARDEN_MSQ_NAME, NETWARDEN_MSQ_DEPTH, sizeof(netwarden_command));
        if (c.bos)
            makeQueue(BOS_MSQ_NAME, BOS_MSQ_DEPTH, sizeof(BosRequest));
        const RunResult r = runProgram("/usr/bin/ipcnotify", {});
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, c.status) << r.output;
        if (c.netwarden) {
            EXPECT_EQ(take(NETWARDEN_MSQ_NAME), record(sizeof(netwarden_command), NOTIFY));
            EXPECT_EQ(take(NETWARDEN_MSQ_NAME), "");
        }
        if (c.bos) {
            EXPECT_EQ(take(BOS_MSQ_NAME), record(sizeof(BosRequest), BOS_SET_OQC_CONFIG));
            EXPECT_EQ(take(BOS_MSQ_NAME), "");
        }
        // A missing queue is never made by a sender.
        EXPECT_EQ(exists(NETWARDEN_MSQ_NAME), c.netwarden);
        EXPECT_EQ(exists(BOS_MSQ_NAME), c.bos);
    }
}

TEST_F(QueueToolTest, IpcnotifyRefusesArgumentsSendingNothing) {
    makeQueue(NETWARDEN_MSQ_NAME, NETWARDEN_MSQ_DEPTH, sizeof(netwarden_command));
    makeQueue(BOS_MSQ_NAME, BOS_MSQ_DEPTH, sizeof(BosRequest));
    const RunResult r = runProgram("/usr/bin/ipcnotify", {"now"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "usage: ipcnotify\n");
    EXPECT_EQ(take(NETWARDEN_MSQ_NAME), "");
    EXPECT_EQ(take(BOS_MSQ_NAME), "");
}

// Runs in order: later rows meet the queues earlier rows made.
TEST_F(QueueToolTest, MqattrOpensCreatesAndShows) {
    makeQueue("/two", 4, 64);
    ASSERT_TRUE(peer({"mq-send", "/two", "10", "7"}).ok());
    ASSERT_TRUE(peer({"mq-send", "/two", "64", "8"}).ok());
    const struct {
        std::vector<std::string> args;
        int status;
        std::string output;
    } cases[] = {
        {{"-c", "/x"}, 0, "flags: 0x0  maxmsg: 16  msgsize: 1024  curmsgs: 0\n"},
        // Decimal, hexadecimal and octal numbers.
        {{"-c", "-p", "0644", "-b", "0x100", "-m", "010", "/y"},
         0,
         "flags: 0x0  maxmsg: 8  msgsize: 256  curmsgs: 0\n"},
        {{"-m", "3", "-b", "99", "/y"}, 0, "flags: 0x0  maxmsg: 8  msgsize: 256  curmsgs: 0\n"},
        {{"-c", "-x", "/x"}, 0, "mq_open(): File exists\n"},
        {{"-x", "/absent"}, 0, "mq_open(): No such file or directory\n"},
        {{"/two"}, 0, "flags: 0x0  maxmsg: 4  msgsize: 64  curmsgs: 2\n"},
        {{"-c", "no-slash"}, 0, "mq_open(): Invalid argument\n"},
        {{"-c", "-b", "0", "/zero"}, 0, "mq_open(): Invalid argument\n"},
        {{}, 255, "Queue pathname required\n"},
        {{"-c", "-p", "0644"}, 255, "Queue pathname required\n"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        const RunResult r = runProgram("/usr/bin/mqattr", c.args);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.output, c.output);
    }
    EXPECT_FALSE(exists("/absent"));
    EXPECT_FALSE(exists("/zero"));
    // Showing takes nothing out of the queue.
    EXPECT_EQ(take("/two"), std::string(10, '\7'));
}

// A queue mqattr makes has the given permission (0600 by default) under a restrictive umask;
// a queue that exists keeps its own.
TEST_F(QueueToolTest, MqattrGivesAQueueItMakesItsModeWhateverTheUmask) {
    const struct {
        std::vector<std::string> args;
        const char* queue;
        mode_t mode;
    } cases[] = {
        {{"-c", "/x"}, "/x", 0600},
        {{"-c", "-p", "0666", "/y"}, "/y", 0666},
        {{"-c", "-x", "-p", "0640", "/two"}, "/two", 0640},
        {{"-c", "-p", "0666", "/x"}, "/x", 0600},
    };
    const mode_t saved = ::umask(0277);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.queue);
        const RunResult r = runProgram("/usr/bin/mqattr", c.args);
        EXPECT_EQ(r.output.rfind("flags: ", 0), 0u) << r.output;
        const mqd_t q = mq_open(c.queue, O_RDONLY | O_CLOEXEC);
        ASSERT_NE(q, static_cast<mqd_t>(-1));
        struct stat st;
        ASSERT_EQ(::fstat(q, &st), 0);
        mq_close(q);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(saved);
}

// An option getopt does not know, or one without its value: 255, nothing created.
TEST_F(QueueToolTest, MqattrRefusesUnknownOptions) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-z", "-c", "/x"}, std::vector<std::string>{"-c", "/x", "-q"},
          std::vector<std::string>{"-c", "-p"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const RunResult r = runProgram("/usr/bin/mqattr", args);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 255) << r.output;
        EXPECT_EQ(r.output.find("flags:"), std::string::npos) << r.output;
        EXPECT_FALSE(exists("/x"));
    }
}

// unitreport that cannot start the receive loop on its reply queue (no thread can be made;
// run apart from the threaded tests, whose sanitizer starts threads of its own) ends with
// status 1 once the queue is there, printing nothing and asking nothing.
TEST_F(QueueToolTest, UnitreportWithoutItsReceiveLoopEndsWithStatusOne) {
    ASSERT_EQ(root.closedParent(), "") << "a program without capabilities cannot reach the sandbox";
    root.linkProgram("/usr/bin/unitreport", testProgram("unitreport"));
    makeQueue(BOS_MSQ_NAME, 2, sizeof(BosRequest));
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 30000;
    options.environment = {"QV_TIME_SCALE=100"};
    const RunResult r = runWithoutThreads(root.real("/usr/bin/unitreport"), options);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(take(BOS_MSQ_NAME), "");
    EXPECT_TRUE(exists("/unitreport-msq"));
}

}  // namespace
