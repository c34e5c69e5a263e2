// Reaching the OCPP client thread from a test: running code on it, holding it busy, and
// a system-actions double whose clock setting can be held.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "system_actions.h"

// Runs f on object's thread the next time that thread processes its events (between two
// commands, or while a request waits) and returns its result; nothing when it did not run
// within timeoutMs.
template <class T>
std::optional<T> onClientThread(QObject* object, std::function<T()> f, int timeoutMs = 30000) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    QMetaObject::invokeMethod(
        object, [promise, f] { promise->set_value(f()); }, Qt::QueuedConnection);
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// A gate that threads wait at while it is closed (at most 30 s each).
class Gate {
public:
    // Counts the caller as arrived and blocks it while the gate is closed.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }
    bool waitArrived(int count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return arrived_ >= count; });
    }
    void setOpen(bool open) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = true;
};

// Holds the client thread inside a queued call until released: commands posted meanwhile
// stay in its queue.
class ClientThreadHold {
public:
    explicit ClientThreadHold(QObject* thread) {
        gate_->setOpen(false);
        auto gate = gate_;
        QMetaObject::invokeMethod(
            thread, [gate] { gate->pass(); }, Qt::QueuedConnection);
        held_ = gate_->waitArrived(1, 10000);
    }
    ~ClientThreadHold() { release(); }
    bool held() const { return held_; }
    void release() { gate_->setOpen(true); }

private:
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    bool held_ = false;
};

// Records the system actions; setting the clock can be held at a gate.
class HeldSystemActions : public RecordingSystemActions {
public:
    int setClock(const timespec& wall) override {
        const int result = RecordingSystemActions::setClock(wall);
        gate.pass();
        return result;
    }
    Gate gate;
};
