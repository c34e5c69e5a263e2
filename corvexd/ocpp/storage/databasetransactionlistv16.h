// STAND-IN: the transaction-message database "ocpp16-transaction-list.sqlite3". The file is
// created with its two tables (`transaction_list`, `sampledvalue_list`) so that the layout
// is in place, but no message is kept yet: the queue reads as empty and every write is
// refused with NOTIMPLEMENTED until the queue is built.
#pragma once

#include <sys/time.h>

#include "databaseobjectv16.h"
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

    // Rows of `transaction_list`: 0.
    int count();
    OCPP_ERROR_v16 clear();
    // The largest sequence number: 0 (the list is empty).
    int get_max_seqno();
    OCPP_ERROR_v16 addrow(int seqNo, int operation, int connectorId, const char* idTag,
                          double meterValue, timeval* timestamp, int transactionId,
                          int reservationId, int stopReason);
    OCPP_ERROR_v16 deleterow(int seqNo, int operation);
    OCPP_ERROR_v16 set_transactionid(int seqNo, int operation, int transactionId);
    bool check_operation_exists(int seqNo, int operation);
    // 0 with the record untouched: there is no row.
    int get_firstrow(db_transaction_info_v16* out);
    int get_lastrow(db_transaction_info_v16* out);
    OCPP_ERROR_v16 addsampledvalue(int referenceID, const char* value, int context, int format,
                                   int measurand, int phase, int location, int unit);
    // Entries filled: 0, the record untouched.
    int get_sampledvalue(int referenceID, MeterValueStruct_v16* out);
    OCPP_ERROR_v16 deletesampledvalue(int referenceID);
};
