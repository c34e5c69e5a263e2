// Writes the property database until it is killed: each round stores the round's number in
// HeartBeatInterval, then in MeterValueSampleInterval and ClockAlignedDataInterval together
// in one transaction, and prints the number once both are committed.
// Usage: storage_writer FOLDER FIRST
#include <cstdio>
#include <cstdlib>
#include <string>

#include "databasepropertyv16.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    DatabasePropertyV16 db(1, folder);
    const std::string file = (folder + "/database/ocpp16-property.sqlite3").toStdString();
    sqlite3* pair = db_open_v16(&db_property_v16, file.c_str(), false);
    if (!pair)
        return 1;
    const db_where_data sample[] = {{"key", "MeterValueSampleInterval"}};
    const db_where_data aligned[] = {{"key", "ClockAlignedDataInterval"}};
    for (long round = std::atol(argv[2]); round < 1000000; ++round) {
        const std::string text = std::to_string(round);
        if (db.set_value_by_key(DATABASE_PROPERTY_TABLE_CONFIGURATION, 47, text.c_str()) !=
            OCPP_ERROR_v16::NONE)
            return 1;
        const db_column_data value[] = {{1, text.c_str()}};
        db_transaction_v16 transaction(pair);
        if (db_update_v16(&db_property_v16, pair, DATABASE_PROPERTY_TABLE_CONFIGURATION, 1, value,
                          1, sample) != OCPP_ERROR_v16::NONE ||
            db_update_v16(&db_property_v16, pair, DATABASE_PROPERTY_TABLE_CONFIGURATION, 1, value,
                          1, aligned) != OCPP_ERROR_v16::NONE ||
            !transaction.commit())
            return 1;
        std::printf("%ld\n", round);
        std::fflush(stdout);
    }
    db_close_v16(pair);
    return 0;
}
