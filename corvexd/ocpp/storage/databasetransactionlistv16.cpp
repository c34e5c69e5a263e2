/*
 * Keeps a numbered list of messages in one table and their sampled values in a second, tied
 * together by the message's seqNo stored as referenceID. addmessage picks the number and writes
 * both tables in one transaction; deletemessage removes both sides again, and the
 * deletemessage_handon calls add a transaction ID for the next message and, in one form, a
 * property value. Numbers and times travel to the table layer as text and are parsed back on
 * reading. insertRow, deleteRows, insertSampledValue, deleteSampledValues and maxSeqNo take no
 * lock themselves, so their callers hold it.
 */
#include "databasetransactionlistv16.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "converters.h"
#include "ocpptypes_v16.h"
#include "qv_string.h"

namespace {

// The positions are used as bare numbers by insertRow, set_transactionid and get_transaction_info,
// so the order is fixed. In SQLite an INTEGER column turns number texts into integers, so seqNo 10
// sorts above 9. The BIGINT timestamp column still keeps a time such as "2024-05-01T10:00:00.000Z"
// as text, because it does not read as a number.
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

// referenceID holds the seqNo of the owning message. The tables declare no foreign key, so the
// code here has to remove the values along with their message.
const db_column kSampledValueColumns[] = {
    {0, "referenceID", "INTEGER"}, {1, "value", "VARCHAR(128)"}, {2, "context", "INTEGER"},
    {3, "format", "INTEGER"},      {4, "measurand", "INTEGER"},  {5, "phase", "INTEGER"},
    {6, "location", "INTEGER"},    {7, "unit", "INTEGER"},
};

const db_table kTables[] = {
    {0, "transaction_list", kTransactionColumns, 9, nullptr, -1},
    {1, "sampledvalue_list", kSampledValueColumns, 8, nullptr, -1},
};

constexpr int kMessages = 0;
constexpr int kSampledValues = 1;
constexpr int kMessageColumns = 9;
constexpr int kValueColumns = 8;
constexpr int kMaxSampledValues = METER_VALUE_SLOTS_V16;
// Written for two formatting passes: the first fills in date and time and turns "%%" into "%",
// which leaves "%03u" for the second. That one pads to three digits, so 7 becomes "007".
constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%S.%%03uZ";
// Room for the longest int in decimal and its terminator.
constexpr size_t kNumberSize = 16;

using Number = char[kNumberSize];

// The leading decimal number of a stored text; 0 without one (or out of range).
int numberOf(const char* text) {
    int value = 0;
    atoi_checked(text, &value);
    return value;
}

// The leading decimal number of a stored text, independent of the process locale; 0
// without one.
double realOf(const char* text) {
    // std::from_chars accepts neither leading white space nor a plus sign, so both are skipped by
    // hand. The cast is needed because isspace is undefined for negative char values.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '+')
        ++text;
    double value = 0;
    // Parsing stops at the first character that is not part of the number: "12.5 kWh" gives 12.5.
    // An empty text is an error for from_chars and gives 0.
    const auto result = std::from_chars(text, text + std::strlen(text), value);
    return result.ec == std::errc() ? value : 0;
}

// The reading with one digit after the point, independent of the process locale; "" when
// it does not fit (it always does for finite values below 1e100).
void meterText(double value, char* out, size_t size) {
    // std::to_chars writes no terminator, so one byte is held back for it. With one digit after
    // the point 12.34 becomes "12.3" and 1500 becomes "1500.0".
    const auto result = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, 1);
    *(result.ec == std::errc() ? result.ptr : out) = '\0';
}

}  // namespace

const ocpp_database db_transaction_v16 = {"ocpp16-transaction-list.sqlite3", kTables, 2};

DatabaseTransactionListV16::DatabaseTransactionListV16(QuovantIndex index, const QString& folder,
                                                       QObject* parent)
    : DatabaseObjectV16(&db_transaction_v16, index, folder, parent) {}

