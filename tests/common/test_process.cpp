/*
 * Tests qv_run, which starts a program and reports how it ended, and processAlive. Each case runs
 * a small real command and compares the RunResult: exit code or signal, captured output, and the
 * flags telling a time-out from a stop. Several commands leave a second sleep in the background,
 * to check that ending a child early does not hang on its descendants. Cases that need files of
 * their own use the sandbox, where absolute paths given to qv_run are resolved.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "background_process.h"
#include "qv_process.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

RunOptions capturing(bool mergeStderr) {
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = mergeStderr;
    return options;
}

TEST(QvRun, ReportsExitStatusAndOutput) {
    // No shell sits between the caller and the program: printf gets "a b", 'c' and $(x) as three
    // untouched arguments and repeats its format for each. Rows with default options expect empty
    // output, since nothing is captured.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        RunOptions options;
        bool ok;
        int exit_code;
        const char* output;
    } cases[] = {
        {"true", {"true"}, {}, true, 0, ""},
        {"false", {"false"}, {}, false, 1, ""},
        {"captured",
         {"printf", "%s|", "a b", "'c'", "$(x)"},
         capturing(false),
         true,
         0,
         "a b|'c'|$(x)|"},
        {"stderr merged",
         {"sh", "-c", "echo out; echo err >&2"},
         capturing(true),
         true,
         0,
         "out\nerr\n"},
        {"stderr apart",
         {"sh", "-c", "echo out; echo err >&2"},
         capturing(false),
         true,
         0,
         "out\n"},
        {"exit 3", {"sh", "-c", "exit 3"}, {}, false, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = qv_run(c.argv, c.options);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.output, c.output);
    }
}

TEST(QvRun, KilledOrMissingChildIsFailure) {
    // In the script $$ is the shell's own pid, so the direct child dies by the signal. There is
    // then no exit status, and exit_code stays at -1.
    const RunResult killed = qv_run({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.ok());
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(killed.exit_code, -1);

    // A program that cannot be started is told apart from one that ran and failed: started is
    // false and error holds the reason.
    const RunResult missing = qv_run({"/no/such/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error, 0);

    EXPECT_FALSE(qv_run({}).ok());
}

TEST(QvRun, TimeOutKillsTheChildAndItsGroup) {
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 200;
    // The grandchild holds the output pipe; the time-out must still end the call.
    const RunResult r = qv_run({"sh", "-c", "echo started; sleep 30 & sleep 30"}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.signal, SIGKILL);
    // What was read before the time-out is kept.
    EXPECT_EQ(r.output, "started\n");
}

TEST(QvRun, DaemonChildDoesNotHoldTheCaller) {
    RunOptions options;
    options.capture_output = true;
    // The child exits at once while a background process keeps the pipe open.
    const RunResult r =
        qv_run({"sh", "-c", "echo done; sleep 5 >/dev/null 2>&1 & exit 0"}, options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "done\n");
}

TEST(QvRun, OutputIsBounded) {
    RunOptions options;
    options.capture_output = true;
    // Ten bytes hold five times "y" and a line feed. The child still has to end well after writing
    // 100000 bytes, so the surplus must be read and dropped: an unread pipe would block it, and a
    // closed one would kill it with SIGPIPE.
    options.max_output = 10;
    const RunResult r = qv_run({"sh", "-c", "yes | head -c 100000"}, options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "y\ny\ny\ny\ny\n");
}

TEST_F(SandboxTest, AbsoluteProgramRunsFromTheRoot) {
    root.writeFile("/usr/bin/hello", "#!/bin/sh\necho \"root $1\"\n");
    // The script needs the execute permission to be started directly.
    std::filesystem::permissions(root.real("/usr/bin/hello"), std::filesystem::perms::owner_all);
    RunOptions options;
    options.capture_output = true;
    // The second argument reaches the script as one plain string in $1 and is only printed, never
    // run as a command.
    const RunResult r = qv_run({"/usr/bin/hello", "x; rm -rf /"}, options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "root x; rm -rf /\n");
}

TEST_F(SandboxTest, EnvironmentAndDirectoryAreTheChildsAlone) {
    std::filesystem::create_directories(root.real("/work/here"));
    const char* before = std::getenv("HOME");
    // Copied right away, since getenv returns a pointer into the environment and may return null.
    const std::string home = before ? before : "";
    const std::string cwd = std::filesystem::current_path().string();
    RunOptions options;
    options.capture_output = true;
    options.environment = {"HOME=/child/home", "QV_EXTRA=1 2"};
    options.directory = "/work/here";
    const RunResult r = qv_run({"sh", "-c", "echo \"$HOME|$QV_EXTRA|$(pwd)\""}, options);
    ASSERT_TRUE(r.ok());
    // The directory is resolved below the sandbox root, so pwd shows the real path.
    EXPECT_EQ(r.output, "/child/home|1 2|" + root.real("/work/here") + "\n");
    // The variables were set for the child only; the calling process keeps its environment and
    // working directory.
    EXPECT_EQ(std::getenv("QV_EXTRA"), nullptr);
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), home);
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);

    options.directory = "/work/missing";
    EXPECT_FALSE(qv_run({"true"}, options).ok()) << "a missing directory is a failed start";
}

TEST(QvRun, PidIsKnownAtStartAndTheStopFlagEndsTheChild) {
    std::atomic<bool> stop{false};
    pid_t seen = 0;
    RunOptions options;
    options.stop = &stop;
    options.poll_ms = 20;
    options.on_start = [&](pid_t pid) {
        seen = pid;
        // Signal 0 delivers nothing and only checks that the process exists.
        EXPECT_EQ(::kill(pid, 0), 0) << "the child runs when its pid is handed out";
    };
    // The flag has to come from another thread, because qv_run blocks this one until the child has
    // ended. With poll_ms at 20 it should be noticed soon after the 100 ms.
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    const RunResult r = qv_run({"sh", "-c", "sleep 30 & sleep 30"}, options);
    raiser.join();
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.signal, SIGKILL);

    // The options still point to this flag; left set, it would end the next child as well.
    stop = false;
    const RunResult quick = qv_run({"sh", "-c", "exit 3"}, options);
    EXPECT_FALSE(quick.stopped);
    EXPECT_EQ(quick.exit_code, 3);
}

// The watch ends the child as the stop flag does, once it refuses: here once the child has
// shown it runs by leaving a file. A watch that never refuses leaves the child alone.
TEST_F(SandboxTest, TheWatchEndsTheChildOnceItRefuses) {
    const std::string mark = root.real("/tmp/running");
    RunOptions options;
    options.poll_ms = 20;
    options.watch = [&] { return !std::filesystem::exists(mark); };
    // With sh -c the first argument after the script becomes $0, so the path is passed without
    // being pasted into the script text.
    const RunResult r = qv_run({"sh", "-c", "touch \"$0\"; sleep 30 & sleep 30", mark}, options);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.signal, SIGKILL);

    options.watch = [] { return true; };
    const RunResult left = qv_run({"sh", "-c", "exit 3"}, options);
    EXPECT_FALSE(left.stopped);
    EXPECT_EQ(left.exit_code, 3);
}

// A killed daemon's first thread is a zombie while its other threads still end, holding the
// files they share (a pid file's lock): such a process is alive until its last thread ends.
TEST(ProcessAlive, UntilTheLastThreadHasEnded) {
    // The parent holds the write end for as long as the child's second thread is to live.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its copy of the write end first; otherwise the pipe would never reach end
    // of file when the parent closes the other. The raw SYS_exit then ends only the first thread,
    // where a normal exit would end the whole process. The second thread stays blocked in read
    // until that end of file and then ends the process.
    if (child == 0) {
        ::close(gate[1]);
        std::thread([&] {
            char c;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::syscall(SYS_exit_group, 0);
        }).detach();
        ::syscall(SYS_exit, 0);  // this thread alone
    }
    ::close(gate[0]);
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    ASSERT_TRUE(waitUntil(
        [&] {
            // Opened anew at each try, as the text describes the process at the time it is read.
            // The state letter follows the name in parentheses, so ") Z " means the first thread
            // is a zombie.
            std::ifstream in(stat);
            std::string text;
            std::getline(in, text);
            return text.find(") Z ") != std::string::npos;
        },
        10000));
    EXPECT_TRUE(processAlive(child));
    ::close(gate[1]);
    // The child has not been reaped yet and is still a zombie, so the answer must depend on the
    // remaining threads and not on the state letter alone. Only afterwards does waitpid collect
    // it.
    EXPECT_TRUE(waitUntil([&] { return !processAlive(child); }, 10000));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
