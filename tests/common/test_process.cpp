#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "sandbox.h"

namespace {

TEST(QvRun, ReportsExitStatusAndOutput) {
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
        {"captured", {"printf", "%s|", "a b", "'c'", "$(x)"}, {true, false, -1}, true, 0,
         "a b|'c'|$(x)|"},
        {"stderr merged", {"sh", "-c", "echo out; echo err >&2"}, {true, true, -1}, true, 0,
         "out\nerr\n"},
        {"stderr apart", {"sh", "-c", "echo out; echo err >&2"}, {true, false, -1}, true, 0, "out\n"},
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
    const RunResult killed = qv_run({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.ok());
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(killed.exit_code, -1);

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
    EXPECT_EQ(r.output, "started\n");
}

TEST(QvRun, DaemonChildDoesNotHoldTheCaller) {
    RunOptions options;
    options.capture_output = true;
    // The child exits at once while a background process keeps the pipe open.
    const RunResult r = qv_run({"sh", "-c", "echo done; sleep 5 >/dev/null 2>&1 & exit 0"}, options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "done\n");
}

TEST(QvRun, OutputIsBounded) {
    RunOptions options;
    options.capture_output = true;
    options.max_output = 10;
    const RunResult r = qv_run({"sh", "-c", "yes | head -c 100000"}, options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "y\ny\ny\ny\ny\n");
}

TEST_F(SandboxTest, AbsoluteProgramRunsFromTheRoot) {
    root.writeFile("/usr/bin/hello", "#!/bin/sh\necho \"root $1\"\n");
    std::filesystem::permissions(root.real("/usr/bin/hello"), std::filesystem::perms::owner_all);
    RunOptions options;
    options.capture_output = true;
    const RunResult r = qv_run({"/usr/bin/hello", "x; rm -rf /"}, options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "root x; rm -rf /\n");
}

}  // namespace
