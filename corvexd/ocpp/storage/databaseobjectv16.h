// What the five OCPP database objects share: the outlet index, the handle of one SQLite file
// described by a constant descriptor, the file's path and its copy's path. The handle opens
// at construction and stays open for the object's life; a file that did not open stays
// closed, and every operation then answers as the table layer does for a null handle.
//
// Any thread may call an object. Writes hold writeLock() (changeAtOnce takes it), so that one
// thread's transaction never takes in another thread's statement on the shared handle; the
// lock is recursive, so that one change may be made of others.
#pragma once

#include <functional>
#include <mutex>

#include <QObject>
#include <QString>

#include "ocppdatabase_v16.h"
#include "qv_shm.h"

class DatabasePropertyV16;

class DatabaseObjectV16 : public QObject {
    Q_OBJECT
public:
    // folder is a board path ("/mnt/config/ocpp/"); the file lies in its "database" folder,
    // the copy in "database/.bak".
    DatabaseObjectV16(const ocpp_database* descriptor, QuovantIndex index, const QString& folder,
                      QObject* parent);
    ~DatabaseObjectV16() override;

    void open();
    void close();
    // Copies the file to the backup path; the status is not looked at by callers.
    int backup();

    const QString& path() const { return path_; }
    const QString& backupPath() const { return backupPath_; }

protected:
    const ocpp_database* descriptor() const { return descriptor_; }
    sqlite3* handle() const { return handle_; }
    std::unique_lock<std::recursive_mutex> writeLock() {
        return std::unique_lock<std::recursive_mutex>(write_);
    }
    // Runs change in one write transaction under the write lock, all or nothing: change's
    // code, DATABASENOTEXIST without a file, DATABASEWRITEERROR when the transaction cannot
    // begin or commit. Inside another change it joins that change's transaction.
    OCPP_ERROR_v16 changeAtOnce(const std::function<OCPP_ERROR_v16()>& change);
    // changeAtOnce of change and, in the same transaction, value stored under the key of a
    // table of the property database, its file attached for the change: after a crash both
    // are in or neither. DATABASENOTEXIST also when the file cannot be attached.
    OCPP_ERROR_v16 changeWithProperty(const DatabasePropertyV16& property, int table, int key,
                                      const char* value,
                                      const std::function<OCPP_ERROR_v16()>& change);

private:
    const ocpp_database* descriptor_;
    QuovantIndex index_;
    sqlite3* handle_ = nullptr;
    QString path_;
    QString backupPath_;
    std::recursive_mutex write_;
};
