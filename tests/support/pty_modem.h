// A modem on a pseudo-terminal: the test's answers to the AT commands a program sends on
// the slave side (reached through a board path link). It echoes every byte, answers each
// command line (ended by CR) from a handler, and can send its answers in small pieces.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_peer.h"

class PtyModem {
public:
    // The reply to one command line (without its CR), echo excluded; nullopt: silence.
    using Handler = std::function<std::optional<std::string>(const std::string& command)>;

    // "\r\n<line>\r\n\r\nOK\r\n", or "\r\nOK\r\n" for an empty line.
    static std::string ok(const std::string& line = "");
    static std::string error();

    explicit PtyModem(const std::string& boardLink, Handler handler);
    ~PtyModem();
    PtyModem(const PtyModem&) = delete;
    PtyModem& operator=(const PtyModem&) = delete;

    bool isOpen() const { return pty_.isOpen(); }
    // Replies go out chunk bytes at a time, gapMs apart (0: at once).
    void setChunks(size_t chunk, int gapMs);
    void setHandler(Handler handler);
    // The command lines received so far, in order.
    std::vector<std::string> commands() const;
    int count(const std::string& command) const;

private:
    void serve();
    void send(const std::string& bytes);

    PtyPeer pty_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> commands_;
    size_t chunk_ = 0;
    int gapMs_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
