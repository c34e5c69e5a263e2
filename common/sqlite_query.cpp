/*
 * Turns short requests (run a command, test for a row, look up a value, copy fields as text) into
 * single SQLite statements. Names are checked before they are joined into the SQL text, while
 * values are bound to its placeholders. Control then runs through prepared(), sqlite3_run_query()
 * and the copying of columns, and ends with sqlite3_finalize(), so a statement made by these
 * helpers does not outlive the call. No state is kept between calls. A refused name and a missing
 * row both give 0, with the outputs left as they were.
 */
#include "sqlite_query.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "qv_string.h"

namespace {

constexpr useconds_t kBusyWaitUs = 100 * 1000;

// Accepts a letter or underscore followed by letters, digits or underscores: "t_1" passes, while
// "", "1t" and "a.b" fail. The casts matter because isalpha and isalnum are undefined for a
// negative char.
bool isName(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    }
    return true;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Names come from the caller's constants; refuse anything else rather than paste it.
bool checkName(const char* name) {
    if (name && isName(name))
        return true;
    std::fprintf(stderr, "sqlite3 query refused: bad name \"%s\"\n", name ? name : "(null)");
    return false;
}

// Splits at the commas and tests the pieces one by one. "id, name" has its comma at 2, so the
// pieces are "id" and " name", trimmed to "name". An empty piece, as after the comma in "id,",
// fails, so a list that passes can go into the SQL as it stands.
bool checkColumnList(const char* columns) {
    if (!columns)
        return checkName(columns);
    const std::string list(columns);
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        const std::string piece = trimmed(list.substr(start, comma - start));
        if (piece != "*" && !isName(piece)) {
            std::fprintf(stderr, "sqlite3 query refused: bad column list \"%s\"\n", columns);
            return false;
        }
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Prepares sql and binds params; null when either fails.
sqlite3_stmt* prepared(sqlite3* db, const std::string& sql, const SqlParams& params) {
    sqlite3_stmt* stmt = nullptr;
    // Empty text or a lone comment prepares with SQLITE_OK but gives no statement, so the pointer
    // is tested as well as the code.
    if (sqlite3_prepare_statement(db, &stmt, sql.c_str()) != SQLITE_OK || !stmt)
        return nullptr;
    const int rc = sqlite3_bind_params(stmt, params);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "sqlite3 bind failed for \"%s\": %s\n", sql.c_str(),
                     rc == SQLITE_RANGE ? "wrong number of values" : sqlite3_errstr(rc));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

void copyText(sqlite3_stmt* stmt, int column, char* out, size_t outSize) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (text && out)
        qv_strlcpy(out, text, outSize);
}

// Runs a query whose first row gives one value, copied by take.
template <typename Take>
int singleRow(sqlite3* db, const std::string& sql, const SqlParams& params, Take take) {
    sqlite3_stmt* stmt = prepared(db, sql, params);
    if (!stmt)
        return 0;
    const bool row = sqlite3_run_query(db, stmt) == SQLITE_ROW;
    if (row)
        take(stmt);
    // take must have copied what it needs by now: the text pointers SQLite hands out for a column
    // die with the statement.
    sqlite3_finalize(stmt);
    return row ? 1 : 0;
}

std::string lookupSql(const char* table, const char* keyColumn, const char* column) {
    return std::string("SELECT ") + column + " FROM " + table + " WHERE " + keyColumn + " == ?";
}

bool lookupNames(const char* table, const char* keyColumn, const char* column) {
    return checkName(table) && checkName(keyColumn) && checkName(column);
}

// fn goes into the SQL unchecked, so it must be a literal, as in the two callers. An aggregate
// without GROUP BY gives one row even for an empty table, so the result is then 1 with out
// unchanged.
int extremum(sqlite3* db, const char* fn, const char* table, const char* column, char* out,
             size_t outSize) {
    if (!checkName(table) || !checkName(column))
        return 0;
    const std::string sql = std::string("SELECT ") + fn + "(" + column + ") FROM " + table;
    return singleRow(db, sql, {}, [&](sqlite3_stmt* s) { copyText(s, 0, out, outSize); });
}

// Asking for 5 cells with 3 columns selected fills cells 0 to 2 and leaves cells 3 and 4 as they
// were.
void copyRow(sqlite3_stmt* stmt, int n, sqlite_cell* cells) {
    const int columns = std::min(n, sqlite3_column_count(stmt));
    for (int c = 0; c < columns; ++c)
        copyText(stmt, c, cells[c], SQLITE_CELL_SIZE);
}

}  // namespace

int sqlite3_prepare_statement(sqlite3* db, sqlite3_stmt** stmt, const char* sql) {
    *stmt = nullptr;
    if (!sql)
        return SQLITE_MISUSE;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, static_cast<int>(std::strlen(sql)), stmt, &tail);
    const char* message = nullptr;
    // tail points behind the first statement, where blanks and semicolons are accepted: "DELETE
    // FROM t; " leaves " ", strspn gives 1 and the character there is the terminator. In "DELETE
    // FROM t; DROP TABLE t" it stops at the second D, and the text is refused.
    if (rc == SQLITE_OK && tail && tail[std::strspn(tail, " \t\r\n;")] != '\0') {
        rc = SQLITE_ERROR;
        message = "text after the first statement";
    }
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "sqlite3_prepare_v2 failed for \"%s\": %s\n", sql,
                     message ? message : sqlite3_errmsg(db));
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    return rc;
}

