// The OCPP log: OCPP traffic and events as lines of a size-limited, rotating file. Any thread
// posts a line as an OCPPLogMessage_v16 to "/ocpp-log-msq" without touching the file; one
// worker of the process-wide pool takes the messages off the queue and writes them, so the
// file has a single writer.
#pragma once

#include <QString>

#include "eventlog.h"
#include "ocpplogtypes_v16.h"

class OCPPLogV16 : public EventLog {
    Q_OBJECT

public:
    // The file is a board path. Becomes the log instance the receive side writes to and
    // starts that side (startThread).
    OCPPLogV16(const QString& file, qint64 maxSize, int fileCount, QObject* parent = nullptr);
    // Stops the receive loop (waiting for the line in hand) and closes the queue descriptor;
    // messages still queued stay for the next receiver.
    ~OCPPLogV16() override;

    // Creates "/ocpp-log-msq" (16396-byte messages, 15 deep) and gives its receive loop to a
    // worker of the process-wide pool. Without a pool, or when the queue cannot be created,
    // there is no receive side and every post fails.
    void startThread();
    // true while a receive loop of this log runs.
    bool receiving() const { return receiving_; }
    // The log instance of the process (the one constructed last), or null.
    static OCPPLogV16* instance();

    // Posts one line from any thread; the text is cut at 16383 characters. 0 queued, 1 lost
    // (queue full or absent after the sender's tries). Uses nothing of the object.
    static int postLog(int level, int event, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // A rendered call of the charge point (record: the service's record of the form), logged
    // at level 6 under the call's event: "SEND (...)", "RECV (...)" or "SEND FAULT".
    int chargepoint_service_log(ChargePointOperation_v16 call, ChargePointLogFormat_v16 form,
                                void* record);
    // A rendered call of the central system: "INCOMING (...)", "RESPONSE (...)" or, for form
    // 2, "STATUS (text)"; a call outside 0..18 is rendered as "N/A" under "UNKNOWN".
    int centralsystem_service_log(CentralSystemOperation_v16 call, CentralSystemLogFormat_v16 form,
                                  const char* text, void* record, int* result);
    // A transport outcome: the call result's name and number and the last CALLERROR's texts
    // ("No error" for an empty one).
    void chargepoint_socket_log(LogEventType_v16 event, int result, QString& errorCode,
                                QString& errorDescription, QString& errorDetails);

    // Writes one line now, on the caller's thread: only the receive side calls it.
    void log_event_msg(int level, int event, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // The receive loop's entry: hands the message to the log instance's threadCallback.
    static void threadEntry(void* message);
    void threadCallback(void* message);

private:
    void writeLine(int level, int event, const char* text);

    bool receiving_ = false;
};
