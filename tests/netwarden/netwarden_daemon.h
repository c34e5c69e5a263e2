// The built netwarden as a real daemon in a sandbox root, started in a network namespace
// of its own ("unshare --net") or in a named one, with "-V" so its standard streams go to a
// file. The test process becomes a child subreaper, so the daemonised process is reparented
// to it: the fixture finds it among its children, signals it and reaps it. Beside it, its
// status segment as the station's other programs see it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "background_process.h"
#include "sandbox.h"
#include "shm_netwarden_data.h"

class NetwardenDaemon {
public:
    explicit NetwardenDaemon(const SandboxRoot& root);
    // Kills a daemon that still runs and reaps it.
    ~NetwardenDaemon();
    NetwardenDaemon(const NetwardenDaemon&) = delete;
    NetwardenDaemon& operator=(const NetwardenDaemon&) = delete;

    // Starts netwarden with the current environment and waits until the daemonising
    // parent has exited with status 0 and the daemon has been found. False otherwise.
    // It runs in a network namespace of its own, or in the named one (a station's, where
    // the test has laid its links).
    bool start(const std::string& networkNamespace = "");
    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig to the daemon; false when it is not running.
    bool signal(int sig);
    // Waits for the end: the exit status, 128 + signal when killed, -1 on time-out.
    int wait(int timeout_ms);
    // SIGTERM, then wait(timeout_ms).
    int stop(int timeout_ms = 60000);
    // Sends sig and expects a clean end: status 0 (an end that does not come within
    // within_ms and a generous minute fails), at most within_ms from the quit to the last
    // line in the daemon's own log, every thread ended within netwarden's own bound, no
    // sanitizer report.
    void expectCleanEnd(int sig, int within_ms);
    // The milliseconds between the log's first line holding from and its last line holding
    // to ("" : its last line), by the log's own time stamps; -1 when either is missing.
    int64_t logSpanMs(const std::string& from, const std::string& to) const;

    // What netwarden wrote on its standard output and error.
    std::string output() const;
    // The text of "/mnt/config/qv/log/Netwarden.log".
    std::string log() const;
    // Waits until the log holds text.
    bool waitForLog(const std::string& text, int timeout_ms = 10000) const;

    // QV_TEST_BIN_DIR/netwarden.
    static std::string program();

private:
    const SandboxRoot& root_;
    std::string outputFile_;
    std::unique_ptr<BackgroundProcess> launcher_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// netwarden's status segment of the current root, attached read-only once netwarden has
// made it; every read is a copy, all zeros before.
class NetwardenSegment {
public:
    NetwardenSegment() = default;
    ~NetwardenSegment();
    NetwardenSegment(const NetwardenSegment&) = delete;
    NetwardenSegment& operator=(const NetwardenSegment&) = delete;

    shm_netwarden_data copy() const;
    // What the web interface does before it asks for a new profile to be applied; false
    // while there is no segment.
    bool writeNewProfile(const nw_profile& profile);

private:
    bool attach() const;

    mutable void* address_ = nullptr;
};

// Removes the segments of every row made under the current root. A later sandbox root may
// get the same key file inode, and with it an old segment, when cases repeat in one process.
void removeRootSegments();

// Waits until the medium carries the WAN (the segment's active_device) and the daemon's log
// holds that many of result, the line that follows all a device writes for an activation.
bool waitActive(const NetwardenDaemon& daemon, const NetwardenSegment& segment, int device,
                const std::string& result, int successes, int timeout_ms);
