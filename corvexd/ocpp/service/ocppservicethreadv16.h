// The OCPP service thread: runs the service's commands one at a time, in the order they
// were enqueued, off the thread that asked for them.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

enum ServiceThreadCommand : int32_t {
    SERVICE_THREAD_SERVICE_READY = 0,
    SERVICE_THREAD_CHARGING_READY = 1,
    SERVICE_THREAD_TERMINATE_TRANSACTION = 2,
    SERVICE_THREAD_RESET = 3,
    SERVICE_THREAD_CHANGE_AVAILABILITY = 4,
    SERVICE_THREAD_RETRIEVE_FIRMWARE = 5,
    SERVICE_THREAD_STORE_PROPERTY = 6,
    SERVICE_THREAD_REMOTE_START = 7,
    SERVICE_THREAD_REMOTE_STOP = 8,
    SERVICE_THREAD_CHARGING_RESPONSE = 9,
    SERVICE_THREAD_CONTROLBOARD_BOOT = 10,
    SERVICE_THREAD_RESERVE_CONNECTOR = 11,
    SERVICE_THREAD_CANCEL_RESERVATION = 12,
    SERVICE_THREAD_COMMAND_COUNT = 13,
};

struct ServiceThreadTime_v16 {
    int32_t tv_sec;
    int32_t tv_usec;
};

// One command, copied by value; each command reads only its own fields.
struct ServiceThreadData_v16 {
    int32_t command;
    int32_t connector;
    int32_t terminateReason;
    int32_t resetType;
    uint8_t resetFlag;
    char location[1025];
    int32_t retries;
    int32_t retryInterval;
    ServiceThreadTime_v16 retrieveDate;
    int32_t firmwareCounter;
    uint8_t newJob;
    int32_t propertyTable;
    int32_t propertyKey;
    char propertyValue[501];
    int32_t sessionConnector;
    char sessionIdTag[21];
    int32_t sessionReason;
    int32_t chargingMode;
    int32_t responseConnector;
    uint8_t responseFlag1;
    uint8_t responseFlag2;
    int32_t reservationConnector;
    // Whole, so that expiries past 2038 keep their date.
    timeval reservationExpiry;
    char reservationIdTag[21];
    char reservationParentIdTag[21];
    int32_t reservationId;
};

class OCPPServiceThreadV16 {
public:
    // Runs one command of a value below 13 on the worker thread.
    using Runner = std::function<void(ServiceThreadData_v16& record)>;

    // Starts the worker at once; records enqueued before it runs are kept.
    explicit OCPPServiceThreadV16(Runner runner);
    // Stops the worker after the command it runs, dropping what is still queued.
    ~OCPPServiceThreadV16();
    // The same, leaving the object in place; later commands are dropped.
    void stop();
    OCPPServiceThreadV16(const OCPPServiceThreadV16&) = delete;
    OCPPServiceThreadV16& operator=(const OCPPServiceThreadV16&) = delete;

    void enqueue(const ServiceThreadData_v16& record);
    // Runs task on the worker in turn with the commands, paced like one.
    void enqueue(std::function<void()> task);
    // Commands and tasks waiting, for tests and the state report.
    size_t pending() const;
    // The calling thread is the worker.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // A command record, or a task when task is set.
    struct Entry {
        ServiceThreadData_v16 record;
        std::function<void()> task;
    };

    void serviceThreadCallback();
    // Waits the given time unless asked to stop; false once stopping.
    bool pause(int ms);

    Runner runner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> list_;
    bool stop_ = false;
    std::thread thread_;
};
