// The authorization database "ocpp16-white-list.sqlite3": the local list (`white_list`,
// table 0) and the authorization cache (`auth_cache`, table 1). The web back end lists,
// empties and bulk-loads both tables with the sqlite3 tool (positional inserts), so the
// table names and the order of the columns are part of the file format.
//
// The lists are the file; nothing is cached. Reads and writes run on the caller's thread
// under the write lock, each write in one transaction, so that a reader never sees half a
// change made through `update`.
#pragma once

#include "databaseobjectv16.h"

class DatabasePropertyV16;

// One decoded row; each text ends with a zero (an idTag is handed out as at most 20
// characters).
struct db_whitelist_info {
    char idTag[21];
    char parentIdTag[21];
    char expiryDate[30];
    char status[16];
};

extern const ocpp_database db_whitelist;

class DatabaseWhitelist : public DatabaseObjectV16 {
    Q_OBJECT
public:
    DatabaseWhitelist(QuovantIndex index, const QString& folder, QObject* parent = nullptr);

    // table: 0 the local list, 1 the cache. Output texts are caller buffers of 1024 bytes.
    // Another table number leaves every output untouched: writes and look-ups answer
    // DATABASENOTEXIST, get_status -1, check_id_exists false, count and get_firstrow 0.
    // A null text is refused with DATABASEINVALIDDATA (get_status -1, check_id_exists false).

    // Rows of the table; 0 when it cannot count.
    int count(int table);
    OCPP_ERROR_v16 clear(int table);
    // Both tables in one transaction; the second table's code.
    OCPP_ERROR_v16 clear_all();
    bool check_id_exists(const char* idTag, int table);
    // NONE and the idTag's expiry (parent) in out; DATABASEREADERROR (nothing found, or no
    // file) with out untouched.
    OCPP_ERROR_v16 get_expirydate(const char* idTag, char* out, int table);
    OCPP_ERROR_v16 get_parentid(const char* idTag, char* out, int table);
    // 0 and the AuthorizationStatus number; -1 with status untouched when there is no row or
    // its text is not an AuthorizationStatus.
    int get_status(const char* idTag, int* status, int table);
    // 1 and the earliest added row; 0 with out untouched when the table is empty.
    int get_firstrow(db_whitelist_info* out, int table);
    // Updates the idTag's rows, or adds one; a status outside the AuthorizationStatus
    // values is stored as the empty text. `cacheDate` is never written.
    OCPP_ERROR_v16 set_id(const char* idTag, const char* expiryDate, const char* parentIdTag,
                          int status, int table);
    // Deletes every row of the idTag.
    OCPP_ERROR_v16 delete_id(const char* idTag, int table);
    // Deletes the earliest added row itself (the row get_firstrow reads); DATABASEREADERROR
    // when the table is empty.
    OCPP_ERROR_v16 delete_firstrow(int table);
    // Runs change, made of this object's calls, as one transaction: all of it or, when it
    // answers other than NONE, nothing. Its code, or DATABASEWRITEERROR when the
    // transaction cannot begin or commit.
    OCPP_ERROR_v16 update(const std::function<OCPP_ERROR_v16()>& change) {
        return changeAtOnce(change);
    }
    // update and, in the same transaction, value stored under the key of a table of the
    // property database (its file attached for the change): after an error or a crash both
    // files hold the old texts, or both the new. DATABASENOTEXIST when the property file
    // cannot be attached; otherwise as update, or the store's code.
    OCPP_ERROR_v16 update(const DatabasePropertyV16& property, int table, int key,
                          const char* value, const std::function<OCPP_ERROR_v16()>& change);

private:
    OCPP_ERROR_v16 lookup(const char* idTag, int column, char* out, int table);
};
