/*
 * Finds which of three card reader modules answers on the serial port and polls it for card ids.
 * openDevice tries REYAX, ELATEC and E680 in turn and records the one found in module, which the
 * other methods branch on. pollTimer_ drives readIdtag, which also plays waiting alarms and
 * reopens the device when the state is not READY. For the E680, onTimer_ and offTimer_ alternate
 * the working mode and control polling. Waits and long scans run inside the timer slots, so they
 * hold up the event loop.
 */
#include "localcardreader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ctimer.h"
#include "e680.h"
#include "elatec.h"
#include "qv_root.h"
#include "qv_string.h"
#include "reyax.h"

// 1 is REYAX, 2 E680 and 3 ELATEC. closeDevice leaves the value as it was, so it does not show
// whether the device is open.
int module = 0;

namespace {

const char kPort[] = "/dev/ttyS1";
int g_failures = 0;
char g_txp_config[12] = "4";
// Starts equal to the interval initialize() gives pollTimer_, so only a file with another number
// changes the timer.
int g_off_time = 500;

std::string portPath() {
    return qv_path(kPort);
}

// The families recognised by a version query, in the order they are tried.
struct ProbeFamily {
    int family;  // the value of module it stands for
    int (*open)(const char* path);
    int (*readVersion)(char* out, size_t size);
    size_t versionSize;
    int (*close)();
    void (*pause)();  // after an unanswered query
    const char* opening;
    const char* versionTrace;
    const char* recognised;
    const char* failed;
};

const ProbeFamily kProbeFamilies[] = {
    {1, REYAX_Open_ComPort, REYAX_Read_Firmware, 64, REYAX_Close_ComPort, [] { delayms(1000); },
     "Open REYAX device\n", "sc+ Firmware Version: %s\n", "set rfid module to REYAX!!!!",
     "Open REYAX device fail\n"},
    {3, ELATEC_Open_ComPort, ELATEC_Read_New_Firmware, 256, ELATEC_Close_ComPort,
     [] {
         nanosleep_full(timespec{0, 200000});
     },
     "Open ELATEC device\n", "Elatec Firmware Version: %s\n", "set rfid module to ELATEC!!!!",
     "Open ELATE device fail\n"},
};

// Up to max bytes of a board file; false when it does not open.
bool readSmallFile(const char* boardPath, char* buffer, size_t max, size_t* count) {
    FILE* f = std::fopen(qv_path(boardPath).c_str(), "r");
    if (!f)
        return false;
    *count = std::fread(buffer, 1, max, f);
    std::fclose(f);
    return true;
}

}  // namespace

LocalCardReader::LocalCardReader(QObject* parent) : CardReader(parent) {
    initialize();
}

LocalCardReader::~LocalCardReader() {
    closeDevice();
}

void LocalCardReader::initialize() {
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, &LocalCardReader::readIdtag);
    pollTimer_->setInterval(500);
    setName("Built-in RFID");
    setType(READER_TYPE_BUILTIN);
    setOpened(false);
    // Unless the port is opened earlier, this state makes the first enabled poll go through
    // resetDevice, which opens it.
    setState(UNKNOWN);
    setEnabled(false);
    onTimer_ = new QTimer(this);
    connect(onTimer_, &QTimer::timeout, this, &LocalCardReader::readerOnTimeout);
    offTimer_ = new QTimer(this);
    connect(offTimer_, &QTimer::timeout, this, &LocalCardReader::readerOffTimeout);
    onTime_ = 200;
    offTime_ = 800;
}

// Polling is not stopped on disable, as readIdtag returns at once while isEnabled() is false; only
// the ELATEC has to be told, because it sends card lines by itself.
void LocalCardReader::applyEnabled(bool enabled) {
    if (enabled) {
        startPolling();
        if (module == 3)
            ELATEC_enable();
    } else if (module == 3) {
        ELATEC_disable();
    }
}

void LocalCardReader::playAlarm(ReaderAlarmType type) {
    if (isEnabled()) {
        // Kept for readIdtag, which plays it before its next read; a second alarm before then
        // replaces the first.
        pendingAlarm_ = type;
    } else if (!isOpened()) {
        resetDevice();
        setAlarm(type);
    } else {
        setAlarm(type);
    }
}

void LocalCardReader::setAlarm(ReaderAlarmType type) {
    if (!isOpened())
        return;
    if (type == CARD_READ) {
        if (module == 1)
            REYAX_BuzzerSet(30);
        if (module == 2)
            E680_buzzerset(3);
    } else if (type == SOUND_ALARM) {
        if (module == 1)
            REYAX_BuzzerSet(1000);
        if (module == 2)
            E680_buzzerset(100);
        delayms(1000);
    }
}

