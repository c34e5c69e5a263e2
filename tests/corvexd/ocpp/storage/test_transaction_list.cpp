// The transaction-message queue on a real file: its layout as the sqlite3 tool sees it,
// numbering and reads of the queue, values written and read back, messages kept whole with
// their sampled values (also under a power cut) and bad input.
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "databasetransactionlistv16.h"
#include "piped_process.h"
#include "qv_root.h"
#include "storage_fixture.h"

namespace {

// Drives a DatabaseTransactionListV16 and checks it from two sides: what its own methods read
// back, and what the sqlite3 tool finds in the same file. The TransactionList fixture owns the
// queue object and wraps two ways of adding, addRow with a number the test picks and addMessage
// with the number the queue hands out. Tests built from tables of cases share one queue, so their
// loops clear it before a case runs. Trouble is brought in from outside the class: rows and
// triggers written by the tool, a killed writer process, a directory where the file should be.
constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
constexpr const char* kWriter = "/usr/bin/transaction_writer";
// These numbers are stored as they are in the operation column, and expected tool output such as
// "4|2|812" spells them out, so changing one means changing those texts too.
constexpr int kStop = 0;
constexpr int kStart = 1;
constexpr int kMeter = 2;

const timeval kTime{1767225600, 0};  // 2026-01-01T00:00:00Z

// The initializer follows the field order value, context, format, measurand, phase, location,
// unit. With the default phase of -1 the value counts as having no phase. A text longer than the
// field is cut by snprintf, which still terminates it.
SampledValueStruct_v16 sampled(const char* value, int measurand, int phase = -1) {
    SampledValueStruct_v16 v{{}, 4, 0, measurand, phase, 4, 0};
    snprintf(v.value, sizeof(v.value), "%s", value);
    return v;
}

class TransactionList : public StorageTest {
protected:
    // Goes through a separate program rather than db, so an expectation on its output covers what
    // really reached the file and not what the queue object may hold in memory.
    std::string tool(const std::string& sql) { return sqliteTool(kTransactionFile, {sql}); }

    // Takes the number from the caller, which lets a test leave gaps or use one number twice;
    // addMessage cannot do either.
    OCPP_ERROR_v16 addRow(int seqNo, int operation, int transactionId = 0) {
        timeval t = kTime;
        return db.addrow(seqNo, operation, 1, "TAG", 10.0, &t, transactionId, -1, 4);
    }
    // A message under the next number; its number, or -1.
    int addMessage(int operation, const std::vector<SampledValueStruct_v16>& values = {}) {
        timeval t = kTime;
        // Starts at -1, but the return below goes by the error code, so a refused message gives -1
        // whatever the call did with seqNo.
        int seqNo = -1;
        const OCPP_ERROR_v16 r =
            db.addmessage(operation, 1, "TAG", 10.0, &t, 0, -1, 4, values.data(),
                          static_cast<int>(values.size()), &seqNo);
        return r == OCPP_ERROR_v16::NONE ? seqNo : -1;
    }
    // The value texts of the reference's sampled values as read back, joined by ",".
    std::string valuesOf(int referenceID) {
        MeterValueStruct_v16 m{};
        // The return value is the number of entries filled in, at most eight, so the loop stays
        // within the part of m that was written.
        const int n = db.get_sampledvalue(referenceID, &m);
        std::string joined;
        for (int i = 0; i < n; ++i)
            joined += (i ? "," : "") + std::string(m.sampledValue[i].value);
        return joined;
    }

