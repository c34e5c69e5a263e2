// Creating a test's own POSIX queue of a given size.
#pragma once

#include <fcntl.h>
#include <mqueue.h>

// Opens name with O_CREAT and flags, one queue of maxmsg messages of msgsize bytes. The
// queue, or (mqd_t)-1 with errno set.
inline mqd_t openSizedQueue(const char* name, int flags, mode_t mode, long maxmsg, long msgsize) {
    mq_attr attr{};
    attr.mq_maxmsg = maxmsg;
    attr.mq_msgsize = msgsize;
    return mq_open(name, flags | O_CREAT, mode, &attr);
}
