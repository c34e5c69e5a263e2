// STAND-IN: the authorization database "ocpp16-white-list.sqlite3" with the local list
// (`white_list`, table 0) and the authorization cache (`auth_cache`, table 1). The file is
// created with both tables, whose layout the web back end relies on, but no entry is kept
// yet: both lists read as empty and every write is refused with NOTIMPLEMENTED until the
// lists are built.
#pragma once

#include "databaseobjectv16.h"

// One decoded row; each text ends with a zero.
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

    // table: 0 the local list, 1 the cache.
    int count(int table);
    OCPP_ERROR_v16 clear(int table);
    OCPP_ERROR_v16 clear_all();
    bool check_id_exists(const char* idTag, int table);
    // DATABASEREADERROR (nothing found) with out untouched.
    OCPP_ERROR_v16 get_expirydate(const char* idTag, char* out, int table);
    OCPP_ERROR_v16 get_parentid(const char* idTag, char* out, int table);
    // -1 with status untouched.
    int get_status(const char* idTag, int* status, int table);
    // 0 with out untouched: the table is empty.
    int get_firstrow(db_whitelist_info* out, int table);
    OCPP_ERROR_v16 set_id(const char* idTag, const char* expiryDate, const char* parentIdTag,
                          int status, int table);
    OCPP_ERROR_v16 delete_id(const char* idTag, int table);
};