    // Built after the StorageTest base and destroyed before it, so the base's constructor has run
    // by the time the queue takes its folder.
    DatabaseTransactionListV16 db{1, kOcppFolder};
};

TEST_F(TransactionList, SchemaAsTheToolPrintsIt) {
    // The comparison is exact, column order included. Other tests depend on that order: their
    // inserts through the tool give bare value lists without column names.
    EXPECT_EQ(tool(".schema"),
              "CREATE TABLE transaction_list (seqNo INTEGER,operation INTEGER,"
              "connectorID INTEGER,idTag VARCHAR(128),meterValue VARCHAR(128),"
              "timestamp BIGINT,transactionID VARCHAR(128),reservationID INTEGER,"
              "stopReason INTEGER);\n"
              "CREATE TABLE sampledvalue_list (referenceID INTEGER,value VARCHAR(128),"
              "context INTEGER,format INTEGER,measurand INTEGER,phase INTEGER,"
              "location INTEGER,unit INTEGER);\n");
    // Two statements give two lines of output, one count per table; a newly built queue must have
    // created both tables empty.
    EXPECT_EQ(tool("select count(*) from transaction_list; select count(*) from "
                   "sampledvalue_list"),
              "0\n0\n");
}

TEST_F(TransactionList, QueueCases) {
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"first and last after a delete, numbering starts again when empty",
         [&] {
             ASSERT_EQ(addMessage(kStart), 1);
             ASSERT_EQ(addMessage(kMeter), 2);
             ASSERT_EQ(addMessage(kStop), 3);
             EXPECT_EQ(db.deletemessage(1, kStart), OCPP_ERROR_v16::NONE);
             // Message 1 is gone, so 2 is the first and 3 still the last: the remaining messages
             // keep their numbers.
             db_transaction_info_v16 first{}, last{};
             ASSERT_EQ(db.get_firstrow(&first), 1);
             ASSERT_EQ(db.get_lastrow(&last), 1);
             EXPECT_EQ(first.seqNo, 2);
             EXPECT_EQ(first.operation, kMeter);
             EXPECT_EQ(last.seqNo, 3);
             EXPECT_EQ(last.operation, kStop);
             EXPECT_EQ(db.count(), 2);
             EXPECT_EQ(db.deleterow(2, kMeter), OCPP_ERROR_v16::NONE);
             EXPECT_EQ(db.deletemessage(3, kStop), OCPP_ERROR_v16::NONE);
             // An empty list reports 0 as its highest number and a new message gets the highest
             // plus one, so numbering is back at 1.
             EXPECT_EQ(db.get_max_seqno(), 0);
             EXPECT_EQ(addMessage(kStart), 1);
         }},
        {"numbers compare as numbers",
         [&] {
             // 9 and 10 are the smallest pair that sorts differently as text: "10" comes before
             // "9". A text comparison would report 9 as the maximum, swap first and last, and hand
             // out 10 a second time instead of 11.
             ASSERT_EQ(addRow(9, kMeter), OCPP_ERROR_v16::NONE);
             ASSERT_EQ(addRow(10, kMeter), OCPP_ERROR_v16::NONE);
             EXPECT_EQ(db.get_max_seqno(), 10);
             db_transaction_info_v16 first{}, last{};
             ASSERT_EQ(db.get_firstrow(&first), 1);
             ASSERT_EQ(db.get_lastrow(&last), 1);
             EXPECT_EQ(first.seqNo, 9);
             EXPECT_EQ(last.seqNo, 10);
             EXPECT_EQ(addMessage(kMeter), 11);
         }},
        {"an empty list leaves the record untouched",
         [&] {
             EXPECT_EQ(db.get_max_seqno(), 0);
             EXPECT_EQ(db.count(), 0);
             db_transaction_info_v16 row{};
             // The marks 77 and 'x' would be lost if a read that finds no row cleared or partly
             // filled the caller's record.
             row.seqNo = 77;
             row.idTag[0] = 'x';
             EXPECT_EQ(db.get_firstrow(&row), 0);
             EXPECT_EQ(db.get_lastrow(&row), 0);
             EXPECT_EQ(row.seqNo, 77);
             EXPECT_EQ(row.idTag[0], 'x');
         }},
        {"existence needs both values",
         [&] {
             ASSERT_EQ(addRow(2, kMeter), OCPP_ERROR_v16::NONE);
             ASSERT_EQ(addRow(5, kStop), OCPP_ERROR_v16::NONE);
             // Number 2 and the stop operation are both in the table, but in different rows. A
             // query that matched either value, or matched them separately, would answer true
             // here.
             EXPECT_FALSE(db.check_operation_exists(2, kStop));
             EXPECT_TRUE(db.check_operation_exists(2, kMeter));
             EXPECT_TRUE(db.check_operation_exists(5, kStop));
             EXPECT_FALSE(db.check_operation_exists(3, kMeter));
         }},
        {"ten sampled values give the first eight in insertion order",
         [&] {
             // The texts are out of order so that sorting by value would show, and rows of
             // reference 6 are put in between so that a read has to filter by reference and not
             // take neighbouring rows.
             const char* texts[] = {"9", "3", "7", "1", "8", "2", "6", "4", "0", "5"};
             for (const char* t : texts) {
                 ASSERT_EQ(db.addsampledvalue(4, t, 4, 0, 4, -1, 4, 0), OCPP_ERROR_v16::NONE);
                 ASSERT_EQ(db.addsampledvalue(6, "other", 4, 0, 4, -1, 4, 0), OCPP_ERROR_v16::NONE);
             }
             MeterValueStruct_v16 m{};
             // The time and the measurand 99 are set beforehand to tell the two apart: the read
             // overwrites the sampled values it fills, here 99 with 4, and leaves the record's
             // timestamp alone.
             m.timestamp = {5, 6};
             m.sampledValue[0].measurand = 99;
             EXPECT_EQ(db.get_sampledvalue(4, &m), 8);
             EXPECT_EQ(valuesOf(4), "9,3,7,1,8,2,6,4");
             EXPECT_EQ(m.sampledValue[0].measurand, 4);
             EXPECT_EQ(m.timestamp.tv_sec, 5);
             EXPECT_EQ(m.timestamp.tv_usec, 6);
             // Ten rows were stored under reference 4 though a read shows eight. The delete must
             // take all ten: of 20 rows the 10 of reference 6 remain, and none under 4 move up to
             // be read.
             EXPECT_EQ(db.deletesampledvalue(4), OCPP_ERROR_v16::NONE);
             EXPECT_EQ(db.get_sampledvalue(4, &m), 0);
             EXPECT_EQ(tool("select count(*) from sampledvalue_list"), "10\n");
         }},
        {"set_transactionid changes only the row with both values",
         [&] {
             ASSERT_EQ(addRow(4, kMeter), OCPP_ERROR_v16::NONE);
             ASSERT_EQ(addRow(4, kStop), OCPP_ERROR_v16::NONE);
             ASSERT_EQ(addRow(5, kMeter), OCPP_ERROR_v16::NONE);
             // Row 4|0 shares the number and row 5|2 shares the operation, so a condition missing
             // either half would change a second row. Ordering by rowid fixes the output to the
             // order of insertion.
             EXPECT_EQ(db.set_transactionid(4, kMeter, 812), OCPP_ERROR_v16::NONE);
             EXPECT_EQ(tool("select seqNo, operation, transactionID from transaction_list "
                            "order by rowid"),
                       "4|2|812\n4|0|0\n5|2|0\n");
             db_transaction_info_v16 first{};
             // Two rows now carry number 4. The one inserted first, the meter message with 812, is
             // expected as the head of the queue.
             ASSERT_EQ(db.get_firstrow(&first), 1);
             EXPECT_EQ(first.transactionID, 812);
         }},
    };
    // A failed ASSERT inside a case returns from its lambda and not from the test, so the loop
    // goes on to the next case. That is why clear() stands here and not at the end of a case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db.clear(), OCPP_ERROR_v16::NONE);
        c.run();
    }
}

