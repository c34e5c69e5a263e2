// The edges of a session in process: a StartTransaction the queue refuses, and the
// transaction id that rows booked around the session's ends carry (the answered start's
// id handed on when its one commit fails, none after the StopTransaction).
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.h"

using namespace session_test;

namespace {

constexpr const char* kPropertyFile = "/mnt/config/ocpp/database/ocpp16-property.sqlite3";

// "operation|transactionID" of every queued message, oldest first.
std::vector<std::string> queued() {
    return query(kTransactionFile,
                 "SELECT operation, transactionID FROM transaction_list ORDER BY seqNo");
}

class SessionEdges : public SessionFixture {
protected:
    void TearDown() override {
        release();
        SessionFixture::TearDown();
    }
    // Runs SQL on a database file of the service through a connection of its own.
    static void exec(const char* file, const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(qv_path(file).c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    // Another program holds the property file: the service's writes to it wait and fail.
    void holdProperties() {
        ASSERT_EQ(sqlite3_open(qv_path(kPropertyFile).c_str(), &holder_), SQLITE_OK);
        sqlite3_busy_timeout(holder_, 10000);
        ASSERT_EQ(sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void release() {
        if (!holder_)
            return;
        sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder_);
        holder_ = nullptr;
    }
    // A session of CARD-1 charging under transaction 42, as its answered start leaves it.
    void chargingUnder42() {
        charging();
        ASSERT_FALSE(HasFatalFailure());
        set(kDynamicTable, "TransactionId", "42");
    }

    sqlite3* holder_ = nullptr;
};

// The queue refuses the StartTransaction when the board has started: the session is
// stopped at once and books nothing, so that no energy is drawn outside a transaction; until
// its stop the recorded file stays as recorded.
TEST_F(SessionEdges, StartTheQueueRefusesIsStoppedAndBooksNothing) {
    exec(kTransactionFile,
         "CREATE TRIGGER refuse_start BEFORE INSERT ON transaction_list "
         "WHEN NEW.operation = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ASSERT_FALSE(HasFatalFailure());
    cardStart();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(service->recordSessionStart());
    const std::string recorded = file(kDyingGasp);
    forgetSessionCalls();

    service->chargingStarted();
    fenceServiceThread();
    service->chargingSessionMonitor();
    EXPECT_EQ(file(kDyingGasp), recorded);
    EXPECT_EQ(sessionCalls(),
              (std::vector<std::string>{"setCardReaderEnabled(0)", "setChargingMode(0,4)"}));
    // Ended as the board answers; a session left charging is stopped by its card.
    if (state() == CHARGING_v16) {
        ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
    }
    boardStopped();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(queued(), std::vector<std::string>{});
    EXPECT_FALSE(exists(kDyingGasp));
}

// The one commit of an answered start fails (a trigger refuses the id's row): the start
// leaves the queue with its id handed on and the id is held in the same step, so a sample
// booked before the caller stores it carries it.
TEST_F(SessionEdges, AnsweredStartsFallbackHoldsTheIdBeforeItReturns) {
    charging();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> start =
        query(kTransactionFile, "SELECT seqNo FROM transaction_list WHERE operation = 1");
    ASSERT_EQ(start.size(), 1u);
    for (const char* change : {"UPDATE", "INSERT"}) {
        exec(kPropertyFile, (std::string("CREATE TRIGGER refuse_") + change + " BEFORE " + change +
                             " ON dynamic WHEN NEW.key = 'TransactionId' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                                .c_str());
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_FALSE(service->removeAnsweredStart(std::stoi(start[0]), 1, 77));
    int connector = 1;
    EXPECT_EQ(service->TriggerMessageSend(&connector, MessageTrigger_MeterValues),
              OCPP_ERROR_v16::NONE);
    const std::vector<std::string> rows = queued();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "2|77");
}

// Rows booked between the session's StopTransaction and the end of its stop's handling (the
// property file held keeps the service there): a clock-aligned sample of the utility mode
// and a triggered MeterValues carry no transaction id.
TEST_F(SessionEdges, NoRowAfterTheStopCarriesItsId) {
    const struct {
        const char* name;
        bool utility;
    } cases[] = {{"Triggered", false}, {"UtilityMode", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService([&] {
            if (c.utility) {
                set(kConfigurationTable, "ClockAlignedUtilityMode", "2");
                set(kConfigurationTable, "ClockAlignedDataInterval", "60");
            }
        });
        chargingUnder42();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
        holdProperties();
        ASSERT_FALSE(HasFatalFailure());
        service->chargingStopped();
        ASSERT_TRUE(waitUntil(
            [] {
                return !query(kTransactionFile,
                              "SELECT seqNo FROM transaction_list WHERE operation = 0")
                            .empty();
            },
            kWaitMs));
        if (c.utility) {
            service->sampleClockAlignedMeterData();
        } else {
            int connector = 1;
            EXPECT_EQ(service->TriggerMessageSend(&connector, MessageTrigger_MeterValues),
                      OCPP_ERROR_v16::NONE);
        }
        release();
        ASSERT_TRUE(waitForState(IDLE_v16));
        fenceServiceThread();
        const std::vector<std::string> rows = queued();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[rows.size() - 2], "0|42");
        EXPECT_EQ(rows.back(), "2|0");
    }
}

}  // namespace
