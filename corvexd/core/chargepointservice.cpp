/*
 * Relays the daemon's calls to the device service by slot name and runs the firmware installation.
 * Commands are posted and return at once, apart from errorHandler; a query runs in the calling
 * thread and yields a default when there is no device service. Since slots and types are matched
 * as text at run time, renaming a slot on the device side has to be followed here. An installation
 * blocks its caller: setFirmwareUpgrade walks the items, getBBOXVersionInfo decides on the control
 * board, installControlBoardImage prepares it, and the result goes to FirmwareUpgrade and
 * ProtocolService.
 */
#include "chargepointservice.h"

#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chargepointlog.h"
#include "deviceservicethread.h"
#include "firmwareupgrade.h"
#include "protocolservice.h"
#include "qv_process.h"

namespace {

const char* const kFirmwareDirectory = "/mnt/config/qv/firmware/";
const char* const kSegview = "/usr/bin/segview";

// The value line of the control-board table in "segview SHOW CB": the second line
// after the first line naming "model".
std::vector<std::string> controlBoardColumns(const std::string& listing) {
    std::istringstream in(listing);
    std::string line;
    int after = -1;
    while (std::getline(in, line)) {
        // after is -1 until the heading is found, which sets it to 0; the next line makes it 1 and
        // the one after that 2, the line that is split. A listing that ends sooner gives no
        // columns.
        if (after < 0 && line.find("model") != std::string::npos) {
            after = 0;
        } else if (after >= 0 && ++after == 2) {
            std::istringstream fields(line);
            std::vector<std::string> columns;
            for (std::string f; fields >> f;)
                columns.push_back(f);
            return columns;
        }
    }
    return {};
}

// The production date "YY-WW" as the number YYWW (0 when it holds no digits).
int productionWeek(const char* date) {
    if (!date)
        return 0;
    char digits[6] = {0};
    size_t n = 0;
    // "20-28" becomes the digits 2028. At most five characters are read and four digits kept, so
    // the zeroed buffer stays terminated.
    for (size_t i = 0; i < 5 && date[i] && n < 4; ++i) {
        if (date[i] != '-')
            digits[n++] = date[i];
    }
    return std::atoi(digits);
}

}  // namespace

ChargePointService::ChargePointService(ProtocolItem item, QuovantIndex index, QObject* parent)
    : QObject(parent), index_(index) {
    // Slot calls by name look up argument types by these names, and a queued call can copy a
    // custom type just when it is registered, so this comes before the device side is built.
    qRegisterMetaType<UpdateFirmwareStage>("UpdateFirmwareStage");
    qRegisterMetaType<MeterValue>("MeterValue");
    qRegisterMetaType<MeterMeasurementItem>("MeterMeasurementItem");
    qRegisterMetaType<ChargePointStatus*>("ChargePointStatus*");
    qRegisterMetaType<ChargePointErrorCode*>("ChargePointErrorCode*");
    qRegisterMetaType<NetworkConnectionStatus>("NetworkConnectionStatus");
    initialize(item);
}

ChargePointService::~ChargePointService() {
    // The protocol's service object, a child of this facade, has worker threads that call
    // the facade (a reset in its grace, a session's answer): they stop first. Then the
    // device side, which calls the service object, goes; then the service object, while
    // the facade is whole.
    QObject* protocol = protocolService_ ? protocolService_->serviceObject() : nullptr;
    // The method is looked up first because a service object need not have it. The direct call
    // returns when stopWorkers has finished, before anything is deleted.
    if (protocol && protocol->metaObject()->indexOfMethod("stopWorkers()") >= 0)
        QMetaObject::invokeMethod(protocol, "stopWorkers", Qt::DirectConnection);
    delete deviceService_;
    deviceService_ = nullptr;
    delete protocol;
    delete protocolService_;
    protocolService_ = nullptr;
    delete firmwareUpgrade_;
    firmwareUpgrade_ = nullptr;
}

void ChargePointService::initialize(ProtocolItem item) {
    std::fprintf(stderr, "ChargePointService::initialize() start\n");
    firmwareUpgrade_ = new FirmwareUpgrade(index_, kFirmwareDirectory, this);
    protocolService_ = new ProtocolService(item, index_, this);
    connect(this, &ChargePointService::networkStateChanged, protocolService_,
            &ProtocolService::networkStateChanged);
    // Its constructor takes protocolService_, so it is built after it. It has no parent, which
    // leaves the delete to the destructor or replaceDeviceService.
    deviceService_ = new DeviceServiceThread(index_, protocolService_, nullptr);
    std::fprintf(stderr, "ChargePointService::initialize() end\n");
}

// The object held now is deleted first, so device must be a different one. Null is allowed:
// commands then do nothing and queries give their defaults.
void ChargePointService::replaceDeviceService(QObject* device) {
    delete deviceService_;
    deviceService_ = device;
}

