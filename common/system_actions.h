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
    // Restarts the unit. Returns 0 when the request was carried out, -1 otherwise. Blocks
    // the calling thread while the request is made.
    virtual int reboot() = 0;
    // Sets the wall clock. Returns 0, or -1 with errno set.
    virtual int setClock(const timespec& wall) = 0;
};

// The board's implementation. reboot() runs the system's "/sbin/reboot" (through the root,
// by the process runner), which stops the daemons and unmounts the file systems before the
// unit restarts; a sandbox root holds a stand-in of it that records the request. setClock()
// calls clock_settime(2) on the board; in a sandbox it appends "setclock
// <seconds>.<nanoseconds>" to the board file "/tmp/qv-system-actions" instead, where the
// stand-in of reboot writes its "reboot" line, so the run and process-level tests can see
// the requests.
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