void LocalCardReader::openDevice() {
    std::fprintf(stderr, "openDevice()\n");
    if (isOpened())
        return;
    const std::string path = portPath();

    for (const ProbeFamily& family : kProbeFamilies) {
        if (family.open(path.c_str()) == 1) {
            std::fprintf(stderr, "%s", family.opening);
            for (int attempt = 0; attempt < 5; ++attempt) {
                char version[256] = {};
                if (family.readVersion(version, family.versionSize) == 1) {
                    changeState(READY);
                    setOpened(true);
                    std::fprintf(stderr, family.versionTrace, version);
                    break;
                }
                family.pause();
            }
        }
        // Relies on the state not being READY on entry, which closeDevice ensures; otherwise a
        // family that did not answer would be taken as found.
        if (state() == READY) {
            std::printf("%s\n", family.recognised);
            std::fflush(stdout);
            module = family.family;
            return;
        }
        std::fprintf(stderr, "%s", family.failed);
        family.close();
    }

    // The E680 is recognised by accepting working mode 0, not by a version; its on timer then
    // starts the cycle of readerOnTimeout and readerOffTimeout.
    if (E680_Open_ComPort(path.c_str()) == 1 && E680_Working_Mode_Set(0) == 1) {
        changeState(READY);
        setOpened(true);
        startReaderOnTimer();
    }
    if (state() == READY) {
        std::printf("set rfid module to E680!!!!\n");
        std::fflush(stdout);
        module = 2;
        return;
    }
    std::fprintf(stderr, "Open E680 device fail\n");
    E680_Close_ComPort();
    changeState(FAILED);
}

void LocalCardReader::closeDevice() {
    switch (module) {
        case 2:
            if (isOpened())
                E680_ledset(0);
            E680_Close_ComPort();
            break;
        case 1:
            if (isOpened())
                REYAX_LedSet(0);
            REYAX_Close_ComPort();
            break;
        case 3:
            ELATEC_Close_ComPort();
            break;
        default:
            break;
    }
    setOpened(false);
    changeState(UNKNOWN);
}

// Restarts polling even when openDevice fails, so the next enabled readIdtag finds a state other
// than READY and tries again.
void LocalCardReader::resetDevice() {
    stopPolling();
    closeDevice();
    delayms(1000);
    openDevice();
    startPolling();
}

void LocalCardReader::readIdtag() {
    if (!isEnabled())
        return;
    if (module == 1)
        checkTxpConfig();
    if (pendingAlarm_ != ALARM_NONE) {
        const ReaderAlarmType alarm = pendingAlarm_;
        pendingAlarm_ = ALARM_NONE;
        setAlarm(alarm);
    }
    if (state() != READY) {
        resetDevice();
        return;
    }
    if (!isOpened())
        return;
    std::memset(idBuffer_, 0, sizeof idBuffer_);

    if (module == 1) {
        // The LED command doubles as a sign of life: nine failures in a row only skip the poll,
        // the tenth closes the device and leaves it FAILED for the next poll to reset.
        if (REYAX_LedSet(0) != 1) {
            if (++g_failures < 10)
                return;
            closeDevice();
            changeState(FAILED);
            g_failures = 0;
            return;
        }
        g_failures = 0;
        if (REYAX_Request_CardSN(idBuffer_, sizeof idBuffer_) != 1) {
            delayms(200);
            return;
        }
        setAlarm(CARD_READ);
        longScan(REYAX_Request_CardSN);
    } else if (module == 3) {
        if (ELATEC_Read_CardID(idBuffer_, sizeof idBuffer_) == 1) {
            longScan(ELATEC_Read_CardID);
            g_failures = 0;
            return;
        }
        // An empty read is normal when no card is near, so every tenth one asks for the version.
        // An answer sets the count back to 0; without one it runs on, and at 100, the tenth
        // unanswered query, the device is closed.
        ++g_failures;
        delayms(200);
        if (g_failures % 10 != 0)
            return;
        char version[256] = {};
        if (ELATEC_Read_New_Firmware(version, sizeof version) == 1) {
            g_failures = 0;
        } else if (g_failures >= 100) {
            closeDevice();
            changeState(FAILED);
            g_failures = 0;
            std::fprintf(stderr, "ELATEC polling fail:%d\n", 0);
        } else {
            std::fprintf(stderr, "ELATEC polling fail:%d\n", g_failures);
        }
    } else if (module == 2) {
        if (E680_Request_CardSN(idBuffer_) != 1 && E680_Request_CardSN_14443B(idBuffer_) != 1 &&
            E680_15693_Inventory(idBuffer_) != 1) {
            return;
        }
        if (idBuffer_[0] != 0)
            reportIdtag(QString::fromLatin1(idBuffer_));
    }
}

