/*
 * Runs the hardware side of one outlet. The control board and the meter each live on a thread of
 * their own, while this object moves to a third thread with its pilot timer, card reader and clock
 * chip. Device signals are queued into the slots here, which update situation_ and status_ and
 * pass a changed connector status to protocolService_; commands go the other way, mostly as calls
 * posted to the board by slot name. A session is driven by chargingMode_ and the pilot timer:
 * setChargingMode starts the timer, checkPilotSignal decides on each tick, and checkChargingState
 * tells the service how it came out.
 */
#include "deviceservicethread.h"

#include <syslog.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include "cardreaderdevice.h"
#include "chargepointlog.h"
#include "controlboarddevice.h"
#include "execthread.h"
#include "ipc.h"
#include "meteringdevice.h"
#include "protocolservice.h"
#include "qv_shm.h"
#include "qv_time_scale.h"
#include "rtcdevice.h"
#include "system_actions.h"
#include "unitreport.h"

namespace {

// Guards the two hooks below. The constructor copies them under this lock, so setTiming affects
// objects built afterwards and leaves existing ones as they are.
std::mutex timingMutex;
DeviceServiceThread::Sleeper timingSleeper;
DeviceServiceThread::MonotonicClock timingClock;

// The 1 January 2018 limit of a believable clock.
bool clockIsBelievable(const QDateTime& time) {
    // The comparison is strict and looks at the date alone: any time on 1 January 2018 is refused,
    // and 2 January 2018 00:00 is the first moment accepted.
    return time.isValid() && time.date() > QDate(2018, 1, 1);
}

// A status for setAuthorizationState, not a board code: 7 is translated there to board code 4.
constexpr quint8 kAuthWaitingForVehicle = 7;
constexpr int kStopReasonDeAuthorized = 10;
constexpr int kStopReasonEVDisconnected = 1;

}  // namespace

void DeviceServiceThread::setTiming(Sleeper sleeper, MonotonicClock clock) {
    std::lock_guard<std::mutex> lock(timingMutex);
    timingSleeper = std::move(sleeper);
    timingClock = std::move(clock);
}

DeviceServiceThread::DeviceServiceThread(QuovantIndex index, ProtocolService* protocolService,
                                         QObject* parent)
    : QObject(parent), protocolService_(protocolService), index_(index) {
    std::fprintf(stderr, "DeviceServiceThread::DeviceServiceThread() start\n");
    // Qt can carry an argument through a queued connection only if its type is registered, so this
    // has to come before initialize() makes the connections.
    registerDeviceMetaTypes();
    registerCardReaderTypes();
    {
        std::lock_guard<std::mutex> lock(timingMutex);
        sleeper_ = timingSleeper;
        clock_ = timingClock;
    }
    // Comes last because it uses sleeper_ and starts the threads. When it returns, this object
    // already belongs to ownThread_ and its slots may be running there.
    initialize();
    std::fprintf(stderr, "DeviceServiceThread::DeviceServiceThread() end\n");
}

DeviceServiceThread::~DeviceServiceThread() {
    // The device signals are cut first, so that no further call is queued to this object while its
    // parts are being released.
    for (QObject* device : {static_cast<QObject*>(controlBoard_), static_cast<QObject*>(meter_)})
        if (device)
            disconnect(device, nullptr, this, nullptr);
    if (ownThread_) {
        // The timer and the other children must be released on the thread they live on, so the
        // work is sent there and waited for. A blocking queued call to one's own thread would
        // deadlock, hence the check on the current thread. Passing the target lets the object come
        // back to the thread that is destroying it.
        if (ownThread_->isRunning() && QThread::currentThread() != ownThread_) {
            QThread* target = QThread::currentThread();
            QMetaObject::invokeMethod(
                this, [this, target] { releaseOnOwnThread(target); }, Qt::BlockingQueuedConnection);
        } else if (QThread::currentThread() == thread()) {
            releaseOnOwnThread(nullptr);
        }
    }
    // The devices live on other threads and have no parent, so they are handed to deleteLater,
    // which destroys them on their own thread, at the latest when it finishes. This must precede
    // the quit() below.
    for (QObject* device : {static_cast<QObject*>(controlBoard_), static_cast<QObject*>(meter_)})
        if (device)
            device->deleteLater();
    for (ExecThread* t : {controlBoardThread_, meterThread_, ownThread_}) {
        if (!t)
            continue;
        t->quit();
        // A device call under way ends on its own; the thread is never cut off.
        if (!t->wait(5000)) {
            std::fprintf(stderr, "DeviceServiceThread: waiting for a device thread to end\n");
            t->wait();
        }
        // Destroying a QThread that still runs aborts the program, so this line may be reached
        // only after one of the waits above has returned.
        delete t;
    }
    // Comes after the joins, so the segments stay attached for as long as a device thread can run.
    detachSharedMemory();
}

// Must run on the thread this object lives on: a timer can be stopped only there, and Qt lets an
// object be pushed away from its current thread but not pulled from another. The pointers are set
// to null because other methods test them before use. A null target leaves the object where it is.
void DeviceServiceThread::releaseOnOwnThread(QThread* target) {
    if (pilotTimer_)
        pilotTimer_->stop();
    delete pilotTimer_;
    pilotTimer_ = nullptr;
    delete cardReader_;
    cardReader_ = nullptr;
    delete rtc_;
    rtc_ = nullptr;
    if (target)
        moveToThread(target);
}

