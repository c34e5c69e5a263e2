// The built netwarden as a real daemon in a sandbox root, started in a network namespace
// of its own ("unshare --net"), with "-V" so its standard streams go to a file. The test
// process becomes a child subreaper, so the daemonised process is reparented to it: the
// fixture finds it among its children, signals it and reaps it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "background_process.h"
#include "sandbox.h"

class NetwardenDaemon {
public:
    explicit NetwardenDaemon(const SandboxRoot& root);
    // Kills a daemon that still runs and reaps it.
    ~NetwardenDaemon();
    NetwardenDaemon(const NetwardenDaemon&) = delete;
    NetwardenDaemon& operator=(const NetwardenDaemon&) = delete;

    // Starts netwarden with the current environment and waits until the daemonising
    // parent has exited with status 0 and the daemon has been found. False otherwise.
    bool start();
    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig to the daemon; false when it is not running.
    bool signal(int sig);
    // Waits for the end: the exit status, 128 + signal when killed, -1 on time-out.
    int wait(int timeout_ms);
    // SIGTERM, then wait(timeout_ms).
    int stop(int timeout_ms = 10000);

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