void ChargePointService::replaceFirmwareUpgrade(FirmwareUpgrade* upgrade) {
    delete firmwareUpgrade_;
    firmwareUpgrade_ = upgrade;
}

void ChargePointService::setSleeper(std::function<void(int)> sleeper) {
    sleeper_ = std::move(sleeper);
}

void ChargePointService::sleepMs(int ms) {
    if (sleeper_) {
        sleeper_(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Without a device service the command is dropped silently. Commands posted from one thread run in
// the order they were posted.
void ChargePointService::queued(const char* slot) {
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, slot, Qt::QueuedConnection);
}

// type has to spell T as the slot's signature does. Qt copies the value while posting, so the
// reference to this local parameter need not outlive the call.
template <typename T>
void ChargePointService::queued(const char* slot, const char* type, T value) {
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, slot, Qt::QueuedConnection,
                                  QArgument<T>(type, value));
}

// result starts as the fallback and keeps it when the slot is not found or there is no device
// service, so a caller cannot tell a default from a real reading of the same value.
template <typename R>
R ChargePointService::direct(const char* slot, const char* type, R fallback) {
    R result = fallback;
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, slot, Qt::DirectConnection,
                                  QReturnArgument<R>(type, result));
    return result;
}

void ChargePointService::setChargePointControlReady() {
    queued("setChargePointControlReady");
}

void ChargePointService::setCardReaderEnabled(bool enabled) {
    queued("setCardReaderEnabled", "bool", enabled);
}
void ChargePointService::setBurnInMode(quint8 mode) {
    queued("setBurnInMode", "quint8", mode);
}
// The queued() helper carries one argument, so the two-argument slots, here and in
// setChargingMode, are posted by hand.
void ChargePointService::setRTCDateTime(QDateTime oldTime, QDateTime newTime) {
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, "setRTCDateTime", Qt::QueuedConnection,
                                  Q_ARG(QDateTime, oldTime), Q_ARG(QDateTime, newTime));
}
QDateTime ChargePointService::getRTCDateTime() {
    return direct<QDateTime>("getRTCDateTime", "QDateTime", QDateTime());
}
void ChargePointService::setCurrentCapacity(quint16 value) {
    queued("setCurrentCapacity", "quint16", value);
}
void ChargePointService::setChargeAvailability(quint8 value) {
    queued("setChargeAvailability", "quint8", value);
}
void ChargePointService::setChargeReserved(quint8 value) {
    queued("setChargeReserved", "quint8", value);
}
void ChargePointService::setEvseEnable(quint8 value) {
    queued("setEvseEnable", "quint8", value);
}
void ChargePointService::resumeCardReader() {
    queued("resumeCardReader");
}
void ChargePointService::setChargingMode(quint8 mode, qint8 stopReason) {
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, "setChargingMode", Qt::QueuedConnection,
                                  Q_ARG(quint8, mode), Q_ARG(qint8, stopReason));
}
void ChargePointService::setChargingCancel() {
    queued("setChargingCancel");
}
// True means the request was posted to the device service, not that the reset has taken place.
bool ChargePointService::setReset() {
    return deviceService_ &&
           QMetaObject::invokeMethod(deviceService_, "setReset", Qt::QueuedConnection);
}
void ChargePointService::setVentilation(quint8 value) {
    queued("setVentilation", "quint8", value);
}
void ChargePointService::setChargerReady(quint8 value) {
    queued("setChargerReady", "quint8", value);
}
void ChargePointService::setEVSEFault(quint8 value) {
    queued("setEVSEFault", "quint8", value);
}
void ChargePointService::setLLMReduceCurrent(quint8 value) {
    queued("setLLMReduceCurrent", "quint8", value);
}
void ChargePointService::setMotorLock(quint8 value) {
    queued("setMotorLock", "quint8", value);
}
void ChargePointService::setOverVoltageHighValue(quint16 value) {
    queued("setOverVoltageHighValue", "quint16", value);
}
void ChargePointService::setUnderVoltageLowValue(quint16 value) {
    queued("setUnderVoltageLowValue", "quint16", value);
}
void ChargePointService::setOverTemperatureHighBoardValue(int value) {
    queued("setOverTemperatureHighBoardValue", "int", value);
    queued("setOverTemperatureHighPosition1Value", "int", value);
    queued("setOverTemperatureHighPosition2Value", "int", value);
}
void ChargePointService::setUnderTemperatureLowBoardValue(int value) {
    queued("setUnderTemperatureLowBoardValue", "int", value);
    queued("setUnderTemperatureLowPosition1Value", "int", value);
    queued("setUnderTemperatureLowPosition2Value", "int", value);
}
QString ChargePointService::getCardReaderName() {
    return direct<QString>("getCardReaderName", "QString", QString());
}
QString ChargePointService::getMeterName() {
    return direct<QString>("getMeterName", "QString", QString());
}
QString ChargePointService::getMeterSerialNumber() {
    return direct<QString>("getMeterSerialNumber", "QString", QString());
}
MeterValue ChargePointService::getMeterValues(MeterMeasurementItem item) {
    MeterValue value;
    std::memset(&value, 0, sizeof value);
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, "getMeterValues", Qt::DirectConnection,
                                  Q_RETURN_ARG(MeterValue, value),
                                  Q_ARG(MeterMeasurementItem, item));
    return value;
}
double ChargePointService::getRMSCurrent(quint8 phase) {
    double value = 0.0;
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, "getRMSCurrent", Qt::DirectConnection,
                                  Q_RETURN_ARG(double, value), Q_ARG(quint8, phase));
    return value;
}
double ChargePointService::getRMSVoltage(quint8 phase) {
    double value = 0.0;
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, "getRMSVoltage", Qt::DirectConnection,
                                  Q_RETURN_ARG(double, value), Q_ARG(quint8, phase));
    return value;
}
quint16 ChargePointService::getTemperature() {
    return direct<quint16>("getTemperature", "quint16", 0);
}
quint16 ChargePointService::getDutyCycle() {
    return direct<quint16>("getDutyCycle", "quint16", 0);
}
quint16 ChargePointService::getMaxCurrentCapacity() {
    return direct<quint16>("getMaxCurrentCapacity", "quint16", 0);
}
quint8 ChargePointService::getAuthorizationState() {
    return direct<quint8>("getAuthorizationState", "quint8", 0);
}
quint8 ChargePointService::getCableResistance() {
    return direct<quint8>("getCableResistance", "quint8", 0);
}
bool ChargePointService::getIsThreePhase() {
    return direct<bool>("getIsThreePhase", "bool", false);
}
bool ChargePointService::getIsRelayOn() {
    return direct<bool>("getIsRelayOn", "bool", false);
}
bool ChargePointService::getOutletLeftOn() {
    return direct<bool>("getOutletLeftOn", "bool", false);
}
// Runs at once in the calling thread, ahead of commands still waiting in the device service's
// queue.
void ChargePointService::errorHandler() {
    if (deviceService_)
        QMetaObject::invokeMethod(deviceService_, "setSoundAlarm", Qt::DirectConnection);
}
void ChargePointService::checkPilotSignal() {
    queued("checkPilotSignal");
}
void ChargePointService::SetSendCardIDtoCGI(bool send) {
    queued("SetSendCardIDtoCGI", "bool", send);
}
void ChargePointService::setEVConnectionTimeOut(int seconds) {
    queued("setEVConnectionTimeOut", "int", seconds);
}
void ChargePointService::UnitReport() {
    if (!deviceService_) {
        std::fprintf(stderr, "ERROR! pDeviceServiceThread is NULL!\n");
        return;
    }
    queued("UnitReport");
}
// This one is a plain method call, not a slot by name, so a replacement device service of another
// class reads as 0.
quint8 ChargePointService::getPilotSignal() {
    auto* device = qobject_cast<DeviceServiceThread*>(deviceService_);
    return device ? device->pilotSignal() : 0;
}
void ChargePointService::setAuthorizationState(quint8) {}

