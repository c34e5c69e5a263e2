// The web interface's end of a real "/cgi-msq", made by the test in its own IPC namespace
// as the queue's reader does, and read without waiting.
#pragma once

#include <fcntl.h>
#include <mqueue.h>

#include <cstring>
#include <string>
#include <vector>

#include "web_ui_response.h"

class WebUIQueue {
public:
    explicit WebUIQueue(long depth = 2) {
        mq_attr attr{};
        attr.mq_maxmsg = depth;
        attr.mq_msgsize = sizeof(WebUIResponse);
        queue_ = mq_open(CGI_MSQ_NAME, O_RDONLY | O_CREAT | O_NONBLOCK, 0666, &attr);
    }
    ~WebUIQueue() { remove(); }
    WebUIQueue(const WebUIQueue&) = delete;
    WebUIQueue& operator=(const WebUIQueue&) = delete;

    bool open() const { return queue_ != (mqd_t)-1; }
    // The queue gone, as when the web interface does not run.
    void remove() {
        if (queue_ != (mqd_t)-1)
            mq_close(queue_);
        queue_ = (mqd_t)-1;
        mq_unlink(CGI_MSQ_NAME);
    }
    // Every message waiting, whole, oldest first.
    std::vector<std::string> drain() {
        std::vector<std::string> messages;
        std::string buffer(sizeof(WebUIResponse), '\0');
        while (open()) {
            const ssize_t n = mq_receive(queue_, buffer.data(), buffer.size(), nullptr);
            if (n < 0)
                break;
            messages.push_back(buffer.substr(0, static_cast<size_t>(n)));
        }
        return messages;
    }

    // A command status message as "code/status", or what is wrong with it: its length, or
    // a byte set after the status.
    static std::string commandStatus(const std::string& message) {
        if (message.size() != sizeof(WebUIResponse))
            return "length " + std::to_string(message.size());
        const size_t stray = message.find_first_not_of('\0', 2);
        if (stray != std::string::npos)
            return "byte " + std::to_string(stray) + " set";
        return std::to_string(static_cast<unsigned char>(message[0])) + "/" +
               std::to_string(static_cast<unsigned char>(message[1]));
    }
    // The text of a report field: at most size bytes from offset, up to its terminator.
    static std::string field(const std::string& message, size_t offset, size_t size) {
        if (offset >= message.size())
            return std::string();
        const std::string bytes = message.substr(offset, size);
        return bytes.substr(0, bytes.find('\0'));
    }

private:
    mqd_t queue_ = (mqd_t)-1;
};
