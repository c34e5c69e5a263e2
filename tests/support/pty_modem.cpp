/*
 * Plays a modem on the master side of a pseudo-terminal from one worker thread. The thread echoes
 * what it reads, gathers bytes up to a carriage return, records the line and passes it to the
 * handler, whose answer goes back through send. The handler, the recorded lines and the chunk
 * settings are shared with the test's thread under one mutex, so a test may change or read them
 * while the modem runs.
 */
#include "pty_modem.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

std::string PtyModem::ok(const std::string& line) {
    return line.empty() ? "\r\nOK\r\n" : "\r\n" + line + "\r\n\r\nOK\r\n";
}

std::string PtyModem::error() {
    return "\r\nERROR\r\n";
}

PtyModem::PtyModem(const std::string& boardLink, Handler handler)
    : pty_(boardLink), handler_(std::move(handler)) {
    if (pty_.isOpen())
        thread_ = std::thread([this] { serve(); });
}

// The flag must be set before the join: serve checks it at least after each 20 ms poll, and send
// before each piece.
PtyModem::~PtyModem() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void PtyModem::setChunks(size_t chunk, int gapMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk_ = chunk;
    gapMs_ = gapMs;
}

void PtyModem::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<std::string> PtyModem::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

int PtyModem::count(const std::string& command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
}

// The settings are copied so that the pauses don't hold the mutex. A chunk of 0 means the whole
// text; with a chunk of 4, ten bytes go out as 4, 4 and 2.
void PtyModem::send(const std::string& bytes) {
    size_t chunk;
    int gap;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk = chunk_ ? chunk_ : bytes.size();
        gap = gapMs_;
    }
    for (size_t at = 0; at < bytes.size() && !stop_; at += chunk) {
        pty_.write(std::string_view(bytes).substr(at, chunk));
        if (gap > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    }
}

void PtyModem::serve() {
    std::string line;
    while (!stop_) {
        pollfd p{pty_.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char bytes[256];
        const ssize_t n = ::read(pty_.masterFd(), bytes, sizeof bytes);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = bytes[i];
            pty_.write(std::string_view(&c, 1));
            // These bytes are echoed but never become part of a command line.
            if (c == '\n' || c == '\x1a' || c == '\x1b')
                continue;
            if (c != '\r') {
                line += c;
                continue;
            }
            // A line feed that follows at once is echoed before the reply.
            if (i + 1 < n && bytes[i + 1] == '\n') {
                pty_.write("\n");
                ++i;
            }
            // The handler runs on a copy, outside the lock, so it may itself call setHandler,
            // setChunks or commands. An empty line is recorded but gets no reply.
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(line);
                handler = handler_;
            }
            const std::optional<std::string> reply =
                line.empty() || !handler ? std::nullopt : handler(line);
            line.clear();
            if (reply)
                send(*reply);
        }
    }
}