int ChargePointService::getBBOXVersionInfo(const char* version, const char* productionDate) {
    int verdict = 0;
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 10000;
    // The command gets at most 10 seconds. Output without a full control-board line leaves the
    // verdict at 0, and the date alone decides.
    const RunResult listing = qv_run({kSegview, "SHOW", "CB"}, options);
    const auto columns = controlBoardColumns(listing.output);
    if (columns.size() >= 4) {
        // The simulator shows "Simu" as its model, after its version.
        const bool simulator =
            columns[3] == "Simu" || (columns.size() >= 5 && columns[4] == "Simu");
        // All text after the first "_SB" has to equal the version column: "A_SB1.2" matches a
        // board that lists "1.2".
        const char* sb = version ? std::strstr(version, "_SB") : nullptr;
        if (simulator) {
            verdict = 1;
        } else if (sb && columns[3] == sb + 3) {
            verdict = 2;
        }
    }
    // The date outranks the verdict so far, even for a simulator or an equal version. "19-50"
    // gives 1950 and so 3; "20-28" gives 2028, week 28, also 3; "20-29" (2029) and "21-05" (2105)
    // keep the verdict. A missing date gives 0 and keeps it too.
    const int n = productionWeek(productionDate);
    if (n == 0)
        return verdict;
    if (n < 2000)
        return 3;
    if (n <= 2099)
        return n % 100 < 29 ? 3 : verdict;
    return verdict;
}

