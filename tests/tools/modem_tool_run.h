// Runs a built tool as a process in the sandbox root with its standard output and
// standard error kept apart; shared by the modem tools' tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "sandbox.h"

struct ToolOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// argv[0] is a board path (the program linked there). The child's standard error goes to
// a file in the root while it runs; call only while no other thread writes to stderr.
inline ToolOutcome runTool(const SandboxRoot& root, const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment = {}) {
    const std::string errFile = root.real("/tmp/.tool-stderr");
    const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(errFd, 0);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(errFd, 2);
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 60000;
    options.environment = environment;
    const RunResult r = qv_run(argv, options);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(errFd);
    EXPECT_TRUE(r.started) << argv[0];
    EXPECT_FALSE(r.timed_out) << argv[0];
    EXPECT_EQ(r.signal, 0) << argv[0];
    std::ifstream in(errFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(errFile.c_str());
    return ToolOutcome{r.exit_code, r.output, text.str()};
}
