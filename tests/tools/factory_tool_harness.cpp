/*
 * Runs a program with descriptor 2 of the whole test process pointed at a sandbox file, and plays
 * a serial device from a background thread. A run links the program, swaps the descriptor, lets
 * the child inherit it, swaps it back and then reads the file into the outcome. The peer polls its
 * pseudo-terminal, records each chunk under a mutex and passes the bytes not yet taken to the
 * handler, whose answer it writes back.
 */
#include "factory_tool_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>

ToolOutcome runFactoryTool(const SandboxRoot& root, const std::string& name,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
    const std::string board = "/usr/bin/" + name;
    root.linkProgram(board, testProgram(name));
    std::vector<std::string> argv{board};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 90000;
    options.environment = env;

    // The child inherits descriptor 2: point it at a file of the sandbox while it runs.
    const std::string errPath = root.path() + "/tool-stderr";
    // Close-on-exec keeps this descriptor and the saved one out of the child; the copy dup2 makes
    // at 2 lacks the flag and is inherited.
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ToolOutcome outcome;
    if (errFd < 0 || saved < 0) {
        ADD_FAILURE() << "cannot redirect standard error";
        if (errFd >= 0)
            ::close(errFd);
        if (saved >= 0)
            ::close(saved);
        return outcome;
    }
    std::fflush(stderr);
    ::dup2(errFd, 2);
    outcome.result = qv_run(argv, options);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(errFd);

    outcome.out = outcome.result.output;
    std::ifstream in(errPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    outcome.err = text.str();
    ::unlink(errPath.c_str());
    return outcome;
}

ModulePeer::ModulePeer(const std::string& boardLink, Handler handler)
    : peer_(boardLink), handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
}

ModulePeer::~ModulePeer() {
    stop();
}

void ModulePeer::stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::string ModulePeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ModulePeer::serve() {
    std::string pending;
    while (!stop_) {
        pollfd fd{peer_.masterFd(), POLLIN, 0};
        // The 20 ms limit brings a silent line back to the stop_ check, so stop() can join soon.
        if (::poll(&fd, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(peer_.masterFd(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, static_cast<size_t>(n));
        }
        // pending lives on this thread alone, so the handler runs with the mutex released and does
        // not hold up received().
        pending.append(buffer, static_cast<size_t>(n));
        const std::string answer = handler_(pending);
        if (!answer.empty())
            peer_.write(answer);
    }
}