// Blocks the calling thread. When that is this object's own thread, timer ticks and queued device
// signals wait until the pause is over.
void DeviceServiceThread::sleepMs(int ms) {
    if (sleeper_)
        sleeper_(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Based on a steady clock, so that setting the system time in the middle of a session neither
// shortens nor stretches the wait for a vehicle.
qint64 DeviceServiceThread::monotonicMs() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Builds everything while the object is still on the constructing thread. For each thread the
// signals are connected before it is started, as a started signal emitted earlier would be lost.
void DeviceServiceThread::initialize() {
    std::fprintf(stderr, "DeviceServiceThread::initialize() start\n");
    attachSharedMemory();

    pilotTimer_ = new QTimer(this);
    connect(pilotTimer_, &QTimer::timeout, this, &DeviceServiceThread::checkPilotSignal);

    cardReader_ = new CardReaderDevice(index_, this);
    connect(cardReader_, &CardReaderDevice::stateChanged, this,
            &DeviceServiceThread::cardreader_stateChanged);
    connect(cardReader_, &CardReaderDevice::idtagChanged, this,
            &DeviceServiceThread::cardreader_idtagChanged);
    connect(cardReader_, &CardReaderDevice::OnLongScanArchived, this,
            &DeviceServiceThread::cardreader_longscanArchived);

    rtc_ = new RTCDevice(this);
    setSystemTimeFromClock();

    controlBoardThread_ = new ExecThread;
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread. The destructor therefore has to delete it explicitly, and the same goes for the
    // meter.
    controlBoard_ = new ControlBoardDevice(index_, nullptr);
    // Handed over before the board's thread starts, so the board cannot be using its sleeper while
    // it is replaced.
    if (sleeper_)
        controlBoard_->setSleeper(sleeper_);
    controlBoard_->moveToThread(controlBoardThread_);
    connect(controlBoardThread_, &QThread::started, controlBoard_,
            &ControlBoardDevice::startService);
    // Queued explicitly: the board and the meter emit on their own threads, and the slots here
    // touch members that are not locked, so they must run on this object's thread.
    const auto q = Qt::QueuedConnection;
    connect(controlBoard_, &ControlBoardDevice::faultChanged, this,
            &DeviceServiceThread::controlboard_faultChanged, q);
    connect(controlBoard_, &ControlBoardDevice::controlboardRXChanged, this,
            &DeviceServiceThread::controlboard_RXChanged, q);
    connect(controlBoard_, &ControlBoardDevice::activeChanged, this,
            &DeviceServiceThread::controlboard_activeChanged, q);
    connect(controlBoard_, &ControlBoardDevice::currentCapacityChanged, this,
            &DeviceServiceThread::controlboard_currentCapacityChanged, q);
    connect(controlBoard_, &ControlBoardDevice::pilotSignalChanged, this,
            &DeviceServiceThread::controlboard_pilotSignalChanged, q);
    connect(controlBoard_, &ControlBoardDevice::chargingStateChanged, this,
            &DeviceServiceThread::controlboard_chargingStateChanged, q);
    connect(controlBoard_, &ControlBoardDevice::authorizationStateChanged, this,
            &DeviceServiceThread::controlboard_authorizationStateChanged, q);
    connect(controlBoard_, &ControlBoardDevice::cableResistanceStateChanged, this,
            &DeviceServiceThread::controlboard_cableResistanceStateChanged, q);
    connect(controlBoard_, &ControlBoardDevice::communicationChannelAttached, this,
            &DeviceServiceThread::startService, q);
    connect(controlBoard_, &ControlBoardDevice::chargerReadySignalAttached, this,
            &DeviceServiceThread::OnChargerReadySignalAttached, q);
    controlBoardThread_->start(QThread::HighPriority);

    meterThread_ = new ExecThread;
    meter_ = new MeteringDevice(index_, nullptr);
    meter_->moveToThread(meterThread_);
    connect(meterThread_, &QThread::started, meter_, &MeteringDevice::startService);
    connect(meter_, &MeteringDevice::stateChanged, this,
            &DeviceServiceThread::metering_stateChanged, q);
    meterThread_->start(QThread::InheritPriority);

    ownThread_ = new ExecThread;
    // Children move along with their parent, so the timer changes thread here too. From this line
    // on the constructing thread must not touch the timer directly.
    moveToThread(ownThread_);
    // The signal is emitted on the new thread, where this object now lives, so the reader's
    // service is started there and not on the constructing thread.
    connect(ownThread_, &QThread::started, this, &DeviceServiceThread::startCardReader);
    ownThread_->start(QThread::InheritPriority);

    PostChargePointLog(LOG_INFO, LOG_MODULE_SYSTEM, "DeviceServiceThread::%s() end", "initialize");
    std::fprintf(stderr, "DeviceServiceThread::initialize() end\n");
}

void DeviceServiceThread::startCardReader() {
    cardReader_->startService();
    // The name is read once and kept as a copy under the mutex, because getCardReaderName is
    // called from other threads and must not reach into the reader. Until this has run, callers
    // get the initial value of readerName_.
    const QString name = cardReader_->readerName();
    std::lock_guard<std::mutex> lock(readerNameMutex_);
    readerName_ = name;
}

void DeviceServiceThread::attachSharedMemory() {
    // Index 0 takes the first entry and every other index the second. detachSharedMemory must
    // choose in the same way, or it would release the segments of the other outlet.
    const QuovantEntry& outlet = Quovant[index_ == 0 ? 0 : 1];
    shmctrl_attach(outlet.rcvShm);
    shmctrl_attach(outlet.sndShm);
    shmctrl_attach(outlet.bridgeShm);
}

void DeviceServiceThread::detachSharedMemory() {
    const QuovantEntry& outlet = Quovant[index_ == 0 ? 0 : 1];
    shmctrl_detach(outlet.rcvShm);
    shmctrl_detach(outlet.sndShm);
    shmctrl_detach(outlet.bridgeShm);
}

// Copies the clock chip's time to the system, but only if the date is believable; otherwise the
// system time stays untouched and the value is just logged. Only whole seconds are carried over:
// 12:00:00.700 sets 12:00:00, so the system may start up to a second behind.
void DeviceServiceThread::setSystemTimeFromClock() {
    const QDateTime now = rtc_->getRTCDateTime();
    const QString text = now.toString("yyyy/MM/dd hh:mm:ss.zzz");
    if (clockIsBelievable(now)) {
        timespec wall{};
        wall.tv_sec = static_cast<time_t>(now.toSecsSinceEpoch());
        systemActions().setClock(wall);
        PostChargePointLog(LOG_INFO, LOG_MODULE_SYSTEM, "Set system time to %s",
                           text.toUtf8().constData());
    } else {
        PostChargePointLog(LOG_INFO, LOG_MODULE_SYSTEM, "RTC Time is not correct (%s)",
                           text.toUtf8().constData());
    }
}

// Posts a call to the board's thread and returns at once, without a result; Qt copies the
// arguments. The slot is looked up by name and argument types at run time, so a name or Q_ARG type
// that does not match the board's declaration still compiles, but the command never arrives.
template <typename... Args>
void DeviceServiceThread::boardCommand(const char* slot, Args... args) {
    QMetaObject::invokeMethod(controlBoard_, slot, Qt::QueuedConnection, args...);
}

// Commands passed on to the board.

void DeviceServiceThread::setChargePointControlReady() {
    // The flag has to be set before the call, which tests it.
    chargePointControlReady_ = true;
    setNetworkboardReady(1);
}

void DeviceServiceThread::setControlboardReset(ResetStage value) {
    boardCommand("postReset", Q_ARG(ResetStage, value));
}

// Returns true only if the value was really posted, which needs both the board and the charge
// point control to be ready. It is called again as each part reports ready, so the order in which
// they come up does not matter: the last one gets through. The reader's flag is logged but does
// not hold the value back. setReset relies on the result.
bool DeviceServiceThread::setNetworkboardReady(quint8 value) {
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE,
                       "cardreader_ready=%d, controlboard_ready=%d, chargepointcontrol_ready=%d",
                       cardReaderReady_, controlBoardReady_, chargePointControlReady_);
    if (!controlBoardReady_ || !chargePointControlReady_)
        return false;
    boardCommand("postNetworkboardReady", Q_ARG(quint8, value));
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE, "Network Board is ready.");
    return true;
}