// The process's zone for one scope; the station's texts are UTC whatever it is.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after setenv or unsetenv changes the variable.
        old_ = old ? old : "";
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        // Makes the C library read TZ again. The zone belongs to the whole process, so no other
        // thread should be working with local time while a ZoneScope lives.
        tzset();
    }
    ~ZoneScope() {
        // An unset TZ and an empty one are different settings, so had_ decides between removing
        // the variable and writing the old text back.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(TransactionList, RoundTrips) {
    const std::string tag25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    struct Case {
        const char* name;
        std::string idTag;
        double meter;
        timeval time;
        // The expected values differ from the input where storing loses detail: a tag of 25
        // characters is read back as its first 20, 12345.67 becomes 12345.7, and 999999
        // microseconds become 999000, cut and not rounded up into the next second.
        const char* stored;  // meterValue|timestamp as the tool shows them
        const char* idTagRead;
        double meterRead;
        timeval timeRead;
    } cases[] = {
        {"idTag of 25 characters", tag25, 10.0, kTime, "10.0|2026-01-01T00:00:00.000Z",
         "ABCDEFGHIJKLMNOPQRST", 10.0, kTime},
        {"meter reading with one digit", "T", 12345.67, kTime, "12345.7|2026-01-01T00:00:00.000Z",
         "T", 12345.7, kTime},
        {"milliseconds 7",
         "T",
         1.0,
         {1767225600, 7000},
         "1.0|2026-01-01T00:00:00.007Z",
         "T",
         1.0,
         {1767225600, 7000}},
        {"microseconds below the millisecond are dropped",
         "T",
         1.0,
         {1783000000, 999999},
         "1.0|2026-07-02T13:46:40.999Z",
         "T",
         1.0,
         {1783000000, 999000}},
    };
    // In POSIX notation the sign counts westward: "XST-5:30" is five and a half hours ahead of UTC
    // and "YST+7" seven behind. Under the latter kTime is 17:00 on 31 December 2025, so local time
    // slipping into the text would change even the year. The cast gives the list one element type,
    // as nullptr has a type of its own.
    for (const char* zone : {static_cast<const char*>(nullptr), "XST-5:30", "YST+7"}) {
        ZoneScope scope(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in TZ " + (zone ? zone : "unset"));
            ASSERT_EQ(db.clear(), OCPP_ERROR_v16::NONE);
            timeval t = c.time;
            // The connector, transaction, reservation and stop reason are 2, 4711, 12 and 10, all
            // different, so two columns swapped in writing or reading would show.
            ASSERT_EQ(db.addrow(3, kStop, 2, c.idTag.c_str(), c.meter, &t, 4711, 12, 10),
                      OCPP_ERROR_v16::NONE);
            EXPECT_EQ(tool("select meterValue, timestamp from transaction_list"),
                      std::string(c.stored) + "\n");
            db_transaction_info_v16 row{};
            ASSERT_EQ(db.get_lastrow(&row), 1);
            EXPECT_EQ(row.seqNo, 3);
            EXPECT_EQ(row.operation, kStop);
            EXPECT_EQ(row.connectorID, 2);
            EXPECT_STREQ(row.idTag, c.idTagRead);
            EXPECT_DOUBLE_EQ(row.meterValue, c.meterRead);
            EXPECT_EQ(row.timestamp.tv_sec, c.timeRead.tv_sec);
            EXPECT_EQ(row.timestamp.tv_usec, c.timeRead.tv_usec);
            EXPECT_EQ(row.transactionID, 4711);
            EXPECT_EQ(row.reservationID, 12);
            EXPECT_EQ(row.stopReason, 10);
        }
    }
}

