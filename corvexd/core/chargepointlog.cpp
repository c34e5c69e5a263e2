/*
 * Formats printf-style messages and appends them as tagged lines to one shared log.
 * PostChargePointLog formats on the caller's stack without a lock, then hands the text to post(),
 * which holds the mutex just for the write. Both free functions reach the log through instance(),
 * so whichever runs first creates the folder and opens the file.
 */
#include "chargepointlog.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "qv_root.h"
#include "qv_string.h"

namespace {

const char* moduleTag(int module) {
    static const char* const kTags[] = {"MAIN",    "SYSTEM",          "DEVICE",
                                        "SERVICE", "FIRMWAREUPGRADE", "WEBSOCKET"};
    return module >= 0 && module < 6 ? kTags[module] : "UNKNOWN";
}

// Built on first use and never destroyed: threads may still log while the process
// exits, and every line is already flushed.
ChargePointLog& instance() {
    static ChargePointLog* log =
        new ChargePointLog(CHARGEPOINTLOG_FILE, CHARGEPOINTLOG_MAX_SIZE, CHARGEPOINTLOG_FILES);
    return *log;
}

}  // namespace

ChargePointLog::ChargePointLog(const QString& fileName, qint64 maxSize, int fileCount) {
    // With the error code given, a folder that cannot be created raises no exception; the EventLog
    // is built all the same.
    std::error_code ec;
    std::filesystem::create_directories(qv_path(CHARGEPOINTLOG_DIR), ec);
    const QString path = QStringLiteral("%1/%2").arg(CHARGEPOINTLOG_DIR, fileName);
    log = std::make_unique<EventLog>(path, maxSize, fileCount);
}

void ChargePointLog::post(int level, int module, const QString& message) {
    const QString tag = QLatin1String(moduleTag(module));
    std::lock_guard<std::mutex> lock(mutex);
    log->writeToLog(level, tag, message);
}

void PostChargePointLog(int level, int module, const char* format, ...) {
    char text[CHARGEPOINTLOG_MAX_MESSAGE + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the full length even when it stored less. For n = 9000 the buffer holds
    // 8191 bytes, and qv_utf8_whole shortens that to end on a whole character.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                      : qv_utf8_whole(text, sizeof text - 1);
    instance().post(level, module, QString::fromUtf8(text, static_cast<int>(len)));
}

EventLog* GetChargePointLogObj() {
    return instance().eventLog();
}
