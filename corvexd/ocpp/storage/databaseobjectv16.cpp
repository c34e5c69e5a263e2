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
    std::lock_guard<std::mutex> lock(write_);
    db_close_v16(handle_);
    handle_ = nullptr;
}

int DatabaseObjectV16::backup() {
    return db_backup_v16(path_.toLatin1().constData(), backupPath_.toLatin1().constData());
}
