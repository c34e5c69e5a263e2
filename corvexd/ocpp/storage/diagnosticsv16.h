// Diagnostics archives: names an archive from a request's location and time, and builds it
// (a gzip-compressed tar of the OCPP settings and statistics, the OCPP event log and the
// files of the log folder) on a worker thread of its own, one job after another, in the
// working folder "<base>/diagnostics". The object lives on that worker; enqueue may be called
// from any thread, and the result is signalled to the caller's thread by a queued connection.
#pragma once

#include <QObject>
#include <QString>
#include <ctime>

#include "job_queue.h"
#include "qv_shm.h"

class ExecThread;
class OCPPServiceV16;

// One part an archive may hold: its bit in the parts mask, the letter that selects it in a
// location's last segment and its file.
struct diagn_prefix_row_v16 {
    int bit;
    char letter;
    const char* file;
};
extern const diagn_prefix_row_v16 diagn_prefix_v16[4];

// The parts of the mask.
constexpr int DIAGNOSTICS_PART_PROPERTY = 1;
constexpr int DIAGNOSTICS_PART_EVENTLOG = 2;
constexpr int DIAGNOSTICS_PART_DEBUGLOG = 4;
constexpr int DIAGNOSTICS_PART_NETWARDEN = 8;  // selects nothing to archive

// Longest archive name, without its terminator.
constexpr int DIAGNOSTICS_FILE_NAME_MAX = 63;

// One archive to build.
struct DiagnosticsQueueData_v16 {
    QString fileName;   // the archive's board path (relative: inside the working folder)
    int parts = 0;      // mask of diagn_prefix_v16 bits, 0 for all
    QString startTime;  // window of the statistics, as the statistics database stores times
    QString stopTime;   // (at most 23 characters); empty leaves that end open
};

// The parts mask a location selects: the letters of its last segment (one trailing '/'
// dropped) from its first '_' on; 0 when that segment holds no '_' or the location no '/'.
int parseDiagnosticsOptional(const char* location);

class DiagnosticsV16 : public QObject {
    Q_OBJECT
public:
    // basePath is the OCPP base folder (a board path); service is kept, not owned. Starts the
    // worker thread.
    DiagnosticsV16(QuovantIndex index, const QString& basePath, OCPPServiceV16* service);
    // Wakes the worker, ends a running tar and waits for the thread; jobs not begun are
    // dropped without a signal.
    ~DiagnosticsV16() override;

    // The archive's name for a request ("diagn", the UTC minute, "_", the part letters,
    // ".tgz") and its parts mask. Either output may be null.
    void getDiagnosticsFileName(const char* location, time_t requestTime, QString* name,
                                int* parts);
    // Appends the job and wakes the worker; any thread.
    void enqueue(const DiagnosticsQueueData_v16& job);

    // Builds one archive on the calling thread: 0 when tar succeeded (a file that grew while
    // tar read it included), tar's exit status otherwise, -1 when tar could not be run, was
    // ended, or the working folder cannot be entered. The worker calls it; another caller
    // must not overlap a queued job, since both use the one working folder.
    int createDiagnosticsFile(const QString& fileName, int parts, const QString& startTime,
                              const QString& stopTime);

signals:
    void createDiagnosticsFileDone(int result);

private slots:
    void threadCallback();

private:
    bool clearDiagnosticsFiles();
    void createEventLogFile(const QString& fileName, const QString& startTime,
                            const QString& stopTime);
    void createPropertyFile(const QString& startTime, const QString& stopTime);

    QuovantIndex index_;
    QString basePath_;
    QString folder_;
    OCPPServiceV16* service_;
    ExecThread* thread_ = nullptr;

    JobQueue<DiagnosticsQueueData_v16> jobs_;
};
