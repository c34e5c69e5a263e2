/*
 * Pairs a flag, which holds the answer, with an eventfd that wakes sleepers; the counter is not
 * read back here, so one request also ends later sleeps at once.
 */
#include "stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (fd_ >= 0)
        ::close(fd_);
}

void StopSignal::request() {
    // Set before the write, so that a sleeper woken by the descriptor finds the flag true.
    stop_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (fd_ >= 0) {
        const ssize_t n = ::write(fd_, &one, sizeof one);
        (void)n;
    }
}

bool StopSignal::sleepMs(int ms) const {
    if (requested())
        return true;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    return requested();
}
