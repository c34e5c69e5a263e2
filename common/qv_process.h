// The one way to run another program: fork/exec through posix_spawn with an argument
// vector, never a shell. Safe in threaded processes (nothing but exec runs in the child).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct RunOptions {
    bool capture_output = false;  // collect the child's standard output in RunResult::output
    bool merge_stderr = false;    // with capture_output: standard error goes there too
    int timeout_ms = -1;          // < 0: wait for good; on expiry the child's group is killed
    size_t max_output = 1 << 20;  // bytes kept of the output; the rest is read and dropped
    std::vector<std::string> environment;  // NAME=VALUE set for the child alone
    std::string directory;                 // the child's working directory (a board path)
    std::function<void(pid_t)> on_start;   // called in the parent with the pid, before the wait
    // Looked at every poll_ms while the child runs; once true the child's group is killed.
    const std::atomic<bool>* stop = nullptr;
    // Called on the calling thread at the same moments; once it returns false the child's
    // group is killed as for stop.
    std::function<bool()> watch;
    int poll_ms = 100;
};

struct RunResult {
    bool started = false;    // the program was found and executed
    bool timed_out = false;  // killed at the time-out
    bool stopped = false;    // killed because the stop flag was raised or the watch refused
    int exit_code = -1;      // exit status when the child exited by itself, else -1
    int signal = 0;          // signal that ended the child, else 0
    std::string output;
    int error = 0;  // errno of a failed start

    // Success means started, exited by itself with status 0; a killed child or a
    // failure to start is never success.
    bool ok() const {
        return started && !timed_out && !stopped && signal == 0 && exit_code == 0;
    }
};

// Runs argv[0] with the arguments argv[1..]. An absolute argv[0] is a board path and
// is executed through qv_path(); a bare name is looked up in PATH. The child gets its
// own process group, inherits the environment (plus options.environment) and standard
// input, and sees argv[0] as given. Blocks the calling thread until the child ends, the
// time-out expires or the stop flag is raised.
RunResult qv_run(const std::vector<std::string>& argv, const RunOptions& options = {});
