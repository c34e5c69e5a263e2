/*
 * Carries statistics counts from any thread to the service through a message queue.
 * postStatisticsDatabase packs a count and sends it by queue name; the pool's receive loop hands
 * it to threadEntry, which finds the registered receiver and lets threadCallback pass it to the
 * service. The receiver pointer, queue context and buffer are shared by the whole process, so an
 * instance must win the registration before it may touch them.
 */
#include "ocppdatabasethreadv16.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "chargepointmanager.h"
#include "ipc.h"
#include "ocppservicev16.h"
#include "qv_string.h"
#include "statistics_queue_message.h"

namespace {

std::atomic<OCPPDatabaseThreadV16*> g_receiver{nullptr};
// Process-wide like the queue itself, which has one receive loop at a time.
ipc_context g_context;
StatisticsQueueMessage g_buffer;

constexpr int kStopWaitMs = 5000;

}  // namespace

OCPPDatabaseThreadV16::OCPPDatabaseThreadV16(OCPPServiceV16* service, QObject* parent)
    : QObject(parent), service_(service) {
    OCPPDatabaseThreadV16* none = nullptr;
    // The atomic exchange lets exactly one of several instances constructed at once become the
    // receiver.
    if (!g_receiver.compare_exchange_strong(none, this)) {
        std::fputs("OCPPDatabaseThreadV16: another statistics receiver runs, this one stays idle\n",
                   stderr);
        return;
    }
    startThread();
}

OCPPDatabaseThreadV16::~OCPPDatabaseThreadV16() {
    if (running_) {
        // The loop may be writing a row through the service: it must end before either goes.
        while (ipc_stop_rcv_thread(&g_context, kStopWaitMs) != 0)
            std::fputs("OCPPDatabaseThreadV16: statistics writer still busy after 5 s, waiting\n",
                       stderr);
        ipc_close_rcv_queue(&g_context);
        running_ = false;
    }
    // Cleared only after the loop has ended, so a message in hand still finds its receiver. The
    // comparison keeps an idle instance from unregistering the active one.
    OCPPDatabaseThreadV16* self = this;
    g_receiver.compare_exchange_strong(self, nullptr);
}

int OCPPDatabaseThreadV16::startThread() {
    if (g_receiver.load() != this)
        return 1;
    // A second call while the loop runs changes nothing and still answers 0.
    if (!pool || running_)
        return 0;
    ipc_init(&g_context);
    const int created = ipc_create_rcv_queue(&g_context, OCPP_DATABASE_MSQ_NAME, &g_buffer,
                                             sizeof g_buffer, OCPP_DATABASE_MSQ_DEPTH, threadEntry);
    if (created != 0)
        return created;
    const int started = ipc_start_rcv_thread(pool, &g_context);
    if (started != 0) {
        // Without a loop the descriptor has no user; closing it lets a later startThread begin
        // again from ipc_init.
        ipc_close_rcv_queue(&g_context);
        return started;
    }
    running_ = true;
    return 0;
}

void OCPPDatabaseThreadV16::threadEntry(void* message) {
    if (OCPPDatabaseThreadV16* receiver = g_receiver.load())
        receiver->threadCallback(message);
}

void OCPPDatabaseThreadV16::threadCallback(void* message) {
    if (!message || !service_)
        return;
    StatisticsQueueMessage record;
    // Works on its own copy, so the fields are properly aligned whatever address the message has.
    std::memcpy(&record, message, sizeof record);
    if (record.messageType != STATISTICS_MESSAGE_TYPE_COUNT)
        return;
    const std::string timestamp = qv_field_text(record.timestamp, STATISTICS_TIMESTAMP_MAX);
    service_->updateStatisticsDatabase(record.key, timestamp.c_str(), record.type, record.result);
}

int OCPPDatabaseThreadV16::postStatisticsDatabase(DataBaseStatisticsKey_v16 key,
                                                  const char* timestamp, int type, int result) {
    // 255 is the last key accepted; 256 would otherwise be cut to 0 and counted under another key.
    if (key < 0 || key > UINT8_MAX)
        return 1;
    StatisticsQueueMessage message;
    // Clears padding and the unused end of the time stamp as well, since the whole structure is
    // sent byte for byte.
    std::memset(&message, 0, sizeof message);
    message.messageType = STATISTICS_MESSAGE_TYPE_COUNT;
    message.key = static_cast<uint8_t>(key);
    qv_copy_field(message.timestamp, timestamp);
    message.type = type;
    message.result = result;
    return ipc_send_message(OCPP_DATABASE_MSQ_NAME, &message, sizeof message) == 0 ? 0 : 1;
}