void DeviceServiceThread::setCardReaderEnabled(bool enabled) {
    if (cardReader_)
        cardReader_->setEnabled(enabled);
}

void DeviceServiceThread::setBurnInMode(quint8 value) {
    boardCommand("postBurinMode", Q_ARG(quint8, value));
}

// The first argument is ignored. A new time that is invalid or not later than 1 January 2018 is
// dropped silently, so the chip keeps its old value.
void DeviceServiceThread::setRTCDateTime(QDateTime, QDateTime newdatetime) {
    if (rtc_ && clockIsBelievable(newdatetime))
        rtc_->setRTCDateTime(newdatetime);
}

QDateTime DeviceServiceThread::getRTCDateTime() {
    return rtc_ ? rtc_->getRTCDateTime() : QDateTime();
}

void DeviceServiceThread::setCurrentCapacity(quint16 value) {
    controlBoard_->postCurrentCapacity(value);
}

void DeviceServiceThread::setChargeAvailability(quint8 value) {
    situation_.availability = value;
    // Making the outlet available again forgets the earlier start. Otherwise checkPluginCharging
    // would keep returning early while the vehicle stays connected.
    if (value == 1)
        situation_.chargingStarted = false;
    boardCommand("postChargeAvailability", Q_ARG(quint8, value));
    reevaluate(CHARGEPOINT_ERROR_SYSTEM);
}

void DeviceServiceThread::setChargeReserved(quint8 value) {
    boardCommand("postChargeReserved", Q_ARG(quint8, value));
}

// Translates the service's status into the board's code: 1, 2 and 5 become 1, 3 and 6 become 2, 4
// becomes 3, 7 becomes 4, and anything else, 0 included, becomes 0. situation_ keeps the
// untranslated status, since the connector status is worked out from that.
void DeviceServiceThread::setAuthorizationState(quint8 status) {
    quint8 code = 0;
    switch (status) {
        case 1:
        case 2:
        case 5:
            code = 1;
            break;
        case 3:
        case 6:
            code = 2;
            break;
        case 4:
            code = 3;
            break;
        case 7:
            code = 4;
            break;
        default:
            code = 0;
    }
    // A direct call, finished on the caller's thread before the pause below begins. Two calls in a
    // row, such as 4 and then 0, therefore leave the first code in place for about 100 ms instead
    // of overwriting it at once.
    QMetaObject::invokeMethod(controlBoard_, "postAuthorizationState", Qt::DirectConnection,
                              Q_ARG(quint8, code));
    situation_.authorizationSet = status;
    sleepMs(100);
}

void DeviceServiceThread::setEvseEnable(quint8 value) {
    // checkPilotSignal asks for the same value on every tick, so repeats are dropped here.
    // situation_.evseEnable is the last value posted, not a reading from the board; where the
    // board may have lost it, the command is posted directly, past this check.
    if (value == situation_.evseEnable)
        return;
    boardCommand("postEvseEnable", Q_ARG(quint8, value));
    situation_.evseEnable = value;
}

