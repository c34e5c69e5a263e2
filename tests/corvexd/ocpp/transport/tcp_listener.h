// A plain TCP listener on 127.0.0.1 in a thread of its own, for connections that do not go
// as they should: it notes when each connection came in, then either holds it open without
// a word (the WebSocket handshake never completes) or completes the handshake and then
// never reads again (with small receive buffers, a big message and a close stay pending).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpListener {
public:
    enum class Mode { Hold, Mute };
    using Clock = std::chrono::steady_clock;

    explicit TcpListener(Mode mode);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool listening() const { return fd_ >= 0; }
    // "ws://127.0.0.1:port".
    std::string url() const;
    // When each connection was accepted, in order.
    std::vector<Clock::time_point> accepts() const;
    bool waitForAccepts(size_t count, int timeout_ms) const;
    // Mute: the opening requests answered so far, header lines included.
    std::vector<std::string> requests() const;

private:
    void run();
    void answerHandshake(int peer);

    const Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> accepts_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};
