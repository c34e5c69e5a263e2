// Statistics counters through the real queue "/ocpp-database-msq" (in the test process's own
// IPC namespace) and its pool worker into the real statistics file under the sandbox root,
// read back through a connection of the test's own.
#include <fcntl.h>
#include <mqueue.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <QJsonDocument>

#include "ipc.h"
#include "manager_link_up.h"
#include "ocppdatabasethreadv16.h"
#include "ocppservicev16.h"
#include "qt_test_app.h"
#include "qv_root.h"
#include "sandbox.h"
#include "statistics_queue_message.h"
#include "threadpool.h"
#include "wait_until.h"

namespace {

constexpr const char* kStatisticsFile = "/mnt/config/ocpp/database/ocpp16-statistics.sqlite3";
constexpr int kWaitMs = 20000;

struct Row {
    std::string timestamp, key, type, result;
    bool operator<(const Row& o) const {
        return std::tie(key, type, result, timestamp) <
               std::tie(o.key, o.type, o.result, o.timestamp);
    }
    bool operator==(const Row& o) const {
        return std::tie(timestamp, key, type, result) ==
               std::tie(o.timestamp, o.key, o.type, o.result);
    }
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.timestamp << "|" << row.key << "|" << row.type << "|" << row.result << "}";
}

std::string column(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// The table as another program sees it, in the order the rows were added.
std::vector<Row> readRows() {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(qv_path(kStatisticsFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT timestamp, key, type, Result FROM statistics "
                               "ORDER BY rowid",
                               -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows.push_back({column(statement, 0), column(statement, 1), column(statement, 2),
                                column(statement, 3)});
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

bool waitForRows(size_t count) {
    return waitUntil([&] { return readRows().size() == count; }, kWaitMs, 5);
}

// Messages waiting in "/ocpp-database-msq", -1 without the queue.
long queuedCounts() {
    const mqd_t queue = mq_open(OCPP_DATABASE_MSQ_NAME, O_RDONLY | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1))
        return -1;
    mq_attr attr{};
    mq_getattr(queue, &attr);
    mq_close(queue);
    return attr.mq_curmsgs;
}

bool hasRow(const std::vector<Row>& rows, const std::string& timestamp) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const Row& row) { return row.timestamp == timestamp; });
}

// The service counts the link as down when it starts.
bool isStartRow(const Row& row) {
    return row.key == "netConnection" && row.type.empty() && row.result == "0";
}

void clearRows() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(qv_path(kStatisticsFile).c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM statistics", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Waits for the service's own start count, then empties the table.
void clearRowsAfterStart() {
    ASSERT_TRUE(waitUntil(
        [] {
            const std::vector<Row> rows = readRows();
            return std::any_of(rows.begin(), rows.end(), isStartRow);
        },
        kWaitMs));
    clearRows();
}

// A service with the process-wide pool the daemon's manager would have made.
class StatisticsCounters : public SandboxTest {
protected:
    void SetUp() override {
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
        // Each case starts from an empty table.
        clearRowsAfterStart();
    }
    void TearDown() override {
        service.reset();  // stops its receive loops, freeing the workers
        if (pool)
            threadpool_free(pool, 1);
        pool = nullptr;
    }

    std::unique_ptr<OCPPServiceV16> service;
};

struct KeyCase {
    DataBaseStatisticsKey_v16 key;
    int type;
    int result;
    Row row;  // without its time stamp
};

const KeyCase kKeys[] = {
    {DATABASE_STATISTICS_KEY_WHITELISTCACHEENTRIES,
     -1,
     12,
     {"", "whiteListCacheEntries", "", "12"}},
    {DATABASE_STATISTICS_KEY_AUTHORIZATIONCACHEENTRIES,
     -1,
     7,
     {"", "authorizationCacheEntries", "", "7"}},
    {DATABASE_STATISTICS_KEY_MESSAGESSENT,
     ChargePointOperation_Heartbeat,
     0,
     {"", "messagesSent", "4", "0"}},
    {DATABASE_STATISTICS_KEY_MESSAGESRECEIVED,
     CentralSystemOperation_Reset,
     0,
     {"", "messagesReceived", "5", "0"}},
    {DATABASE_STATISTICS_KEY_TRANSACTIONSWAITING, -1, 3, {"", "transactionsWaiting", "", "3"}},
    {DATABASE_STATISTICS_KEY_TRANSACTIONSDROPPED,
     ChargePointOperation_StopTransaction,
     -1,
     {"", "transactionsDropped", "8", ""}},
    {DATABASE_STATISTICS_KEY_AUTHORIZATION, -1, 2, {"", "authorization", "", "2"}},
    {DATABASE_STATISTICS_KEY_NETCONNECTION, -1, 1, {"", "netConnection", "", "1"}},
};

TEST_F(StatisticsCounters, CountsFromSeveralThreadsAllBecomeRows) {
    constexpr int kThreads = 4;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (const KeyCase& c : kKeys)
                failed += service->updateStatisticCounters(c.key, c.type, c.result);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);

    std::vector<Row> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (const KeyCase& c : kKeys)
            expected.push_back(c.row);
    }
    ASSERT_TRUE(waitForRows(expected.size())) << readRows().size() << " rows";
    std::vector<Row> rows = readRows();
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");
    for (Row& row : rows) {
        EXPECT_TRUE(std::regex_match(row.timestamp, stamp)) << row.timestamp;
        row.timestamp.clear();
    }
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
}