void DeviceServiceThread::setMotorLock(quint8 value) {
    boardCommand("postMotorLock", Q_ARG(quint8, value));
}

void DeviceServiceThread::setVentilation(quint8 value) {
    boardCommand("postVentilation", Q_ARG(quint8, value));
}

void DeviceServiceThread::setChargerReady(quint8 value) {
    // Remembered because controlboard_activeChanged posts a non-zero value again once the board is
    // active.
    chargerReady_ = value;
    boardCommand("postChargerReady", Q_ARG(quint8, value));
}

void DeviceServiceThread::setEVSEFault(quint8 value) {
    boardCommand("postEVSEFault", Q_ARG(quint8, value));
}

void DeviceServiceThread::setLLMReduceCurrent(quint8 value) {
    boardCommand("postLLMReduceCurrent", Q_ARG(quint8, value));
}

void DeviceServiceThread::setOverVoltageHighValue(quint16 value) {
    boardCommand("postOverVoltageHighValue", Q_ARG(quint16, value));
}
void DeviceServiceThread::setUnderVoltageLowValue(quint16 value) {
    boardCommand("postUnderVoltageLowValue", Q_ARG(quint16, value));
}
void DeviceServiceThread::setOverTemperatureHighBoardValue(int value) {
    boardCommand("postOverTemperatureHighBoardValue", Q_ARG(int, value));
}
void DeviceServiceThread::setOverTemperatureHighPosition1Value(int value) {
    boardCommand("postOverTemperatureHighPos1Value", Q_ARG(int, value));
}
void DeviceServiceThread::setOverTemperatureHighPosition2Value(int value) {
    boardCommand("postOverTemperatureHighPos2Value", Q_ARG(int, value));
}
void DeviceServiceThread::setUnderTemperatureLowBoardValue(int value) {
    boardCommand("postUnderTemperatureLowBoardValue", Q_ARG(int, value));
}
void DeviceServiceThread::setUnderTemperatureLowPosition1Value(int value) {
    boardCommand("postUnderTemperatureLowPos1Value", Q_ARG(int, value));
}
void DeviceServiceThread::setUnderTemperatureLowPosition2Value(int value) {
    boardCommand("postUnderTemperatureLowPos2Value", Q_ARG(int, value));
}

void DeviceServiceThread::setUpdateFirmware(UpdateFirmwareStage stage) {
    // Both devices are disabled before the board is told of the stage, and enabled again at the
    // board-done stage before that is passed on. Any other stage leaves them as they are. The call
    // below is direct, so the caller returns only after the board has handled the stage.
    if (stage == UPDATE_FIRMWARE_ANNOUNCE || stage == UPDATE_FIRMWARE_FREE_PORT) {
        controlBoard_->setEnabled(false);
        meter_->setEnabled(false);
    } else if (stage == UPDATE_FIRMWARE_BOARD_DONE) {
        controlBoard_->setEnabled(true);
        meter_->setEnabled(true);
    }
    QMetaObject::invokeMethod(controlBoard_, "postUpdateFirmware", Qt::DirectConnection,
                              Q_ARG(UpdateFirmwareStage, stage));
}

// Invoked directly by the facade: the reader is reached on its own thread.
void DeviceServiceThread::setSoundAlarm() {
    if (QThread::currentThread() != thread()) {
        // Posts the same method to the object's own thread, where the test above is false and the
        // reader is reached.
        QMetaObject::invokeMethod(this, &DeviceServiceThread::setSoundAlarm, Qt::QueuedConnection);
        return;
    }
    if (cardReader_)
        cardReader_->setSoundAlarm();
}

void DeviceServiceThread::terminateChargingSession(int stop_reason) {
    protocolService_->terminateChargingSession(stop_reason);
}

void DeviceServiceThread::resumeCardReader() {
    std::fprintf(stderr, "DeviceServiceThread::resumeCardReader()\n");
    if (cardReader_)
        cardReader_->setEnabled(true);
}

// Queries, run in the caller's thread.

QString DeviceServiceThread::getCardReaderName() {
    std::lock_guard<std::mutex> lock(readerNameMutex_);
    return readerName_;
}

QString DeviceServiceThread::getMeterName() {
    QString name;
    // Direct, because a queued call cannot bring back a return value. If the slot cannot be
    // invoked, the name stays empty.
    QMetaObject::invokeMethod(meter_, "meterName", Qt::DirectConnection,
                              Q_RETURN_ARG(QString, name));
    return name;
}

QString DeviceServiceThread::getMeterSerialNumber() {
    QString serial;
    QMetaObject::invokeMethod(meter_, "meterSerialNumber", Qt::DirectConnection,
                              Q_RETURN_ARG(QString, serial));
    return serial;
}

MeterValue DeviceServiceThread::getMeterValues(MeterMeasurementItem item) {
    MeterValue value;
    // Cleared first, so that a failed call gives the caller a zeroed record and not whatever was
    // on the stack.
    std::memset(&value, 0, sizeof value);
    QMetaObject::invokeMethod(meter_, "meterValues", Qt::DirectConnection,
                              Q_RETURN_ARG(MeterValue, value), Q_ARG(MeterMeasurementItem, item));
    return value;
}

