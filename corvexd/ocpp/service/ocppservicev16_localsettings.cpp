// The local settings requests of "/bos-msq" (set configuration, burn-in mode, manufacturing
// defaults, outgoing-quality-check configuration) and the restore of the defaults. The
// requests run on the "/bos-msq" worker; restoreDefaults(false) also on the main thread at
// start. The restore writes the databases from its caller's thread.
#include <strings.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "app_server_message.h"
#include "chargepointlog.h"
#include "chargepointservice.h"
#include "databasetransactionlistv16.h"
#include "databasewhitelist.h"
#include "ipc.h"
#include "ocpppropertylist_v16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "qv_root.h"
#include "qv_string.h"
#include "unit_config.h"

namespace {

using E = OCPP_ERROR_v16;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

// The station's local setting files a full restore removes, in this order.
constexpr const char* kLocalSettingFiles[] = {
    "/mnt/config/qv/config/sysctl.conf",
    "/mnt/config/qv/config/dialer/lte-connect-chat",
    "/mnt/config/qv/config/dialer/lte-disconnect-chat",
    "/mnt/config/qv/etc/Netwarden.conf",
    "/mnt/config/qv/etc/group.conf",
    OCPPServiceV16::kTotalChargingFile,
    OCPPServiceV16::kTotalMeterFile,
};

constexpr const char* kBuiltInMeterValueFile = "/mnt/config/qv/etc/BuiltInMeterValue";

// The catalogue record a local program names by its database key, the case not mattering;
// null when none.
const OCPPPropertyItem_v16* findByDatabaseKey(const std::string& key) {
    for (const OCPPPropertyItem_v16& item : ocppPropertyList_v16) {
        if (item.databaseKey && strcasecmp(item.databaseKey, key.c_str()) == 0)
            return &item;
    }
    return nullptr;
}

void removeFile(const char* boardPath) {
    std::error_code error;
    std::filesystem::remove(qv_path(boardPath), error);
}

}  // namespace

void OCPPServiceV16::recvSetConfiguration(int count, ConfigFieldStruct* entries) {
    int result = static_cast<int>(E::INVALIDDATA);
    for (int i = 0; entries && i < count; ++i) {
        const ConfigFieldStruct& entry = entries[i];
        const std::string key = qv_field_text(entry.key, sizeof entry.key);
        const std::string value = qv_field_text(entry.value, sizeof entry.value);
        const OCPPPropertyItem_v16* item = findByDatabaseKey(key);
        if (!item)
            continue;
        if (item->id == OCPP_PROPERTY_ClockAlignedUtilityMode) {
            const long long mode = configuration_->integer(kConfiguration, item->name);
            if (mode != 2 && value == "2") {
                OCPPLogV16::postLog(7, 33, "Clock Aligned Utiltiy Mode is changed. New value is %s",
                                    "on");
                restartClockAlignedInterval();
            } else if (mode == 2 && value == "1") {
                OCPPLogV16::postLog(7, 33, "Clock Aligned Utiltiy Mode is changed. New value is %s",
                                    "off");
            }
        }
        if (item->id == OCPP_PROPERTY_ClockAlignedDataInterval)
            restartClockAlignedInterval();
        if (item->id == OCPP_PROPERTY_MeterValueSampleInterval)
            restartSamplingInterval();
        // A value the store command cannot carry whole is not posted cut short.
        const int row = propertyDb_->name2key(item->table, item->name);
        if (row < 0 || !postMessage_ ||
            value.size() >= sizeof(ServiceThreadData_v16::propertyValue)) {
            result = static_cast<int>(E::INVALIDDATA);
        } else {
            result = postMessage_->postChargeConfiguration(serviceThread_.get(), item->table, row,
                                                           value.c_str());
        }
        if (result != 0)
            break;
    }
    // The answer is lost when the web interface has no queue; nothing waits for it here.
    if (postMessage_)
        postMessage_->postRspSetConfiguration(result == 0 ? SET_CONFIG_DONE : SET_CONFIG_FAILED);
}

void OCPPServiceV16::recvSetBurnInMode(quint8 mode) {
    if (service_)
        service_->setBurnInMode(mode);
    PostChargePointLog(LOG_DEBUG, LOG_MODULE_SERVICE, "OCPP (recvSetBurnInMode, value=%d)",
                       static_cast<int>(mode));
}

void OCPPServiceV16::restoreDefaults(bool full) {
    AppServerMessage notice;
    std::memset(&notice, 0, sizeof notice);
    notice.type = RESTORE_MFG_DEFAULTS;
    if (ipc_send_message(APP_SERVER_MSQ_NAME, &notice, sizeof notice) != 0)
        PostChargePointLog(LOG_ERR, LOG_MODULE_SYSTEM,
                           "Send ICP_APPSERVER_MQ_TYPE_RESTOREMFGFROMWEBUI failed.");

    // Failures are not reported: each step runs whatever the one before it did.
    const auto type = static_cast<cp::ChargePointType>(qv_unit_capabilities().charge_point_type);
    propertyDb_->restore_configuration_defaults(type);
    if (statisticsDb_)
        statisticsDb_->clear();
    if (transactionDb_) {
        std::lock_guard<std::mutex> lock(transactionMutex_);
        transactionDb_->clear();
    }
    if (whitelistDb_)
        whitelistDb_->clear_all();
    clearAllChargingProfile();
    updateChargeConfiguration(kDynamic, DYNAMIC_KEY_ScheduleRestoreDefaults, "0");

    if (!full)
        return;
    for (const char* file : kLocalSettingFiles)
        removeFile(file);
    startResetProcess(RESET_TYPE_HARD, true);
}

void OCPPServiceV16::recvResetMFGDefault() {
    // Marked first, so that a restore the station does not finish is finished at its next
    // start.
    updateChargeConfiguration(kDynamic, DYNAMIC_KEY_ScheduleRestoreDefaults, "1");
    restoreDefaults(true);
}

void OCPPServiceV16::recvSetOQCConfig() {
    std::fputs("recvSetOQCConfig message\n", stderr);
    removeFile(kBuiltInMeterValueFile);
    std::fputs("recvSetOQCConfig message:delete BuiltInMeterValue\n", stderr);
    restoreDefaults(true);
}
