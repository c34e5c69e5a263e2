// File transfers with lftp: uploads of diagnostics archives, downloads of firmware
// packages. TransferManagerV16 lives on the OCPP service's thread and hands each job to
// the worker of its direction; every worker runs its jobs one at a time on an ExecThread
// of its own and reports each by a queued signal.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "job_queue.h"

class ExecThread;

// One transfer job.
struct TransferQueueData_v16 {
    QString basePath;  // the OCPP working folder
    QString fileName;  // upload: the file to put; download: empty
    QString location;  // the URL of the request
    QString debugLog;  // lftp's debug output
    QString pidFile;   // receives lftp's process id
};

// Bounds of a download. The file system of the download folder (on the board the
// configuration partition, which the databases share) keeps this much free for them: a
// session, a changed setting or a whole local list, journals included, take a small part.
inline constexpr uint64_t kTransferFreeSpaceReserve = 8ull << 20;
// No package grows past this: a package of a sysupgrade image, a compressed root file system
// and the board's images comes to tens of MiB, and it is unpacked beside itself.
inline constexpr uint64_t kTransferPackageCeiling = 128ull << 20;

// Results of the free functions below: 0 success; 1 the URL was refused (no "://", a part
// too long, a control character, a name lftp would read as an option, or no file or path
// to move); -22 lftp could not be started (for a download also: no room above the
// reserve); otherwise lftp's exit status (also for a download stopped at its room), or
// 128 + the signal that ended it (also when stop was raised, the free space fell under the
// reserve or the attempt outlived its bound). A transfer also fails after a stall and after
// a whole attempt of fixed lengths (long waits of the station, scaled by QV_TIME_SCALE in a
// sandbox). lftp follows no redirect (the transfer fails, and the module log names where
// it led) and ends its script at the first command that fails. Paths are board paths. Any
// thread; each call blocks until lftp has ended; a raised stop flag kills it.

// Fetches the URL's file into base path + "/ftp/download"; fileName (64 bytes) receives
// the URL's file name. A download that fails leaves no file there; one that would reach
// the package ceiling or take the reserve fails.
int downloadFile_v16(const char* basePath, const char* url, const char* debugLog,
                     const char* pidFile, char* fileName, const std::atomic<bool>* stop = nullptr);
// Puts base path + "/ftp/upload/" + fileName into the URL's path, creating it.
int uploadFile_v16(const char* basePath, const char* url, const char* debugLog, const char* pidFile,
                   const char* fileName, const std::atomic<bool>* stop = nullptr);

// A job queue served by a thread of its own. Jobs are appended from any thread; the
// destructor (owner's thread) wakes the worker, kills a running lftp and joins the thread
// without waiting for the transfer; a job cut that way is not reported.
class TransferWorkerV16 : public QObject {
    Q_OBJECT
public:
    ~TransferWorkerV16() override;

    void append(const TransferQueueData_v16& job);

public slots:
    // The worker loop; runs on the worker's thread until the destructor stops it.
    void startTransfer();

signals:
    void transferDone(int result, QString fileName);

protected:
    // Runs one job and sets the name to report.
    using Runner = int (*)(const TransferQueueData_v16& job, const std::atomic<bool>* stop,
                           QString* name);
    explicit TransferWorkerV16(Runner runner);

private:
    Runner runner_;
    JobQueue<TransferQueueData_v16> jobs_;
    ExecThread* thread_ = nullptr;
};

class UploadTransferV16 : public TransferWorkerV16 {
    Q_OBJECT
public:
    UploadTransferV16();
};

class DownloadTransferV16 : public TransferWorkerV16 {
    Q_OBJECT
public:
    DownloadTransferV16();
};

class TransferManagerV16 : public QObject {
    Q_OBJECT
public:
    enum TransferManagerItem : int { UPLOAD = 0, DOWNLOAD = 1 };

    explicit TransferManagerV16(QObject* parent = nullptr);
    // Stops both workers (see ~TransferWorkerV16).
    ~TransferManagerV16() override;

    // Any other item does nothing.
    void enqueue(TransferManagerItem item, const TransferQueueData_v16& job);

signals:
    // One per finished job, on the manager's thread: 0 on success, else the failure; the
    // job's file name (upload) or the URL's file name (download).
    void uploadTransferDone(int result, QString fileName);
    void downloadTransferDone(int result, QString fileName);

private:
    std::unique_ptr<UploadTransferV16> upload_;
    std::unique_ptr<DownloadTransferV16> download_;
};
