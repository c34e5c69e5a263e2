// The table layer of the OCPP databases: constant descriptors of the SQLite files and the
// free functions that build every statement from a descriptor, a table number and column
// values or conditions. Stateless; each call runs on the caller's thread and handle.
//
// Values are always bound, never placed in the SQL text. Table and column names come only
// from the descriptor: a condition or lookup names a column by text, which must be one of
// the table's columns. A field lookup's clause is the caller's own constant SQL with "?"
// where values go (given in params); a clause holding a quote is refused.
// Paths are board paths (resolved through qv_path).
#pragma once

#include <string>

#include <sqlite3.h>
#include <cstddef>

#include "ocpperror_v16.h"
#include "sqlite_query.h"

struct db_column {
    int id;            // index in the table's columns
    const char* name;  // SQL column name
    const char* type;  // SQL type of the creation statement
};

struct db_row {
    int key;            // index in the table's rows
    const char* name;   // the key's name, stored in the first column
    const char* value;  // default value, or null when the key has none
};

struct db_table {
    int id;  // index in the descriptor's tables: the table number
    const char* name;
    const db_column* columns;
    int column_count;
    const db_row* rows;  // default rows, or null
    int row_count;       // -1 without default rows
};

struct ocpp_database {
    const char* filename;  // without folder
    const db_table* tables;
    int table_count;
};

// A column written by an insert or update: index into the table's columns, value text.
struct db_column_data {
    int column;
    const char* value;
};

// A condition "column = value"; several are joined with AND.
struct db_where_data {
    const char* column;
    const char* value;
};

// Longest value text the layer stores: readers hold 1024-byte cells.
constexpr size_t kDbMaxValueLength = SQLITE_CELL_SIZE - 1;

// Opens (creating when missing) the file and runs the creation statements; null when SQLite
// cannot open it. The handle is safe to share between threads (serialized mode) and waits
// while another connection holds the file.
sqlite3* db_open_v16(const ocpp_database* db, const char* path, bool primaryKey);
// Creates every table of the descriptor that does not exist; non-zero when the last
// creation statement ran.
int db_create_table_v16(const ocpp_database* db, sqlite3* handle, bool primaryKey);
void db_close_v16(sqlite3* handle);
// Copies the database file at source to destination as a consistent snapshot: written to a
// temporary file beside the destination, synced and renamed over it. 0 on success, non-zero
// otherwise (a missing destination folder included); the destination is then unchanged.
int db_backup_v16(const char* source, const char* destination);

// Writes: NONE; DATABASENOTEXIST for a null handle or a bad table number; DATABASEINVALIDDATA
// for a column index outside the table or a null or over-long value (nothing runs);
// DATABASEWRITEERROR when SQLite refuses or does not finish the statement, or a condition
// names no column of the table.
OCPP_ERROR_v16 db_insert_v16(const ocpp_database* db, sqlite3* handle, int table, int count,
                             const db_column_data* columns);
OCPP_ERROR_v16 db_update_v16(const ocpp_database* db, sqlite3* handle, int table, int count,
                             const db_column_data* columns, int whereCount,
                             const db_where_data* where);
OCPP_ERROR_v16 db_delete_v16(const ocpp_database* db, sqlite3* handle, int table, int whereCount,
                             const db_where_data* where);
OCPP_ERROR_v16 db_clear_v16(const ocpp_database* db, sqlite3* handle, int table);
OCPP_ERROR_v16 db_drop_v16(const ocpp_database* db, sqlite3* handle, int table);

// True when a row meets every condition; false without conditions or on any failure.
bool db_exists_v16(const ocpp_database* db, sqlite3* handle, int table, int whereCount,
                   const db_where_data* where);
bool db_exists_v16_chargingProfile(const ocpp_database* db, sqlite3* handle, int table,
                                   int whereCount, const db_where_data* where);
// Rows of the table; 0 when it cannot count.
int db_data_count_v16(const ocpp_database* db, sqlite3* handle, int table);

// Lookups: NONE when a row came, else DATABASEREADERROR (also for a bad table or column). A
// NULL column leaves the output untouched; texts are cut to outSize - 1 and terminated.
OCPP_ERROR_v16 db_single_lookup_getstring_v16(const ocpp_database* db, sqlite3* handle, int table,
                                              const char* keyColumn, const char* keyValue,
                                              const char* column, char* out,
                                              size_t outSize = SQLITE_CELL_SIZE);
OCPP_ERROR_v16 db_single_lookup_getint_v16(const ocpp_database* db, sqlite3* handle, int table,
                                           const char* keyColumn, const char* keyValue,
                                           const char* column, int* out);
OCPP_ERROR_v16 db_single_lookup_getint64_v16(const ocpp_database* db, sqlite3* handle, int table,
                                             const char* keyColumn, const char* keyValue,
                                             const char* column, long long* out);
OCPP_ERROR_v16 db_single_lookup_getmax_v16(const ocpp_database* db, sqlite3* handle, int table,
                                           const char* column, char* out,
                                           size_t outSize = SQLITE_CELL_SIZE);
OCPP_ERROR_v16 db_single_lookup_getmin_v16(const ocpp_database* db, sqlite3* handle, int table,
                                           const char* column, char* out,
                                           size_t outSize = SQLITE_CELL_SIZE);
// The names of a table's columns, in order, separated by ", " (the columns argument of
// the look-ups below).
std::string db_column_list_v16(const db_table& table);
// columns: names of the table separated by ", "; clause: text after the table name or null.
OCPP_ERROR_v16 db_lookup_getfileds_v16(const ocpp_database* db, sqlite3* handle, int table, int n,
                                       const char* columns, const char* clause, sqlite_cell* out,
                                       const SqlParams& params = {});
OCPP_ERROR_v16 db_lookup_getfileds_allrows_v16(const ocpp_database* db, sqlite3* handle, int table,
                                               int n, int maxRows, const char* columns,
                                               const char* clause, sqlite_cell* out,
                                               const SqlParams& params = {});

// One write transaction on a handle (BEGIN IMMEDIATE, waiting while another connection
// writes). Inside a transaction already open on the handle it joins it and leaves the end to
// its owner. Rolled back at destruction unless committed. Callers serialise writers of one
// handle themselves.
class db_transaction_v16 {
public:
    explicit db_transaction_v16(sqlite3* handle);
    ~db_transaction_v16();
    db_transaction_v16(const db_transaction_v16&) = delete;
    db_transaction_v16& operator=(const db_transaction_v16&) = delete;

    // False when the transaction could not begin (no handle, SQLite refused).
    bool active() const { return active_; }
    // True when the changes are committed (or left to the owning transaction).
    bool commit();

private:
    sqlite3* handle_;
    bool active_ = false;
    bool owner_ = false;
};