// Tells a held card from a short touch by polling until a poll fails or 30 have succeeded, which
// takes at least 9 seconds of delays. A card gone after 10 repeats costs about 3 seconds and is an
// ordinary read. The ids in again are not compared; the one reported is from the first read.
void LocalCardReader::longScan(int (*poll)(char* out, size_t size)) {
    int count = 0;
    for (;;) {
        char again[32] = {};
        if (poll(again, sizeof again) == 1 && count < 30) {
            ++count;
            std::fprintf(stderr, "nCount=%d\n", count);
            delayms(300);
            continue;
        }
        break;
    }
    const QString id = QString::fromLatin1(idBuffer_);
    if (count >= 30) {
        reportLongScan(id);
    } else {
        reportIdtag(id);
    }
    delayms(1000);
}

void LocalCardReader::checkTxpConfig() {
    char buffer[8] = {};
    size_t count = 0;
    if (readSmallFile("/tmp/rfid-txp", buffer, 5, &count) && count >= 1) {
        // Only the first character counts: 7 and a newline becomes 7, differs from the initial 4
        // and sends 7, while a letter sends 0.
        buffer[1] = 0;
        if (std::strcmp(buffer, g_txp_config) != 0) {
            std::printf(" %s buffer=%s g_txp_config=%s \n", "checkTxpConfig", buffer, g_txp_config);
            std::fflush(stdout);
            qv_strlcpy(g_txp_config, buffer, sizeof g_txp_config);
            const int value =
                std::isdigit(static_cast<unsigned char>(buffer[0])) ? buffer[0] - '0' : 0;
            REYAX_TXPSet(value);
        }
    }
    char text[8] = {};
    if (readSmallFile("/tmp/rfid-offtime", text, 5, &count)) {
        char* end = nullptr;
        long number = std::strtol(text, &end, 10);
        if (end == text)
            number = 50;
        if (number != g_off_time) {
            std::printf(" %s new offtime value=%ld g_off_time=%d \n", "checkTxpConfig", number,
                        g_off_time);
            std::fflush(stdout);
            if (number < 50)
                number = 50;
            if (number > 1000)
                number = 1000;
            g_off_time = static_cast<int>(number);
            pollTimer_->setInterval(g_off_time);
        }
    }
}

void LocalCardReader::getReaderOnOffTime() {
    FILE* f = std::fopen(qv_path("/mnt/config/qv/etc/ReaderOnOffTime").c_str(), "r");
    if (!f)
        return;
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got)
        return;
    const size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        line[length - 1] = 0;
    long long on = 0, off = 0;
    // A missing number stays 0 and is raised below like a small one: a line with 10 alone gives 30
    // and 1.
    std::sscanf(line, "%lld %lld", &on, &off);
    if (on >= 0 && on < 30)
        on = 30;
    if (off == 0)
        off = 1;
    onTime_ = on;
    offTime_ = off;
    std::fprintf(stderr, "getReaderOnOffTime, readerOnTime=%lld, readerOffTime=%lld\n", on, off);
}

void LocalCardReader::startReaderOnTimer() {
    onTimer_->start(static_cast<int>(onTime_));
}

void LocalCardReader::startPolling() {
    // Starting an active QTimer would begin its interval anew, so repeated calls could keep
    // pushing the next poll back.
    if (!pollTimer_->isActive())
        pollTimer_->start();
}

void LocalCardReader::stopPolling() {
    if (pollTimer_->isActive())
        pollTimer_->stop();
}

void LocalCardReader::enableReaderOnTimer(bool enable) {
    if (enable) {
        startReaderOnTimer();
    } else {
        onTimer_->stop();
    }
}

void LocalCardReader::enableReaderOffTimer(bool enable) {
    if (enable) {
        offTimer_->start(static_cast<int>(offTime_));
    } else {
        offTimer_->stop();
    }
}

void LocalCardReader::setWorkingMode(bool on) {
    E680_Working_Mode_Set(on ? 1 : 0);
}

// Ends the on phase. Polling stops before the module goes to mode 0, so no timed read falls in the
// off phase; an offTime_ of 0 skips the switch altogether.
void LocalCardReader::readerOnTimeout() {
    if (offTime_ == 0)
        return;
    stopPolling();
    onTimer_->stop();
    // The module switches only while the E680 that was probed is open.
    if (module == 2 && isOpened())
        E680_Working_Mode_Set(0);
    offTimer_->start(static_cast<int>(offTime_));
}

void LocalCardReader::readerOffTimeout() {
    if (onTime_ == 0)
        return;
    offTimer_->stop();
    if (module == 2 && isOpened())
        E680_Working_Mode_Set(1);
    startReaderOnTimer();
    // An on phase of 500 or less could end before the poll timer first fires, so one read is made
    // directly; with the defaults of 200 and 800 that is about one read per second.
    if (onTime_ <= 500) {
        readIdtag();
    } else {
        startPolling();
    }
}
