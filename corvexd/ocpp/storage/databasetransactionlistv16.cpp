// Stand-in bodies: the file and its tables exist, nothing is stored or read yet.
#include "databasetransactionlistv16.h"

namespace {

const db_column kTransactionColumns[] = {
    {0, "seqNo", "INTEGER"},
    {1, "operation", "INTEGER"},
    {2, "connectorID", "INTEGER"},
    {3, "idTag", "VARCHAR(128)"},
    {4, "meterValue", "VARCHAR(128)"},
    {5, "timestamp", "BIGINT"},
    {6, "transactionID", "VARCHAR(128)"},
    {7, "reservationID", "INTEGER"},
    {8, "stopReason", "INTEGER"},
};

const db_column kSampledValueColumns[] = {
    {0, "referenceID", "INTEGER"}, {1, "value", "VARCHAR(128)"}, {2, "context", "INTEGER"},
    {3, "format", "INTEGER"},      {4, "measurand", "INTEGER"},  {5, "phase", "INTEGER"},
    {6, "location", "INTEGER"},    {7, "unit", "INTEGER"},
};

const db_table kTables[] = {
    {0, "transaction_list", kTransactionColumns, 9, nullptr, -1},
    {1, "sampledvalue_list", kSampledValueColumns, 8, nullptr, -1},
};

constexpr OCPP_ERROR_v16 kNotStored = OCPP_ERROR_v16::NOTIMPLEMENTED;

}  // namespace

const ocpp_database db_transaction_v16 = {"ocpp16-transaction-list.sqlite3", kTables, 2};

DatabaseTransactionListV16::DatabaseTransactionListV16(QuovantIndex index, const QString& folder,
                                                       QObject* parent)
    : DatabaseObjectV16(&db_transaction_v16, index, folder, parent) {}

int DatabaseTransactionListV16::count() {
    return 0;
}
OCPP_ERROR_v16 DatabaseTransactionListV16::clear() {
    return kNotStored;
}
int DatabaseTransactionListV16::get_max_seqno() {
    return 0;
}
OCPP_ERROR_v16 DatabaseTransactionListV16::addrow(int, int, int, const char*, double, timeval*, int,
                                                  int, int) {
    return kNotStored;
}
OCPP_ERROR_v16 DatabaseTransactionListV16::deleterow(int, int) {
    return kNotStored;
}
OCPP_ERROR_v16 DatabaseTransactionListV16::set_transactionid(int, int, int) {
    return kNotStored;
}
bool DatabaseTransactionListV16::check_operation_exists(int, int) {
    return false;
}
int DatabaseTransactionListV16::get_firstrow(db_transaction_info_v16*) {
    return 0;
}
int DatabaseTransactionListV16::get_lastrow(db_transaction_info_v16*) {
    return 0;
}
OCPP_ERROR_v16 DatabaseTransactionListV16::addsampledvalue(int, const char*, int, int, int, int,
                                                           int, int) {
    return kNotStored;
}
int DatabaseTransactionListV16::get_sampledvalue(int, MeterValueStruct_v16*) {
    return 0;
}
OCPP_ERROR_v16 DatabaseTransactionListV16::deletesampledvalue(int) {
    return kNotStored;
}
