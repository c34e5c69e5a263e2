// The module log of corvexd, "/mnt/config/qv/log/corvexd.log": one process-wide
// ChargePointLog, built on first use, written from any thread through
// PostChargePointLog. Each call holds the log's mutex for one whole line, rotation
// included.
#pragma once

#include <QString>
#include <memory>
#include <mutex>

#include "eventlog.h"

#define CHARGEPOINTLOG_DIR "/mnt/config/qv/log/"
#define CHARGEPOINTLOG_FILE "corvexd.log"
#define CHARGEPOINTLOG_MAX_SIZE 0x500000
#define CHARGEPOINTLOG_FILES 3
// Longest message of one line, in bytes.
#define CHARGEPOINTLOG_MAX_MESSAGE 8191

// Modules of PostChargePointLog; any other number is written as "UNKNOWN".
enum ChargePointLogModule {
    LOG_MODULE_MAIN = 0,
    LOG_MODULE_SYSTEM = 1,
    LOG_MODULE_DEVICE = 2,
    LOG_MODULE_SERVICE = 3,
    LOG_MODULE_FIRMWAREUPGRADE = 4,
    LOG_MODULE_WEBSOCKET = 5,
};

class ChargePointLog {
public:
    // Creates the folder CHARGEPOINTLOG_DIR and opens "<folder>/<fileName>".
    ChargePointLog(const QString& fileName, qint64 maxSize, int fileCount);
    ChargePointLog(const ChargePointLog&) = delete;
    ChargePointLog& operator=(const ChargePointLog&) = delete;

    // Writes one line with the module's tag; any thread.
    void post(int level, int module, const QString& message);
    // Not locked: joining files may run beside writers.
    EventLog* eventLog() const { return log.get(); }

private:
    std::unique_ptr<EventLog> log;
    std::mutex mutex;
};

// printf-style; the message is cut to CHARGEPOINTLOG_MAX_MESSAGE bytes (never inside a
// UTF-8 character). Builds the module log on first call.
void PostChargePointLog(int level, int module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The module log's EventLog (built on first call), for joining its files.
EventLog* GetChargePointLogObj();
