/*
 * Reads and writes key and value rows whose names and defaults come from the constant descriptor,
 * so a key number is first turned into its default row's name and that name then selects the
 * stored row. Single stores, type-specific values and the full restore all end in storeValue,
 * which relies on a transaction opened by its caller. The larger operations are built from the
 * smaller ones: each calls changeAtOnce, and the inner calls join the outer transaction, so a late
 * failure undoes the earlier steps.
 */
#include "databasepropertyv16.h"

#include <strings.h>
#include <cstring>

#include "qv_string.h"

namespace {

constexpr int kKeyColumn = 0;
constexpr int kValueColumn = 1;
// Row numbers in the descriptor, in the configuration and the static table respectively; they must
// follow if default rows are inserted or moved before them.
constexpr int kChargePointIdKey = 19;
constexpr int kChargePointSerialNumberKey = 2;

}  // namespace

DatabasePropertyV16::DatabasePropertyV16(QuovantIndex index, const QString& folder, QObject* parent)
    : DatabaseObjectV16(&db_property_v16, index, folder, parent) {}

bool DatabasePropertyV16::getPropertyTableRows(int table, const db_row** rows, int* count) const {
    if (table < 0 || table >= DATABASE_PROPERTY_TABLE_NONE)
        return false;
    *rows = db_property_v16.tables[table].rows;
    *count = db_property_v16.tables[table].row_count;
    return true;
}

// The key must lie below both the table's row count and its db_property_maxkey_v16 entry, so the
// smaller of the two is the limit. The table is checked first, which keeps the array index in
// range.
bool DatabasePropertyV16::validKey(int table, int key) const {
    const db_row* rows = nullptr;
    int count = 0;
    return getPropertyTableRows(table, &rows, &count) && key >= 0 && key < count &&
           key < db_property_maxkey_v16[table];
}

int DatabasePropertyV16::get_maxkey(int table) const {
    if (table < 0 || table >= DATABASE_PROPERTY_TABLE_NONE)
        return -1;
    return db_property_maxkey_v16[table];
}

void DatabasePropertyV16::key2name(int table, int key, char* out, size_t size) const {
    if (!validKey(table, key) || !out)
        return;
    qv_strlcpy(out, db_property_v16.tables[table].rows[key].name, size);
}

int db_property_name2key_v16(int table, const char* name) {
    if (!name || table < 0 || table >= db_property_v16.table_count)
        return -1;
    const db_table& t = db_property_v16.tables[table];
    // The first row that matches wins, and its key field is returned, not the loop index.
    for (int i = 0; i < t.row_count; ++i) {
        if (strcasecmp(t.rows[i].name, name) == 0)
            return t.rows[i].key;
    }
    return -1;
}

int DatabasePropertyV16::name2key(int table, const char* name) const {
    return db_property_name2key_v16(table, name);
}

// Asks for the given column of the row whose key column equals the default row's name. A bad key
// or a null out returns before the database is touched.
void DatabasePropertyV16::lookupColumn(int table, int key, int column, char* out, size_t size) {
    if (!validKey(table, key) || !out)
        return;
    const db_table& t = db_property_v16.tables[table];
    db_single_lookup_getstring_v16(descriptor(), handle(), table, t.columns[kKeyColumn].name,
                                   t.rows[key].name, t.columns[column].name, out, size);
}

// Since rows are found by name, this yields the name itself when the row is stored and leaves out
// alone when it is not; storeValue uses it as a test for existence.
void DatabasePropertyV16::get_key(int table, int key, char* out, size_t size) {
    lookupColumn(table, key, kKeyColumn, out, size);
}

void DatabasePropertyV16::get_value_by_key(int table, int key, char* out, size_t size) {
    lookupColumn(table, key, kValueColumn, out, size);
}

