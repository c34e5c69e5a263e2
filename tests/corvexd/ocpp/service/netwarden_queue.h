// netwarden's end of a real "/netwarden-msq" queue, made by the test in its own IPC
// namespace, and the setting record the station sends on it.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <time.h>

#include <cstring>
#include <optional>
#include <string>

#include "netwarden_command.h"
#include "sized_queue.h"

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
    NetwardenQueue(const NetwardenQueue&) = delete;
    NetwardenQueue& operator=(const NetwardenQueue&) = delete;

    bool ok() const { return queue_ != static_cast<mqd_t>(-1); }
    // The next record, or nothing within timeoutMs.
    std::optional<netwarden_command> receive(int timeoutMs) {
        netwarden_command record;
        const ssize_t n =
            receiveWithin(queue_, reinterpret_cast<char*>(&record), sizeof record, timeoutMs);
        if (n != static_cast<ssize_t>(sizeof record))
            return std::nullopt;
        return record;
    }

private:
    mqd_t queue_;
};

// The record sendIPSettingsNetwardenIpc must send: zeros but for the command, id and text.
inline netwarden_command settingRecord(int id, const std::string& value) {
    netwarden_command record;
    std::memset(&record, 0, sizeof record);
    record.command = SET_IP_SETTING;
    record.ip_setting.id = id;
    std::memcpy(record.ip_setting.value, value.data(), value.size());
    return record;
}
