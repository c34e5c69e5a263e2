// One queue object shared by the service (adding and deleting whole messages) and the client
// thread (reading them): a reader never sees a message without all its sampled values.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "databasetransactionlistv16.h"
#include "storage_fixture.h"

namespace {

TEST_F(StorageTest, ReadersSeeOnlyWholeMessages) {
    DatabaseTransactionListV16 db(1, kOcppFolder);
    SampledValueStruct_v16 values[6] = {};
    for (int i = 0; i < 6; ++i) {
        values[i] = {{}, 4, 0, 4, -1, 4, 0};
        snprintf(values[i].value, sizeof(values[i].value), "%d", i);
    }
    std::atomic<bool> done{false};
    std::atomic<int> added{0};
    std::thread service([&] {
        for (int round = 0; round < 300; ++round) {
            timeval now{1767225600 + round, 0};
            // The value count travels as the connector number.
            const int count = 1 + round % 6;
            if (db.addmessage(2, count, "TAG", 1.0, &now, 0, -1, 4, values, count) !=
                OCPP_ERROR_v16::NONE)
                break;
            ++added;
            db_transaction_info_v16 first{};
            if (db.count() > 3 && db.get_firstrow(&first) == 1)
                db.deletemessage(first.seqNo, first.operation);
        }
        done = true;
    });
    int reads = 0;
    int partial = 0;
    while (!done || reads == 0) {
        db_transaction_info_v16 last{};
        if (db.get_lastrow(&last) != 1)
            continue;
        MeterValueStruct_v16 m{};
        const int n = db.get_sampledvalue(last.seqNo, &m);
        // The message may be gone meanwhile (n = 0), never read in part.
        if (n != 0 && n != last.connectorID)
            ++partial;
        ++reads;
    }
    service.join();
    EXPECT_EQ(added.load(), 300);
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

}  // namespace
