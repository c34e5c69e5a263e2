/*
 * Receives requests from the message queue on a pool worker and passes each to the protocol
 * service, the device facade or the manager. The queue's callback carries the message and no
 * object, so g_current leads threadEntry back to the instance. The queue context and buffers are
 * shared by the whole file, which allows one live receiver at a time. The pool has to be set up
 * before construction, or nothing is received.
 */
#include "chargepointsettings.h"

#include <atomic>
#include <cstring>

#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "ipc.h"
#include "protocolservice.h"
#include "qv_string.h"

namespace {

std::atomic<ChargePointSettings*> g_current{nullptr};
ipc_context g_context;
BosRequest g_buffer;
ConfigurationRequest setconfiguration;

}  // namespace

ChargePointSettings::ChargePointSettings(ChargePointManager* manager, QObject* parent)
    : QObject(parent), manager_(manager) {
    // Set before the loop starts, since threadEntry drops a message when no instance is
    // registered.
    g_current = this;
    startThread();
}

ChargePointSettings::~ChargePointSettings() {
    ChargePointSettings* self = this;
    // Clears the pointer only if it still names this object, so a newer instance stays registered.
    // self is a copy because a failed exchange overwrites it.
    g_current.compare_exchange_strong(self, nullptr);
    if (running_) {
        ipc_stop_rcv_thread(&g_context, 5000);
        ipc_close_rcv_queue(&g_context);
    }
}

int ChargePointSettings::startThread() {
    // A missing pool also returns 0, so 0 alone does not mean that a loop runs; running_ is set
    // once one has started.
    if (!pool)
        return 0;
    ipc_init(&g_context);
    const int created = ipc_create_rcv_queue(&g_context, BOS_MSQ_NAME, &g_buffer, sizeof g_buffer,
                                             BOS_MSQ_DEPTH, threadEntry);
    if (created != 0)
        return created;
    const int started = ipc_start_rcv_thread(pool, &g_context);
    running_ = started == 0;
    return started;
}

void ChargePointSettings::threadEntry(void* message) {
    if (ChargePointSettings* settings = g_current.load())
        settings->threadCallback(message);
}

void ChargePointSettings::threadCallback(void* message) {
    if (!message)
        return;
    ChargePointService* service = manager_ ? manager_->service() : nullptr;
    ProtocolService* protocol = service ? service->protocolServiceObject() : nullptr;
    if (!protocol)
        return;
    const auto& request = *static_cast<const BosRequest*>(message);
    switch (request.type) {
        case BOS_SET_CONFIGURATION:
            setConfiguration(request);
            break;
        case BOS_GET_CONFIGURATION:
            protocol->recvGetConfiguration();
            break;
        case BOS_SET_BURN_IN_MODE:
            protocol->recvSetBurnInMode(request.payload[0]);
            break;
        case BOS_RESET_MFG_DEFAULT:
            protocol->recvResetMFGDefault();
            break;
        case BOS_SET_OQC_CONFIG:
            protocol->recvSetOQCConfig();
            break;
        case BOS_UNIT_REPORT:
            service->UnitReport();
            break;
        case BOS_REPORT_LLM_STATUS:
            manager_->reportLLMStatusToWebUI();
            break;
        case BOS_ENGINEERING_COMMAND: {
            int32_t command;
            // Copied out because the payload need not be aligned for an int32_t.
            std::memcpy(&command, request.payload, sizeof command);
            protocol->recvEngineeringCommand(static_cast<EngineeringCommandType>(command));
            break;
        }
        case BOS_APP_SERVER_MESSAGE: {
            // The payload is handed in place, valid until the call returns.
            auto* payload = reinterpret_cast<APPServerToBOSCommandType*>(
                static_cast<BosRequest*>(message)->payload);
            protocol->processAppServerMessage(payload);
            break;
        }
        case BOS_CLEAR_CHARGING_PROFILE:
            protocol->recvCGIClearChargingProfile();
            break;
        default:
            break;  // 10 and above: not ours
    }
}

void ChargePointSettings::setConfiguration(const BosRequest& request) {
    // The struct is file-wide, so the fields stay in place after the call until the next request
    // clears them.
    std::memset(&setconfiguration, 0, sizeof setconfiguration);
    BosConfigEntry entries[BOS_CONFIG_ENTRIES];
    std::memcpy(entries, request.payload, sizeof entries);
    int count = 0;
    for (const BosConfigEntry& entry : entries) {
        // Blank keys are skipped and the rest packed: keys in entries 0 and 2 arrive as fields 0
        // and 1 with count 2. With no key at all the protocol is still called, with count 0.
        if (entry.key[0] == '\0')
            continue;
        ConfigFieldStruct& field = setconfiguration.entries[count++];
        // Neither field need be terminated: read each within its own width.
        qv_strlcpy(field.key, qv_field_text(entry.key).c_str(), sizeof field.key);
        qv_strlcpy(field.value, qv_field_text(entry.value).c_str(), sizeof field.value);
    }
    setconfiguration.count = count;
    manager_->service()->protocolServiceObject()->recvSetConfiguration(count,
                                                                       setconfiguration.entries);
}
