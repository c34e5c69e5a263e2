// A modem played by a thread of its own on the master side of a pseudo-terminal: it sees
// every byte the port sends, in order, and writes back what its handler answers.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pty_peer.h"

class ModemPeer {
public:
    // Called on the modem's thread with each byte received; returns the bytes to send
    // back ("" for none).
    using OnByte = std::function<std::string(char)>;

    // With byteGapMs > 0 the answer goes out one byte at a time, byteGapMs apart.
    ModemPeer(PtyPeer& pty, OnByte onByte, int byteGapMs = 0);
    ~ModemPeer();
    ModemPeer(const ModemPeer&) = delete;
    ModemPeer& operator=(const ModemPeer&) = delete;

    // Every byte received so far.
    std::string received();

private:
    void serve();
    void send(const std::string& bytes);

    PtyPeer& pty_;
    OnByte onByte_;
    const int byteGapMs_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// A handler answering whole command lines: the bytes up to each LF, without CRs, go to
// answer, and its result is sent back.
ModemPeer::OnByte answerLines(std::function<std::string(const std::string&)> answer);