int sqlite3_bind_params(sqlite3_stmt* stmt, const SqlParams& params) {
    // A short list would leave parameters unbound, which SQLite reads as NULL without an error;
    // comparing the counts first turns that into a failure.
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size()))
        return SQLITE_RANGE;
    for (size_t i = 0; i < params.size(); ++i) {
        const SqlParam& p = params[i];
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        switch (p.kind) {
            case SqlParam::Kind::Null:
                rc = sqlite3_bind_null(stmt, index);
                break;
            case SqlParam::Kind::Integer:
                rc = sqlite3_bind_int64(stmt, index, p.integer);
                break;
            case SqlParam::Kind::Real:
                rc = sqlite3_bind_double(stmt, index, p.real);
                break;
            case SqlParam::Kind::Text:
                rc = sqlite3_bind_text(stmt, index, p.text.data(), static_cast<int>(p.text.size()),
                                       SQLITE_TRANSIENT);
                break;
        }
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

int sqlite3_run_query(sqlite3* db, sqlite3_stmt* stmt, int busy_ms) {
    // A steady clock keeps the bound right when the wall clock is set meanwhile.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(busy_ms, 0));
    int rc = sqlite3_step(stmt);
    // The deadline is tested before the sleep, so the wait can overrun by about one sleep: with
    // busy_ms 250 and quick steps, the tries come at about 0, 100, 200 and 300 ms. With 0 there is
    // no second try.
    while (rc == SQLITE_BUSY && (busy_ms < 0 || std::chrono::steady_clock::now() < deadline)) {
        ::usleep(kBusyWaitUs);
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        std::fprintf(stderr, "sqlite3_run_query failed: %s\n", sqlite3_errmsg(db));
    return rc;
}

int sqlite3_command(sqlite3* db, const char* sql, const SqlParams& params, int busy_ms) {
    if (!sql)
        return 0;
    sqlite3_stmt* stmt = prepared(db, sql, params);
    if (!stmt)
        return 0;
    const int rc = sqlite3_run_query(db, stmt, busy_ms);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? 1 : 0;
}

int sqlite3_exists(sqlite3* db, const char* table, const char* condition, const SqlParams& params) {
    if (!checkName(table) || !condition)
        return 0;
    const std::string sql = std::string("SELECT * FROM ") + table + " WHERE " + condition;
    return singleRow(db, sql, params, [](sqlite3_stmt*) {});
}

int sqlite3_get_data_count(sqlite3* db, const char* table, int* count) {
    if (!checkName(table))
        return 0;
    // COUNT(*) gives a row for an empty table too, so that case returns 1 with *count 0, while a
    // failure leaves *count alone.
    return singleRow(db, std::string("SELECT COUNT(*) FROM ") + table, {},
                     [&](sqlite3_stmt* s) { *count = sqlite3_column_int(s, 0); });
}

int sqlite3_single_lookup_getint(sqlite3* db, const char* table, const char* keyColumn,
                                 const char* keyValue, const char* column, int* out) {
    if (!lookupNames(table, keyColumn, column))
        return 0;
    // A null keyValue is bound as NULL, and a comparison with NULL is never true, so no row comes
    // and the result is 0. sqlite3_column_int() keeps the low 32 bits of a larger value;
    // sqlite3_single_lookup_getint64() reads it whole.
    return singleRow(db, lookupSql(table, keyColumn, column), {keyValue},
                     [&](sqlite3_stmt* s) { *out = sqlite3_column_int(s, 0); });
}

int sqlite3_single_lookup_getint64(sqlite3* db, const char* table, const char* keyColumn,
                                   const char* keyValue, const char* column, long long* out) {
    if (!lookupNames(table, keyColumn, column))
        return 0;
    return singleRow(db, lookupSql(table, keyColumn, column), {keyValue},
                     [&](sqlite3_stmt* s) { *out = sqlite3_column_int64(s, 0); });
}

int sqlite3_single_lookup_getstring(sqlite3* db, const char* table, const char* keyColumn,
                                    const char* keyValue, const char* column, char* out,
                                    size_t outSize) {
    if (!lookupNames(table, keyColumn, column))
        return 0;
    return singleRow(db, lookupSql(table, keyColumn, column), {keyValue},
                     [&](sqlite3_stmt* s) { copyText(s, 0, out, outSize); });
}

int sqlite3_single_lookup_getmax(sqlite3* db, const char* table, const char* column, char* out,
                                 size_t outSize) {
    return extremum(db, "MAX", table, column, out, outSize);
}

int sqlite3_single_lookup_getmin(sqlite3* db, const char* table, const char* column, char* out,
                                 size_t outSize) {
    return extremum(db, "MIN", table, column, out, outSize);
}

int sqlite3_lookup_getfileds(sqlite3* db, const char* table, int n, const char* columns,
                             const char* clause, sqlite_cell* out, const SqlParams& params) {
    return sqlite3_lookup_getfileds_allrows(db, table, n, 1, columns, clause, out, params);
}

int sqlite3_lookup_getfileds_allrows(sqlite3* db, const char* table, int n, int maxRows,
                                     const char* columns, const char* clause, sqlite_cell* out,
                                     const SqlParams& params) {
    if (!checkName(table) || !checkColumnList(columns) || n < 0)
        return 0;
    std::string sql = std::string("SELECT ") + columns + " FROM " + table;
    if (clause)
        sql += std::string(" ") + clause;
    sqlite3_stmt* stmt = prepared(db, sql, params);
    if (!stmt)
        return 0;
    int rows = 0;
    // The limit is tested before the step, so no row beyond the room in out is fetched, and a
    // maxRows of 0 steps nothing and returns 0.
    while (rows < maxRows && sqlite3_run_query(db, stmt) == SQLITE_ROW) {
        // Rows lie one after another, n cells each: with n 3, row 2 starts at cell 6. The factors
        // are widened first so the product is not computed in int.
        copyRow(stmt, n, out + static_cast<size_t>(rows) * static_cast<size_t>(n));
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows > 0 ? 1 : 0;
}
