// A program run by the process runner on a thread of its own: its pid while it runs, its
// result once it has ended.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qv_process.h"
#include "wait_until.h"

class ProgramRun {
public:
    ProgramRun(std::vector<std::string> argv, RunOptions options)
        : thread_([this, argv = std::move(argv), options]() mutable {
              options.on_start = [this](pid_t pid) { pid_ = pid; };
              result_ = qv_run(argv, options);
              ended_ = true;
          }) {}
    ~ProgramRun() {
        if (thread_.joinable())
            thread_.join();
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The pid once it started (0 when it ended first or did not start within 10 s).
    pid_t pid() {
        waitUntil([this] { return pid_ != 0 || ended_; }, 10000, 1);
        return pid_;
    }
    bool ended() const { return ended_; }
    const RunResult& result() {
        if (thread_.joinable())
            thread_.join();
        return result_;
    }

private:
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> ended_{false};
    RunResult result_;
    std::thread thread_;
};
