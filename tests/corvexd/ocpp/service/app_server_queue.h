// The application server's end of a real "/app-server-msq", made by the test in its own IPC
// namespace as the queue's reader does.
#pragma once

#include <fcntl.h>
#include <mqueue.h>

#include <string>
#include <vector>

#include "app_server_message.h"

// Read without waiting.
class AppServerQueue {
public:
    AppServerQueue() {
        mq_attr attr{};
        attr.mq_maxmsg = 10;
        attr.mq_msgsize = sizeof(AppServerMessage);
        queue_ = mq_open(APP_SERVER_MSQ_NAME, O_RDONLY | O_CREAT | O_NONBLOCK, 0666, &attr);
    }
    ~AppServerQueue() {
        if (queue_ != (mqd_t)-1)
            mq_close(queue_);
        mq_unlink(APP_SERVER_MSQ_NAME);
    }
    bool open() const { return queue_ != (mqd_t)-1; }
    // The number of messages waiting.
    long waiting() const {
        mq_attr attr{};
        return mq_getattr(queue_, &attr) == 0 ? attr.mq_curmsgs : -1;
    }
    // Every message waiting, whole, oldest first.
    std::vector<std::string> drain() {
        std::vector<std::string> messages;
        std::string buffer(sizeof(AppServerMessage), '\0');
        for (;;) {
            const ssize_t n = mq_receive(queue_, buffer.data(), buffer.size(), nullptr);
            if (n < 0)
                break;
            messages.push_back(buffer.substr(0, static_cast<size_t>(n)));
        }
        return messages;
    }

private:
    mqd_t queue_ = (mqd_t)-1;
};
