// Stand-in bodies: no archive is named or built.
#include "diagnosticsv16.h"

namespace {
// What the worker reports when tar cannot be run.
constexpr int kNotRun = -1;
}  // namespace

DiagnosticsV16::DiagnosticsV16(QuovantIndex index, const QString& basePath, OCPPServiceV16* service)
    : index_(index), folder_(QString("%1/%2").arg(basePath, "/diagnostics")), service_(service) {}

void DiagnosticsV16::getDiagnosticsFileName(const char*, time_t, QString* name, int* parts) {
    if (name)
        name->clear();
    if (parts)
        *parts = 0;
}

void DiagnosticsV16::enqueue(const DiagnosticsQueueData_v16&) {
    QMetaObject::invokeMethod(
        this, [this] { emit createDiagnosticsFileDone(kNotRun); }, Qt::QueuedConnection);
}
