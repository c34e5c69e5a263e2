// Queues transaction messages until it is killed: each round adds a MeterValues message with
// 2 to 6 sampled values (the count also written as its connector number) and, while more
// than 12 are queued, deletes the first; it prints the new message's number once the add
// is committed.
// Usage: transaction_writer FOLDER
#include <cstdio>
#include <string>

#include "databasetransactionlistv16.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    DatabaseTransactionListV16 db(1, QString::fromLocal8Bit(argv[1]));
    SampledValueStruct_v16 values[6] = {};
    for (int i = 0; i < 6; ++i) {
        values[i] = {{}, 4, 0, 4, -1, 4, 0};
        std::snprintf(values[i].value, sizeof(values[i].value), "%d.5", 1000 + i);
    }
    for (long round = 0; round < 1000000; ++round) {
        const int count = 2 + static_cast<int>(round % 5);
        timeval now{1767225600 + round, 0};
        int seqNo = 0;
        if (db.addmessage(2, count, "WRITER", 12.5, &now, 0, -1, 4, values, count, &seqNo) !=
            OCPP_ERROR_v16::NONE)
            return 1;
        std::printf("%d\n", seqNo);
        std::fflush(stdout);
        if (db.count() > 12) {
            db_transaction_info_v16 first{};
            if (db.get_firstrow(&first) != 1 ||
                db.deletemessage(first.seqNo, first.operation) != OCPP_ERROR_v16::NONE)
                return 1;
        }
    }
    return 0;
}
