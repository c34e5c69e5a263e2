/*
 * Starts a program with its standard input on a pipe and its output and errors in files, then lets
 * the caller feed it and wait for its end. Nothing is spawned outside a sandbox or for an empty
 * argv. running() reaps the child once and keeps its status, and wait() polls it until the
 * timeout. The destructor kills a child that is still running before it closes the pipe.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "qv_root.h"
#include "wait_until.h"

extern char** environ;

ToolProcess::ToolProcess(const std::vector<std::string>& argv, const std::string& out_file,
                         const std::string& err_file) {
    // Only ever inside a sandbox: the tools under test may reboot or write board paths.
    if (argv.empty() || !qv_sandboxed())
        return;
    int in[2];
    // Close-on-exec keeps the write end out of the child, so closeInput() can give it end of
    // input; the copy on descriptor 0 survives the exec.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const std::string path = qv_path(argv[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
    ::signal(SIGPIPE, SIG_IGN);
}

ToolProcess::~ToolProcess() {
    if (started() && running()) {
        ::kill(pid_, SIGKILL);
        wait(5000);
    }
    closeInput();
}

bool ToolProcess::send(const std::string& text) {
    size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        // A write may take only part of the text. With SIGPIPE ignored, a closed reader gives -1
        // here instead of ending the test.
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return input_ >= 0;
}

void ToolProcess::closeInput() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

bool ToolProcess::running() {
    if (!started() || ended_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        // A child killed by SIGKILL, signal 9, is reported as 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !ended_;
}

int ToolProcess::wait(int timeout_ms) {
    if (!started())
        return -1;
    if (!waitUntil([&] { return !running(); }, timeout_ms, 2))
        return -1;
    return status_;
}
