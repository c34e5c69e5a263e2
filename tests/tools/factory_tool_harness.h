// Harness of the factory-tool process tests: runs a built tool at its board path in the
// current sandbox root with its standard output and standard error kept apart, and
// plays serial modules on pseudo-terminals from a thread of their own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_peer.h"
#include "qv_process.h"
#include "sandbox.h"

struct ToolOutcome {
    RunResult result;
    std::string out;
    std::string err;
};

// Places the built program name at "/usr/bin/<name>" and runs it with args; env holds
// NAME=VALUE pairs for the child alone.
ToolOutcome runFactoryTool(const SandboxRoot& root, const std::string& name,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {});

// A module at a board path: a thread reads what the tool writes and answers at once.
// The handler is called on that thread with every byte received so far and not yet
// taken; it removes the whole requests it finds at the front and returns the answer
// bytes (empty: silent). State it shares with the test is read after stop().
class ModulePeer {
public:
    using Handler = std::function<std::string(std::string& pending)>;
    ModulePeer(const std::string& boardLink, Handler handler);
    ~ModulePeer();
    ModulePeer(const ModulePeer&) = delete;
    ModulePeer& operator=(const ModulePeer&) = delete;

    bool isOpen() const { return peer_.isOpen(); }
    // Ends the thread; safe to call twice.
    void stop();
    // Every byte the tool wrote to the module.
    std::string received() const;

private:
    void serve();

    PtyPeer peer_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};
