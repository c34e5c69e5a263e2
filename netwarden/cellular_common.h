// Pieces both cellular devices use alike: pppd's word quoting, the pid guard before a
// signal, AT reply text, and the watch of the PPP interface.
#pragma once

#include <cstdint>
#include <string>

// The monotonic clock in milliseconds.
int64_t cellular_monotonic_ms();

// A word of pppd's options and secrets files: double quotes, with backslash escapes.
std::string ppp_quoted(const std::string& value);

// Whether a pid read from the process list may be signalled: above 1 and not this process
// (0, -1 and 1 would reach a group, every process, or init).
bool ppp_may_signal(long pid);

// Whether an APN can stand between the double quotes of an AT command: printable ASCII
// without a double quote or backslash (a line end would let it add commands of its own).
bool cellular_apn_usable(const std::string& apn);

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
