// The AT port of the cellular module as cellflash drives it: open at a rate, rate
// search, command exchanges and single bytes with time-outs. One owner, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Rates the port can be set to; 0 is no rate.
bool cellflash_port_rate_known(unsigned long rate);

// True when the port's base name begins with "ttyACM" (any case) and the USB device
// tree under "/sys/bus/usb/devices" has an entry "<entry>/tty/<name>" or "<entry>/<name>".
bool cellflash_port_is_usb(const std::string& boardPath);

class CellflashPort {
public:
    // usb: the port's rate is never set (its current rate is kept at open).
    explicit CellflashPort(bool usb) : usb_(usb) {}
    ~CellflashPort() { close(); }
    CellflashPort(const CellflashPort&) = delete;
    CellflashPort& operator=(const CellflashPort&) = delete;

    // Opens the board path read-write, raw 8N1 with the receiver on, hang-up on close
    // and modem lines ignored, reads returning after 0.2 s; sets the rate and flushes.
    // False (and closed) when the open or the rate fails.
    bool open(const std::string& boardPath, unsigned long rate);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Input and output speed, checked back. Always true on a USB port.
    bool setRate(unsigned long rate);
    void flush();

    // 100 ms, 300 ms, then up to 15 s (scaled) for CTS, and 100 ms more once seen.
    void waitForModule();

    // One byte within timeoutMs; false on time-out or a closed port.
    bool readByte(uint8_t* byte, int timeoutMs);
    bool write(const void* data, size_t length);

    // Up to 5 tries of: wait 50 ms, write the command, collect the answer. True when an
    // answer came and holds "OK\r\n"; the answer (without the echo) in *answer.
    bool exchange(const std::string& command, std::string* answer = nullptr);

    // The module's rate for a requested one (see cellflash.h), or -1 when not found.
    long findRate(unsigned long requested);

private:
    std::string collect(const std::string& command);

    bool usb_;
    int fd_ = -1;
};

// Sleeps ms milliseconds, resuming after interruptions.
void cellflash_sleep_ms(int64_t ms);