double DeviceServiceThread::getRMSCurrent(quint8 nPhase) {
    return controlBoard_->getRMSCurrent(nPhase);
}
double DeviceServiceThread::getRMSVoltage(quint8 nPhase) {
    return controlBoard_->getRMSVoltage(nPhase);
}
quint16 DeviceServiceThread::getTemperature() {
    return controlBoard_->getTemperature();
}
quint16 DeviceServiceThread::getDutyCycle() {
    return controlBoard_->getDutyCycle();
}
quint8 DeviceServiceThread::getAuthorizationState() {
    return controlBoard_->getAuthorizationState();
}
quint8 DeviceServiceThread::getCableResistance() {
    return controlBoard_->getCableResistance();
}
quint8 DeviceServiceThread::getFirmwareImage() {
    return controlBoard_->getFirmwareImage();
}
bool DeviceServiceThread::getIsThreePhase() {
    return controlBoard_->isThreePhase();
}
bool DeviceServiceThread::getIsRelayOn() {
    return controlBoard_->isRelayOn();
}
quint16 DeviceServiceThread::getMaxCurrentCapacity() {
    return controlBoard_->getMaxCurrentCapacity();
}

// The registration of a card by swipe for the web interface has no time-out of its
// own: the web interface gives up by itself.
void DeviceServiceThread::SetSendCardIDtoCGI(bool) {}

void DeviceServiceThread::setEVConnectionTimeOut(int nSec) {
    // Zero and negative values are ignored and the time-out in force stays.
    if (nSec > 0)
        evConnectionTimeOut_ = nSec;
}

int DeviceServiceThread::upgradeCardReader() {
    return 0;
}

// Connector status.

bool DeviceServiceThread::isAutoTerminateSession() {
    return protocolService_->isAutoTerminateSession();
}

int DeviceServiceThread::getCurrentAmp() {
    return protocolService_->getCurrentAmp();
}

// The one way a device value becomes a connector status. The latest pilot state is copied into
// situation_ first, since status_ weighs the value against the whole situation. The service is
// called only if update() hands back a report.
void DeviceServiceThread::updateChargePointStatus(ChargePointErrorType kind, quint64 value) {
    situation_.pilotState = pilotState_.load();
    const auto report = status_.update(kind, value, situation_);
    if (report)
        protocolService_->chargepointStatusChanged(report->status, report->error, report->faults);
}

// Feeds the stored value of this kind through again. It is meant for changes in situation_ that
// come without a new device value, so callers change situation_ first and then call this.
void DeviceServiceThread::reevaluate(ChargePointErrorType kind) {
    updateChargePointStatus(kind, status_.stored(kind));
}

void DeviceServiceThread::UnitReport() {
    char deviceText[1024];
    int used = std::snprintf(deviceText, sizeof deviceText,
                             "Device Service Report:\n"
                             "\tchargepointcontrol_ready=%d\n"
                             "\tcontrolboard_ready=%d, controlboard_active=%d\n"
                             "\tcardreader_ready=%d\n",
                             chargePointControlReady_, controlBoardReady_, controlBoardActive_,
                             cardReaderReady_);
    // snprintf returns the length the full text would have had, which may exceed the buffer.
    // Falling back to the real length keeps the remaining size below positive: a text cut at 1024
    // bytes gives 1023, leaving room for the terminator.
    if (used < 0 || used >= static_cast<int>(sizeof deviceText))
        used = static_cast<int>(std::strlen(deviceText));
    if (meter_) {
        const MeterValue energy = getMeterValues(4);
        // The precision limits the print to the size of the field, so the value need not be
        // null-terminated.
        std::snprintf(deviceText + used, sizeof deviceText - used, "\tmeterValues=%.*s\n",
                      static_cast<int>(sizeof energy.value), energy.value);
    } else {
        std::snprintf(deviceText + used, sizeof deviceText - used, "\tpMeteringDevice is NULL\n");
    }
    std::vector<char> message(UNIT_REPORT_SIZE);
    composeUnitReport(message.data(), deviceText, [this](char* text, size_t size) {
        protocolService_->ShowServiceState(text, size);
    });
    ipc_send_message(UNIT_REPORT_QUEUE, message.data(), UNIT_REPORT_SIZE);
}

// Card reader.

void DeviceServiceThread::cardreader_stateChanged(ReaderState newState) {
    // Only READY touches the board: it tries again to announce the network board and clears the
    // fault there. A later failure leaves cardReaderReady_ set and shows through the status update
    // below.
    if (newState == READY) {
        cardReaderReady_ = true;
        setNetworkboardReady(1);
        setEVSEFault(0);
    }
    updateChargePointStatus(CHARGEPOINT_ERROR_CARDREADER, static_cast<quint64>(newState));
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE,
                       "CardReader State = %d (0:READY, 1:FAILED, 2:UNKNOWN)", newState);
}

void DeviceServiceThread::cardreader_idtagChanged(QString idtag) {
    // A card read while the reader is disabled is dropped.
    if (!cardReader_ || !cardReader_->isEnabled())
        return;
    // One accepted tag closes the reader, so a card held against it is not passed on twice. It
    // opens again through resumeCardReader, setCardReaderEnabled, or checkChargingState once a
    // session has settled.
    cardReader_->setEnabled(false);
    protocolService_->cardreaderIdtagChanged(idtag);
}

void DeviceServiceThread::cardreader_longscanArchived(QString idtag) {
    protocolService_->cardreaderLongscanArchived(idtag);
}

// Control board.

void DeviceServiceThread::controlboard_faultChanged(quint64 value) {
    // These two bits are answered by action and not as a status. If sessions end automatically,
    // the session is terminated; otherwise an outlet that is on is switched off for 500 ms and on
    // again. An outlet already off is left alone. In each case the value does not reach
    // updateChargePointStatus.
    if (value & (kChargingToTypeA | kEvseFault)) {
        if (protocolService_->isAutoTerminateSession()) {
            protocolService_->terminateChargingSession(kStopReasonEVDisconnected);
        } else if (situation_.evseEnable != 0) {
            setEvseEnable(0);
            sleepMs(500);
            setEvseEnable(1);
        }
        return;
    }
    updateChargePointStatus(CHARGEPOINT_ERROR_CONTROLBOARD, value);
}

