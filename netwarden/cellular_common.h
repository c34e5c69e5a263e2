// Pieces both cellular devices use alike: pppd's word quoting, the pid guard before a
// signal, AT reply text, and the watch of the PPP interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The monotonic clock in milliseconds.
int64_t cellular_monotonic_ms();

// A word of pppd's options and secrets files: double quotes, with backslash escapes.
std::string ppp_quoted(const std::string& value);

// Whether a pid read from the process list may be signalled: above 1 and not this process
// (0, -1 and 1 would reach a group, every process, or init).
bool ppp_may_signal(long pid);

// Looks pppd up in the list the program ps (a board path) prints within timeoutMs: the
// first line naming "pppd" and "lte" (and not skip, unless null) that starts with a pid above
// 0. true with pid set, or -1 when no line fits; false when the list says nothing of pppd (ps
// not started, timed out, stopped or killed), pid then unchanged.
bool ppp_look_up_pppd(const char* ps, int timeoutMs, const char* skip, int& pid);

// The text after the first ": " of an AT reply, or the whole reply.
std::string at_after_colon(const std::string& answer);

// Whether the interface's carrier is up; false for a name that is no interface folder.
bool net_carrier_up(const std::string& iface);

// The received-bytes watchdog of a data link: the link counts as broken once its rx_bytes
// counter stood still for more than the dial-up's receive time-out.
class CRxWatchdog {
public:
    // true while the counter moves or the time-out is off (0 or less); false when the
    // counter cannot be read, or it stood still too long (logged; the watch starts over).
    bool fine(const std::string& iface, int timeoutS);

private:
    uint64_t last_ = 0;
    int64_t changedMs_ = 0;  // monotonic; 0 when unset
};

// pppd's log one line at a time. pppd writes a line's text and its line end apart, and
// the dialler's output goes into the log as it comes: a line still being written is kept
// until its end arrives. A line longer than kLineMax comes in pieces of that length, each
// after the first starting with the last kOverlap bytes of the one before, so that a text
// of up to kOverlap + 1 bytes cut at a piece's end is whole in the next.
class PppLogLines {
public:
    static constexpr size_t kLineMax = 255;
    static constexpr size_t kOverlap = 63;

    explicit PppLogLines(std::string path);
    ~PppLogLines();
    PppLogLines(const PppLogLines&) = delete;
    PppLogLines& operator=(const PppLogLines&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // true with the next whole line, its line end removed. false at the end of what is
    // written so far; the log is then opened again (pppd may have made it anew) at the
    // same place, or from its start when it is another file or became shorter.
    bool next(std::string& line);

private:
    void open();

    std::string path_;
    FILE* file_ = nullptr;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    long offset_ = 0;  // bytes taken, the kept part of a line included
    std::string partial_;
};
