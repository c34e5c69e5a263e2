// The test central system of tests/e2e (ocpp-rpc, strict mode) as a child process on
// 127.0.0.1, with its controls and the events it reports. Needs a sandbox root: node is
// linked into it and the server's files live under its /tmp.
#pragma once

#include <QJsonObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "background_process.h"
#include "free_port.h"
#include "sandbox.h"

class CentralSystem {
public:
    // With cert and key (real paths) the server speaks TLS.
    explicit CentralSystem(const SandboxRoot& root, std::string cert = "", std::string key = "");
    ~CentralSystem();

    // Starts on a free port (the first time) or on the same port again; waits until it
    // listens. False when it did not come up.
    bool start();
    void stop();
    bool restart() {
        stop();
        return start();
    }
    pid_t pid() const { return process_ ? process_->pid() : -1; }

    int port() const { return port_; }
    // "ws://127.0.0.1:port" or "wss://...".
    std::string url() const;

    // Behaviour of the next calls: "answer", "silent", "drop", or "callerror" with a code.
    void setMode(const std::string& mode, const std::string& errorCode = "");

    // Every event reported so far, over all starts.
    std::vector<QJsonObject> events() const;
    std::vector<QJsonObject> events(const std::string& kind) const;
    // Waits until at least count events of the kind were reported.
    bool waitForEvents(const std::string& kind, size_t count, int timeout_ms) const;

private:
    const SandboxRoot& root_;
    std::string cert_, key_;
    std::string control_;
    std::vector<std::string> outputs_;
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
};
