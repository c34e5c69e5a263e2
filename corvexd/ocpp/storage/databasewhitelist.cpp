// Stand-in bodies: the file and its tables exist, nothing is stored or read yet.
#include "databasewhitelist.h"

namespace {

const db_column kColumns[] = {
    {0, "passID", "VARCHAR(128)"},    {1, "passExpiryDate", "VARCHAR(128)"},
    {2, "parentID", "VARCHAR(128)"},  {3, "status", "VARCHAR(128)"},
    {4, "cacheDate", "VARCHAR(128)"},
};

// The cache has the list's columns and one more.
const db_table kTables[] = {
    {0, "white_list", kColumns, 4, nullptr, -1},
    {1, "auth_cache", kColumns, 5, nullptr, -1},
};

constexpr OCPP_ERROR_v16 kNotStored = OCPP_ERROR_v16::NOTIMPLEMENTED;

}  // namespace

const ocpp_database db_whitelist = {"ocpp16-white-list.sqlite3", kTables, 2};

DatabaseWhitelist::DatabaseWhitelist(QuovantIndex index, const QString& folder, QObject* parent)
    : DatabaseObjectV16(&db_whitelist, index, folder, parent) {}

int DatabaseWhitelist::count(int) {
    return 0;
}
OCPP_ERROR_v16 DatabaseWhitelist::clear(int) {
    return kNotStored;
}
OCPP_ERROR_v16 DatabaseWhitelist::clear_all() {
    return kNotStored;
}
bool DatabaseWhitelist::check_id_exists(const char*, int) {
    return false;
}
OCPP_ERROR_v16 DatabaseWhitelist::get_expirydate(const char*, char*, int) {
    return OCPP_ERROR_v16::DATABASEREADERROR;
}
OCPP_ERROR_v16 DatabaseWhitelist::get_parentid(const char*, char*, int) {
    return OCPP_ERROR_v16::DATABASEREADERROR;
}
int DatabaseWhitelist::get_status(const char*, int*, int) {
    return -1;
}
int DatabaseWhitelist::get_firstrow(db_whitelist_info*, int) {
    return 0;
}
OCPP_ERROR_v16 DatabaseWhitelist::set_id(const char*, const char*, const char*, int, int) {
    return kNotStored;
}
OCPP_ERROR_v16 DatabaseWhitelist::delete_id(const char*, int) {
    return kNotStored;
}
