// Thin helpers over the SQLite 3 C interface for the database layer. They take an open
// handle and never open, close or lock a database themselves.
//
// Values always travel as bound parameters (SqlParam), never inside the SQL text.
// Table and column names must come from the caller's constants; they are checked to be
// plain names ("*" and comma-separated lists where a column list is taken) and a query
// with anything else fails with an error line. A condition or clause is SQL text of the
// caller's own with "?" where the values go.
//
// prepare and run return SQLite's codes; the other functions 1 (true) or 0 (false).
// Errors are written as one line on standard error.
#pragma once

#include <sqlite3.h>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A text cell of the field functions: up to 1023 characters and the terminator.
#define SQLITE_CELL_SIZE 1024
typedef char sqlite_cell[SQLITE_CELL_SIZE];

// One value bound to a "?" of a statement. Text is copied by SQLite when bound.
struct SqlParam {
    enum class Kind { Null, Integer, Real, Text };
    Kind kind = Kind::Null;
    long long integer = 0;
    double real = 0;
    std::string text;

    SqlParam() = default;
    SqlParam(std::nullptr_t) {}
    SqlParam(int v) : kind(Kind::Integer), integer(v) {}
    SqlParam(long v) : kind(Kind::Integer), integer(v) {}
    SqlParam(long long v) : kind(Kind::Integer), integer(v) {}
    SqlParam(double v) : kind(Kind::Real), real(v) {}
    SqlParam(const char* v) : kind(v ? Kind::Text : Kind::Null), text(v ? v : "") {}
    SqlParam(std::string v) : kind(Kind::Text), text(std::move(v)) {}
};
using SqlParams = std::vector<SqlParam>;

// Prepares the whole text; text after the first statement is refused (SQLITE_ERROR)
// rather than silently left out. On failure writes
// "sqlite3_prepare_v2 failed for \"<sql>\": <message>", leaves *stmt null and returns the
// code; SQLITE_OK on success.
int sqlite3_prepare_statement(sqlite3* db, sqlite3_stmt** stmt, const char* sql);

// Binds params to the statement's parameters 1..n; SQLITE_OK, SQLITE_RANGE when their
// number differs from the statement's, or SQLite's code of the failed bind.
int sqlite3_bind_params(sqlite3_stmt* stmt, const SqlParams& params);

// No bound on the wait for a busy database: the caller waits as long as it lasts.
#define SQLITE_BUSY_NO_LIMIT (-1)

// Steps once; while SQLite answers SQLITE_BUSY it sleeps 100 ms and steps again, until
// busy_ms have passed since the first step (the caller's bound; SQLITE_BUSY_NO_LIMIT: for
// as long as the database stays busy). SQLITE_ROW and SQLITE_DONE are returned unchanged;
// other codes, SQLITE_BUSY at the bound among them, after the line
// "sqlite3_run_query failed: <message>".
int sqlite3_run_query(sqlite3* db, sqlite3_stmt* stmt, int busy_ms = SQLITE_BUSY_NO_LIMIT);

// A statement that returns no rows (insert, update, delete, create): 1 when it ran to
// completion; 0 otherwise, also when it returned a row or the database stayed busy beyond
// busy_ms (as for sqlite3_run_query).
int sqlite3_command(sqlite3* db, const char* sql, const SqlParams& params = {},
                    int busy_ms = SQLITE_BUSY_NO_LIMIT);

// "SELECT * FROM <table> WHERE <condition>": 1 when at least one row matches.
int sqlite3_exists(sqlite3* db, const char* table, const char* condition,
                   const SqlParams& params = {});

// "SELECT COUNT(*) FROM <table>": 1 with *count set.
int sqlite3_get_data_count(sqlite3* db, const char* table, int* count);

// "SELECT <column> FROM <table> WHERE <keyColumn> == ?" with keyValue bound: 1 when a row
// came, with its column stored (NULL reads as 0 for the numbers; a NULL text leaves out
// untouched). Texts are cut to outSize - 1 characters and always terminated.
int sqlite3_single_lookup_getint(sqlite3* db, const char* table, const char* keyColumn,
                                 const char* keyValue, const char* column, int* out);
int sqlite3_single_lookup_getint64(sqlite3* db, const char* table, const char* keyColumn,
                                   const char* keyValue, const char* column, long long* out);
int sqlite3_single_lookup_getstring(sqlite3* db, const char* table, const char* keyColumn,
                                    const char* keyValue, const char* column, char* out,
                                    size_t outSize);

// "SELECT MAX(<column>) FROM <table>" (MIN): 1 when a row came; the text copied as above
// unless it is NULL (an empty table).
int sqlite3_single_lookup_getmax(sqlite3* db, const char* table, const char* column, char* out,
                                 size_t outSize);
int sqlite3_single_lookup_getmin(sqlite3* db, const char* table, const char* column, char* out,
                                 size_t outSize);

// "SELECT <columns> FROM <table> <clause>" (no clause when null): 1 when a row came; its
// first n columns copied as text into out[0..n-1] (a NULL column leaves its cell).
int sqlite3_lookup_getfileds(sqlite3* db, const char* table, int n, const char* columns,
                             const char* clause, sqlite_cell* out, const SqlParams& params = {});

// As above for up to maxRows rows: row r into out[r * n .. r * n + n - 1]. 1 when at least
// one row was copied.
int sqlite3_lookup_getfileds_allrows(sqlite3* db, const char* table, int n, int maxRows,
                                     const char* columns, const char* clause, sqlite_cell* out,
                                     const SqlParams& params = {});
