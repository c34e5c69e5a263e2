/*
 * Turns a descriptor and a board folder into one open SQLite handle, and runs groups of changes on
 * it as a unit. changeAtOnce takes the lock, checks the handle, begins, runs the callback and
 * commits; changeWithProperty puts an attach before it and a detach after it, so that one
 * transaction covers two files. The callback's code decides the outcome: anything but NONE leaves
 * without a commit.
 */
#include "databaseobjectv16.h"

#include <QDir>
#include <string>

#include "databasepropertyv16.h"
#include "qv_root.h"

namespace {

constexpr const char* kAttachedProperty = "property";

// One statement with an optional text parameter; SQLITE_OK or the failing code.
int runText(sqlite3* handle, const char* sql, const std::string* text) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK && text)
        rc = sqlite3_bind_text(statement, 1, text->c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
            rc = SQLITE_OK;
    }
    // Also reached when the prepare failed: statement is then null, which sqlite3_finalize accepts
    // as a no-op.
    sqlite3_finalize(statement);
    return rc;
}

}  // namespace

DatabaseObjectV16::DatabaseObjectV16(const ocpp_database* descriptor, QuovantIndex index,
                                     const QString& folder, QObject* parent)
    : QObject(parent), descriptor_(descriptor), index_(index) {
    const QString file = QString::fromLatin1(descriptor_->filename);
    // The extra slashes are expected: "/mnt/config/ocpp/" first gives
    // "/mnt/config/ocpp///database/" and the file name, which cleanPath reduces to single slashes.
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
    // Waits for a running change, so that the handle is not closed under it; the null set below
    // makes later changes answer DATABASENOTEXIST.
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

OCPP_ERROR_v16 DatabaseObjectV16::changeWithProperty(
    const DatabasePropertyV16& property, int table, int key, const char* value,
    const std::function<OCPP_ERROR_v16()>& change) {
    std::lock_guard<std::recursive_mutex> lock(write_);
    if (!handle_)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    // Left attached by a detach that failed: used as it is.
    if (!sqlite3_db_filename(handle_, kAttachedProperty)) {
        const std::string file = qv_path(property.path().toStdString());
        if (runText(handle_, "ATTACH DATABASE ? AS property", &file) != SQLITE_OK)
            return OCPP_ERROR_v16::DATABASENOTEXIST;
    }
    const OCPP_ERROR_v16 result = changeAtOnce([&] {
        const OCPP_ERROR_v16 r = change();
        if (r != OCPP_ERROR_v16::NONE)
            return r;
        return DatabasePropertyV16::set_value_by_key_attached(handle_, table, key, value);
    });
    // Must follow changeAtOnce: SQLite refuses to detach a database that an open transaction still
    // uses. The caller gets the change's result whatever the detach answers.
    runText(handle_, "DETACH DATABASE property", nullptr);
    return result;
}