TEST_F(TransactionList, SampledValueFieldsRoundTripAndAbsentStaysAbsent) {
    std::string long_text(103, 'v');
    // The -1 entries stand for absent fields and are spread over different columns. They must come
    // back as -1, since 0 is a value in its own right, as the first entry's unit shows.
    SampledValueStruct_v16 values[] = {
        {{}, 5, 1, 4, -1, -1, 0},
        {{}, -1, -1, -1, 9, 4, 15},
        {{}, 7, 0, 21, 0, 3, 11},
    };
    snprintf(values[0].value, sizeof(values[0].value), "%s", "12.5");
    snprintf(values[1].value, sizeof(values[1].value), "%s", "-3");
    // Fills the field to its last byte, so the queue has to stop at the field's size when it looks
    // for the end of the text. long_text must stay at least as long as the field, or this copy
    // reads past it.
    memcpy(values[2].value, long_text.data(), sizeof(values[2].value));  // unterminated
    timeval t = kTime;
    int seqNo = 0;
    ASSERT_EQ(db.addmessage(kMeter, 1, "TAG", 1.0, &t, 0, -1, 4, values, 3, &seqNo),
              OCPP_ERROR_v16::NONE);
    EXPECT_EQ(tool("select value, context, format, measurand, phase, location, unit from "
                   "sampledvalue_list where referenceID = 1 limit 2"),
              "12.5|5|1|4|-1|-1|0\n-3|-1|-1|-1|9|4|15\n");
    MeterValueStruct_v16 m{};
    ASSERT_EQ(db.get_sampledvalue(seqNo, &m), 3);
    // The first two entries must come back unchanged. The third is checked apart, because its
    // source has no terminator and cannot be compared as a string.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(m.sampledValue[i].value, values[i].value);
        EXPECT_EQ(m.sampledValue[i].context, values[i].context);
        EXPECT_EQ(m.sampledValue[i].format, values[i].format);
        EXPECT_EQ(m.sampledValue[i].measurand, values[i].measurand);
        EXPECT_EQ(m.sampledValue[i].phase, values[i].phase);
        EXPECT_EQ(m.sampledValue[i].location, values[i].location);
        EXPECT_EQ(m.sampledValue[i].unit, values[i].unit);
    }
    // The record's value text holds at most 100 characters.
    EXPECT_EQ(std::string(m.sampledValue[2].value), std::string(100, 'v'));
}

