// netwarden's end of "/netwarden-msq" for tests: creates the queue in the test's IPC
// namespace, reads the records sent to it and removes it on destruction.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <time.h>

#include <optional>

#include "netwarden_command.h"

class NetwardenQueue {
public:
    NetwardenQueue() {
        mq_attr attr{};
        attr.mq_maxmsg = NETWARDEN_MSQ_DEPTH;
        attr.mq_msgsize = sizeof(netwarden_command);
        queue_ = mq_open(NETWARDEN_MSQ_NAME, O_CREAT | O_RDONLY, 0600, &attr);
    }
    ~NetwardenQueue() {
        if (ok())
            mq_close(queue_);
        mq_unlink(NETWARDEN_MSQ_NAME);
    }
    bool ok() const { return queue_ != static_cast<mqd_t>(-1); }
    // The next record, or nothing within timeoutMs.
    std::optional<netwarden_command> receive(int timeoutMs) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        netwarden_command record;
        const ssize_t n = mq_timedreceive(queue_, reinterpret_cast<char*>(&record), sizeof record,
                                          nullptr, &deadline);
        if (n != static_cast<ssize_t>(sizeof record))
            return std::nullopt;
        return record;
    }

private:
    mqd_t queue_;
};
