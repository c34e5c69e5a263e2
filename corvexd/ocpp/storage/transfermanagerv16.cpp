// Stand-in body: every job is refused.
#include "transfermanagerv16.h"

namespace {
// What a worker reports when it cannot start lftp.
constexpr int kNotStarted = -22;
}  // namespace

TransferManagerV16::TransferManagerV16(QObject* parent) : QObject(parent) {}

void TransferManagerV16::enqueue(TransferManagerItem item, const TransferQueueData_v16& job) {
    if (item != UPLOAD && item != DOWNLOAD)
        return;
    // A download's name would come from the URL, which no worker reads yet.
    const QString name = item == UPLOAD ? job.fileName : QString();
    QMetaObject::invokeMethod(
        this,
        [this, item, name] {
            if (item == UPLOAD)
                emit uploadTransferDone(kNotStarted, name);
            else
                emit downloadTransferDone(kNotStarted, name);
        },
        Qt::QueuedConnection);
}
