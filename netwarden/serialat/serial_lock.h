// Lock files that keep processes (and the network manager's threads) off a serial port:
// "/var/lock/LOCK..<base name>" holding the owner's pid in decimal, mode 0444.
// Stateless: the file is the only record; safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// The board path of a port's lock file, named from the port's path as given (its last
// component), never from a link's target.
std::string serial_lock_path(const std::string& port);

// Points between the steps of serial_lock_take where another process may act.
enum class SerialLockStage {
    StaleFound,    // a lock was judged stale, not yet removed
    BeforeCreate,  // no lock is left, the own one is not yet created
};
using SerialLockHook = std::function<void(SerialLockStage)>;

// Takes the lock at lockFile (a real path) for pid self. A lock naming a live process,
// self included, refuses; a missing, unreadable, "0", malformed or dead-pid lock is
// replaced. The own lock is created exclusively, so of two processes replacing the same
// stale lock at once exactly one wins. 0 when taken, -1 when refused. The hook (tests
// only) runs at each stage.
int serial_lock_take(const std::string& lockFile, pid_t self, const SerialLockHook& hook = {});

// Removes lockFile when it names self. 0 when removed.
int serial_lock_release(const std::string& lockFile, pid_t self);

// The pid a lock file names: its leading decimal number within the first 20 bytes, or 0
// when the file is missing, unreadable, or holds no positive number.
pid_t serial_lock_owner(const std::string& lockFile);
