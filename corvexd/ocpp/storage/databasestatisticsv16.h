// The statistics database "ocpp16-statistics.sqlite3": one table `statistics` of counted
// events, four texts per row (time stamp, statistic name, type, result). Rows are written
// by the statistics queue's worker; the table is kept at about 1000 rows by its caller.
#pragma once

#include "databaseobjectv16.h"

enum DataBaseStatisticsKey_v16 : int {
    DATABASE_STATISTICS_KEY_WHITELISTCACHEENTRIES = 0,
    DATABASE_STATISTICS_KEY_AUTHORIZATIONCACHEENTRIES = 1,
    DATABASE_STATISTICS_KEY_MESSAGESSENT = 2,
    DATABASE_STATISTICS_KEY_MESSAGESRECEIVED = 3,
    DATABASE_STATISTICS_KEY_TRANSACTIONSWAITING = 4,
    DATABASE_STATISTICS_KEY_TRANSACTIONSDROPPED = 5,
    DATABASE_STATISTICS_KEY_AUTHORIZATION = 6,
    DATABASE_STATISTICS_KEY_NETCONNECTION = 7,
};

struct db_statistics_key_v16 {
    int key;
    const char* name;
};

// One decoded row, in column order.
struct db_statistics_info_v16 {
    char timestamp[SQLITE_CELL_SIZE];
    char key[SQLITE_CELL_SIZE];
    char type[SQLITE_CELL_SIZE];
    char Result[SQLITE_CELL_SIZE];
};

extern const ocpp_database db_statistics_v16;
extern const db_statistics_key_v16 db_row_statistics_key_v16[8];

class DatabaseStatisticsV16 : public DatabaseObjectV16 {
    Q_OBJECT
public:
    DatabaseStatisticsV16(QuovantIndex index, const QString& folder, QObject* parent = nullptr);

    // Codes of the table layer: NONE, DATABASENOTEXIST, DATABASEWRITEERROR,
    // DATABASEINVALIDDATA (a null or over-long text).
    OCPP_ERROR_v16 addrow(const char* timestamp, const char* key, const char* type,
                          const char* Result);
    // Deletes the rows whose four columns equal the texts.
    OCPP_ERROR_v16 deleterow(const char* timestamp, const char* key, const char* type,
                             const char* Result);
    // 1 with the row of the smallest time stamp; 0 with out untouched when there is none.
    int get_firstrow(db_statistics_info_v16* out);
    // Number of rows; 0 also when it cannot count.
    int count();
    OCPP_ERROR_v16 clear();
};
