// Firmware update orchestration and the web interface's reboot and update requests. Bodies
// are stand-ins until the block is built: no firmware job is taken, downloaded or
// installed, and the request files are left alone. Built: the removal of the dying-gasp
// file and the operations that wait for the end of a session.
#include <filesystem>
#include <mutex>
#include <system_error>

#include "chargepointservice.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setUpdateFirmware(char*, int*, int*, timeval*, int, bool) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::startRetrieveFirmware(char*, int*, int*, timeval*, int, bool) {
    return OCPP_ERROR_v16::NOTIMPLEMENTED;
}
void OCPPServiceV16::startRetrieveFirmwareTimer(bool, quint64) {}
void OCPPServiceV16::startDownloadFirmwareTimer(bool) {}
void OCPPServiceV16::startInstallFirmwareTimer(bool, quint64) {}
void OCPPServiceV16::changeDownloadFirmwareInterval() {}
void OCPPServiceV16::updateFirmware() {}
void OCPPServiceV16::firmwareUpdateFinished(bool, bool) {}
void OCPPServiceV16::updateFirmwareStatus(cs__FirmwareStatus, bool, bool) {}
void OCPPServiceV16::clearUpdateFirmwareStatus() {}
void OCPPServiceV16::resumeUpdateFirmware() {}
qint64 OCPPServiceV16::getInstallFirmwareTimeDiff() {
    return 0;
}
void OCPPServiceV16::clearFirmwareFile() {}
void OCPPServiceV16::startPendingOperations(int connector) {
    const bool resetPending = softResetPending_ || hardResetPending_;
    if (service_ && service_->getPilotSignal() != 1 && !resetPending) {
        startIdleMonitorTimer(true);
        return;
    }
    if (connector == 1 && availabilityPending_) {
        {
            // Under the status lock: a status being worked out meanwhile is told either with
            // the change still scheduled or with it applied, never as Available in between.
            std::lock_guard<std::recursive_mutex> lock(statusMutex_);
            availabilityPending_ = false;
            updateChargeAvailable();
        }
        storeDynamicText("ScheduleChangeAvailability", "0");
        ShowOLEDInfo();
    }
    if (installPending_) {
        startUpdateFirmwareProcess();
        return;
    }
    // A reset blocks its thread for seconds: from any other thread (the idle monitor, the
    // device side's cancel) it goes to the service thread.
    const bool onServiceThread = serviceThread_ && serviceThread_->isCurrent();
    for (const ResetType_v16 type : {RESET_TYPE_SOFT, RESET_TYPE_HARD}) {
        if (!(type == RESET_TYPE_SOFT ? softResetPending_ : hardResetPending_))
            continue;
        if (onServiceThread || !postMessage_)
            startResetProcess(type, needReboot_);
        else
            postMessage_->postReset(serviceThread_.get(), type, needReboot_);
    }
}

void OCPPServiceV16::retrieveFirmware() {
    startDownloadFirmwareTimer(true);
}
void OCPPServiceV16::downloadFirmware() {}
void OCPPServiceV16::startUpdateFirmwareProcess() {}
void OCPPServiceV16::webPolling() {}
void OCPPServiceV16::downloadTransferDone(int, QString) {}

void OCPPServiceV16::clearCheckDyingGaspFile() {
    std::lock_guard<std::mutex> lock(dyingGaspMutex_);
    std::error_code ignored;
    std::filesystem::remove(dyingGaspPath(), ignored);
}