TEST_F(TransactionList, LeftOverValuesAreNotAdoptedByTheNextMessage) {
    // Left behind under 1 and 3 by messages removed without their values.
    ASSERT_EQ(tool("insert into sampledvalue_list values(1,'stale',4,0,4,-1,4,0);"
                   "insert into sampledvalue_list values(3,'stale',4,0,4,-1,4,0);"),
              "");
    ASSERT_EQ(addMessage(kStart), 1);
    // A message without values has to clear its number too; otherwise it would be read with
    // 'stale' as its value.
    EXPECT_EQ(valuesOf(1), "");
    ASSERT_EQ(addMessage(kMeter, {sampled("1.5", 4), sampled("230", 21, 0)}), 2);
    ASSERT_EQ(addMessage(kStop, {sampled("2.5", 4)}), 3);
    EXPECT_EQ(valuesOf(2), "1.5,230");
    EXPECT_EQ(valuesOf(3), "2.5");

    // A delete naming another operation removes nothing, the values stay with their message.
    EXPECT_EQ(db.deletemessage(2, kStop), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(valuesOf(2), "1.5,230");
    EXPECT_EQ(db.deletemessage(2, kMeter), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(tool("select referenceID, value from sampledvalue_list order by rowid"), "3|2.5\n");
}

// A statement refused in the middle of a message's add or delete leaves nothing half done.
TEST_F(TransactionList, MessageIsAddedAndDeletedWhole) {
    // A trigger is part of the database file and therefore also fires for the queue's own
    // connection. ABORT undoes just the refused statement and leaves the transaction open, so the
    // message row and the value "2" disappear only if addmessage rolls back itself.
    ASSERT_EQ(tool("CREATE TRIGGER refuse BEFORE INSERT ON sampledvalue_list "
                   "WHEN NEW.value = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    ASSERT_EQ(addMessage(kMeter, {sampled("1", 4)}), 1);
    EXPECT_EQ(addMessage(kMeter, {sampled("2", 4), sampled("bad", 4)}), -1);
    EXPECT_EQ(db.count(), 1);
    EXPECT_EQ(tool("select referenceID, value from sampledvalue_list"), "1|1\n");

    // Now removing a value fails. Deleting the message has to report the write error and keep both
    // the message and its value, and clear() is held to the same rule.
    ASSERT_EQ(tool("CREATE TRIGGER keep BEFORE DELETE ON sampledvalue_list "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    EXPECT_EQ(db.deletemessage(1, kMeter), OCPP_ERROR_v16::DATABASEWRITEERROR);
    EXPECT_TRUE(db.check_operation_exists(1, kMeter));
    EXPECT_EQ(valuesOf(1), "1");
    EXPECT_EQ(db.clear(), OCPP_ERROR_v16::DATABASEWRITEERROR);
    EXPECT_EQ(db.count(), 1);
}

// Every message has all its values (as many as its connector number) or is absent, and no
// value lacks its message.
void expectWholeMessages(const std::string& where) {
    SCOPED_TRACE(where);
    // The tool opens the file before the queue object does after a kill, so the counts below see
    // the state SQLite recovers to, and the integrity check comes first because they mean little
    // on a damaged file.
    EXPECT_EQ(sqliteTool(kTransactionFile, {"PRAGMA integrity_check"}), "ok\n");
    // Works only for writers that store the value count as the connector number. A message with
    // connector 3 and two values would be counted here; values whose message is gone are caught by
    // the next query.
    EXPECT_EQ(sqliteTool(kTransactionFile,
                         {"select count(*) from transaction_list t where connectorID != "
                          "(select count(*) from sampledvalue_list s where s.referenceID = "
                          "t.seqNo)"}),
              "0\n");
    EXPECT_EQ(sqliteTool(kTransactionFile,
                         {"select count(*) from sampledvalue_list s where not exists (select 1 "
                          "from transaction_list t where t.seqNo = s.referenceID)"}),
              "0\n");
}

TEST_F(TransactionList, KilledWriterLeavesWholeMessages) {
    root.linkProgram(kWriter, testProgram("transaction_writer"));
    // The file is not cleared between rounds, so a writer starts from whatever the previous one
    // left when it was killed.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        PipedProcess writer({kWriter, kOcppFolder});
        ASSERT_TRUE(writer.started());
        std::string line;
        int last = -1;
        // Waits for 2 to 8 acknowledged messages: round 0 reads 2 lines, round 6 reads 8, round 7
        // is back at 2. The queue thus has different lengths when the cut comes.
        for (int acks = 0; acks < 2 + round % 7; ++acks) {
            ASSERT_TRUE(writer.readLine(line, 20000));
            last = std::stoi(line);
        }
        // The moment of the cut: spread over the writer's statements.
        usleep(static_cast<useconds_t>(round * 1777 % 6000));
        // 128 plus the signal number says that the signal ended the writer; one that had exited by
        // itself would give another result and the round would prove nothing.
        EXPECT_EQ(writer.kill(SIGKILL), 128 + SIGKILL);
        // Lines written before the kill may still wait in the pipe. They are acknowledgements as
        // well, so last has to move on to the final one before the file is judged.
        while (writer.readLine(line, 1000))
            last = std::stoi(line);
        expectWholeMessages("after the kill");
        // The last acknowledged message is kept (deletes take only the first).
        EXPECT_TRUE(db.check_operation_exists(last, kMeter)) << last;
        EXPECT_GE(db.count(), 1);
    }
    // The queue goes on from the file the writer left.
    const int next = db.get_max_seqno() + 1;
    EXPECT_EQ(addMessage(kMeter, {sampled("1", 4)}), next);
}

TEST_F(StorageTest, TransactionListWithoutItsFile) {
    // The directory takes the file's path, so SQLite cannot open a database there. It must exist
    // before the queue is built, which is why this test uses StorageTest and makes its own db: the
    // member of TransactionList would already have been constructed.
    ASSERT_EQ(mkdir(qv_path(kTransactionFile).c_str(), 0755), 0);
    DatabaseTransactionListV16 db(1, kOcppFolder);
    timeval t = kTime;
    SampledValueStruct_v16 v = sampled("1", 4);
    int seqNo = 55;
    EXPECT_EQ(db.addrow(1, kMeter, 1, "TAG", 1.0, &t, 0, -1, 4), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.addsampledvalue(1, "1", 4, 0, 4, -1, 4, 0), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.addmessage(kMeter, 1, "TAG", 1.0, &t, 0, -1, 4, &v, 1, &seqNo),
              OCPP_ERROR_v16::DATABASENOTEXIST);
    // A failed add leaves the caller's number as it was, so callers have to go by the error code
    // and not by seqNo.
    EXPECT_EQ(seqNo, 55);
    EXPECT_EQ(db.deleterow(1, kMeter), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.deletesampledvalue(1), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.deletemessage(1, kMeter), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.set_transactionid(1, kMeter, 5), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.clear(), OCPP_ERROR_v16::DATABASENOTEXIST);
    // The reading methods have no error code to return: a list that cannot be opened looks the
    // same as an empty one, and the records passed in keep their contents.
    EXPECT_EQ(db.count(), 0);
    EXPECT_EQ(db.get_max_seqno(), 0);
    EXPECT_FALSE(db.check_operation_exists(1, kMeter));
    db_transaction_info_v16 row{};
    row.seqNo = 77;
    EXPECT_EQ(db.get_firstrow(&row), 0);
    EXPECT_EQ(db.get_lastrow(&row), 0);
    EXPECT_EQ(row.seqNo, 77);
    MeterValueStruct_v16 m{};
    m.sampledValue[0].unit = 9;
    EXPECT_EQ(db.get_sampledvalue(1, &m), 0);
    EXPECT_EQ(m.sampledValue[0].unit, 9);
}

TEST_F(TransactionList, NullTextsAndTableNumbersAreRefused) {
    timeval t = kTime;
    EXPECT_EQ(db.addrow(1, kMeter, 1, nullptr, 1.0, &t, 0, -1, 4),
              OCPP_ERROR_v16::DATABASEINVALIDDATA);
    EXPECT_EQ(db.addrow(1, kMeter, 1, "TAG", 1.0, nullptr, 0, -1, 4),
              OCPP_ERROR_v16::DATABASEINVALIDDATA);
    EXPECT_EQ(db.addsampledvalue(1, nullptr, 4, 0, 4, -1, 4, 0),
              OCPP_ERROR_v16::DATABASEINVALIDDATA);
    EXPECT_EQ(db.addmessage(kMeter, 1, nullptr, 1.0, &t, 0, -1, 4, nullptr, 0),
              OCPP_ERROR_v16::DATABASEINVALIDDATA);
    // A count of 2 with no array behind it is refused before anything is read through the null
    // pointer.
    EXPECT_EQ(db.addmessage(kMeter, 1, "TAG", 1.0, &t, 0, -1, 4, nullptr, 2),
              OCPP_ERROR_v16::DATABASEINVALIDDATA);
    // Both tables are still empty, so none of the refused calls left a row, not even the message
    // row of the last one.
    EXPECT_EQ(tool("select count(*) from transaction_list; select count(*) from "
                   "sampledvalue_list"),
              "0\n0\n");

    // Table numbers of this file are 0 and 1.
    sqlite3* h = db_open_v16(&db_transaction_v16, kTransactionFile, false);
    ASSERT_NE(h, nullptr);
    const db_column_data column[] = {{0, "1"}};
    const db_where_data where[] = {{"seqNo", "1"}};
    sqlite_cell out = {};
    // One below and one above the valid numbers. The handle is open and the column and condition
    // are well formed, so the table number alone causes the refusals.
    for (int table : {-1, 2}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(db_insert_v16(&db_transaction_v16, h, table, 1, column),
                  OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db_delete_v16(&db_transaction_v16, h, table, 1, where),
                  OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db_single_lookup_getmax_v16(&db_transaction_v16, h, table, "seqNo", out),
                  OCPP_ERROR_v16::DATABASEREADERROR);
        EXPECT_FALSE(db_exists_v16(&db_transaction_v16, h, table, 1, where));
        EXPECT_EQ(db_data_count_v16(&db_transaction_v16, h, table), 0);
    }
    // The same column is accepted with a valid table number, which confirms that the refusals
    // above were not due to the data.
    EXPECT_EQ(db_insert_v16(&db_transaction_v16, h, 1, 1, column), OCPP_ERROR_v16::NONE);
    // Table 1 has eight columns, numbered 0 to 7, so 8 is the first one past its end. In the
    // nine-column transaction_list it would still be valid.
    const db_column_data beyond[] = {{8, "1"}};
    EXPECT_EQ(db_insert_v16(&db_transaction_v16, h, 1, 1, beyond),
              OCPP_ERROR_v16::DATABASEINVALIDDATA);
    db_close_v16(h);
}

TEST_F(TransactionList, TextsWithoutNumbersDecodeAsZero) {
    // SQLite keeps text in an INTEGER column when it cannot be converted, so a file can really
    // hold such rows and the reader has to cope with them.
    ASSERT_EQ(tool("insert into transaction_list values('x','op','-','TAG','kWh','yesterday',"
                   "'id','','none');"
                   "insert into sampledvalue_list values(1,'v','a','b','c','d','e','f');"),
              "");
    db_transaction_info_v16 row{};
    // The row still counts as found: unreadable fields become 0 one by one, while the tag, which
    // is text anyway, comes through unchanged.
    ASSERT_EQ(db.get_firstrow(&row), 1);
    EXPECT_EQ(row.seqNo, 0);
    EXPECT_EQ(row.operation, 0);
    EXPECT_EQ(row.connectorID, 0);
    EXPECT_STREQ(row.idTag, "TAG");
    EXPECT_EQ(row.meterValue, 0.0);
    EXPECT_EQ(row.timestamp.tv_sec, 0);
    EXPECT_EQ(row.timestamp.tv_usec, 0);
    EXPECT_EQ(row.transactionID, 0);
    EXPECT_EQ(row.reservationID, 0);
    EXPECT_EQ(row.stopReason, 0);

    // Decoding alone keeps the caller's time when the text is no time.
    sqlite_cell texts[9] = {"7", "2", "1", "T", "1.5", "2026-02-30T00:00:00.000Z", "", "", ""};
    row.timestamp = {0, 0};
    db.get_transaction_info(&row, texts);
    EXPECT_EQ(row.seqNo, 7);
    EXPECT_EQ(row.meterValue, 1.5);
    EXPECT_EQ(row.timestamp.tv_sec, 0);
    EXPECT_EQ(row.timestamp.tv_usec, 0);
    // There is no result to compare; the call just has to return without writing through the null
    // record.
    db.get_transaction_info(nullptr, texts);

    MeterValueStruct_v16 m{};
    // The value itself is text and is kept as "v", while the letters in the numeric columns decode
    // as 0.
    ASSERT_EQ(db.get_sampledvalue(1, &m), 1);
    EXPECT_STREQ(m.sampledValue[0].value, "v");
    EXPECT_EQ(m.sampledValue[0].context, 0);
    EXPECT_EQ(m.sampledValue[0].unit, 0);
}

}  // namespace