StatisticsQueueMessage record(int32_t messageType, uint8_t key, const std::string& timestamp,
                              int32_t type, int32_t result) {
    StatisticsQueueMessage m;
    std::memset(&m, 0, sizeof m);
    m.messageType = messageType;
    m.key = key;
    std::memcpy(m.timestamp, timestamp.data(), std::min(timestamp.size(), sizeof m.timestamp));
    m.type = type;
    m.result = result;
    return m;
}

// Records as another sender might put them on the queue: only type-0 records with a known
// key are stored, and a time stamp that fills its field is cut, never read past.
TEST_F(StatisticsCounters, ReceivedRecordsAreReadThroughTheirFields) {
    const std::string time = "2026-03-01T10:00:00.000";
    const std::string filled(sizeof(StatisticsQueueMessage::timestamp), '7');
    struct Case {
        const char* name;
        StatisticsQueueMessage message;
    } cases[] = {
        {"message type 1", record(1, 3, time, 5, 0)},
        {"message type -1", record(-1, 7, time, -1, 1)},
        {"key 8", record(0, 8, time, -1, 1)},
        {"key 255", record(0, 255, time, -1, 1)},
        {"time stamp without terminator", record(0, 7, filled, -1, 1)},
        {"dropped message", record(0, 5, time, 6, -1)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ipc_send_message(OCPP_DATABASE_MSQ_NAME, &c.message, sizeof c.message), 0)
            << c.name;
    }
    // One reader in queue order: once the last record's row is there, every record was read.
    const std::vector<Row> expected = {
        {std::string(30, '7'), "netConnection", "", "1"},
        {time, "transactionsDropped", "6", ""},
    };
    ASSERT_TRUE(waitUntil([] { return hasRow(readRows(), "2026-03-01T10:00:00.000"); }, kWaitMs));
    EXPECT_EQ(readRows(), expected);
}

// A failed request is counted twice: before sending and on its failure.
TEST_F(StatisticsCounters, FailedRequestYieldsTwoRows) {
    const int heartbeat = ChargePointOperation_Heartbeat;
    EXPECT_EQ(service->updateStatisticCounters(DATABASE_STATISTICS_KEY_MESSAGESSENT, heartbeat, 0),
              0);
    EXPECT_EQ(service->updateStatisticCounters(DATABASE_STATISTICS_KEY_MESSAGESSENT, heartbeat, 1),
              0);
    ASSERT_TRUE(waitForRows(2));
    const std::vector<Row> rows = readRows();
    EXPECT_EQ(std::tie(rows[0].key, rows[0].type, rows[0].result),
              std::make_tuple("messagesSent", "4", "0"));
    EXPECT_EQ(std::tie(rows[1].key, rows[1].type, rows[1].result),
              std::make_tuple("messagesSent", "4", "1"));
}

