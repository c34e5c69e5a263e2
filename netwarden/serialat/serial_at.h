// A modem's AT port: open with its lock file, send one command and collect the reply
// by polling. No state beyond the lock file; a descriptor is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>

// Takes the lock of the port (a board path) and opens it read-write, non-blocking, not
// as controlling terminal; raw 57600 baud 8N1, RTS/CTS, receiver on, modem lines
// ignored; unread input dropped after a 500 ms settle. A port locked by a live process
// is not opened at all. The descriptor, or -1 (nothing left locked).
int serial_open(const char* path);

// Closes fd and removes the port's lock file when it is this process's.
void serial_close(const char* path, int fd);

// The stop flag of the calling thread's exchanges from then on; null unbinds. Once it is
// set, an exchange in progress ends at its next poll with what it has, a new one writes
// nothing and fails, and a port being opened is given up. The flag must outlive the
// thread's later calls.
void at_bind_stop(const std::atomic<bool>* stop);

// Sends command byte by byte, each byte let out of the port within 1 s, and collects the
// reply into reply[size], always terminated.
// Polls up to polls times (at least once) 100 ms apart, stopping early when the reply
// holds "OK\r", "ERROR", or expect when that is non-empty; then reads once more. A time
// scale shortens the pauses, but the polls together still wait 2 s (or 100 ms each, when
// that is less) for an answer that does not come.
// The number of reply bytes, or -1 when the command could not be written (or the bound
// stop flag was set before it).
int at_transact(int fd, const char* command, char* reply, size_t size, int polls,
                const char* expect);

// at_transact with a 999-byte reply and 100 polls, then the answer line into out[outSize]:
// past as many characters as the command has (the echo) and any CR and LF after them, up
// to the next CR, cut to outSize - 1 characters and always terminated. Empty when the
// reply is no longer than the command or the line has no CR after it. The result is
// at_transact's.
int at_query(int fd, const char* command, char* out, size_t outSize);

// at_query with the given number of polls.
int at_query_polls(int fd, const char* command, char* out, size_t outSize, int polls);

// Wakes the modem's command interpreter, ending a pending text entry with ESC and SUB
// first. 1 when anything comes back to a following "AT", else 0.
int at_sync(int fd);
