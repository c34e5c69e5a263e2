// A whole station for the end-to-end benchmarks, as the end-to-end tests run it: the
// simulated board, the network status of an Ethernet link, the strict central system and
// corvexd, in a sandbox root of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "central_system.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "station_processes.h"

// Brings up the station piece by piece and drives a vehicle process over two pipes. prepare() must
// come first, since it creates the central system whose address goes into the configuration and
// starts the board; startDaemon() may then be called, and again after stopDaemon(). A step that
// fails returns false with its reason in why, and the destructor takes down whatever was started.
// BenchPlayer is separate: a caller makes it once the board is up, checks started(), then
// exchanges one command and one answer at a time through ask().
extern char** environ;

// Output is captured up to 64 MiB, as the replay benchmark takes a whole database dump through
// here.
inline RunResult runTool(const std::vector<std::string>& argv, int timeoutMs = 30000) {
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = timeoutMs;
    options.max_output = 64u << 20;
    return qv_run(argv, options);
}

// evplayer, the vehicle beside the simulated board, driven through pipes.
class BenchPlayer {
public:
    BenchPlayer() {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on 0, 1 and 2 lose the close-on-exec flag while the original pipe ends
        // keep it, so the child holds no copy of its input's write end. With one it would never
        // see end of input.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const std::string path = testProgram("evplayer");
        char* argv[] = {const_cast<char*>("evplayer"), nullptr};
        // posix_spawn returns its error, and the pid may be left undefined then; -1 is what
        // started() and the destructor test for.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~BenchPlayer() {
        if (toChild_ >= 0)
            ::close(toChild_);  // its end of input ends it
        if (fromChild_ >= 0)
            ::close(fromChild_);
        if (pid_ > 0) {
            int status = 0;
            // Up to 500 x 10 ms, about 5 s, to exit by itself. If this loop reaps it, the next
            // waitpid gives -1, not 0, so the kill is skipped.
            for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                ::usleep(10000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    // A copy would close the same descriptors and wait for the same child twice.
    BenchPlayer(const BenchPlayer&) = delete;
    BenchPlayer& operator=(const BenchPlayer&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends a command; its answer ("ok ..." or "error ..."), event lines skipped.
    std::string ask(const std::string& command) {
        const std::string text = command + "\n";
        // Both benchmarks ignore SIGPIPE, so a player that has gone makes this write fail instead
        // of ending the process.
        if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "<not sent>";
        for (;;) {
            // Each line gets its own 10 s, so a stream of event lines can make the whole wait
            // longer.
            const std::string l = line();
            if (l == "<none>" || l.rfind("ok ", 0) == 0 || l.rfind("error ", 0) == 0)
                return l;
        }
    }

private:
    // The next line; "<none>" after 10 s or at the end of output.
    std::string line() {
        // Fixed once per line: pieces arriving without a newline do not extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                // What follows the newline stays for the next call: "ok plugged\nev" returns "ok
                // plugged" and keeps "ev".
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

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

class BenchStation {
public:
    // Starts the peers and configures the station as identity; corvexd is not started.
    bool prepare(const std::string& identity, std::string* why) {
        prepareStationRoot(root_);
        root_.linkProgram("/usr/bin/nwstatus_sim", testProgram("nwstatus_sim"));
        root_.linkProgram("/usr/bin/propset", testProgram("propset"));
        root_.linkProgram("/usr/bin/sqlite3", "/usr/bin/sqlite3");
        central_ = std::make_unique<CentralSystem>(root_);
        if (!central_->start())
            return *why = "the central system did not start", false;
        board_ = startSimulatedBoard(root_);
        if (!board_)
            return *why = "the simulated board did not start", false;
        if (!runTool({"/usr/bin/propset", "CentralSystemURL=" + central_->url() + "/ocpp",
                      "ChargePointId=" + identity})
                 .ok() ||
            !runTool({"/usr/bin/nwstatus_sim", "ready=1", "connectivity=2", "active_device=1",
                      "wanip=127.0.0.1"})
                 .ok())
            return *why = "the station could not be configured", false;
        return true;
    }

    bool startDaemon(std::string* why) {
        // The leading :: is needed, as the member of the same name hides the free function.
        daemon_ = ::startDaemon(root_, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        if (daemon_ <= 0)
            return *why = "corvexd did not start", false;
        return true;
    }
    void stopDaemon() {
        ::stopDaemon(daemon_);
        daemon_ = 0;
    }

    // A derived class's members, such as a BenchPlayer, are already gone here, so the vehicle ends
    // before the board. The segments are deleted only after the daemon and the board have been
    // stopped.
    ~BenchStation() {
        stopDaemon();
        if (board_)
            board_->stop();
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            qv_shm_delete(row);
        if (central_) {
            const std::string failures = central_->failures();
            if (!failures.empty())
                std::fprintf(stderr, "central system failures:\n%s\n", failures.c_str());
            central_->stop();
        }
    }

    const SandboxRoot& root() const { return root_; }
    // Valid only once prepare() has created it.
    CentralSystem& central() { return *central_; }
    std::string log() const { return root_.readFile("/mnt/config/ocpp/log/ocppd.log"); }

private:
    // Declared first so that it is destroyed last, after the central system built on it.
    SandboxRoot root_;
    std::unique_ptr<CentralSystem> central_;
    std::unique_ptr<BackgroundProcess> board_;
    pid_t daemon_ = 0;
};
