// Effects on the whole machine (reboot, setting the clock) behind one interface, so a
// sandboxed program (QV_ROOT set) never reaches the host and tests can record them.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class SystemActions {
public:
    virtual ~SystemActions() = default;
    // Restarts the unit. Returns 0 when the request was carried out, -1 otherwise.
    virtual int reboot() = 0;
    // Sets the wall clock. Returns 0, or -1 with errno set.
    virtual int setClock(const timespec& wall) = 0;
};

// The board's implementation. On the board it calls sync(2) and reboot(2), and
// clock_settime(2). In a sandbox it calls neither: it appends one line per request
// ("reboot", "setclock <seconds>.<nanoseconds>") to the board file
// "/tmp/qv-system-actions", so the run and process-level tests can see the request.
class LinuxSystemActions : public SystemActions {
public:
    int reboot() override;
    int setClock(const timespec& wall) override;
};

// Test double: records the requests in memory and answers with a preset result.
class RecordingSystemActions : public SystemActions {
public:
    struct Call {
        std::string what;  // "reboot" or "setclock"
        timespec wall{};
    };
    int reboot() override;
    int setClock(const timespec& wall) override;
    std::vector<Call> calls() const;
    void setResult(int result);

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    int result_ = 0;
};

// The process-wide instance: LinuxSystemActions unless a test replaced it.
SystemActions& systemActions();
// Replaces the instance (not owned); null restores LinuxSystemActions. Call it while
// no other thread uses systemActions().
void setSystemActions(SystemActions* actions);
