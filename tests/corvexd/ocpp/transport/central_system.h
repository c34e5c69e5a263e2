// The test central system of tests/e2e (ocpp-rpc, strict mode) as a child process on
// 127.0.0.1 (or an address of another network namespace), with its controls and the events
// it reports. Needs a sandbox root: node is
// linked into it and the server's files live under its /tmp.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <cstdint>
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

    // Listens on host inside the named network namespace (node entered there with nsenter)
    // instead of on 127.0.0.1 of the test's own; before start().
    void listenIn(const std::string& netns, const std::string& host) {
        netns_ = netns;
        host_ = host;
    }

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
    // "ws://host:port" or "wss://...".
    std::string url() const;

    // Behaviour of the next calls: "answer", "silent", "drop", or "callerror" with a code.
    void setMode(const std::string& mode, const std::string& errorCode = "");

    // Any control object (see central-system.js), such as {"mode":"callfirst",...}. The holds
    // asked with hold() are kept.
    void setControl(const QJsonObject& control);

    // Holds the answer of the occurrence-th call of action (1 is the first call of the action
    // since the server last started) until release(); the server reports it "held". Ask it
    // before the call comes. A released answer follows the control of the moment of release.
    void hold(const std::string& action, int occurrence);
    // Lets that answer go; asked before the call comes, the call is not held at all.
    void release(const std::string& action, int occurrence);
    // Waits until that call is held.
    bool waitForHeld(const std::string& action, int occurrence, int timeout_ms) const;

    // Makes the server call the connected charge point (strict: the payload must be
    // schema-valid); returns the command's id.
    int call(const std::string& action, const QJsonObject& payload, int timeoutMs = 10000);
    // Makes the server send text as one frame, as is.
    void sendRaw(const std::string& text);
    // The "answer" event of a call, or an empty object when none came in time.
    QJsonObject waitForAnswer(int id, int timeout_ms) const;
    // Frames the server received whose text contains needle.
    std::vector<std::string> inbound(const std::string& needle) const;

    // Every event reported so far, over all starts.
    std::vector<QJsonObject> events() const;
    std::vector<QJsonObject> events(const std::string& kind) const;
    // Waits until at least count events of the kind were reported.
    bool waitForEvents(const std::string& kind, size_t count, int timeout_ms) const;
    // The payloads of the calls of an action received so far, in order.
    std::vector<QJsonObject> calls(const std::string& action) const;
    // The "call" events of an action received so far, in order (payload, occurrence, stamp).
    std::vector<QJsonObject> callEvents(const std::string& action) const;
    // When the server reported the event, in milliseconds since the epoch (monotonic within
    // one server run); -1 for an event without a stamp.
    static int64_t stamp(const QJsonObject& event);
    // Waits until at least count calls of the action were received.
    bool waitForCalls(const std::string& action, size_t count, int timeout_ms) const;
    // The reasons of the "failure" events, one line each; empty when there were none.
    std::string failures() const;

private:
    const SandboxRoot& root_;
    std::string cert_, key_;
    void appendCommand(const QJsonObject& command);
    void writeControl();

    QJsonObject controlObject_;
    QJsonArray holds_;
    std::string control_;
    std::string commands_;
    int nextId_ = 1;
    std::vector<std::string> outputs_;
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
    std::string netns_;
    std::string host_ = "127.0.0.1";
};
