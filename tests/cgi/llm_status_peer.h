// corvexd's side of llmreq-cgi's exchange as a test plays it: the request queue
// "/bos-msq" read on a thread of its own, each request handed to a script that may send
// reports to "/cgi-llm-msq". Lives in the test's private IPC namespace.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bos_request.h"
#include "ipc.h"
#include "llm_records.h"
#include "qv_string.h"
#include "sized_queue.h"

class CorvexdPeer {
public:
    // Called on the peer's thread with the number of the request (from 1).
    using Script = std::function<void(int request)>;

    ~CorvexdPeer() { stop(); }

    // Creates "/bos-msq" and serves it; false when the queue cannot be made. Queue memory
    // is counted per user across the machine: a shallower queue serves as well.
    bool start(Script script) {
        script_ = std::move(script);
        for (int depth = BOS_MSQ_DEPTH; depth >= 1 && queue_ == static_cast<mqd_t>(-1); --depth) {
            mq_attr attr{};
            attr.mq_maxmsg = depth;
            attr.mq_msgsize = sizeof(BosRequest);
            queue_ = mq_open(BOS_MSQ_NAME, O_RDONLY | O_CREAT | O_CLOEXEC, 0666, &attr);
            if (queue_ == static_cast<mqd_t>(-1) && errno != EMFILE)
                return false;
        }
        if (queue_ == static_cast<mqd_t>(-1))
            return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (queue_ != static_cast<mqd_t>(-1)) {
            mq_close(queue_);
            mq_unlink(BOS_MSQ_NAME);
        }
        queue_ = static_cast<mqd_t>(-1);
    }

    // Requests seen, and those that were not a bare request of type 6.
    int requests() const { return requests_; }
    int malformed() const { return malformed_; }

private:
    void serve() {
        std::vector<char> buffer(sizeof(BosRequest));
        while (!stopping_) {
            const ssize_t n = receiveWithin(queue_, buffer.data(), buffer.size(), 50);
            if (n < 0)
                continue;
            BosRequest request;
            std::memcpy(&request, buffer.data(), sizeof request);
            BosRequest bare;
            std::memset(&bare, 0, sizeof bare);
            bare.type = BOS_REPORT_LLM_STATUS;
            if (n != static_cast<ssize_t>(sizeof request) ||
                std::memcmp(&request, &bare, sizeof bare) != 0)
                ++malformed_;
            const int number = ++requests_;
            if (script_)
                script_(number);
        }
    }

    Script script_;
    mqd_t queue_ = static_cast<mqd_t>(-1);
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> malformed_{0};
};

// A report as corvexd sends it, the given type and group identity.
inline LLMStatusReport llmReport(int type, int mode, const char* group) {
    LLMStatusReport r;
    std::memset(&r, 0, sizeof r);
    r.type = type;
    r.devicemode = mode;
    r.enable = 1;
    r.linkup = 1;
    qv_copy_field(r.groupidentity, group);
    return r;
}

inline bool sendReport(const LLMStatusReport& r) {
    return ipc_send_message(IPC_CGI_LLM_MSQ, &r, sizeof r) == 0;
}

// Messages waiting in "/cgi-llm-msq"; -1 when it does not exist.
inline long waitingReports() {
    return waitingMessages(IPC_CGI_LLM_MSQ);
}
