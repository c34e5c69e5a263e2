// evplayer run by a test: a child with pipes on its standard input and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "wait_until.h"

// Runs a child program with its standard streams on two pipes, so that a test can talk to it in
// lines of text. The constructor starts the child, ask() sends one command and returns the next
// output line, and line() keeps bytes read beyond that line for later calls. Closing the input
// gives the child an end of file, and wait() collects its exit status once and remembers it. The
// destructor goes through the same steps, so a test may stop at any point.
extern char** environ;

// evplayer as a child with pipes on its standard input and output (error joined to output).
class PlayerProcess {
public:
    // Both pipes are close-on-exec, so the child keeps just the copies that dup2 puts on
    // descriptors 0, 1 and 2. The parent then closes its copies of the child's ends; holding
    // out[1] open would keep line() from seeing the end of output. When a pipe or the spawn fails,
    // started() is false.
    PlayerProcess() {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const std::string path = testProgram("evplayer");
        char* argv[] = {const_cast<char*>("evplayer"), nullptr};
        // posix_spawn leaves the pid unspecified on failure, so it is set back to -1 by hand.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    // The input is closed first, so that a child reading it can end by itself within 5 s. After
    // SIGKILL the second wait() reaps the child. The pid_ > 0 test matters because -1 means any
    // child to waitpid and every process to kill.
    ~PlayerProcess() {
        closeInput();
        if (fromChild_ >= 0)
            ::close(fromChild_);
        if (pid_ > 0 && wait(5000) == -1) {
            ::kill(pid_, SIGKILL);
            wait(5000);
        }
    }
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void send(const std::string& text) {
        // ASSERT_EQ returns from this function alone, so ask() still goes on to read a line after
        // a failed write.
        ASSERT_EQ(::write(toChild_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        if (toChild_ >= 0)
            ::close(toChild_);
        // Marks the end as closed, so the destructor's call does not close a descriptor number
        // that has been reused since.
        toChild_ = -1;
    }
    // The next line of output without its new line; "<none>" after 10 s or at its end.
    std::string line() {
        // One deadline covers the whole line, however many reads it takes. If a read brings
        // "a\nb\n", this call returns "a" and the next returns "b" without reading. A last piece
        // without a new line is not returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd fd{fromChild_, POLLIN, 0};
            if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0)
                return "<none>";
            char chunk[512];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0)
                return "<none>";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string ask(const std::string& command) {
        send(command + "\n");
        return line();
    }
    // Exit status, or -1 when it has not ended within timeout_ms.
    int wait(int timeout_ms) {
        // A child can be reaped once, so later calls answer from the stored status.
        if (ended_)
            return status_;
        int status = 0;
        const bool done =
            waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms, 5);
        if (!done)
            return -1;
        ended_ = true;
        // A child ended by a signal gives 128 plus its number, 137 for SIGKILL, so no ended child
        // gives the -1 of a timeout.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
    bool ended_ = false;
    int status_ = -1;
};
