#include "serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kPidBytes = 20;

struct LockFile {
    bool present = false;  // a directory entry exists (readable or not)
    bool readable = false;
    pid_t owner = 0;
};

pid_t parsePid(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || value <= 0 || value > INT_MAX)
        return 0;
    return static_cast<pid_t>(value);
}

LockFile readLock(const std::string& lockFile) {
    LockFile lock;
    struct stat entry;
    if (::lstat(lockFile.c_str(), &entry) != 0)
        return lock;
    lock.present = true;
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return lock;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char text[kPidBytes + 1] = {};
        const ssize_t n = ::read(fd, text, kPidBytes);
        if (n >= 0) {
            lock.readable = true;
            lock.owner = parsePid(text);
        }
    }
    ::close(fd);
    return lock;
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool refuses(const LockFile& lock, pid_t self) {
    return lock.owner != 0 && (lock.owner == self || alive(lock.owner));
}

// Moves a stale lock aside under a private name, so that no rival's fresh lock is
// deleted by mistake: what was moved is read again, and a lock that now names a live
// process (a rival replaced the stale one meanwhile) is put back. False then.
bool removeStale(const std::string& lockFile, const LockFile& judged, pid_t self) {
    if (!judged.readable) {
        ::unlink(lockFile.c_str());
        return true;
    }
    const std::string aside = lockFile + ".stale." + std::to_string(self);
    if (::rename(lockFile.c_str(), aside.c_str()) != 0)
        return errno == ENOENT;  // gone already: the exclusive create decides
    const bool stale = !refuses(readLock(aside), self);
    if (!stale)
        ::link(aside.c_str(), lockFile.c_str());
    ::unlink(aside.c_str());
    return stale;
}

}  // namespace

std::string serial_lock_path(const std::string& port) {
    const size_t slash = port.find_last_of('/');
    const std::string base = slash == std::string::npos ? port : port.substr(slash + 1);
    return "/var/lock/LOCK.." + base;
}

pid_t serial_lock_owner(const std::string& lockFile) {
    return readLock(lockFile).owner;
}

int serial_lock_take(const std::string& lockFile, pid_t self, const SerialLockHook& hook) {
    const LockFile lock = readLock(lockFile);
    if (refuses(lock, self))
        return -1;
    if (lock.present) {
        if (hook)
            hook(SerialLockStage::StaleFound);
        if (!removeStale(lockFile, lock, self))
            return -1;
    }
    if (hook)
        hook(SerialLockStage::BeforeCreate);
    const int fd =
        ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0)
        return -1;  // EEXIST: another process created its lock first
    char text[kPidBytes + 1];
    const int len = std::snprintf(text, sizeof text, "%d", static_cast<int>(self));
    const bool written = ::fchmod(fd, 0444) == 0 && ::write(fd, text, len) == len;
    ::close(fd);
    if (!written) {
        ::unlink(lockFile.c_str());
        return -1;
    }
    return 0;
}

int serial_lock_release(const std::string& lockFile, pid_t self) {
    if (serial_lock_owner(lockFile) != self)
        return -1;
    return ::unlink(lockFile.c_str());
}
