/*
 * Stores counted events as rows of four texts, and gives back or removes them one at a time. Each
 * change is a single statement under the write lock rather than a changeAtOnce group. The column
 * array defines the order shared by the insert, the delete condition and the decoding of a row, so
 * a change to it must be carried through all three.
 */
#include "databasestatisticsv16.h"

#include <cstring>
#include <string>

#include "qv_string.h"

namespace {

const db_column kColumns[] = {
    {0, "timestamp", "VARCHAR(128)"},
    {1, "key", "VARCHAR(128)"},
    {2, "type", "VARCHAR(128)"},
    {3, "Result", "VARCHAR(128)"},
};

const db_table kTables[] = {
    {0, "statistics", kColumns, 4, nullptr, -1},
};

constexpr int kTable = 0;

}  // namespace

const ocpp_database db_statistics_v16 = {"ocpp16-statistics.sqlite3", kTables, 1};

// Entries stand in the order of their key numbers, which equal the DataBaseStatisticsKey_v16
// values, so the enum value can also serve as the index.
const db_statistics_key_v16 db_row_statistics_key_v16[8] = {
    {0, "whiteListCacheEntries"}, {1, "authorizationCacheEntries"},
    {2, "messagesSent"},          {3, "messagesReceived"},
    {4, "transactionsWaiting"},   {5, "transactionsDropped"},
    {6, "authorization"},         {7, "netConnection"},
};

DatabaseStatisticsV16::DatabaseStatisticsV16(QuovantIndex index, const QString& folder,
                                             QObject* parent)
    : DatabaseObjectV16(&db_statistics_v16, index, folder, parent) {}

OCPP_ERROR_v16 DatabaseStatisticsV16::addrow(const char* timestamp, const char* key,
                                             const char* type, const char* Result) {
    const db_column_data columns[] = {{0, timestamp}, {1, key}, {2, type}, {3, Result}};
    // One statement needs no transaction of its own, but without the lock it could land in another
    // thread's open transaction and be rolled back with it.
    auto lock = writeLock();
    return db_insert_v16(descriptor(), handle(), kTable, 4, columns);
}

OCPP_ERROR_v16 DatabaseStatisticsV16::deleterow(const char* timestamp, const char* key,
                                                const char* type, const char* Result) {
    // Identical rows cannot be told apart by these four conditions, so they are deleted together.
    const db_where_data where[] = {{kColumns[0].name, timestamp},
                                   {kColumns[1].name, key},
                                   {kColumns[2].name, type},
                                   {kColumns[3].name, Result}};
    auto lock = writeLock();
    return db_delete_v16(descriptor(), handle(), kTable, 4, where);
}

int DatabaseStatisticsV16::get_firstrow(db_statistics_info_v16* out) {
    if (!out)
        return 0;
    const std::string columns = db_column_list_v16(descriptor()->tables[kTable]);
    // The time stamp is a text column, so "smallest" means text order: "10" sorts before "9". It
    // matches time order only for stamps of one fixed-width format.
    const std::string clause = std::string("ORDER BY ") + kColumns[0].name + " LIMIT 1";
    sqlite_cell cells[4] = {};
    if (db_lookup_getfileds_v16(descriptor(), handle(), kTable, 4, columns.c_str(), clause.c_str(),
                                cells) != OCPP_ERROR_v16::NONE)
        return 0;
    // Done only once a row was read, which keeps out untouched on the 0 paths.
    std::memset(out, 0, sizeof(*out));
    qv_copy_field(out->timestamp, cells[0]);
    qv_copy_field(out->key, cells[1]);
    qv_copy_field(out->type, cells[2]);
    qv_copy_field(out->Result, cells[3]);
    return 1;
}

int DatabaseStatisticsV16::count() {
    return db_data_count_v16(descriptor(), handle(), kTable);
}

OCPP_ERROR_v16 DatabaseStatisticsV16::clear() {
    auto lock = writeLock();
    return db_clear_v16(descriptor(), handle(), kTable);
}
