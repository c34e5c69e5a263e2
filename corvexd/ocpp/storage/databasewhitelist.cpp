/*
 * Keeps idTags with their expiry, parent and status in two SQLite tables of nearly the same shape,
 * and finds them by idTag. A table number of this database is checked before the file is touched,
 * then a read holds the write lock while a change runs through changeAtOnce. set_id and
 * delete_firstrow read inside their own change, and update wraps whole calls in one, so a thread
 * can ask for the lock while it already holds it. get_firstrow and delete_firstrow share the rowid
 * order, so reading and then deleting works through a table from its oldest row.
 */
#include "databasewhitelist.h"

#include <cstring>
#include <string>

#include "ocpptypes_v16.h"
#include "qv_string.h"
#include "sqlite_query.h"

namespace {

// Each value is the position in kColumns and, up to kStatus, the position in the cells that
// get_firstrow reads, so the enum and the array must change together.
enum Column { kPassId = 0, kExpiryDate, kParentId, kStatus, kCacheDate };

const db_column kColumns[] = {
    {kPassId, "passID", "VARCHAR(128)"},       {kExpiryDate, "passExpiryDate", "VARCHAR(128)"},
    {kParentId, "parentID", "VARCHAR(128)"},   {kStatus, "status", "VARCHAR(128)"},
    {kCacheDate, "cacheDate", "VARCHAR(128)"},
};

// The cache has the list's columns and one more.
const db_table kTables[] = {
    {0, "white_list", kColumns, 4, nullptr, -1},
    {1, "auth_cache", kColumns, 5, nullptr, -1},
};

// Must match the number of entries in kTables: validTable relies on it to keep delete_firstrow
// from indexing past the array.
constexpr int kTableCount = 2;

bool validTable(int table) {
    return table >= 0 && table < kTableCount;
}

}  // namespace

const ocpp_database db_whitelist = {"ocpp16-white-list.sqlite3", kTables, kTableCount};

DatabaseWhitelist::DatabaseWhitelist(QuovantIndex index, const QString& folder, QObject* parent)
    : DatabaseObjectV16(&db_whitelist, index, folder, parent) {}

int DatabaseWhitelist::count(int table) {
    if (!validTable(table))
        return 0;
    auto lock = writeLock();
    return db_data_count_v16(descriptor(), handle(), table);
}

OCPP_ERROR_v16 DatabaseWhitelist::clear(int table) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    return changeAtOnce([&] { return db_clear_v16(descriptor(), handle(), table); });
}

OCPP_ERROR_v16 DatabaseWhitelist::clear_all() {
    return changeAtOnce([&] {
        const OCPP_ERROR_v16 first = db_clear_v16(descriptor(), handle(), 0);
        if (first != OCPP_ERROR_v16::NONE)
            return first;
        // Reached only after the first table was emptied. An error from either call becomes the
        // result of the change, so neither table ends up emptied alone.
        return db_clear_v16(descriptor(), handle(), 1);
    });
}

bool DatabaseWhitelist::check_id_exists(const char* idTag, int table) {
    if (!validTable(table) || !idTag)
        return false;
    const db_where_data where[] = {{kColumns[kPassId].name, idTag}};
    auto lock = writeLock();
    return db_exists_v16(descriptor(), handle(), table, 1, where);
}

OCPP_ERROR_v16 DatabaseWhitelist::lookup(const char* idTag, int column, char* out, int table) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (!idTag || !out)
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    auto lock = writeLock();
    // The size passed is SQLITE_CELL_SIZE whatever the caller really owns, so a smaller buffer
    // could be overrun. The column is not range-checked; callers within this class pass enum
    // constants.
    return db_single_lookup_getstring_v16(descriptor(), handle(), table, kColumns[kPassId].name,
                                          idTag, kColumns[column].name, out, SQLITE_CELL_SIZE);
}

OCPP_ERROR_v16 DatabaseWhitelist::get_expirydate(const char* idTag, char* out, int table) {
    return lookup(idTag, kExpiryDate, out, table);
}

OCPP_ERROR_v16 DatabaseWhitelist::get_parentid(const char* idTag, char* out, int table) {
    return lookup(idTag, kParentId, out, table);
}

