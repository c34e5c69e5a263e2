// Holds a running process stopped, to decide in a test which of several processes gets to
// a shared resource first.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wait_until.h"

// SIGSTOP on construction, SIGCONT on destruction. stopped(): every thread of the process
// had stopped when the constructor returned (within 10 s).
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        stopped_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0 &&
                   waitUntil([this] { return allThreadsStopped(); }, 10000, 1);
    }
    ~StoppedProcess() {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    bool stopped() const { return stopped_; }

private:
    // The state letter of each task's stat line, after the name in parentheses.
    bool allThreadsStopped() const {
        std::error_code ec;
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream in(task.path() / "stat");
            std::string stat;
            std::getline(in, stat);
            const size_t name = stat.rfind(')');
            if (name == std::string::npos || name + 2 >= stat.size())
                return false;
            const char state = stat[name + 2];
            if (state != 'T' && state != 't')
                return false;
        }
        return !ec;
    }

    pid_t pid_;
    bool stopped_ = false;
};
