#include "serial_at.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "qv_root.h"
#include "qv_string.h"
#include "qv_time_scale.h"
#include "serial_lock.h"

namespace {

constexpr size_t kReadPiece = 99;
constexpr int kWriteRetries = 10;
constexpr int kPollMs = 100;
// The polls of one answer never wait less in all than this (or than their unscaled time,
// when that is less), time scale or not: the modem's time to answer is its own, and a busy
// one, or a loaded machine's, takes longer than a scaled poll.
constexpr int kAnswerFloorMs = 2000;
constexpr int kSettleMs = 500;
constexpr size_t kQueryReply = 999;
constexpr int kQueryPolls = 100;
constexpr size_t kSyncReply = 500;
constexpr int kSyncPolls = 50;
// Bytes dropped before a sync at most: a port that never falls silent cannot hold it.
constexpr size_t kSyncDrainMax = 4096;
// How long a command's bytes may take to leave the port (a modem holding CTS low keeps
// them), and the steps of that wait and of the settle.
constexpr int kDrainMs = 1000;
constexpr int kStepMs = 10;

thread_local const std::atomic<bool>* t_stop = nullptr;

bool stopped() {
    return t_stop && t_stop->load();
}

// Sleeps ms (scaled) in short steps; false as soon as the bound stop flag is set.
bool settle(int ms) {
    return qv_scaled_pause(ms, t_stop, kStepMs);
}

// The pause between two polls of an answer of rounds polls: kPollMs scaled, but no shorter
// than kAnswerFloorMs spread over the polls, and never longer than kPollMs.
int64_t pollPauseMs(int rounds) {
    const int64_t floorMs = std::min<int64_t>(kPollMs, kAnswerFloorMs / std::max(rounds, 1));
    return std::max<int64_t>(qv_scaled_ms(kPollMs), floorMs);
}

// Waits until the bytes written have left the port: true, or false after kDrainMs or at
// the stop. A port that cannot tell its queue counts as drained.
bool drain(int fd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return true;
        if (stopped() || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
}

bool configure(int fd) {
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CRTSCTS | B57600 | CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B57600);
    ::cfsetospeed(&tio, B57600);
    if (!settle(kSettleMs))
        return false;
    ::tcflush(fd, TCIFLUSH);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// One read into the room left in reply (keeping the terminator); a failed read or one
// starting with NUL adds nothing.
void readPiece(int fd, char* reply, size_t size, size_t& len) {
    if (size == 0 || len + 1 >= size)
        return;
    const size_t room = std::min(kReadPiece, size - 1 - len);
    const ssize_t n = ::read(fd, reply + len, room);
    if (n <= 0 || reply[len] == '\0') {
        reply[len] = '\0';
        return;
    }
    len += static_cast<size_t>(n);
    reply[len] = '\0';
}

bool finished(std::string_view text, std::string_view expect) {
    return text.find("OK\r") != std::string_view::npos ||
           text.find("ERROR") != std::string_view::npos ||
           (!expect.empty() && text.find(expect) != std::string_view::npos);
}

}  // namespace

void at_bind_stop(const std::atomic<bool>* stop) {
    t_stop = stop;
}

int serial_open(const char* path) {
    if (!path)
        return -1;
    // The lock comes first: a port in another process's hands is neither reconfigured
    // nor flushed.
    const std::string lockFile = qv_path(serial_lock_path(path));
    const pid_t self = ::getpid();
    if (serial_lock_take(lockFile, self) != 0)
        return -1;
    const int fd = ::open(qv_path(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        serial_lock_release(lockFile, self);
        return -1;
    }
    if (!configure(fd)) {
        ::close(fd);
        serial_lock_release(lockFile, self);
        return -1;
    }
    return fd;
}

void serial_close(const char* path, int fd) {
    if (fd >= 0)
        ::close(fd);
    if (path)
        serial_lock_release(qv_path(serial_lock_path(path)), ::getpid());
}

int at_transact(int fd, const char* command, char* reply, size_t size, int polls,
                const char* expect) {
    size_t len = 0;
    if (size > 0)
        reply[0] = '\0';
    if (stopped())
        return -1;

    const size_t commandLen = command ? std::strlen(command) : 0;
    int failures = 0;
    for (size_t i = 0; i < commandLen;) {
        if (::write(fd, command + i, 1) == 1) {
            if (!drain(fd)) {
                ::tcflush(fd, TCOFLUSH);
                return -1;
            }
            failures = 0;
            ++i;
        } else if (++failures > kWriteRetries) {
            return -1;
        }
    }

    const std::string_view wanted = expect ? expect : "";
    const int rounds = std::max(polls, 1);
    const int64_t pauseMs = pollPauseMs(rounds);
    for (int poll = 0; poll < rounds; ++poll) {
        readPiece(fd, reply, size, len);
        if (finished(std::string_view(reply, len), wanted))
            break;
        if (!qv_pause(pauseMs, t_stop, kStepMs))
            return static_cast<int>(len);
    }
    // The last read comes a whole poll after the command at the least, time scale or not:
    // the modem's time to answer is its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    readPiece(fd, reply, size, len);
    return static_cast<int>(len);
}

int at_query(int fd, const char* command, char* out, size_t outSize) {
    return at_query_polls(fd, command, out, outSize, kQueryPolls);
}

int at_query_polls(int fd, const char* command, char* out, size_t outSize, int polls) {
    if (out && outSize > 0)
        out[0] = '\0';
    char reply[kQueryReply];
    const int got = at_transact(fd, command, reply, sizeof reply, polls, "");
    if (!out || outSize == 0 || got <= 0)
        return got;
    const std::string_view text(reply, static_cast<size_t>(got));
    const size_t echo = command ? std::strlen(command) : 0;
    if (text.size() <= echo)
        return got;
    const size_t start = text.find_first_not_of("\r\n", echo);
    if (start == std::string_view::npos)
        return got;
    const size_t end = text.find('\r', start);
    if (end == std::string_view::npos)
        return got;
    const std::string line(text.substr(start, end - start));
    qv_strlcpy(out, line.c_str(), outSize);
    return got;
}

int at_sync(int fd) {
    if (stopped())
        return 0;
    ::tcflush(fd, TCIOFLUSH);
    for (const char byte : {'\r', 'A', 'T'})
        if (::write(fd, &byte, 1) == 1 && !drain(fd)) {
            ::tcflush(fd, TCOFLUSH);
            return 0;
        }
    if (!settle(kPollMs))
        return 0;
    char drop[kReadPiece];
    for (size_t dropped = 0; dropped < kSyncDrainMax;) {
        const ssize_t n = ::read(fd, drop, sizeof drop);
        if (n <= 0)
            break;
        dropped += static_cast<size_t>(n);
    }

    // ESC and SUB end a pending text entry (a modem waiting for a message's text).
    char reply[kSyncReply];
    if (at_transact(fd, "\r\nAT\x1b\x1a\r\n", reply, sizeof reply, 1, "") < 0)
        return 0;
    return at_transact(fd, "AT\r\n", reply, sizeof reply, kSyncPolls, "") > 0 ? 1 : 0;
}
