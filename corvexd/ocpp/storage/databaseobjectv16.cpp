#include "databaseobjectv16.h"

#include <QDir>

DatabaseObjectV16::DatabaseObjectV16(const ocpp_database* descriptor, QuovantIndex index,
                                     const QString& folder, QObject* parent)
    : QObject(parent), descriptor_(descriptor), index_(index) {
    const QString file = QString::fromLatin1(descriptor_->filename);
    path_ = QDir::cleanPath(QString("%1/%2/%3").arg(folder, "/database", file));
    backupPath_ = QDir::cleanPath(QString("%1/%2/%3/%4").arg(folder, "/database", "/.bak", file));
    open();
}

DatabaseObjectV16::~DatabaseObjectV16() {
    close();
}

void DatabaseObjectV16::open() {
    if (!handle_)
        handle_ = db_open_v16(descriptor_, path_.toLatin1().constData(), false);
}

void DatabaseObjectV16::close() {
    std::lock_guard<std::recursive_mutex> lock(write_);
    db_close_v16(handle_);
    handle_ = nullptr;
}

int DatabaseObjectV16::backup() {
    return db_backup_v16(path_.toLatin1().constData(), backupPath_.toLatin1().constData());
}

OCPP_ERROR_v16 DatabaseObjectV16::changeAtOnce(const std::function<OCPP_ERROR_v16()>& change) {
    std::lock_guard<std::recursive_mutex> lock(write_);
    if (!handle_)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    db_transaction_v16 transaction(handle_);
    if (!transaction.active())
        return OCPP_ERROR_v16::DATABASEWRITEERROR;
    const OCPP_ERROR_v16 result = change();
    if (result != OCPP_ERROR_v16::NONE)
        return result;
    return transaction.commit() ? OCPP_ERROR_v16::NONE : OCPP_ERROR_v16::DATABASEWRITEERROR;
}
