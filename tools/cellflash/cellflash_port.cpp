/*
 * Talks to the module through a termios serial port in three layers: bytes against a deadline
 * (readByte, write), a command with its answer (collect, exchange), and the search for the rate
 * the module listens at (findRate). open comes first; the layers share fd_, which is -1 while the
 * port is closed. On a USB port setRate changes nothing, so the search shrinks to a single
 * exchange at whatever rate the port has.
 */
#include "cellflash_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "qv_root.h"
#include "qv_time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RateSpeed {
    unsigned long rate;
    speed_t speed;
};

// Wider than kSearchRates: a module whose stored rate is 9600 can be set back to it, though the
// search would not try 9600 unless asked for it.
constexpr RateSpeed kRates[] = {
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Rates tried after the requested one when looking for the module.
constexpr unsigned long kSearchRates[] = {115200, 230400, 460800, 921600};

constexpr size_t kAnswerSize = 256;
constexpr int kAnswerMs = 999;
constexpr int kExchangeTries = 5;
constexpr int64_t kCtsWaitMs = 15000;
constexpr int64_t kLineSettleMs = 100;
constexpr int64_t kModuleSettleMs = 300;

bool speedOf(unsigned long rate, speed_t* speed) {
    for (const RateSpeed& r : kRates) {
        if (r.rate == rate) {
            *speed = r.speed;
            return true;
        }
    }
    return false;
}

// Stops at 0, because a negative time-out would make poll wait without end.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void cellflash_sleep_ms(int64_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool cellflash_port_rate_known(unsigned long rate) {
    speed_t speed;
    return speedOf(rate, &speed);
}

bool cellflash_port_is_usb(const std::string& boardPath) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(boardPath).filename().string();
    if (!startsWithNoCase(name, "ttyACM"))
        return false;
    // With an error code the iterator does not throw. If the directory cannot be listed, the loop
    // is skipped and the port counts as not USB.
    std::error_code ec;
    fs::directory_iterator it(qv_path("/sys/bus/usb/devices"), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        if (fs::is_directory(entry / "tty" / name, ec) || fs::is_directory(entry / name, ec))
            return true;
    }
    return false;
}

bool CellflashPort::open(const std::string& boardPath, unsigned long rate) {
    // Lets an open port be opened again without leaking its descriptor.
    close();
    // Non-blocking only for the open itself, so a missing carrier cannot hold it.
    fd_ = ::open(qv_path(boardPath).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    termios current{};
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::tcgetattr(fd_, &current) != 0) {
        close();
        return false;
    }
    // Starts from zeros, not from current, so echo, line editing and character translation left on
    // by another program are switched off.
    termios settings{};
    settings.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
    // With VMIN 0 and VTIME 2 a read gives up after 0.2 s and returns 0, which readByte takes as
    // "nothing yet", not as the end.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 2;
    speed_t speed;
    if (usb_) {
        // The USB port keeps whatever rate it has: zeroed speed bits would hang it up.
        cfsetispeed(&settings, cfgetispeed(&current));
        cfsetospeed(&settings, cfgetospeed(&current));
    } else if (!speedOf(rate, &speed) || cfsetispeed(&settings, speed) != 0 ||
               cfsetospeed(&settings, speed) != 0) {
        close();
        return false;
    }
    // tcsetattr reports success even when it made just some of the changes, so setRate follows and
    // reads the speeds back.
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0 || !setRate(rate)) {
        close();
        return false;
    }
    flush();
    return true;
}

void CellflashPort::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close harmless, the destructor's included: the old number may belong to
    // another file by then.
    fd_ = -1;
}

bool CellflashPort::setRate(unsigned long rate) {
    if (fd_ < 0)
        return false;
    if (usb_)
        return true;
    speed_t speed;
    // Reads the present settings first, so that nothing but the two speeds changes.
    termios settings{};
    if (!speedOf(rate, &speed) || ::tcgetattr(fd_, &settings) != 0)
        return false;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &settings) != 0)
        return false;
    termios check{};
    return ::tcgetattr(fd_, &check) == 0 && cfgetispeed(&check) == speed &&
           cfgetospeed(&check) == speed;
}

// Discards output not yet sent as well as input not yet read, so a flush right after a write can
// lose the command.
void CellflashPort::flush() {
    if (fd_ >= 0)
        ::tcflush(fd_, TCIOFLUSH);
}

