/*
 * Plays the far side of a pseudo-terminal on a thread that starts in the constructor and is joined
 * in the destructor. Bytes read there are recorded one at a time under the mutex and then given to
 * the handler, whose answer is written back before the next byte is looked at.
 */
#include "modem_peer.h"

#include <chrono>
#include <utility>

ModemPeer::ModemPeer(PtyPeer& pty, OnByte onByte, int byteGapMs)
    : pty_(pty), onByte_(std::move(onByte)), byteGapMs_(byteGapMs) {
    thread_ = std::thread([this] { serve(); });
}

ModemPeer::~ModemPeer() {
    stop_ = true;
    thread_.join();
}

std::string ModemPeer::received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
}

void ModemPeer::serve() {
    while (!stop_) {
        const std::string bytes = pty_.read(256, 10, 2);
        for (const char byte : bytes) {
            {
                // Held for the append alone, so received() need not wait for the handler or a slow
                // answer.
                std::lock_guard<std::mutex> guard(mutex_);
                received_ += byte;
            }
            send(onByte_(byte));
        }
    }
}

void ModemPeer::send(const std::string& bytes) {
    if (byteGapMs_ <= 0) {
        pty_.write(bytes);
        return;
    }
    for (const char byte : bytes) {
        if (stop_)
            return;
        pty_.write(std::string(1, byte));
        std::this_thread::sleep_for(std::chrono::milliseconds(byteGapMs_));
    }
}

ModemPeer::OnByte answerLines(std::function<std::string(const std::string&)> answer) {
    return [answer = std::move(answer), line = std::string()](char byte) mutable {
        if (byte == '\r')
            return std::string();
        if (byte != '\n') {
            line += byte;
            return std::string();
        }
        // A moved-from string has unspecified contents, hence the clear().
        const std::string done = std::move(line);
        line.clear();
        return answer(done);
    };
}