// Counts messages only; sampled values do not add to it.
int DatabaseTransactionListV16::count() {
    auto lock = writeLock();
    return db_data_count_v16(descriptor(), handle(), kMessages);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::clear() {
    // Both tables go in one transaction, so that no sampled values outlive their messages when the
    // second clear fails.
    return changeAtOnce([&] {
        const OCPP_ERROR_v16 result = db_clear_v16(descriptor(), handle(), kMessages);
        if (result != OCPP_ERROR_v16::NONE)
            return result;
        return db_clear_v16(descriptor(), handle(), kSampledValues);
    });
}

OCPP_ERROR_v16 DatabaseTransactionListV16::maxSeqNo(int* seqNo) {
    sqlite_cell text = {};
    const OCPP_ERROR_v16 result = db_single_lookup_getmax_v16(descriptor(), handle(), kMessages,
                                                              kTransactionColumns[0].name, text);
    // Written on success only. An empty text reads as 0, so numbering starts at 1.
    if (result == OCPP_ERROR_v16::NONE)
        *seqNo = numberOf(text);
    return result;
}

// A failed lookup also gives 0 here and cannot be told from an empty list; addmessage therefore
// calls maxSeqNo directly and looks at its code.
int DatabaseTransactionListV16::get_max_seqno() {
    auto lock = writeLock();
    int seqNo = 0;
    maxSeqNo(&seqNo);
    return seqNo;
}

OCPP_ERROR_v16 DatabaseTransactionListV16::insertRow(int seqNo, int operation, int connectorId,
                                                     const char* idTag, double meterValue,
                                                     const timeval* timestamp, int transactionId,
                                                     int reservationId, int stopReason) {
    if (!timestamp)
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    // The column entries below only point at these buffers, so they must live until db_insert_v16
    // has returned.
    Number seq, op, connector, transaction, reservation, reason;
    itostr(seqNo, seq);
    itostr(operation, op);
    itostr(connectorId, connector);
    itostr(transactionId, transaction);
    itostr(reservationId, reservation);
    itostr(stopReason, reason);
    // Of the 64 bytes one is the terminator and two go to the point and its digit, which leaves 61
    // for the sign and the whole digits. A longer number is stored as an empty text, which realOf
    // reads back as 0.
    char meter[64] = {};
    meterText(meterValue, meter, sizeof(meter));
    char time[OCPP_TIME_TEXT_SIZE] = {};
    time_to_string_v16(timestamp, kTimeFormat, sizeof(time), time);
    const db_column_data columns[kMessageColumns] = {
        {0, seq},  {1, op},          {2, connector},   {3, idTag},  {4, meter},
        {5, time}, {6, transaction}, {7, reservation}, {8, reason},
    };
    return db_insert_v16(descriptor(), handle(), kMessages, kMessageColumns, columns);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::addrow(int seqNo, int operation, int connectorId,
                                                  const char* idTag, double meterValue,
                                                  timeval* timestamp, int transactionId,
                                                  int reservationId, int stopReason) {
    auto lock = writeLock();
    return insertRow(seqNo, operation, connectorId, idTag, meterValue, timestamp, transactionId,
                     reservationId, stopReason);
}

// Both conditions are needed, because messages with different operations can share one number.
OCPP_ERROR_v16 DatabaseTransactionListV16::deleteRows(int seqNo, int operation) {
    Number seq, op;
    itostr(seqNo, seq);
    itostr(operation, op);
    const db_where_data where[] = {{kTransactionColumns[0].name, seq},
                                   {kTransactionColumns[1].name, op}};
    return db_delete_v16(descriptor(), handle(), kMessages, 2, where);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::deleterow(int seqNo, int operation) {
    auto lock = writeLock();
    return deleteRows(seqNo, operation);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::set_transactionid(int seqNo, int operation,
                                                             int transactionId) {
    Number seq, op, transaction;
    itostr(seqNo, seq);
    itostr(operation, op);
    itostr(transactionId, transaction);
    // 6 is the position of transactionID in kTransactionColumns; the other columns of the row keep
    // their values.
    const db_column_data columns[] = {{6, transaction}};
    const db_where_data where[] = {{kTransactionColumns[0].name, seq},
                                   {kTransactionColumns[1].name, op}};
    auto lock = writeLock();
    return db_update_v16(descriptor(), handle(), kMessages, 1, columns, 2, where);
}

bool DatabaseTransactionListV16::check_operation_exists(int seqNo, int operation) {
    Number seq, op;
    itostr(seqNo, seq);
    itostr(operation, op);
    const db_where_data where[] = {{kTransactionColumns[0].name, seq},
                                   {kTransactionColumns[1].name, op}};
    auto lock = writeLock();
    return db_exists_v16(descriptor(), handle(), kMessages, 2, where);
}

// Fetches the first row in seqNo order, optionally among one operation's rows; a negative
// operation means no filter. With order " DESC" and operation 2 the clause reads "WHERE operation
// = 2 ORDER BY seqNo DESC LIMIT 1". The order text is appended straight to the column name and so
// must bring its own leading space.
int DatabaseTransactionListV16::readRow(const char* order, db_transaction_info_v16* out,
                                        int operation) {
    if (!out)
        return 0;
    const std::string columns = db_column_list_v16(kTables[kMessages]);
    std::string clause;
    if (operation >= 0)
        clause = std::string("WHERE ") + kTransactionColumns[1].name + " = " +
                 std::to_string(operation) + " ";
    clause += std::string("ORDER BY ") + kTransactionColumns[0].name + order + " LIMIT 1";
    // On the heap: the client thread's stack is small.
    std::unique_ptr<sqlite_cell[]> cells(new sqlite_cell[kMessageColumns]());
    {
        // The lock covers the query alone; decoding works on the copied cells and need not hold up
        // writers.
        auto lock = writeLock();
        if (db_lookup_getfileds_v16(descriptor(), handle(), kMessages, kMessageColumns,
                                    columns.c_str(), clause.c_str(),
                                    cells.get()) != OCPP_ERROR_v16::NONE)
            return 0;
    }
    // Cleared only after a row was found, so a result of 0 leaves out as the caller had it. The
    // clearing also gives a zero time when the stored one cannot be parsed.
    std::memset(out, 0, sizeof(*out));
    get_transaction_info(out, cells.get());
    return 1;
}

int DatabaseTransactionListV16::get_firstrow(db_transaction_info_v16* out) {
    return readRow("", out);
}

int DatabaseTransactionListV16::get_lastrow(db_transaction_info_v16* out) {
    return readRow(" DESC", out);
}

int DatabaseTransactionListV16::get_lastrow_of(int operation, db_transaction_info_v16* out) {
    return readRow(" DESC", out, operation);
}

// Decodes cells in the order of kTransactionColumns, so the query must have asked for the full
// column list. It does not clear out itself: a timestamp that cannot be parsed leaves the field as
// it was.
void DatabaseTransactionListV16::get_transaction_info(db_transaction_info_v16* out,
                                                      const sqlite_cell* columns) {
    if (!out || !columns)
        return;
    out->seqNo = numberOf(columns[0]);
    out->operation = numberOf(columns[1]);
    out->connectorID = numberOf(columns[2]);
    qv_strlcpy_utf8(out->idTag, columns[3], sizeof(out->idTag));
    out->meterValue = realOf(columns[4]);
    // Parsed into a local first, so that a failed parse cannot leave half a time in out.
    timeval time{};
    if (string_to_time_v16(columns[5], &time))
        out->timestamp = time;
    out->transactionID = numberOf(columns[6]);
    out->reservationID = numberOf(columns[7]);
    out->stopReason = numberOf(columns[8]);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::insertSampledValue(int referenceID, const char* value,
                                                              int context, int format,
                                                              int measurand, int phase,
                                                              int location, int unit) {
    Number reference, ctx, fmt, meas, ph, loc, un;
    itostr(referenceID, reference);
    itostr(context, ctx);
    itostr(format, fmt);
    itostr(measurand, meas);
    itostr(phase, ph);
    itostr(location, loc);
    itostr(unit, un);
    const db_column_data columns[kValueColumns] = {
        {0, reference}, {1, value}, {2, ctx}, {3, fmt}, {4, meas}, {5, ph}, {6, loc}, {7, un},
    };
    return db_insert_v16(descriptor(), handle(), kSampledValues, kValueColumns, columns);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::addsampledvalue(int referenceID, const char* value,
                                                           int context, int format, int measurand,
                                                           int phase, int location, int unit) {
    auto lock = writeLock();
    return insertSampledValue(referenceID, value, context, format, measurand, phase, location,
                              unit);
}

// Returns how many leading slots of out it filled; later slots are untouched, so callers must go
// by the count. At most kMaxSampledValues rows are returned, and 0 stands for no values, a null
// out and a failed lookup alike.
int DatabaseTransactionListV16::get_sampledvalue(int referenceID, MeterValueStruct_v16* out) {
    if (!out)
        return 0;
    const std::string columns = db_column_list_v16(kTables[kSampledValues]);
    // Insertion order: rowid grows with every insert.
    const std::string clause =
        std::string("WHERE ") + kSampledValueColumns[0].name + " = ? ORDER BY rowid";
    // 64 cells, 64 KB: on the heap, not on the client thread's stack.
    std::unique_ptr<sqlite_cell[]> cells(new sqlite_cell[kMaxSampledValues * kValueColumns]());
    {
        auto lock = writeLock();
        if (db_lookup_getfileds_allrows_v16(descriptor(), handle(), kSampledValues, kValueColumns,
                                            kMaxSampledValues, columns.c_str(), clause.c_str(),
                                            cells.get(), {referenceID}) != OCPP_ERROR_v16::NONE)
            return 0;
    }
    int filled = 0;
    for (; filled < kMaxSampledValues; ++filled) {
        // The cells lie row after row, eight to a row: the unit of the fourth value is cell 3 * 8
        // + 7 = 31.
        const sqlite_cell* row = &cells[filled * kValueColumns];
        // The array was zeroed when allocated, so an empty referenceID marks the first row the
        // lookup did not fill.
        if (row[0][0] == '\0')
            break;
        SampledValueStruct_v16& entry = out->sampledValue[filled];
        std::memset(entry.value, 0, sizeof(entry.value));
        // At most 100 characters: the record's value text.
        qv_strlcpy_utf8(entry.value, row[1], 101);
        entry.context = numberOf(row[2]);
        entry.format = numberOf(row[3]);
        entry.measurand = numberOf(row[4]);
        entry.phase = numberOf(row[5]);
        entry.location = numberOf(row[6]);
        entry.unit = numberOf(row[7]);
    }
    return filled;
}

OCPP_ERROR_v16 DatabaseTransactionListV16::deleteSampledValues(int referenceID) {
    Number reference;
    itostr(referenceID, reference);
    const db_where_data where[] = {{kSampledValueColumns[0].name, reference}};
    return db_delete_v16(descriptor(), handle(), kSampledValues, 1, where);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::deletesampledvalue(int referenceID) {
    auto lock = writeLock();
    return deleteSampledValues(referenceID);
}

OCPP_ERROR_v16 DatabaseTransactionListV16::addmessage(int operation, int connectorId,
                                                      const char* idTag, double meterValue,
                                                      timeval* timestamp, int transactionId,
                                                      int reservationId, int stopReason,
                                                      const SampledValueStruct_v16* values,
                                                      int valueCount, int* seqNo) {
    // Checked before the transaction begins: a positive count without an array would otherwise be
    // read through a null pointer in the loop.
    if (valueCount < 0 || (valueCount > 0 && !values))
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    int number = 0;
    // The lock is held from reading the highest number to the commit, so two threads cannot draw
    // the same one. Any failing step returns its code, and the message is then stored with all its
    // values or not at all.
    const OCPP_ERROR_v16 result = changeAtOnce([&] {
        int max = 0;
        OCPP_ERROR_v16 r = maxSeqNo(&max);
        if (r != OCPP_ERROR_v16::NONE)
            return r;
        // The maximum is taken over the messages still stored, so numbers come back: with 42 as
        // the highest the next is 43, but once 42 is deleted and 41 is the highest, 42 is given
        // again.
        number = max + 1;
        // Values left under the number belong to a message that is gone.
        r = deleteSampledValues(number);
        if (r == OCPP_ERROR_v16::NONE)
            r = insertRow(number, operation, connectorId, idTag, meterValue, timestamp,
                          transactionId, reservationId, stopReason);
        for (int i = 0; i < valueCount && r == OCPP_ERROR_v16::NONE; ++i) {
            const SampledValueStruct_v16& v = values[i];
            // The extra zero byte ends the text even when the value fills its whole field without
            // a terminator.
            char text[sizeof(v.value) + 1] = {};
            std::memcpy(text, v.value, sizeof(v.value));
            r = insertSampledValue(number, text, v.context, v.format, v.measurand, v.phase,
                                   v.location, v.unit);
        }
        return r;
    });
    // The number is handed out only after the commit, so the caller's variable does not change for
    // a message that was not stored.
    if (result == OCPP_ERROR_v16::NONE && seqNo)
        *seqNo = number;
    return result;
}

// Removes the message's row first and then asks whether the number is still in use. With
// operations 0 and 2 both stored under 42, deleting one keeps the sampled values, and deleting the
// other removes them.
OCPP_ERROR_v16 DatabaseTransactionListV16::deletemessage(int seqNo, int operation) {
    return changeAtOnce([&] {
        const OCPP_ERROR_v16 result = deleteRows(seqNo, operation);
        if (result != OCPP_ERROR_v16::NONE)
            return result;
        // Another message still under the number keeps its values.
        Number seq;
        itostr(seqNo, seq);
        const db_where_data where[] = {{kTransactionColumns[0].name, seq}};
        if (db_exists_v16(descriptor(), handle(), kMessages, 1, where))
            return OCPP_ERROR_v16::NONE;
        return deleteSampledValues(seqNo);
    });
}

// Deletes a message and writes its transaction ID into the message that follows, in one
// transaction, so that the ID is not lost between the two steps. For seqNo 41 and ID 77, the rows
// numbered 42 with operation 2 or 0 get 77. An ID of 0 means there is nothing to pass on, and only
// the deletion is made.
OCPP_ERROR_v16 DatabaseTransactionListV16::deletemessage_handon(int seqNo, int operation,
                                                                int transactionId) {
    return changeAtOnce([&] {
        // Calls changeAtOnce again and joins the transaction already open here. A failure further
        // down therefore takes this deletion back as well.
        OCPP_ERROR_v16 result = deletemessage(seqNo, operation);
        if (transactionId == 0)
            return result;
        for (int next : {2, 0}) {
            // Once a step has failed the remaining updates are skipped, so the first failing code
            // is the one returned.
            if (result == OCPP_ERROR_v16::NONE)
                result = set_transactionid(seqNo + 1, next, transactionId);
        }
        return result;
    });
}


OCPP_ERROR_v16 DatabaseTransactionListV16::deletemessage_handon(int seqNo, int operation,
                                                                int transactionId,
                                                                const DatabasePropertyV16& property,
                                                                int table, int key,
                                                                const char* value) {
    // The property file is attached before the callback runs, and the value is stored only if the
    // deletion and the handing on succeeded. The nested changes take the write lock again on the
    // same thread, which works because it is recursive.
    return changeWithProperty(property, table, key, value, [&] {
        return deletemessage_handon(seqNo, operation, transactionId);
    });
}
