/*
 * Starts a child program with a pipe to its standard input and, unless output files are given,
 * another from its standard output, then exchanges text with it. Both constructors go through
 * start(), and the later calls share the descriptors, the pid and the end state it leads to. Bytes
 * read past one line wait in buffer_ for the next readLine(). kill() and wait() learn of the
 * child's end through running().
 */
#include "piped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>

#include "background_process.h"
#include "qv_root.h"
#include "wait_until.h"

extern char** environ;

PipedProcess::PipedProcess(const std::vector<std::string>& argv) {
    start(argv, nullptr, nullptr);
}

PipedProcess::PipedProcess(const std::vector<std::string>& argv, const std::string& out_file,
                           const std::string& err_file) {
    start(argv, &out_file, &err_file);
}

// The two file names come together or not at all: err_file is used whenever out_file is set.
void PipedProcess::start(const std::vector<std::string>& argv, const std::string* out_file,
                         const std::string* err_file) {
    // Programs under test may write board paths or reboot: only ever inside a sandbox.
    if (argv.empty() || !qv_sandboxed())
        return;
    int in[2];
    // Stays -1 when output goes to files, which makes readLine() return false instead of polling.
    int out[2] = {-1, -1};
    // Close-on-exec keeps the parent's pipe ends out of the child. With its own copy of in[1] the
    // child would never see its input end after closeInput().
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (!out_file && ::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (out_file) {
        const int flags = O_WRONLY | O_CREAT | O_TRUNC;
        posix_spawn_file_actions_addopen(&actions, 1, out_file->c_str(), flags, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_file->c_str(), flags, 0644);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    // Only the path to execute is resolved; the child still sees argv[0] as the caller gave it.
    const std::string path = qv_path(argv[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // While the parent held this write end, reading would never reach end of file after the
    // child's exit.
    if (!out_file)
        ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
}

PipedProcess::~PipedProcess() {
    // Once the child has ended its pid may belong to another process, so no signal is sent then.
    if (started() && !ended_)
        kill(SIGKILL, 5000);
    closeInput();
    if (out_ >= 0)
        ::close(out_);
}

bool PipedProcess::send(const std::string& text) {
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        // A pipe may take only part of the text. With SIGPIPE ignored by start(), writing to a
        // dead child returns an error instead of ending the test.
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return in_ >= 0;
}

void PipedProcess::closeInput() {
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

bool PipedProcess::readLine(std::string& line, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // Searched before the time is checked, so a buffered line is returned even with a time-out
        // of 0. After a read of "a\nb\nc" two calls give "a" and "b", while "c" waits for its line
        // feed.
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (out_ < 0 || left <= 0)
            return false;
        pollfd p = {out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        // At end of file an unfinished last line stays in buffer_ and is not returned.
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Lines before the expected one are consumed and dropped. The deadline covers them all, so steady
// other output cannot prolong the wait.
bool PipedProcess::waitForLine(const std::string& expected, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !readLine(line, static_cast<int>(left)))
            return false;
        if (line == expected)
            return true;
    }
}

int PipedProcess::kill(int signal, int timeout_ms) {
    if (started() && !ended_)
        ::kill(pid_, signal);
    return wait(timeout_ms);
}

bool PipedProcess::running() {
    return started() && childRunning(pid_, &ended_, &status_);
}

int PipedProcess::wait(int timeout_ms) {
    // -1 stands both for a child that never started and for one still running at the time-out.
    if (!started())
        return -1;
    return waitUntil([&] { return !running(); }, timeout_ms, 5) ? status_ : -1;
}
