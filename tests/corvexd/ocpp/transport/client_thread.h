// A stand-in for the OCPP client thread: a QThread that creates the client facade as its
// first act and then polls, as the daemon's client thread does: process the thread's
// events, run the next queued command, again, until stopped. Tests queue commands and
// wait for their results.
#pragma once

#include <QThread>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "ocppclientservicev16.h"

class ClientThread : public QThread {
public:
    explicit ClientThread(ProtocolItem item = PROTOCOL_OCPP16J);
    ~ClientThread() override;

    // Runs command on the thread with the facade; its result, or INT_MIN when it did not
    // finish within timeout_ms.
    int call(std::function<int(OCPPClientServiceV16&)> command, int timeout_ms = 60000);
    void exec(std::function<void(OCPPClientServiceV16&)> command, int timeout_ms = 60000);

protected:
    void run() override;

private:
    using Task = std::packaged_task<int(OCPPClientServiceV16&)>;
    ProtocolItem item_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    std::atomic<bool> stop_{false};
};

// A request record as the client thread fills it.
OCPPClientServiceData_v16 requestData(const std::string& baseUrl, const char* action,
                                      bool secure = false, const QString& user = QString(),
                                      const QString& password = QString());
