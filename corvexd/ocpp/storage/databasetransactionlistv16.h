// The transaction-message database "ocpp16-transaction-list.sqlite3": the durable queue of
// StartTransaction, MeterValues and StopTransaction messages (`transaction_list`, one row
// per message, replayed by ascending `seqNo`) and the sampled values of their meter
// readings (`sampledvalue_list`, tied to a message by `referenceID` = `seqNo`).
//
// Every value is stored as text: integers in decimal, the meter reading with one digit after
// the point, the time as UTC "YYYY-MM-DDTHH:MM:SS.mmmZ". addmessage and deletemessage keep a
// message and its sampled values together (one transaction each); the single-row writes
// remain for callers that change one table only.
//
// Any thread may call the object. Writes and reads are serialised on the object, so a read
// never sees half of another thread's transaction on the shared handle.
#pragma once

#include <sys/time.h>

#include "databaseobjectv16.h"
#include "databasepropertyv16.h"
#include "ocppservicerecords_v16.h"

// One decoded `transaction_list` row, in column order.
struct db_transaction_info_v16 {
    int seqNo;
    int operation;  // 0 StopTransaction, 1 StartTransaction, 2 MeterValues
    int connectorID;
    char idTag[21];
    double meterValue;
    timeval timestamp;
    int transactionID;
    int reservationID;
    int stopReason;
};

extern const ocpp_database db_transaction_v16;

class DatabaseTransactionListV16 : public DatabaseObjectV16 {
    Q_OBJECT
public:
    DatabaseTransactionListV16(QuovantIndex index, const QString& folder,
                               QObject* parent = nullptr);

    // Rows of `transaction_list`; 0 also when it cannot count.
    int count();
    // Empties both tables in one transaction.
    OCPP_ERROR_v16 clear();
    // The largest sequence number; 0 for an empty list or when it cannot be read.
    int get_max_seqno();
    // One message row. Null idTag or timestamp: DATABASEINVALIDDATA, nothing written.
    OCPP_ERROR_v16 addrow(int seqNo, int operation, int connectorId, const char* idTag,
                          double meterValue, timeval* timestamp, int transactionId,
                          int reservationId, int stopReason);
    OCPP_ERROR_v16 deleterow(int seqNo, int operation);
    // Sets `transactionID` of the rows with both values only.
    OCPP_ERROR_v16 set_transactionid(int seqNo, int operation, int transactionId);
    bool check_operation_exists(int seqNo, int operation);
    // 1 and the row of the smallest (largest) sequence number, the record cleared first; 0
    // with the record untouched when there is no row.
    int get_firstrow(db_transaction_info_v16* out);
    int get_lastrow(db_transaction_info_v16* out);
    // The same for the last row of the operation.
    int get_lastrow_of(int operation, db_transaction_info_v16* out);
    // Decodes the nine column texts into out (nothing for a null out). Texts without
    // digits read as 0; a time that does not parse leaves out->timestamp as it was.
    void get_transaction_info(db_transaction_info_v16* out, const sqlite_cell* columns);
    OCPP_ERROR_v16 addsampledvalue(int referenceID, const char* value, int context, int format,
                                   int measurand, int phase, int location, int unit);
    // Fills out's entries from the first in insertion order with up to 8 sampled values of
    // the reference; the number filled. 0 leaves out untouched; the time is never touched.
    int get_sampledvalue(int referenceID, MeterValueStruct_v16* out);
    OCPP_ERROR_v16 deletesampledvalue(int referenceID);

    // Adds a message under the largest sequence number + 1 with its valueCount sampled
    // values, all or nothing: sampled values left under that number are removed first. The
    // number goes to *seqNo (when given) on success. DATABASEREADERROR when the number cannot
    // be read; otherwise the codes of addrow and addsampledvalue.
    OCPP_ERROR_v16 addmessage(int operation, int connectorId, const char* idTag, double meterValue,
                              timeval* timestamp, int transactionId, int reservationId,
                              int stopReason, const SampledValueStruct_v16* values, int valueCount,
                              int* seqNo = nullptr);
    // Deletes the message row(s) with both values and, unless another message keeps the
    // number, every sampled value of the number; all or nothing.
    OCPP_ERROR_v16 deletemessage(int seqNo, int operation);
    // deletemessage and, with a transactionId other than 0, that id handed on to the
    // MeterValues and the StopTransaction of the next number; all or nothing.
    OCPP_ERROR_v16 deletemessage_handon(int seqNo, int operation, int transactionId);
    // deletemessage_handon and, in the same transaction, value stored under the key of a
    // table of the property database (its file attached for the change): after a crash
    // either the message is still queued or the value is kept, never one without the other.
    OCPP_ERROR_v16 deletemessage_handon(int seqNo, int operation, int transactionId,
                                        const DatabasePropertyV16& property, int table, int key,
                                        const char* value);

private:
    // The statements themselves; callers hold the lock.
    OCPP_ERROR_v16 maxSeqNo(int* seqNo);
    OCPP_ERROR_v16 insertRow(int seqNo, int operation, int connectorId, const char* idTag,
                             double meterValue, const timeval* timestamp, int transactionId,
                             int reservationId, int stopReason);
    OCPP_ERROR_v16 insertSampledValue(int referenceID, const char* value, int context, int format,
                                      int measurand, int phase, int location, int unit);
    OCPP_ERROR_v16 deleteRows(int seqNo, int operation);
    OCPP_ERROR_v16 deleteSampledValues(int referenceID);
    // Rows of one operation only when it is not negative.
    int readRow(const char* order, db_transaction_info_v16* out, int operation = -1);
};