void DeviceServiceThread::controlboard_RXChanged(quint8 value) {
    // Any value other than 1 stores 0 and so withdraws an earlier time-out.
    updateChargePointStatus(CHARGEPOINT_ERROR_SYSTEM,
                            value == 1 ? CHARGEPOINT_EVENT_CONTROLBOARD_RX_TIMEOUT : 0);
}

void DeviceServiceThread::controlboard_activeChanged(quint8 active, bool reset,
                                                     quint16 max_current_capacity,
                                                     QString firmware_version) {
    if (!active) {
        // The clear may run once the board is back: what was posted is posted again then.
        boardCommand("postClear");
        controlBoardActive_ = false;
        PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE, "Control Board %s.", "not active");
        return;
    }
    // After a successful reboot request nothing more is set up. If it fails, the board is taken
    // into use as after an ordinary activation.
    if (reset && rebootAfterReset())
        return;
    // Must be set before the next call, which would otherwise refuse to post.
    controlBoardReady_ = true;
    setNetworkboardReady(1);
    // The send record outlives a restart of this daemon: an outlet left enabled there is
    // switched off until a session enables it. A session in progress keeps it.
    if (chargingMode_ != CHARGING_MODE_START) {
        // The relay is read before the switch-off is posted, since afterwards there would be no
        // trace that the outlet had been left on.
        if (controlBoard_->isRelayOn())
            outletLeftOn_.store(true);
        // Posted directly because setEvseEnable would drop a 0 that situation_ already holds,
        // while the board may still have the outlet on.
        boardCommand("postEvseEnable", Q_ARG(quint8, 0));
        situation_.evseEnable = 0;
    } else if (situation_.evseEnable) {
        // The value is unchanged here, but the board may have been cleared while inactive, so it
        // is sent again past the check in setEvseEnable.
        boardCommand("postEvseEnable", Q_ARG(quint8, situation_.evseEnable));
    }
    if (chargerReady_)
        setChargerReady(chargerReady_);
    controlBoard_->postCurrentCapacity(max_current_capacity);
    protocolService_->controlboardActiveChanged(max_current_capacity, firmware_version);
    controlBoardActive_ = true;
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE, "Control Board %s.", "actived");
}

// Returns true if the system accepted the reboot, in which case callers stop their own work. On
// failure the service has already been told, so callers must not report it a second time.
bool DeviceServiceThread::rebootAfterReset() {
    sleepMs(static_cast<int>(qv_scaled_ms(kRebootPauseMs)));
    const int result = systemActions().reboot();
    if (result == 0) {
        PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE, "Reboot success sysret=%d, retry=%d", 0, 0);
        return true;
    }
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE, "Reboot failed sysret=%d, retry=%d", result, 0);
    // The unit runs on: the reset's own attempts decide whether it is asked again.
    protocolService_->rebootFailed();
    return false;
}

void DeviceServiceThread::controlboard_currentCapacityChanged(quint16) {
    reevaluate(CHARGEPOINT_ERROR_SYSTEM);
}

void DeviceServiceThread::controlboard_pilotSignalChanged(quint8 value, quint64 value1) {
    // Stored before anything else, because both checkPluginCharging and updateChargePointStatus
    // read it from here.
    pilotState_ = value;
    // The vehicle has gone from a running session. Without automatic termination nothing is ended
    // or reported here, and the session waits for the vehicle to return; the pilot timer, if it is
    // running, applies the connection time-out.
    if (value == 1 && chargingMode_ == CHARGING_MODE_START) {
        if (!protocolService_->isAutoTerminateSession())
            return;
        protocolService_->terminateChargingSession(kStopReasonEVDisconnected);
        updateChargePointStatus(CHARGEPOINT_ERROR_CONTROLBOARD, value1);
        return;
    }
    checkPluginCharging();
    updateChargePointStatus(CHARGEPOINT_ERROR_CONTROLBOARD, value1);
}

void DeviceServiceThread::controlboard_chargingStateChanged(ChargingStateType state) {
    // Repeats are dropped, so the service hears of each change once.
    if (state == chargingState_)
        return;
    chargingState_ = state;
    protocolService_->chargingStateChanged(static_cast<uint>(state));
    reevaluate(CHARGEPOINT_ERROR_CONTROLBOARD);
    PostChargePointLog(LOG_INFO, LOG_MODULE_SYSTEM, "chargingStateChanged, charging_state=%d",
                       state);
    // The check is made two seconds later, on the state that holds then. Since this object is the
    // timer's context, the call is dropped if the object is gone by that time.
    if (protocolService_->isPluginCharging())
        QTimer::singleShot(2000, this, &DeviceServiceThread::checkPluginCharging);
}

void DeviceServiceThread::controlboard_authorizationStateChanged(quint8) {}

void DeviceServiceThread::controlboard_cableResistanceStateChanged(quint8 code) {
    // Codes that arrive before the charge point control is ready are dropped and not kept for
    // later.
    if (chargePointControlReady_)
        protocolService_->controlboardResistanceCodeChanged(code);
}

void DeviceServiceThread::metering_stateChanged(MeterState newState) {
    updateChargePointStatus(CHARGEPOINT_ERROR_METER, static_cast<quint64>(newState));
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE,
                       "Metering State = %d (0:READY, 1:FAILED, 2:UNKNOWN)", newState);
}

