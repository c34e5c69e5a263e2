/*
 * Runs commands on one thread that creates, uses and deletes the client facade itself. call()
 * wraps a function in a packaged task, queues it under mutex_ and waits on its future, while run()
 * takes tasks from the front one at a time and processes the thread's events between them.
 */
#include "client_thread.h"

#include <climits>

#include "transporttiming.h"

ClientThread::ClientThread(ProtocolItem item) : item_(item) {
    start();
}

ClientThread::~ClientThread() {
    // The flag must be set before wait(), or the loop would not end. A command already running is
    // finished first; those still queued are dropped.
    stop_ = true;
    wait();
}

int ClientThread::call(std::function<int(OCPPClientServiceV16&)> command, int timeout_ms) {
    Task task(std::move(command));
    std::future<int> result = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Giving up does not cancel the task: it can still run later, so whatever the command captured
    // by reference must outlive it.
    if (result.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
        return INT_MIN;
    return result.get();
}

void ClientThread::exec(std::function<void(OCPPClientServiceV16&)> command, int timeout_ms) {
    call(
        [command](OCPPClientServiceV16& facade) {
            command(facade);
            return 0;
        },
        timeout_ms);
}

void ClientThread::run() {
    auto* facade = new OCPPClientServiceV16(item_, nullptr, false);
    while (!stop_) {
        pollThreadEvents();
        Task task;
        {
            // Locked only while a task is taken out, so other threads can queue more while a
            // command runs.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
        }
        if (task.valid())
            task(*facade);
        else
            QThread::msleep(1);
    }
    delete facade;
    pollThreadEvents();
}

OCPPClientServiceData_v16 requestData(const std::string& baseUrl, const char* action, bool secure,
                                      const QString& user, const QString& password) {
    OCPPClientServiceData_v16 data;
    data.protocol = "ocpp1.6";
    data.action = action;
    data.secure = secure;
    data.user = user;
    data.password = password;
    data.baseUrl = QString::fromStdString(baseUrl);
    data.identity = QStringLiteral("CP1");
    data.faultLogPath = QStringLiteral("/tmp/ocpp_cp.log");
    return data;
}
