/*
 * Carries out machine-wide requests by running the reboot program or setting the real-time clock,
 * or keeps them in memory when the recording class is installed. Callers reach either through
 * systemActions(), which looks at the override on each call, so a reference obtained earlier still
 * means the former object after setSystemActions().
 */
#include "system_actions.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "qv_process.h"
#include "qv_root.h"
#include "qv_time_scale.h"

namespace {

constexpr const char* kReboot = "/sbin/reboot";
// The system's reboot only hands the shutdown to init; one that hangs is a failed request.
constexpr int kRebootTimeoutMs = 30000;

SystemActions* g_override = nullptr;

int recordInSandbox(const std::string& line) {
    const std::string path = qv_path("/tmp/qv-system-actions");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const std::string text = line + "\n";
    // With O_APPEND the line goes to the current end of the file, behind lines other processes
    // have added; a short write counts as a failure.
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

}  // namespace

int LinuxSystemActions::reboot() {
    RunOptions options;
    options.timeout_ms = static_cast<int>(qv_scaled_ms(kRebootTimeoutMs));
    const RunResult result = qv_run({kReboot}, options);
    if (!result.ok()) {
        std::fprintf(stderr, "%s failed: started %d, exit %d, signal %d, error %d\n", kReboot,
                     result.started, result.exit_code, result.signal, result.error);
        return -1;
    }
    return 0;
}

int LinuxSystemActions::setClock(const timespec& wall) {
    if (qv_sandboxed()) {
        char line[64];
        // Nanoseconds are padded to nine digits, so 12 s and 5 ns read "12.000000005", not "12.5".
        std::snprintf(line, sizeof line, "setclock %lld.%09ld", static_cast<long long>(wall.tv_sec),
                      wall.tv_nsec);
        return recordInSandbox(line);
    }
    return ::clock_settime(CLOCK_REALTIME, &wall);
}

int RecordingSystemActions::reboot() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"reboot", {}});
    return result_;
}

int RecordingSystemActions::setClock(const timespec& wall) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"setclock", wall});
    return result_;
}

std::vector<RecordingSystemActions::Call> RecordingSystemActions::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller can go through it while other threads still
    // record.
    return calls_;
}

void RecordingSystemActions::setResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

SystemActions& systemActions() {
    static LinuxSystemActions linuxActions;
    return g_override ? *g_override : linuxActions;
}

void setSystemActions(SystemActions* actions) { g_override = actions; }
