#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "createdir.h"
#include "qv_root.h"

namespace {

constexpr auto kRetry = std::chrono::milliseconds(10);

}  // namespace

RunLock::RunLock(std::string board_path) : path_(std::move(board_path)) {}

RunLock::~RunLock() {
    release();
}

bool RunLock::acquire(int64_t wait_ms) {
    if (held())
        return true;
    createDirFor(path_.c_str());
    // flock needs only a read descriptor: a file another user made serves as well.
    const int fd =
        ::open(qv_path(path_).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    // Readable by every user who may take the turn, whatever the creator's umask.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0444) != 0444)
        ::fchmod(fd, 0644);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        const int error = errno;
        const bool busy = error == EWOULDBLOCK || error == EINTR;
        if (!busy || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            errno = busy ? EWOULDBLOCK : error;
            return false;
        }
        std::this_thread::sleep_for(kRetry);
    }
}

void RunLock::release() {
    if (fd_ < 0)
        return;
    ::close(fd_);  // the lock goes with the last descriptor of the open file
    fd_ = -1;
}
