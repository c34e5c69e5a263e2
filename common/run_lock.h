// A lock file under the root's run folder that gives one process at a time the use of a
// resource several programs share (a reply queue, the display page). An flock on the file:
// the kernel releases it when its holder ends, killed or not.
#pragma once

#include <cstdint>
#include <string>

class RunLock {
public:
    // board_path: the lock file, created with its folder when missing (mode 0644, so that
    // other users can take the turn too; it is opened for reading only). Nothing is taken yet.
    explicit RunLock(std::string board_path);
    ~RunLock();  // release()
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Waits up to wait_ms for the lock, trying every 10 ms. True once it is held (at once
    // when held already); false when the time ran out (errno EWOULDBLOCK) or the file cannot
    // be opened (errno set).
    bool acquire(int64_t wait_ms);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    std::string path_;
    int fd_ = -1;
};