int DatabaseWhitelist::get_status(const char* idTag, int* status, int table) {
    if (!status)
        return -1;
    sqlite_cell text = {};
    if (lookup(idTag, kStatus, text, table) != OCPP_ERROR_v16::NONE)
        return -1;
    return string_to_status_v16(OCPP_AuthorizationStatus, text, status);
}

int DatabaseWhitelist::get_firstrow(db_whitelist_info* out, int table) {
    if (!out || !validTable(table))
        return 0;
    // The names are listed in enum order, so that cells[kStatus] is the fourth text. cacheDate is
    // left out, which lets one query serve both tables.
    const std::string columns = std::string(kColumns[kPassId].name) + ", " +
                                kColumns[kExpiryDate].name + ", " + kColumns[kParentId].name +
                                ", " + kColumns[kStatus].name;
    // The earliest added row of those present.
    sqlite_cell cells[4] = {};
    auto lock = writeLock();
    if (db_lookup_getfileds_v16(descriptor(), handle(), table, 4, columns.c_str(),
                                "ORDER BY rowid LIMIT 1", cells) != OCPP_ERROR_v16::NONE)
        return 0;
    // Cleared only once a row has been read, which is what keeps out untouched on failure.
    std::memset(out, 0, sizeof(*out));
    qv_copy_field(out->idTag, cells[kPassId]);
    qv_copy_field(out->parentIdTag, cells[kParentId]);
    qv_copy_field(out->expiryDate, cells[kExpiryDate]);
    qv_copy_field(out->status, cells[kStatus]);
    return 1;
}

OCPP_ERROR_v16 DatabaseWhitelist::set_id(const char* idTag, const char* expiryDate,
                                         const char* parentIdTag, int status, int table) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (!idTag || !expiryDate || !parentIdTag)
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    char text[OCPP_ENUM_TEXT_SIZE] = {};
    status_to_string_v16(OCPP_AuthorizationStatus, status, text, sizeof(text));
    return changeAtOnce([&] {
        // The check runs in the same transaction as the write it selects, so another thread using
        // this object cannot add the idTag in between and leave it with two rows.
        if (check_id_exists(idTag, table)) {
            // The row is updated in place and keeps its rowid, so refreshing an idTag does not
            // move it to the back of the order used by delete_firstrow.
            const db_column_data columns[] = {
                {kExpiryDate, expiryDate}, {kParentId, parentIdTag}, {kStatus, text}};
            const db_where_data where[] = {{kColumns[kPassId].name, idTag}};
            return db_update_v16(descriptor(), handle(), table, 3, columns, 1, where);
        }
        const db_column_data columns[] = {
            {kPassId, idTag}, {kExpiryDate, expiryDate}, {kParentId, parentIdTag}, {kStatus, text}};
        return db_insert_v16(descriptor(), handle(), table, 4, columns);
    });
}

OCPP_ERROR_v16 DatabaseWhitelist::delete_id(const char* idTag, int table) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (!idTag)
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    const db_where_data where[] = {{kColumns[kPassId].name, idTag}};
    return changeAtOnce([&] { return db_delete_v16(descriptor(), handle(), table, 1, where); });
}

OCPP_ERROR_v16 DatabaseWhitelist::delete_firstrow(int table) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    const std::string name = kTables[table].name;
    // Selecting by rowid removes one row even if several share the idTag: with rowids 3, 5 and 9,
    // only 3 goes. The table name can be joined into the text because it comes from kTables, not
    // from the caller.
    const std::string sql = "DELETE FROM " + name + " WHERE rowid = (SELECT rowid FROM " + name +
                            " ORDER BY rowid LIMIT 1)";
    return changeAtOnce([&] {
        // A DELETE that matches no row still succeeds in SQLite, so without this test an empty
        // table would answer NONE.
        if (count(table) == 0)
            return OCPP_ERROR_v16::DATABASEREADERROR;
        return sqlite3_command(handle(), sql.c_str()) ? OCPP_ERROR_v16::NONE
                                                      : OCPP_ERROR_v16::DATABASEWRITEERROR;
    });
}

OCPP_ERROR_v16 DatabaseWhitelist::update(const DatabasePropertyV16& property, int table, int key,
                                         const char* value,
                                         const std::function<OCPP_ERROR_v16()>& change) {
    // Here table and key belong to the property database, so validTable does not apply to them.
    return changeWithProperty(property, table, key, value, change);
}