void DeviceServiceThread::startService() {
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE, "DeviceServiceThread::startService enter");
    // The board may attach its channel more than once, for instance after a restart, but the
    // service may be started only the first time.
    if (!started_) {
        started_ = true;
        reevaluate(CHARGEPOINT_ERROR_SYSTEM);
        protocolService_->startService();
    }
    PostChargePointLog(LOG_INFO, LOG_MODULE_DEVICE, "DeviceServiceThread::startService exit");
}

void DeviceServiceThread::OnChargerReadySignalAttached() {
    protocolService_->recvChargerReadySignal();
    reevaluate(CHARGEPOINT_ERROR_SYSTEM);
}

// Reset.

bool DeviceServiceThread::setReset() {
    // Refused until both the board and the service are ready. Nothing has been changed then, and
    // the service learns that no reboot will follow.
    if (!setNetworkboardReady(0)) {
        protocolService_->rebootFailed();
        return false;
    }
    // This also sets chargerReady_ to 0, so if the reboot fails, the activation below does not
    // announce the charger as ready again.
    setChargerReady(0);
    // The stages are posted to the board's thread and the pauses are taken here, so the board can
    // work on each one in between. Release follows the request after 600 + 1800 = 2400 ms, and the
    // port is given back at 3000 ms. The order and the gaps belong to the sequence.
    setControlboardReset(RESET_STAGE_REQUEST);
    sleepMs(600);
    setControlboardReset(RESET_STAGE_FREE_PORT);
    sleepMs(1800);
    setControlboardReset(RESET_STAGE_RELEASE);
    sleepMs(600);
    setControlboardReset(RESET_STAGE_PORT_BACK);
    // If this fails, the activation below is called with reset false, so that it cannot ask for
    // another reboot.
    const bool rebooted = rebootAfterReset();
    // Not rebooted: the board is taken on again as after any activation.
    if (!rebooted)
        controlboard_activeChanged(1, false, 0, QString());
    return rebooted;
}

// Charging.

void DeviceServiceThread::setChargingMode(quint8 value, qint8 stop_reason) {
    chargingMode_ = value;
    // Set again on every mode change: reason 10 makes it true and any other reason clears what an
    // earlier session left.
    situation_.stoppedAsDeauthorized = stop_reason == kStopReasonDeAuthorized;
    if (value == CHARGING_MODE_CANCEL) {
        reevaluate(CHARGEPOINT_ERROR_CONTROLBOARD);
        return;
    }
    // A new session has to be recorded anew before the outlet may go on; see checkPilotSignal.
    if (value == CHARGING_MODE_START)
        sessionRecorded_ = false;
    if (value == CHARGING_MODE_STOP || value == CHARGING_MODE_START) {
        // Stopped first because startChargeTimer leaves a running timer alone, and the new mode
        // would then inherit the old tick count and start time.
        stopChargeTimer();
        setAuthorizationState(0);
        startChargeTimer();
    }
}

void DeviceServiceThread::setChargingCancel() {
    // The timer goes first, both to prevent a further tick and because checkChargingState looks at
    // plug-in charging only while the timer is stopped.
    stopChargeTimer();
    setAuthorizationState(0);
    checkChargingState(true);
    // The service has said Finishing: the connector's own status follows the cancel.
    reevaluate(CHARGEPOINT_ERROR_CONTROLBOARD);
}

void DeviceServiceThread::startChargeTimer() {
    std::fprintf(stderr, "DeviceServiceThread::startChargeTimer()\n");
    if (pilotTimer_->isActive())
        return;
    tickCount_ = 0;
    llmWaitCount_ = 0;
    // No elapsed time equals -1, so second 0 is printed as well.
    lastWaitPrinted_ = -1;
    chargeTimerStartMs_ = monotonicMs();
    pilotTimer_->start(kPilotCheckMs);
}

void DeviceServiceThread::stopChargeTimer() {
    std::fprintf(stderr, "DeviceServiceThread::stopChargeTimer()\n");
    if (pilotTimer_->isActive())
        pilotTimer_->stop();
}

