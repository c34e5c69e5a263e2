// Creating a test's own POSIX queue while other processes of the user hold the queue bytes
// (mq_open fails with EMFILE until they let go).
#pragma once

#include <fcntl.h>
#include <mqueue.h>

#include <cerrno>

#include "wait_until.h"

// Opens name with O_CREAT and flags, one queue of maxmsg messages of msgsize bytes,
// retrying while the user's queue bytes are taken, for at most timeout_ms. The queue, or
// (mqd_t)-1 with errno set.
inline mqd_t openQueueWithRoom(const char* name, int flags, mode_t mode, long maxmsg, long msgsize,
                               int timeout_ms = 60000) {
    mq_attr attr{};
    attr.mq_maxmsg = maxmsg;
    attr.mq_msgsize = msgsize;
    mqd_t q = static_cast<mqd_t>(-1);
    waitUntil(
        [&] {
            q = mq_open(name, flags | O_CREAT, mode, &attr);
            return q != static_cast<mqd_t>(-1) || errno != EMFILE;
        },
        timeout_ms, 50);
    return q;
}