// Replaces the table's rows with count rows whose oldest (by text) lies neither first nor
// last; returns their time stamps, oldest first.
std::vector<std::string> fillTable(int count) {
    std::vector<std::string> stamps;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(qv_path(kStatisticsFile).c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN; DELETE FROM statistics", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT INTO statistics VALUES (?, 'messagesSent', '1', '0')",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    for (int i = 0; i < count; ++i) {
        const int second = (i * 7919 + 500) % count;  // a permutation: 7919 is prime
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2021-01-01T%02d:%02d:%02d.000", second / 3600,
                      second / 60 % 60, second % 60);
        stamps.push_back(stamp);
        sqlite3_bind_text(insert, 1, stamp, -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::sort(stamps.begin(), stamps.end());
    return stamps;
}

// A full table keeps its size: a stored count costs exactly the oldest row, a count that
// stores nothing (keys 8 and above) costs none. Over its size (1001 rows), a lost row shows.
TEST_F(StatisticsCounters, FullTableLosesItsOldestRowPerStoredCount) {
    for (int size : {1000, 1001}) {
        SCOPED_TRACE(size);
        const std::vector<std::string> stamps = fillTable(size);
        ASSERT_EQ(readRows().size(), static_cast<size_t>(size));
        ASSERT_NE(readRows().front().timestamp, stamps.front());

        for (int key : {8, 200})
            EXPECT_EQ(service->updateStatisticCounters(static_cast<DataBaseStatisticsKey_v16>(key),
                                                       -1, 1),
                      0);
        EXPECT_EQ(service->updateStatisticCounters(DATABASE_STATISTICS_KEY_NETCONNECTION, -1, 1),
                  0);
        ASSERT_TRUE(waitUntil(
            [] {
                const std::vector<Row> rows = readRows();
                return !rows.empty() && rows.back().key == "netConnection";
            },
            kWaitMs));
        const std::vector<Row> rows = readRows();
        EXPECT_EQ(rows.size(), static_cast<size_t>(size));
        EXPECT_FALSE(hasRow(rows, stamps[0]));
        EXPECT_TRUE(hasRow(rows, stamps[1]));
        EXPECT_EQ(rows.back().result, "1");
    }
}

// The service made and destroyed again and again on one pool: each one's reader stops and
// frees its worker, and a count sent between two services waits in the queue for the next.
TEST_F(StatisticsCounters, RebuiltServiceTakesCountsLeftInTheQueue) {
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        // The service's own start count is read before it goes.
        ASSERT_TRUE(waitUntil([] { return queuedCounts() == 0; }, kWaitMs));
        service.reset();
        EXPECT_EQ(OCPPDatabaseThreadV16::postStatisticsDatabase(
                      DATABASE_STATISTICS_KEY_NETCONNECTION, "2026-03-01T10:00:00.000", -1, round),
                  0);
        EXPECT_EQ(queuedCounts(), 1);
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
        // Beside each service's own start count, every round's count is there once.
        const auto counts = [] {
            std::vector<std::string> results;
            for (const Row& row : readRows())
                if (!isStartRow(row))
                    results.push_back(row.result);
            return results;
        };
        ASSERT_TRUE(waitUntil([&] { return counts().size() == static_cast<size_t>(round); },
                              kWaitMs));
        EXPECT_EQ(counts().back(), std::to_string(round));
    }
}

// Without a pool there is no reader; a count that cannot be queued says so.
class StatisticsWithoutReader : public SandboxTest {
protected:
    void SetUp() override {
        ASSERT_EQ(pool, nullptr);
        mq_unlink(OCPP_DATABASE_MSQ_NAME);
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
    }
    void TearDown() override {
        service.reset();
        mq_unlink(OCPP_DATABASE_MSQ_NAME);
    }

    std::unique_ptr<OCPPServiceV16> service;
};

TEST_F(StatisticsWithoutReader, CountsThatCannotBeQueuedFailWithOne) {
    const auto net = DATABASE_STATISTICS_KEY_NETCONNECTION;
    EXPECT_EQ(service->updateStatisticCounters(net, -1, 1), 1);
    EXPECT_EQ(queuedCounts(), -1) << "the sender must never create the queue";

    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = sizeof(StatisticsQueueMessage);
    const mqd_t queue = mq_open(OCPP_DATABASE_MSQ_NAME, O_CREAT | O_RDWR | O_NONBLOCK, 0600, &attr);
    ASSERT_NE(queue, static_cast<mqd_t>(-1));
    StatisticsQueueMessage message = record(0, net, "2026-03-01T10:00:00.000", -1, 0);
    ASSERT_EQ(mq_send(queue, reinterpret_cast<const char*>(&message), sizeof message, 1), 0);
    EXPECT_EQ(service->updateStatisticCounters(net, -1, 1), 1) << "full queue";

    ASSERT_EQ(mq_receive(queue, reinterpret_cast<char*>(&message), sizeof message, nullptr),
              static_cast<ssize_t>(sizeof message));
    EXPECT_EQ(service->updateStatisticCounters(static_cast<DataBaseStatisticsKey_v16>(256), -1, 1),
              1)
        << "a key beyond its byte would be stored under another key";
    EXPECT_EQ(queuedCounts(), 0);
    EXPECT_EQ(service->updateStatisticCounters(net, -1, 1), 0) << "room again";
    EXPECT_EQ(queuedCounts(), 1);
    mq_close(queue);
}

// The central system's requests pass the request entry and ChargePointControl to the
// daemon's own OCPP service and become messagesReceived rows: the ocpp-rpc central system
// (strict) calls a whole manager over a real OCPP-J connection.
class RequestStatistics : public ManagerWithLinkUp {
protected:
    void SetUp() override {
        ManagerWithLinkUp::SetUp();
        if (!HasFatalFailure())
            clearRowsAfterStart();
    }
};

TEST_F(RequestStatistics, EachRequestOfTheCentralSystemIsCounted) {
    const struct {
        const char* action;
        const char* payload;
        const char* type;  // CentralSystemOperation_v16
    } calls[] = {
        {"ClearCache", "{}", "11"},
        {"GetLocalListVersion", "{}", "13"},
        {"TriggerMessage", R"({"requestedMessage":"Heartbeat"})", "18"},
    };
    for (const auto& c : calls) {
        const int id = server->call(c.action, QJsonDocument::fromJson(c.payload).object());
        EXPECT_TRUE(server->waitForAnswer(id, kWaitMs).contains("result")) << c.action;
    }
    ASSERT_TRUE(waitForRows(std::size(calls))) << readRows().size() << " rows";
    const std::vector<Row> rows = readRows();
    for (size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(std::tie(rows[i].key, rows[i].type, rows[i].result),
                  std::make_tuple("messagesReceived", calls[i].type, "0"))
            << calls[i].action;
    }
}

}  // namespace
