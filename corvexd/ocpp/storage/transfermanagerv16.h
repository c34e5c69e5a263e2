// STAND-IN: the file-transfer manager (uploads of diagnostics archives, downloads of
// firmware packages). No transfer runs yet: every job is refused and reported as failed
// (-22, no process could be started) through the direction's done signal, queued, so
// the caller hears of it after enqueue has returned, as it would from a worker thread.
// Lives on the thread that builds it; enqueue is called there.
#pragma once

#include <QObject>
#include <QString>

// One transfer job.
struct TransferQueueData_v16 {
    QString basePath;  // the OCPP working folder
    QString fileName;  // upload: the file to put; download: empty
    QString location;  // the URL of the request
    QString debugLog;  // lftp's debug output
    QString pidFile;   // receives lftp's process id
};

class TransferManagerV16 : public QObject {
    Q_OBJECT
public:
    enum TransferManagerItem : int { UPLOAD = 0, DOWNLOAD = 1 };

    explicit TransferManagerV16(QObject* parent = nullptr);

    // Any other item does nothing.
    void enqueue(TransferManagerItem item, const TransferQueueData_v16& job);

signals:
    // One per finished job: 0 on success, else the failure; the file name of the job.
    void uploadTransferDone(int result, QString fileName);
    void downloadTransferDone(int result, QString fileName);
};
