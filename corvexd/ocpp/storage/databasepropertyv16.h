// The property database "ocpp16-property.sqlite3": five tables of key and value rows whose
// names and defaults are the descriptor's default rows. A stored key is addressed by its
// table and its key number (the index of its default row). netwarden reads the
// configuration table with the sqlite3 tool, so its name and columns are fixed.
#pragma once

#include <optional>
#include <string>

#include "databaseobjectv16.h"

enum DataBasePropertyTable_v16 : int {
    DATABASE_PROPERTY_TABLE_PARAMETER = 0,
    DATABASE_PROPERTY_TABLE_STATIC = 1,
    DATABASE_PROPERTY_TABLE_DYNAMIC = 2,
    DATABASE_PROPERTY_TABLE_MEASUREMENTS = 3,
    DATABASE_PROPERTY_TABLE_CONFIGURATION = 4,
    // Keys kept outside this file (network settings); refused here.
    DATABASE_PROPERTY_TABLE_NONE = 5,
};

namespace cp {
// The unit's charge-point type (capability setting); 1 and 2 have their own defaults.
enum ChargePointType : int {
    ChargePointTypeDefault = 0,
    ChargePointTypeZK = 1,
    ChargePointTypeZKC = 2,
};
}  // namespace cp

// A default of the configuration table replaced for one charge-point type; a null value
// stands for the empty text.
struct db_row_alternative {
    int key;
    const char* value;
};

extern const ocpp_database db_property_v16;
extern const int db_property_maxkey_v16[5];
extern const db_row_alternative db_row_alternative_configuration_for_ZK[6];
extern const db_row_alternative db_row_alternative_configuration_for_ZKC[6];

// Key number of the descriptor's default row of the table named so, letter case aside; -1
// for a bad table, a null name or no such row. Needs no open database.
int db_property_name2key_v16(int table, const char* name);

class DatabasePropertyV16 : public DatabaseObjectV16 {
    Q_OBJECT
public:
    DatabasePropertyV16(QuovantIndex index, const QString& folder, QObject* parent = nullptr);

    // Number of keys of the table; -1 for a table outside 0 to 4.
    int get_maxkey(int table) const;
    // Copies the key's name into out (size bytes, terminated); nothing for a bad table or key.
    void key2name(int table, int key, char* out, size_t size = SQLITE_CELL_SIZE) const;
    // Key number of the default row named so, letter case aside; -1 when none.
    int name2key(int table, const char* name) const;
    // The stored name or value of the key when its row exists; out (cleared by the caller)
    // stays as it was otherwise.
    void get_key(int table, int key, char* out, size_t size = SQLITE_CELL_SIZE);
    void get_value_by_key(int table, int key, char* out, size_t size = SQLITE_CELL_SIZE);
    // The key's default, none when it has none (or the table or key is bad); for the
    // configuration key ChargePointId the stored ChargePointSerialNumber.
    std::optional<std::string> get_defvalue_by_key(int table, int key);
    // Stores the value in the key's one row (updated, or inserted when missing), in one
    // transaction: NONE, the table layer's code, or NOSERVICE for a bad table or key.
    OCPP_ERROR_v16 set_value_by_key(int table, int key, const char* value);
    // The same store made through the handle of another file to which this file is attached,
    // inside that handle's transaction (the unqualified table names reach this file there).
    static OCPP_ERROR_v16 set_value_by_key_attached(sqlite3* handle, int table, int key,
                                                    const char* value);
    // Drops the table and creates it again empty; the creation's truth value, 0 for a bad
    // table.
    int drop(int table);
    // Deletes every row of the five tables, all or nothing: NONE or the failing code.
    OCPP_ERROR_v16 clear_all();
    // Stores the six values of type 1 or 2 in one transaction (nothing for another type):
    // NONE, or the failing code with nothing changed.
    OCPP_ERROR_v16 set_configuration_alternative_defvaule(cp::ChargePointType type);
    // Empties the configuration table, writes each of its keys with its default (the empty
    // text for a key without one), then the values of the type, all in one transaction:
    // NONE, or the failing code with the table as it was.
    OCPP_ERROR_v16 restore_configuration_defaults(cp::ChargePointType type);

private:
    bool getPropertyTableRows(int table, const db_row** rows, int* count) const;
    bool validKey(int table, int key) const;
    // Reads one column of the key's row (matched by its exact name) into out.
    void lookupColumn(int table, int key, int column, char* out, size_t size);
    // Updates or inserts the key's row; the caller holds a transaction.
    OCPP_ERROR_v16 storeValue(int table, int key, const char* value);
};