// One step of the session. In stop mode it keeps switching the outlet off until the board no
// longer reports charging. In start mode the pilot state decides: 1 waits for a vehicle, 2 to 4
// try to switch on, anything else cancels. The timer runs on until one of the branches or
// checkChargingState stops it.
void DeviceServiceThread::checkPilotSignal() {
    ++tickCount_;
    const quint8 pilot = pilotState_.load();
    if (chargingMode_ == CHARGING_MODE_STOP) {
        setEvseEnable(0);
        setMotorLock(0);
        checkChargingState(false);
        return;
    }
    if (chargingMode_ != CHARGING_MODE_START) {
        checkChargingState(false);
        return;
    }
    if (pilot == 1) {
        // Whole seconds, compared strictly: with a time-out of 60, a wait of 60.9 s counts as 60
        // and goes on, and the session is cancelled once 61 s have passed.
        const qint64 elapsed = (monotonicMs() - chargeTimerStartMs_) / 1000;
        if (elapsed > evConnectionTimeOut_) {
            stopChargeTimer();
            setAuthorizationState(0);
            reevaluate(CHARGEPOINT_ERROR_CONTROLBOARD);
            checkChargingState(true);
            return;
        }
        // Sent on the first tick only, since each call blocks for 100 ms. The count starts again
        // whenever the timer is started.
        if (tickCount_ == 1)
            setAuthorizationState(kAuthWaitingForVehicle);
        if (elapsed != lastWaitPrinted_) {
            std::fprintf(stderr, "EVSE_STATE_A waiting %d\n", static_cast<int>(elapsed));
            lastWaitPrinted_ = elapsed;
        }
        reevaluate(CHARGEPOINT_ERROR_CONTROLBOARD);
        checkChargingState(false);
    } else if (pilot >= 2 && pilot <= 4) {
        const bool allowed = protocolService_->isLLMAllowCharging();
        // Never on for energy no transaction would report.
        if (allowed && !sessionRecorded_)
            sessionRecorded_ = protocolService_->recordSessionStart();
        // A failed record is tried again on the next tick. Once it succeeds, sessionRecorded_
        // stays true and the session is not recorded twice, even if the permission is withdrawn
        // and given again.
        if (allowed && sessionRecorded_) {
            // checkChargingState accepts a start only while this count is 0, so it must be cleared
            // before the call below. It also means that only refusals in a row lead to a cancel.
            llmWaitCount_ = 0;
            setAuthorizationState(0);
            // The lock is posted before the outlet is enabled, and the board receives posted calls
            // in order.
            setMotorLock(1);
            setEvseEnable(1);
            checkChargingState(false);
            return;
        }
        std::fprintf(stderr, allowed ? "the session is not recorded, %d\n"
                                     : "isLLMAllowCharging is false, %d\n",
                     llmWaitCount_);
        sleepMs(300);
        ++llmWaitCount_;
        // A withheld permission and a failed record count alike. The session is cancelled on the
        // refusal that reaches the limit; before that the timer simply tries again.
        if (llmWaitCount_ >= kLLMRefusalsBeforeCancel) {
            stopChargeTimer();
            checkChargingState(true);
        } else {
            checkChargingState(false);
        }
    } else {
        stopChargeTimer();
        // Board code 3 is held for the 100 ms that setAuthorizationState waits, then cleared
        // before the session is cancelled.
        setAuthorizationState(4);
        setAuthorizationState(0);
        checkChargingState(true);
    }
}

void DeviceServiceThread::checkChargingState(bool stop) {
    // Asked of the board itself, because pilotState_ is updated through the event queue and may
    // lag behind while this thread sleeps.
    const quint8 pilot = controlBoard_->getPilotSignalState();
    const bool drawing = protocolService_->isPluginCharging() ? false : (pilot == 3 || pilot == 4);
    // Set once the session has reached an outcome, so that the reader is opened or closed as the
    // service wishes only then and not on every tick.
    bool settle = false;
    // A cancelled session leaves no outlet on, also one switched on just before its end.
    const auto cancel = [&] {
        setEvseEnable(0);
        protocolService_->chargingCancelled(drawing);
        chargingMode_ = CHARGING_MODE_CANCEL;
    };
    if (stop) {
        cancel();
        settle = true;
    } else if (chargingMode_ == CHARGING_MODE_STOP) {
        // While the board still reports charging nothing happens here, and the next tick looks
        // again.
        if (chargingState_ != CHARGING_STATE_CHARGING) {
            stopChargeTimer();
            protocolService_->chargingStopped();
            sleepMs(1000);
            reevaluate(CHARGEPOINT_ERROR_SYSTEM);
            settle = true;
        }
    } else if (chargingMode_ == CHARGING_MODE_START) {
        // A cable in the outlet before the vehicle shows is no start: a charge is started
        // only once the outlet is on; a fault stop cancels in any case.
        const bool outletOn = situation_.evseEnable != 0;
        // For example, a state that is not idle with evseEnable 0 and no fault stop keeps waiting;
        // after the outlet has been switched on, the same state counts as a start. A pending
        // refusal holds back both outcomes, the fault stop included.
        if (chargingState_ != CHARGING_STATE_IDLE && llmWaitCount_ == 0 &&
            (outletOn || chargingState_ == CHARGING_STATE_FAULT_STOP)) {
            stopChargeTimer();
            if (chargingState_ == CHARGING_STATE_FAULT_STOP) {
                cancel();
            } else {
                protocolService_->chargingStarted();
            }
            // Set after a fault stop too, which keeps checkPluginCharging from asking for a new
            // session while the same vehicle stays connected.
            situation_.chargingStarted = true;
            sleepMs(1000);
            reevaluate(CHARGEPOINT_ERROR_SYSTEM);
            settle = true;
        }
    }
    if (settle && cardReader_)
        cardReader_->setEnabled(protocolService_->isCardReaderAvailable());
    // With the timer still running the session is undecided, and a plug-in request now would cut
    // across it.
    if (!pilotTimer_->isActive())
        checkPluginCharging();
}

// Asks the service for a session without a card when plug-in charging is on. A vehicle that has
// already had its start is not served again until it leaves or chargingStarted is cleared. For
// example, pilot 2 after a cancelled session, with chargingStarted false and no fault stop, makes
// a request; the same pilot in start mode does not, as a session is already under way.
void DeviceServiceThread::checkPluginCharging() {
    if (protocolService_->isNeedReboot())
        return;
    const quint8 pilot = pilotState_.load();
    const bool connected = pilot >= 2 && pilot <= 4;
    if (situation_.chargingStarted && connected)
        return;
    if (!protocolService_->isPluginCharging())
        return;
    if (chargingState_ == CHARGING_STATE_FAULT_STOP)
        return;
    if (pilot == 1) {
        // With no vehicle connected, a request is made only if a start is already pending and the
        // board is idle.
        if (chargingState_ == CHARGING_STATE_IDLE && chargingMode_ == CHARGING_MODE_START)
            protocolService_->requestPluginCharging();
    } else if (connected) {
        if (chargingMode_ != CHARGING_MODE_START)
            protocolService_->requestPluginCharging();
    }
}
