/*
 * Turns table numbers, column numbers and column names into SQLite statements with the help of a
 * descriptor, ocpp_database. Table and column names in the SQL are taken from the descriptor,
 * while values travel beside the text as parameters for its '?' marks. db_open_v16 gives the
 * handle that the other calls need along with the same descriptor; writes end in run, and reads
 * report through readResult or as a plain bool or count. db_transaction_v16 groups calls made on
 * one handle, and db_backup_v16 works on two connections of its own.
 */
#include "ocppdatabase_v16.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "qv_root.h"

namespace {

// Prepares and reads wait this long for another connection's lock; steps wait for good.
constexpr int kBusyTimeoutMs = 10000;
// Bound of the snapshot copy's waits for a busy source, 100 ms each.
constexpr int kBackupBusyTries = 300;

// Turns a table number into its descriptor; null for a null database or a number outside 0 to
// table_count - 1, which callers report as their own error.
const db_table* tableOf(const ocpp_database* db, int table) {
    if (!db || table < 0 || table >= db->table_count)
        return nullptr;
    return &db->tables[table];
}

// The descriptor's own name of a column given by text; null when the table has none.
const char* columnNamed(const db_table* t, const char* name) {
    if (!name)
        return nullptr;
    // The comparison is exact, so "ID" does not find "id" although SQLite itself ignores case in
    // column names. The descriptor's pointer is returned, so the caller's text does not get into
    // the SQL.
    for (int c = 0; c < t->column_count; ++c) {
        if (t->columns[c].name && std::strcmp(t->columns[c].name, name) == 0)
            return t->columns[c].name;
    }
    std::fprintf(stderr, "ocpp database: table %s has no column \"%s\"\n", t->name, name);
    return nullptr;
}

// An empty value passes, and so does one of exactly kDbMaxValueLength bytes; null or one byte more
// is refused.
bool validValue(const char* value) {
    if (!value)
        return false;
    if (std::strlen(value) > kDbMaxValueLength) {
        std::fprintf(stderr, "ocpp database: value of %zu bytes refused\n", std::strlen(value));
        return false;
    }
    return true;
}

// Appends the condition list " (a = ?)  AND  (b = ?) " and its values; false when a
// condition names no column of the table or has no value.
bool appendConditions(const db_table* t, int count, const db_where_data* where, std::string& sql,
                      SqlParams& params) {
    if (!where)
        return false;
    // On a false return sql and params may already hold the first conditions, so the caller must
    // drop the whole statement. The value is appended in the same pass as its '?', which keeps the
    // two in step.
    for (int i = 0; i < count; ++i) {
        const char* name = columnNamed(t, where[i].column);
        if (!name || !validValue(where[i].value))
            return false;
        if (i > 0)
            sql += " AND ";
        sql += std::string(" (") + name + " = ?) ";
        params.emplace_back(where[i].value);
    }
    return true;
}

OCPP_ERROR_v16 run(sqlite3* handle, const std::string& sql, const SqlParams& params) {
    return sqlite3_command(handle, sql.c_str(), params) ? OCPP_ERROR_v16::NONE
                                                        : OCPP_ERROR_v16::DATABASEWRITEERROR;
}

OCPP_ERROR_v16 readResult(int found) {
    return found ? OCPP_ERROR_v16::NONE : OCPP_ERROR_v16::DATABASEREADERROR;
}

// A lookup by key: the table and both columns from the descriptor, then lookup(table, key
// column, column) runs the query.
template <typename Lookup>
OCPP_ERROR_v16 keyLookup(const ocpp_database* db, sqlite3* handle, int table, const char* keyColumn,
                         const char* keyValue, const char* column, Lookup lookup) {
    const db_table* t = tableOf(db, table);
    if (!handle || !t || !keyValue)
        return OCPP_ERROR_v16::DATABASEREADERROR;
    // Both names are looked up before either is tested, so a call with two wrong names logs both.
    // The lookup itself runs only when both were found.
    const char* key = columnNamed(t, keyColumn);
    const char* col = columnNamed(t, column);
    return readResult(key && col && lookup(t->name, key, col));
}

using ExtremumQuery = int (*)(sqlite3*, const char*, const char*, char*, size_t);

OCPP_ERROR_v16 extremum(const ocpp_database* db, sqlite3* handle, int table, const char* column,
                        char* out, size_t outSize, ExtremumQuery query) {
    const db_table* t = tableOf(db, table);
    // The column is not looked up without a table, and the null it leaves then stops the query
    // below before t is used.
    const char* col = t ? columnNamed(t, column) : nullptr;
    return readResult(handle && col && query(handle, t->name, col, out, outSize));
}

// The column list rebuilt from the descriptor's names; false when a name is not the table's.
bool descriptorColumns(const db_table* t, const char* columns, std::string& out) {
    if (!columns)
        return false;
    const std::string list(columns);
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        // Without a further comma the count is npos, which takes the rest of the list. " id ,
        // name" is cut into " id " and " name", trimmed, and comes out as "id, name". An empty
        // piece, "*" or an expression such as "count(id)" is looked up as a column name like the
        // others.
        std::string piece = list.substr(start, comma == std::string::npos ? comma : comma - start);
        const auto first = piece.find_first_not_of(' ');
        piece = first == std::string::npos
                    ? ""
                    : piece.substr(first, piece.find_last_not_of(' ') - first + 1);
        const char* name = columnNamed(t, piece.c_str());
        if (!name)
            return false;
        // The separator depends on out being empty for the first name, so the caller has to pass
        // an empty string.
        out += out.empty() ? name : std::string(", ") + name;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Refuses a clause holding a quote or a semicolon, so text values have to come as '?' with their
// parameters: "tag = ? ORDER BY id" passes, "tag = 'x'" does not. A null clause counts as none and
// passes.
bool plainClause(const char* clause) {
    if (!clause || !std::strpbrk(clause, "'\";"))
        return true;
    std::fprintf(stderr, "ocpp database: clause with a literal refused: \"%s\"\n", clause);
    return false;
}

// At least one condition is required. False also covers a wrong table, a wrong condition and a
// failed query, so it does not prove that the row is absent.
bool existsIn(const ocpp_database* db, sqlite3* handle, int table, int whereCount,
              const db_where_data* where) {
    const db_table* t = tableOf(db, table);
    if (!handle || !t || whereCount < 1 || !where)
        return false;
    std::string condition;
    SqlParams params;
    if (!appendConditions(t, whereCount, where, condition, params))
        return false;
    return sqlite3_exists(handle, t->name, condition.c_str(), params) == 1;
}

// Flushes a file or, with O_DIRECTORY in flags, a folder to the disk. False when it cannot be
// opened or the flush fails.
bool syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

sqlite3* db_open_v16(const ocpp_database* db, const char* path, bool primaryKey) {
    if (!db || !path)
        return nullptr;
    sqlite3* handle = nullptr;
    // FULLMUTEX makes SQLite serialize calls on this handle, so threads may share it. A
    // transaction still belongs to the handle and not to a thread.
    const int rc = sqlite3_open_v2(
        qv_path(path).c_str(), &handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it must be closed to free it;
        // closing null does nothing.
        sqlite3_close(handle);
        return nullptr;
    }
    // Set before the tables are created, so that those statements already work under the timeout.
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    db_create_table_v16(db, handle, primaryKey);
    return handle;
}

// Returns the result of the last CREATE only, and 0 without a database, handle or table. A table
// that already exists is left as it is, so a changed descriptor does not add columns to it.
int db_create_table_v16(const ocpp_database* db, sqlite3* handle, bool primaryKey) {
    if (!db || !handle)
        return 0;
    int last = 0;
    for (int i = 0; i < db->table_count; ++i) {
        const db_table& t = db->tables[i];
        std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + t.name + " (";
        bool first = true;
        for (int c = 0; c < t.column_count; ++c) {
            const db_column& col = t.columns[c];
            // A column without name or type is left out. That is why first, and not c, decides
            // about the comma: if column 0 were skipped, testing c would start the list with one.
            if (!col.name || !col.type)
                continue;
            if (!first)
                sql += ",";
            sql += std::string(col.name) + " " + col.type;
            // Only descriptor column 0 can become the key: id INTEGER and tag TEXT give "(id
            // INTEGER primary key,tag TEXT)".
            if (primaryKey && c == 0)
                sql += " primary key";
            first = false;
        }
        sql += ")";
        last = sqlite3_command(handle, sql.c_str());
    }
    return last;
}

void db_close_v16(sqlite3* handle) {
    // With statements still unfinished, sqlite3_close_v2 puts off the real closing until the last
    // of them is finalized, where sqlite3_close would refuse.
    if (handle)
        sqlite3_close_v2(handle);
}

// Copies into destination.tmp, flushes it and renames it over the destination, so a failure before
// the rename leaves an earlier copy untouched. 0 on success, -1 for a null path, otherwise an
// SQLite code, with the temporary file removed.
int db_backup_v16(const char* source, const char* destination) {
    if (!source || !destination)
        return -1;
    const std::string dst = qv_path(destination);
    const std::string tmp = dst + ".tmp";
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    // Opened read-only and without CREATE, so a missing source is an error and not a new empty
    // database.
    int rc = sqlite3_open_v2(qv_path(source).c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_open_v2(tmp.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* copy = sqlite3_backup_init(to, "main", from, "main");
        // When init fails, SQLite leaves the error code in the destination connection.
        rc = copy ? SQLITE_OK : sqlite3_errcode(to);
        for (int tries = 0; copy && tries < kBackupBusyTries; ++tries) {
            // -1 copies all remaining pages in one step, which ends in SQLITE_DONE when it
            // succeeds. Only a busy or locked source is tried again; after 300 tries, about 30 s
            // of sleeping, rc still holds that code and the copy counts as failed.
            rc = sqlite3_backup_step(copy, -1);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                break;
            ::usleep(100 * 1000);
        }
        if (copy)
            sqlite3_backup_finish(copy);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    // Both are closed whether or not they were opened, as closing null does nothing. This comes
    // before the flush and the rename, so SQLite is done with the file by then.
    sqlite3_close_v2(from);
    sqlite3_close_v2(to);
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file.
    if (rc == SQLITE_OK && !syncPath(tmp, O_RDONLY))
        rc = SQLITE_IOERR;
    if (rc == SQLITE_OK && ::rename(tmp.c_str(), dst.c_str()) != 0)
        rc = SQLITE_IOERR;
    if (rc != SQLITE_OK) {
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "ocpp database: copy of %s to %s failed (%d)\n", source, destination,
                     rc);
        return rc;
    }
    // Flushing the folder makes the rename itself last through a power loss. "/data/a.db" gives
    // "/data/", "/a.db" gives "/", and a name without a slash gives ".". The result is not used,
    // as the new copy is already in place.
    const size_t slash = dst.rfind('/');
    syncPath(slash == std::string::npos ? "." : dst.substr(0, slash + 1), O_RDONLY | O_DIRECTORY);
    return 0;
}

OCPP_ERROR_v16 db_insert_v16(const ocpp_database* db, sqlite3* handle, int table, int count,
                             const db_column_data* columns) {
    const db_table* t = tableOf(db, table);
    if (!handle || !t)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (count > 0 && !columns)
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    std::string names;
    std::string marks;
    SqlParams params;
    // Names, marks and values grow together, so the nth '?' belongs to the nth name: columns a and
    // b give "(a,b) VALUES (?,?)". One bad column number or value returns before any SQL has run.
    for (int i = 0; i < count; ++i) {
        const int c = columns[i].column;
        if (c < 0 || c >= t->column_count || !validValue(columns[i].value))
            return OCPP_ERROR_v16::DATABASEINVALIDDATA;
        names += (i ? "," : "") + std::string(t->columns[c].name);
        marks += i ? ",?" : "?";
        params.emplace_back(columns[i].value);
    }
    return run(handle,
               std::string("INSERT INTO ") + t->name + " (" + names + ") VALUES (" + marks + ") ",
               params);
}

// Without conditions each row of the table is changed. Column errors give DATABASEINVALIDDATA,
// condition errors DATABASEWRITEERROR.
OCPP_ERROR_v16 db_update_v16(const ocpp_database* db, sqlite3* handle, int table, int count,
                             const db_column_data* columns, int whereCount,
                             const db_where_data* where) {
    const db_table* t = tableOf(db, table);
    if (!handle || !t)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (count > 0 && !columns)
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    std::string sql = std::string("UPDATE ") + t->name + " SET ";
    // SET values go in before the WHERE values, matching the order of the marks: "SET a=?,b=?
    // WHERE  (id = ?) " takes a, b, id.
    SqlParams params;
    for (int i = 0; i < count; ++i) {
        const int c = columns[i].column;
        if (c < 0 || c >= t->column_count || !validValue(columns[i].value))
            return OCPP_ERROR_v16::DATABASEINVALIDDATA;
        sql += (i ? "," : "") + std::string(t->columns[c].name) + "=?";
        params.emplace_back(columns[i].value);
    }
    if (whereCount > 0) {
        sql += " WHERE ";
        if (!appendConditions(t, whereCount, where, sql, params))
            return OCPP_ERROR_v16::DATABASEWRITEERROR;
    }
    return run(handle, sql, params);
}

// A whereCount of 0 or less deletes every row, which db_clear_v16 relies on. A condition that
// cannot be built ends the call instead of widening the delete.
OCPP_ERROR_v16 db_delete_v16(const ocpp_database* db, sqlite3* handle, int table, int whereCount,
                             const db_where_data* where) {
    const db_table* t = tableOf(db, table);
    if (!handle || !t)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    std::string sql = std::string("DELETE FROM ") + t->name;
    SqlParams params;
    if (whereCount > 0) {
        sql += " WHERE ";
        if (!appendConditions(t, whereCount, where, sql, params))
            return OCPP_ERROR_v16::DATABASEWRITEERROR;
    }
    return run(handle, sql, params);
}

OCPP_ERROR_v16 db_clear_v16(const ocpp_database* db, sqlite3* handle, int table) {
    return db_delete_v16(db, handle, table, 0, nullptr);
}

OCPP_ERROR_v16 db_drop_v16(const ocpp_database* db, sqlite3* handle, int table) {
    const db_table* t = tableOf(db, table);
    if (!handle || !t)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    // There is no IF EXISTS, so dropping a table that is already gone is a write error.
    // db_create_table_v16 makes it again.
    return run(handle, std::string("DROP TABLE ") + t->name, {});
}

bool db_exists_v16(const ocpp_database* db, sqlite3* handle, int table, int whereCount,
                   const db_where_data* where) {
    return existsIn(db, handle, table, whereCount, where);
}

bool db_exists_v16_chargingProfile(const ocpp_database* db, sqlite3* handle, int table,
                                   int whereCount, const db_where_data* where) {
    return existsIn(db, handle, table, whereCount, where);
}

// 0 stands for an empty table as well as for a failed count or a wrong table number.
int db_data_count_v16(const ocpp_database* db, sqlite3* handle, int table) {
    const db_table* t = tableOf(db, table);
    int count = 0;
    if (!handle || !t || !sqlite3_get_data_count(handle, t->name, &count))
        return 0;
    return count;
}

OCPP_ERROR_v16 db_single_lookup_getstring_v16(const ocpp_database* db, sqlite3* handle, int table,
                                              const char* keyColumn, const char* keyValue,
                                              const char* column, char* out, size_t outSize) {
    // The lambda may hold references to the arguments because keyLookup runs it before returning,
    // and only after checking that keyValue is not null.
    return keyLookup(db, handle, table, keyColumn, keyValue, column,
                     [&](const char* t, const char* key, const char* col) {
                         return sqlite3_single_lookup_getstring(handle, t, key, keyValue, col, out,
                                                                outSize);
                     });
}

OCPP_ERROR_v16 db_single_lookup_getint_v16(const ocpp_database* db, sqlite3* handle, int table,
                                           const char* keyColumn, const char* keyValue,
                                           const char* column, int* out) {
    return keyLookup(db, handle, table, keyColumn, keyValue, column,
                     [&](const char* t, const char* key, const char* col) {
                         return sqlite3_single_lookup_getint(handle, t, key, keyValue, col, out);
                     });
}

// For values beyond the range of int, such as 3000000000 where int has 32 bits.
OCPP_ERROR_v16 db_single_lookup_getint64_v16(const ocpp_database* db, sqlite3* handle, int table,
                                             const char* keyColumn, const char* keyValue,
                                             const char* column, long long* out) {
    return keyLookup(db, handle, table, keyColumn, keyValue, column,
                     [&](const char* t, const char* key, const char* col) {
                         return sqlite3_single_lookup_getint64(handle, t, key, keyValue, col, out);
                     });
}

OCPP_ERROR_v16 db_single_lookup_getmax_v16(const ocpp_database* db, sqlite3* handle, int table,
                                           const char* column, char* out, size_t outSize) {
    return extremum(db, handle, table, column, out, outSize, sqlite3_single_lookup_getmax);
}

OCPP_ERROR_v16 db_single_lookup_getmin_v16(const ocpp_database* db, sqlite3* handle, int table,
                                           const char* column, char* out, size_t outSize) {
    return extremum(db, handle, table, column, out, outSize, sqlite3_single_lookup_getmin);
}

// Names follow the descriptor's order, so a name's position in the list equals its column number.
// The ", " separator is one that descriptorColumns can split again.
std::string db_column_list_v16(const db_table& table) {
    std::string list;
    for (int c = 0; c < table.column_count; ++c)
        list += (c ? ", " : "") + std::string(table.columns[c].name);
    return list;
}

OCPP_ERROR_v16 db_lookup_getfileds_v16(const ocpp_database* db, sqlite3* handle, int table, int n,
                                       const char* columns, const char* clause, sqlite_cell* out,
                                       const SqlParams& params) {
    return db_lookup_getfileds_allrows_v16(db, handle, table, n, 1, columns, clause, out, params);
}

OCPP_ERROR_v16 db_lookup_getfileds_allrows_v16(const ocpp_database* db, sqlite3* handle, int table,
                                               int n, int maxRows, const char* columns,
                                               const char* clause, sqlite_cell* out,
                                               const SqlParams& params) {
    const db_table* t = tableOf(db, table);
    std::string list;
    // The column list is rebuilt and the clause checked before the query, so a refused name or
    // clause reads nothing and leaves out unwritten.
    if (!handle || !t || !out || !descriptorColumns(t, columns, list) || !plainClause(clause))
        return OCPP_ERROR_v16::DATABASEREADERROR;
    return readResult(sqlite3_lookup_getfileds_allrows(handle, t->name, n, maxRows, list.c_str(),
                                                       clause, out, params));
}

db_transaction_v16::db_transaction_v16(sqlite3* handle) : handle_(handle) {
    if (!handle_)
        return;
    // SQLite switches autocommit off while a transaction is open. It cannot nest BEGIN, so an
    // inner object joins and leaves the outcome to the one that began.
    if (!sqlite3_get_autocommit(handle_)) {
        active_ = true;  // joins the open transaction
        return;
    }
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway
    // through the work. When it fails both flags are false and commit returns false.
    owner_ = active_ = sqlite3_command(handle_, "BEGIN IMMEDIATE") == 1;
}

db_transaction_v16::~db_transaction_v16() {
    // Runs for an owner that did not commit. SQLite rolls back by itself after some errors, such
    // as a full disk; autocommit is then on again and a second ROLLBACK would only fail.
    if (owner_ && active_ && !sqlite3_get_autocommit(handle_))
        sqlite3_command(handle_, "ROLLBACK");
}

// For a joined object true means only that its part is done: the data is committed when the owner
// commits. After a success a second call returns false.
bool db_transaction_v16::commit() {
    if (!active_)
        return false;
    if (!owner_) {
        active_ = false;
        return true;
    }
    const bool ok = sqlite3_command(handle_, "COMMIT") == 1;
    // After a failed COMMIT active_ stays true, so the caller can try again, and otherwise the
    // destructor rolls back.
    if (ok)
        active_ = false;
    return ok;
}
