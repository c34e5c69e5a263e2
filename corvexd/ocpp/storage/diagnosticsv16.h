// STAND-IN: the builder of diagnostics archives. No archive is built yet: every job is
// refused and reported as failed (-1, tar could not be run) through
// createDiagnosticsFileDone, queued, so the caller hears of it after enqueue has
// returned, as it would from the worker thread. Lives on the thread that builds it.
#pragma once

#include <QObject>
#include <QString>
#include <ctime>

#include "qv_shm.h"

class OCPPServiceV16;

// One archive to build.
struct DiagnosticsQueueData_v16 {
    QString fileName;   // the archive's path
    int parts;          // mask of diagn_prefix_v16 bits, 0 for all
    QString startTime;  // window of the statistics, as the statistics database stores times
    QString stopTime;
};

class DiagnosticsV16 : public QObject {
    Q_OBJECT
public:
    // service is kept, not owned.
    DiagnosticsV16(QuovantIndex index, const QString& basePath, OCPPServiceV16* service);

    // The archive's name for a request and its part mask: no name (empty) and mask 0.
    void getDiagnosticsFileName(const char* location, time_t requestTime, QString* name,
                                int* parts);
    void enqueue(const DiagnosticsQueueData_v16& job);

signals:
    // 0 when the archive was built, else tar's status or -1.
    void createDiagnosticsFileDone(int result);

private:
    QuovantIndex index_;
    QString folder_;
    OCPPServiceV16* service_;
};
