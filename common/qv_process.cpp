/*
 * Starts a program, follows it until it ends or has to be killed, and reports its output and end
 * in a RunResult. qv_run prepares arguments, environment, pipe and spawn attributes, then polls
 * the output pipe and a pidfd, which becomes readable when the child ends. drain empties the pipe
 * during the loop and once more after waitChild has reaped the child. Signals are sent before the
 * reaping, because the pid is sure to name this child only until then.
 */
#include "qv_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv_root.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Gives -1 on a kernel without pidfd_open; qv_run then looks for the child's end with waitpid().
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void fillStatus(RunResult& result, int status) {
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Reads what the pipe has now; false once it reached end of file or failed.
bool drain(int fd, RunResult& result, size_t max_output) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Reading goes on past the limit so that the child does not block on a full pipe. With
            // max_output 10, 8 bytes kept and 5 just read, room is 2 and two bytes are added.
            const size_t room = max_output - std::min(max_output, result.output.size());
            result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

pid_t waitChild(pid_t pid, int* status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, status, 0);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

RunResult qv_run(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = EINVAL;
        return result;
    }

    // Everything the child needs is prepared before it exists.
    const bool byPath = argv[0].find('/') != std::string::npos;
    const std::string program = byPath ? qv_path(argv[0]) : argv[0];
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child's environment: ours, with the given names replaced or added.
    std::vector<std::string> extra = options.environment;
    std::vector<char*> envp;
    if (!extra.empty()) {
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // For PATH=/bin the name is PATH. The comparison below includes the equals sign, so an
            // added PATHS=x does not replace it.
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& x : extra)
                replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
            if (!replaced) envp.push_back(*e);
        }
        // envp points into extra, which must stay unchanged until the spawn has returned.
        for (auto& x : extra) envp.push_back(x.data());
        envp.push_back(nullptr);
    }
    char** const childEnv = extra.empty() ? environ : envp.data();
    const std::string directory = options.directory.empty() ? "" : qv_path(options.directory);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (options.capture_output) {
        // Both ends close at exec, also in children that other threads start meanwhile. The copies
        // dup2 makes for standard output and error do not carry the flag and stay open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            result.error = errno;
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        if (options.merge_stderr) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new group numbered by its pid, which is what the
    // kill of -pid below relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so a caller ignoring SIGPIPE would pass that
    // on. The mask of blocked signals is inherited likewise and is emptied below.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = byPath ? ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), childEnv)
                          : ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), childEnv);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the parent held this write end, the pipe would never reach end of file.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (rc != 0) {
        result.error = rc;
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return result;
    }
    result.started = true;
    if (options.on_start) options.on_start(pid);

    const bool limited = options.timeout_ms >= 0;
    // Counted from after on_start, on a clock that changes of the system time do not move. A
    // time-out of 0 expires at the first pass of the loop.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? options.timeout_ms : 0);
    const int pidfd = pidfdOpen(pid);
    int out = pipeFds[0];
    // drain reads until EAGAIN; a blocking read would stall the loop and its time-out and stop
    // checks.
    if (out >= 0) ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);

    const bool looked = options.stop || options.watch;
    bool exited = false;
    bool expired = false;
    bool stopped = false;
    while (!exited) {
        int wait = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                expired = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        if (looked) {
            if ((options.stop && options.stop->load()) || (options.watch && !options.watch())) {
                stopped = true;
                break;
            }
            // A step of 0 would make poll() spin, a negative one would make it wait for good. With
            // 250 ms left and poll_ms 100 the wait is 100; with 30 left it is 30.
            const int step = std::max(1, options.poll_ms);
            wait = wait < 0 ? step : std::min(wait, step);
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (out >= 0) fds[n++] = {out, POLLIN, 0};
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        if (n == 0 && !looked) break;  // no pidfd and nothing to read: plain wait below
        if (n == 0) {
            // No pidfd: look for the child's end between looks at the stop flag and the watch.
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                fillStatus(result, status);
                if (pidfd >= 0) ::close(pidfd);
                return result;
            }
            ::poll(nullptr, 0, wait);
            continue;
        }
        const int ready = ::poll(fds, n, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == out && !drain(out, result, options.max_output)) {
                ::close(out);
                out = -1;
            } else if (fds[i].fd == pidfd) {
                exited = true;
            }
        }
    }

    int status = 0;
    // The group is killed first, then the child by itself, which covers a child that has left the
    // group.
    if (expired || stopped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        result.timed_out = expired;
        result.stopped = stopped;
    }
    if (waitChild(pid, &status) == pid) fillStatus(result, status);
    // A daemon started by the child may hold the pipe: take what is there and stop.
    if (out >= 0) {
        drain(out, result, options.max_output);
        ::close(out);
    }
    if (pidfd >= 0) ::close(pidfd);
    return result;
}