std::optional<std::string> DatabasePropertyV16::get_defvalue_by_key(int table, int key) {
    if (!validKey(table, key))
        return std::nullopt;
    if (table == DATABASE_PROPERTY_TABLE_CONFIGURATION && key == kChargePointIdKey) {
        // The station's identity defaults to its serial number.
        sqlite_cell serial = {};
        get_value_by_key(DATABASE_PROPERTY_TABLE_STATIC, kChargePointSerialNumberKey, serial);
        // No serial number stored, or an empty one: the descriptor's default serial number is
        // taken instead.
        if (serial[0] == '\0')
            return std::string(db_property_v16.tables[DATABASE_PROPERTY_TABLE_STATIC]
                                   .rows[kChargePointSerialNumberKey]
                                   .value);
        return std::string(serial);
    }
    const char* value = db_property_v16.tables[table].rows[key].value;
    // No default at all is kept apart from an empty default, which comes back as an empty string.
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// Indexes the descriptor with table and key unchecked, so callers must pass valid ones. It looks
// for the row first because an SQL update of a missing row changes nothing: the choice between
// update and insert is what keeps one row per key.
OCPP_ERROR_v16 DatabasePropertyV16::storeValue(int table, int key, const char* value) {
    const char* name = db_property_v16.tables[table].rows[key].name;
    const db_column_data columns[] = {{kKeyColumn, name}, {kValueColumn, value}};
    const db_where_data where[] = {{db_property_v16.tables[table].columns[kKeyColumn].name, name}};
    sqlite_cell stored = {};
    get_key(table, key, stored);
    if (stored[0] != '\0')
        return db_update_v16(descriptor(), handle(), table, 2, columns, 1, where);
    return db_insert_v16(descriptor(), handle(), table, 2, columns);
}

OCPP_ERROR_v16 DatabasePropertyV16::set_value_by_key(int table, int key, const char* value) {
    if (!validKey(table, key))
        return OCPP_ERROR_v16::NOSERVICE;
    return changeAtOnce([&] { return storeValue(table, key, value); });
}

// Being static, it has no object to ask, so it repeats the bounds of validKey and uses the
// property descriptor with the foreign handle. SQLite looks for an unqualified table name in the
// main file before attached ones, so the main file must have no table of the same name.
OCPP_ERROR_v16 DatabasePropertyV16::set_value_by_key_attached(sqlite3* handle, int table, int key,
                                                              const char* value) {
    if (table < 0 || table >= DATABASE_PROPERTY_TABLE_NONE || key < 0 ||
        key >= db_property_v16.tables[table].row_count || key >= db_property_maxkey_v16[table] ||
        !value)
        return OCPP_ERROR_v16::NOSERVICE;
    const char* name = db_property_v16.tables[table].rows[key].name;
    const db_column_data columns[] = {{kKeyColumn, name}, {kValueColumn, value}};
    const db_where_data where[] = {{db_property_v16.tables[table].columns[kKeyColumn].name, name}};
    if (db_exists_v16(&db_property_v16, handle, table, 1, where))
        return db_update_v16(&db_property_v16, handle, table, 2, columns, 1, where);
    return db_insert_v16(&db_property_v16, handle, table, 2, columns);
}

int DatabasePropertyV16::drop(int table) {
    if (table < 0 || table >= DATABASE_PROPERTY_TABLE_NONE)
        return 0;
    int created = 0;
    const OCPP_ERROR_v16 result = changeAtOnce([&] {
        const OCPP_ERROR_v16 dropped = db_drop_v16(descriptor(), handle(), table);
        // Runs only after a successful drop and within the same transaction, so other connections
        // do not see the table missing in between.
        if (dropped == OCPP_ERROR_v16::NONE)
            created = db_create_table_v16(descriptor(), handle(), false);
        return dropped;
    });
    // A bad table, a failed drop, a failed creation and a failed commit all come out as 0.
    return result == OCPP_ERROR_v16::NONE ? created : 0;
}

OCPP_ERROR_v16 DatabasePropertyV16::clear_all() {
    return changeAtOnce([&] {
        OCPP_ERROR_v16 result = OCPP_ERROR_v16::NONE;
        for (int table = 0; table < DATABASE_PROPERTY_TABLE_NONE; ++table) {
            result = db_clear_v16(descriptor(), handle(), table);
            if (result != OCPP_ERROR_v16::NONE)
                break;
        }
        return result;
    });
}

OCPP_ERROR_v16 DatabasePropertyV16::set_configuration_alternative_defvaule(
    cp::ChargePointType type) {
    const db_row_alternative* values = nullptr;
    if (type == cp::ChargePointTypeZK)
        values = db_row_alternative_configuration_for_ZK;
    else if (type == cp::ChargePointTypeZKC)
        values = db_row_alternative_configuration_for_ZKC;
    else
        return OCPP_ERROR_v16::NONE;
    return changeAtOnce([&] {
        OCPP_ERROR_v16 result = OCPP_ERROR_v16::NONE;
        // Both arrays hold six entries, which is the bound here; their keys go to storeValue
        // unchecked and so must be valid configuration rows. The loop stops at the first failure
        // and its code makes changeAtOnce give up the whole set.
        for (int i = 0; i < 6 && result == OCPP_ERROR_v16::NONE; ++i)
            result = storeValue(DATABASE_PROPERTY_TABLE_CONFIGURATION, values[i].key,
                                values[i].value ? values[i].value : "");
        return result;
    });
}

OCPP_ERROR_v16 DatabasePropertyV16::restore_configuration_defaults(cp::ChargePointType type) {
    constexpr int table = DATABASE_PROPERTY_TABLE_CONFIGURATION;
    return changeAtOnce([&] {
        // drop reports a truth value, not a code, so its 0 is turned into a failure here; the
        // outer transaction is then not committed and the old rows stay.
        if (!drop(table))
            return OCPP_ERROR_v16::DATABASEWRITEERROR;
        // The table is empty now, so each store inserts. For key 19 the default is read from the
        // static table, which this restore does not change.
        for (int key = 0; key < db_property_maxkey_v16[table]; ++key) {
            const std::optional<std::string> value = get_defvalue_by_key(table, key);
            const OCPP_ERROR_v16 result = storeValue(table, key, value ? value->c_str() : "");
            if (result != OCPP_ERROR_v16::NONE)
                return result;
        }
        // Has to come last: the type's values overwrite general defaults written just above, and
        // in the other order the defaults would win.
        return set_configuration_alternative_defvaule(type);
    });
}