// Reports nothing: a module that does not raise CTS holds the caller until the deadline and is
// then tried all the same. The exchange that follows decides whether it is there.
void CellflashPort::waitForModule() {
    cellflash_sleep_ms(qv_scaled_ms(kLineSettleMs));
    cellflash_sleep_ms(qv_scaled_ms(kModuleSettleMs));
    const auto deadline = Clock::now() + std::chrono::milliseconds(qv_scaled_ms(kCtsWaitMs));
    while (Clock::now() < deadline) {
        int lines = 0;
        if (fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &lines) == 0 && (lines & TIOCM_CTS)) {
            cellflash_sleep_ms(100);
            return;
        }
        cellflash_sleep_ms(1);
    }
}

bool CellflashPort::readByte(uint8_t* byte, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, msLeft(deadline));
        // An interrupted poll is no failure. It falls through to the deadline test and waits for
        // the time that is left, not for timeoutMs again.
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            const ssize_t n = ::read(fd_, byte, 1);
            if (n == 1)
                return true;
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return false;
            if (n == 0)
                cellflash_sleep_ms(1);  // hung-up line: poll reports it at once
        }
        // Tested after the poll, so a byte that is already waiting is returned even with a
        // timeoutMs of 0.
        if (msLeft(deadline) == 0)
            return false;
    }
    return false;
}

bool CellflashPort::write(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (fd_ >= 0 && done < length) {
        const ssize_t n = ::write(fd_, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The system may take part of the bytes; done marks where the next write goes on. True
        // means that all were handed over, not that they have left the port.
        done += static_cast<size_t>(n);
    }
    return done == length;
}

// Gathers one answer up to its final "OK" or "ERROR" line, the deadline or 256 bytes. For "AT\r"
// answered by "AT\r\r\nOK\r\n", the first three bytes match the command and are dropped, and
// "\r\nOK\r\n" is returned. An empty result means that nothing but echo came.
std::string CellflashPort::collect(const std::string& command) {
    std::string answer;
    size_t echoed = 0;
    bool echoOver = false;
    // One deadline for the whole answer; a byte that arrives does not renew it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    while (answer.size() < kAnswerSize) {
        const int left = msLeft(deadline);
        uint8_t byte;
        if (left == 0 || !readByte(&byte, left))
            break;
        // The echo of the command is skipped byte by byte; the first other byte starts
        // the answer, so a module that does not echo is still heard.
        if (!echoOver && echoed < command.size() && byte == uint8_t(command[echoed])) {
            ++echoed;
            continue;
        }
        echoOver = true;
        answer.push_back(static_cast<char>(byte));
        if (answer.find("OK\r\n") != std::string::npos ||
            answer.find("ERROR\r\n") != std::string::npos)
            break;
    }
    return answer;
}

// Repeats the command after a failed write or silence. An answer without "OK", such as an error,
// is final and is not asked for again. Against a silent module the five tries take 5 * (50 + 999)
// ms, about 5.2 s.
bool CellflashPort::exchange(const std::string& command, std::string* answer) {
    for (int attempt = 0; attempt < kExchangeTries; ++attempt) {
        cellflash_sleep_ms(50);
        if (!write(command.data(), command.size()))
            continue;
        const std::string got = collect(command);
        if (got.empty())
            continue;
        if (answer)
            *answer = got;
        return got.find("OK\r\n") != std::string::npos;
    }
    if (answer)
        answer->clear();
    return false;
}

long CellflashPort::findRate(unsigned long requested) {
    long found = -1;
    if (usb_) {
        waitForModule();
        if (exchange("AT\r"))
            found = static_cast<long>(requested);
    } else {
        // The requested rate goes first and is skipped when the list reaches it again. A request
        // for 921600 gives 921600, 115200, 230400 and 460800, and two passes over these take about
        // 42 s if the module stays silent.
        unsigned long slots[1 + std::size(kSearchRates)] = {requested};
        std::copy(std::begin(kSearchRates), std::end(kSearchRates), slots + 1);
        waitForModule();
        for (int pass = 0; pass < 2 && found < 0; ++pass) {
            for (size_t i = 0; i < std::size(slots) && found < 0; ++i) {
                if (slots[i] == 0 || (i > 0 && slots[i] == requested))
                    continue;
                if (!setRate(slots[i]))
                    continue;
                flush();
                if (exchange("AT\r"))
                    found = static_cast<long>(slots[i]);
            }
        }
    }
    // E1 turns the echo on and V1 asks for answers in words, the form collect and exchange look
    // for. A module that fails this counts as not found.
    if (found < 0 || !exchange("ATE1V1\r"))
        return -1;
    return found;
}
