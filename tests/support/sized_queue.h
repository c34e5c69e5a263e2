// Creating a test's own POSIX queue of a given size.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <cerrno>
#include <sys/types.h>
#include <time.h>

// Opens name with O_CREAT and flags, one queue of maxmsg messages of msgsize bytes. The
// queue, or (mqd_t)-1 with errno set.
inline mqd_t openSizedQueue(const char* name, int flags, mode_t mode, long maxmsg, long msgsize) {
    mq_attr attr{};
    attr.mq_maxmsg = maxmsg;
    attr.mq_msgsize = msgsize;
    return mq_open(name, flags | O_CREAT, mode, &attr);
}

// Messages waiting in the queue name; -1 when it does not exist.
inline long waitingMessages(const char* name) {
    const mqd_t q = mq_open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (q == static_cast<mqd_t>(-1))
        return -1;
    mq_attr attr{};
    mq_getattr(q, &attr);
    mq_close(q);
    return attr.mq_curmsgs;
}

// One message of q, waited for up to ms (an interrupted wait goes on to the same end): its
// size, or -1 with errno set (ETIMEDOUT when none came).
inline ssize_t receiveWithin(mqd_t q, char* buffer, size_t size, long ms) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    ssize_t n;
    do {
        n = mq_timedreceive(q, buffer, size, nullptr, &until);
    } while (n < 0 && errno == EINTR);
    return n;
}
