// Removing a sent message and handing its transaction id on to the next number's
// MeterValues and StopTransaction: one change, all or nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "databasetransactionlistv16.h"
#include "storage_fixture.h"

namespace {

constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
// The triggers further down repeat these numbers as literals, so the two must be changed together.
constexpr int kStop = 0;
constexpr int kStart = 1;
constexpr int kMeter = 2;

class TransactionHandOn : public StorageTest {
protected:
    std::string tool(const std::string& sql) { return sqliteTool(kTransactionFile, {sql}); }
    // The rows as "seqNo|operation|transactionID", and the references of the sampled values.
    std::string rows() {
        // Both tables end up in one text with "values:" between them, for example
        // "5|0|812\nvalues:5\n". The sort by number and operation makes the result independent of
        // the order of booking.
        return tool(
                   "select seqNo, operation, transactionID from transaction_list order by "
                   "seqNo, operation") +
               "values:" + tool("select referenceID from sampledvalue_list order by rowid");
    }
    void add(int seqNo, int operation, int transactionId) {
        timeval t{1767225600, 0};
        ASSERT_EQ(db.addrow(seqNo, operation, 1, "TAG", 10.0, &t, transactionId, -1, 4),
                  OCPP_ERROR_v16::NONE);
        // A StartTransaction gets no sampled value; the others get one that refers to their seqNo.
        // The references in rows() thus show whether values went with their message.
        if (operation != kStart) {
            ASSERT_EQ(db.addsampledvalue(seqNo, "10", 4, 0, 4, -1, 4, 0), OCPP_ERROR_v16::NONE);
        }
    }

    DatabaseTransactionListV16 db{1, kOcppFolder};
};

TEST_F(TransactionHandOn, Cases) {
    // In the first case 812 reaches operations 2 and 0 of number 2, but not its StartTransaction,
    // nor number 3. With number 2 absent the id doesn't skip ahead to 3. In the last case both
    // values of number 1 stay: they refer to the number alone, and its StopTransaction is still
    // there.
    const struct {
        const char* name;
        std::vector<std::vector<int>> booked;  // seqNo, operation, transactionID
        int seqNo, operation, transactionId;   // removed, and the id handed on
        const char* left;
    } cases[] = {
        {"to the next number's MeterValues and StopTransaction only",
         {{1, kStart, 0}, {2, kMeter, 0}, {2, kStop, 0}, {2, kStart, 0}, {3, kMeter, 0}},
         1,
         kStart,
         812,
         "2|0|812\n2|1|0\n2|2|812\n3|2|0\nvalues:2\n2\n3\n"},
        {"a MeterValues passes its id on",
         {{4, kMeter, 812}, {5, kStop, 0}},
         4,
         kMeter,
         812,
         "5|0|812\nvalues:5\n"},
        {"id 0 hands nothing on",
         {{1, kMeter, 0}, {2, kStop, 55}},
         1,
         kMeter,
         0,
         "2|0|55\nvalues:2\n"},
        {"nothing to hand on to",
         {{1, kStart, 0}, {3, kStop, 0}},
         1,
         kStart,
         812,
         "3|0|0\nvalues:3\n"},
        {"only the named operation is removed",
         {{1, kMeter, 7}, {1, kStop, 7}, {2, kStop, 0}},
         1,
         kMeter,
         7,
         "1|0|7\n2|0|7\nvalues:1\n1\n2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables, so its expected text lists everything.
        ASSERT_EQ(db.clear(), OCPP_ERROR_v16::NONE);
        for (const std::vector<int>& r : c.booked)
            add(r[0], r[1], r[2]);
        EXPECT_EQ(db.deletemessage_handon(c.seqNo, c.operation, c.transactionId),
                  OCPP_ERROR_v16::NONE);
        EXPECT_EQ(rows(), c.left);
    }
}

// A refused statement anywhere in the change (the delete, either hand-on) leaves the row,
// its values and every id as they were.
TEST_F(TransactionHandOn, AllOrNothing) {
    // Each trigger refuses one statement of the change. RAISE(ABORT) undoes only that statement,
    // so the earlier ones are taken back only if all of them share a transaction.
    const struct {
        const char* name;
        const char* trigger;
    } cases[] = {
        {"the delete", "BEFORE DELETE ON sampledvalue_list"},
        {"the MeterValues' id", "BEFORE UPDATE ON transaction_list WHEN NEW.operation = 2"},
        {"the StopTransaction's id", "BEFORE UPDATE ON transaction_list WHEN NEW.operation = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropped before the clear, because a trigger left from the previous case could refuse
        // that too, and a second trigger of the same name can't be created.
        ASSERT_EQ(tool("DROP TRIGGER IF EXISTS refuse"), "");
        ASSERT_EQ(db.clear(), OCPP_ERROR_v16::NONE);
        // Every message here has a sampled value and number 2 has both kinds to receive the id, so
        // each of the three triggers has a row to fire on.
        add(1, kMeter, 812);
        add(2, kMeter, 0);
        add(2, kStop, 0);
        ASSERT_EQ(tool(std::string("CREATE TRIGGER refuse ") + c.trigger +
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                  "");
        EXPECT_NE(db.deletemessage_handon(1, kMeter, 812), OCPP_ERROR_v16::NONE);
        // This is exactly the state that was booked. If the last hand-on alone were lost, the row
        // 2|2 would already show 812.
        EXPECT_EQ(rows(), "1|2|812\n2|0|0\n2|2|0\nvalues:1\n2\n2\n");
    }
    // Without the trigger the same change goes through.
    ASSERT_EQ(tool("DROP TRIGGER refuse"), "");
    // Uses the rows left by the last case, which shows that the refused attempt can simply be
    // repeated.
    EXPECT_EQ(db.deletemessage_handon(1, kMeter, 812), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(rows(), "2|0|812\n2|2|812\nvalues:2\n2\n");
}

}  // namespace