// The caller has checked deviceService_ and firmwareUpgrade_. The image number is read before the
// stages are sent, stays 0 if the slot is not found, and is what prepareBBOXBINFile is given at
// the end. The calls are direct, so each stage has been handled when the next pause begins. The
// pauses add up to 3 x 600 + 6 x 1000 = 7800 ms.
bool ChargePointService::installControlBoardImage() {
    quint8 image = 0;
    QMetaObject::invokeMethod(deviceService_, "getFirmwareImage", Qt::DirectConnection,
                              Q_RETURN_ARG(quint8, image));
    std::fprintf(stderr, "nBBOX_fwimage=%d\n", image);
    bool ready = false;
    QMetaObject::invokeMethod(deviceService_, "setNetworkboardReady", Qt::DirectConnection,
                              Q_RETURN_ARG(bool, ready), Q_ARG(quint8, 0));
    const UpdateFirmwareStage stages[] = {UPDATE_FIRMWARE_ANNOUNCE, UPDATE_FIRMWARE_BOARD_DONE,
                                          UPDATE_FIRMWARE_FREE_PORT};
    for (UpdateFirmwareStage stage : stages) {
        sleepMs(600);
        QMetaObject::invokeMethod(deviceService_, "setUpdateFirmware", Qt::DirectConnection,
                                  Q_ARG(UpdateFirmwareStage, stage));
    }
    for (int i = 0; i < 6; ++i) {
        sleepMs(1000);
        std::fprintf(stderr, ">");
    }
    return firmwareUpgrade_->prepareBBOXBINFile(image);
}

// With any of the three objects missing, nothing is installed and no result is reported. An empty
// item list is still reported, as a success with both flags false.
void ChargePointService::setFirmwareUpgrade(char* version, const char* productionDate) {
    if (!deviceService_ || !protocolService_ || !firmwareUpgrade_)
        return;
    const auto items = firmwareUpgrade_->getUpgradeItem();
    QMetaObject::invokeMethod(deviceService_, "setUpdateFirmware", Qt::DirectConnection,
                              Q_ARG(UpdateFirmwareStage, UPDATE_FIRMWARE_UNIT_START));
    bool switchFileSystem = false;
    bool restartNeeded = false;
    bool succeeded = true;
    for (FirmwareUpgradeItem item : items) {
        const bool board = item == FIRMWARE_ITEM_BBOXFW;
        if (board) {
            const int verdict = getBBOXVersionInfo(version, productionDate);
            // A skipped board is not a failure: the loop goes on to the next item and succeeded
            // stays true.
            if (verdict == 2) {
                std::fprintf(stderr,
                             "BBox and upgrade file version are the same(%s), skip upgrade BBox "
                             "firmware\n",
                             version ? version : "");
                continue;
            }
            if (verdict == 3) {
                std::fprintf(stderr,
                             "Production Date before 2020/7/8, bootloader is too old, skip upgrade "
                             "BBox firmware\n");
                continue;
            }
            if (verdict == 1) {
                std::fprintf(stderr, "BBox is a simulator, skip upgrade BBox firmware\n");
                continue;
            }
        }
        bool installed = false;
        // The board gets ten attempts (9 down to 0), any other item one. A board that fails each
        // time costs 10 x (7800 + 2400) ms, or 102 seconds, in waits alone.
        for (int retry = board ? 9 : 0; retry >= 0 && !installed; --retry) {
            std::fprintf(stderr, "setFirmwareUpgrade nRetry=%d\n", retry);
            // The flags record what was attempted and are set before the write, so they can be
            // true when it fails; succeeded tells the outcome.
            if (item == FIRMWARE_ITEM_ROOTFS) {
                switchFileSystem = true;
                restartNeeded = true;
            }
            bool result = true;
            if (board) {
                result = installControlBoardImage();
                restartNeeded = true;
            }
            if (result)
                result = firmwareUpgrade_->update(item);
            PostChargePointLog(6, 4, "Updating firmware item %d, result=%d", item, result);
            installed = result;
            // Posted, not direct: the device service handles it in its own thread while this one
            // sleeps before the next attempt. The last failed attempt waits too.
            if (!result && board) {
                sleepMs(400);
                queued("setUpdateFirmware", "UpdateFirmwareStage", UPDATE_FIRMWARE_BOARD_DONE);
                sleepMs(2000);
            }
        }
        // The first item that fails ends the installation: later items are not tried, and this
        // loop does not undo the ones written before it.
        if (!installed) {
            succeeded = false;
            break;
        }
    }
    // Reached on success and failure alike, so a unit that was started is also ended. The
    // installer is given the result before the protocol side, which also learns whether a restart
    // is needed.
    queued("setUpdateFirmware", "UpdateFirmwareStage", UPDATE_FIRMWARE_UNIT_END);
    firmwareUpgrade_->updateFinished(succeeded, switchFileSystem);
    protocolService_->firmwareUpdateFinished(succeeded, restartNeeded);
}
