// The files other programs read have their tables; the workers that stand in until they
// are built report a refused job as failed after enqueue has returned.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "databasetransactionlistv16.h"
#include "databasewhitelist.h"
#include "diagnosticsv16.h"
#include "qt_test_app.h"
#include "storage_fixture.h"
#include "transfermanagerv16.h"

namespace {

// Both names are paths inside the test root; sqliteTool opens the file there as a separate program
// would, so the checks don't go through the classes under test.
constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
constexpr const char* kWhitelistFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";

// Both databases are built as members, after the StorageTest base and before the test body. That
// alone has to create the files with their tables, since the first test reads the schema without
// calling either object.
class StandInStorage : public StorageTest {
protected:
    DatabaseTransactionListV16 transactions{1, kOcppFolder};
    DatabaseWhitelist whitelist{1, kOcppFolder};
};

// maintainreq-cgi lists and loads the authorization tables with positional inserts, and
// the diagnostics archive copies the transaction file: their layout is fixed.
TEST_F(StandInStorage, FilesHaveTheTablesOtherProgramsUse) {
    struct Case {
        const char* file;
        const char* schema;
    } cases[] = {
        {kTransactionFile,
         "CREATE TABLE transaction_list (seqNo INTEGER,operation INTEGER,connectorID INTEGER,"
         "idTag VARCHAR(128),meterValue VARCHAR(128),timestamp BIGINT,"
         "transactionID VARCHAR(128),reservationID INTEGER,stopReason INTEGER);\n"
         "CREATE TABLE sampledvalue_list (referenceID INTEGER,value VARCHAR(128),"
         "context INTEGER,format INTEGER,measurand INTEGER,phase INTEGER,location INTEGER,"
         "unit INTEGER);\n"},
        {kWhitelistFile,
         "CREATE TABLE white_list (passID VARCHAR(128),passExpiryDate VARCHAR(128),"
         "parentID VARCHAR(128),status VARCHAR(128));\n"
         "CREATE TABLE auth_cache (passID VARCHAR(128),passExpiryDate VARCHAR(128),"
         "parentID VARCHAR(128),status VARCHAR(128),cacheDate VARCHAR(128));\n"},
    };
    // The whole .schema text is compared, so column order, declared types, table order and an
    // extra table all count, not just the presence of the names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(sqliteTool(c.file, {".schema"}), c.schema);
    }
    // The inserts name no columns: white_list must take exactly four values and auth_cache five,
    // or sqlite refuses the statement. Each count prints on its own line, hence "1\n1\n".
    EXPECT_EQ(sqliteTool(kWhitelistFile,
                         {"insert into white_list values('A1','','','Accepted');"
                          "insert into auth_cache values('B2','','','Blocked',"
                          "'2026-01-01');"
                          "select count(*) from white_list; select count(*) from auth_cache;"}),
              "1\n1\n");
}

// What the service hears back, in order.
struct Reports {
    std::vector<std::string> lines;
    // The archive signal brings no file name, so the default leaves that part empty and the entry
    // reads "archive(-1,)".
    void add(const char* what, int result, const QString& name = QString()) {
        lines.push_back(std::string(what) + "(" + std::to_string(result) + "," +
                        name.toStdString() + ")");
    }
};

TEST_F(SandboxTest, RefusedJobsAreReportedAsFailedAfterEnqueue) {
    TransferManagerV16 transfers;
    DiagnosticsV16 diagnostics(1, kOcppFolder, nullptr);
    Reports reports;
    QObject::connect(&transfers, &TransferManagerV16::uploadTransferDone,
                     [&](int r, QString name) { reports.add("upload", r, name); });
    QObject::connect(&transfers, &TransferManagerV16::downloadTransferDone,
                     [&](int r, QString name) { reports.add("download", r, name); });
    QObject::connect(&diagnostics, &DiagnosticsV16::createDiagnosticsFileDone,
                     [&](int r) { reports.add("archive", r); });

    TransferQueueData_v16 job{"/mnt/config/ocpp/", "diagn20260101T1000_acd.tgz",
                              "ftp://user@host/up/", "/tmp/up.log", "/var/run/up.pid"};
    transfers.enqueue(TransferManagerV16::UPLOAD, job);
    // The same job object is changed after it was queued. The upload must still be reported under
    // its first name, while the download reports the empty one.
    job.fileName.clear();
    job.location = "ftp://host/fw/package.tgz";
    transfers.enqueue(TransferManagerV16::DOWNLOAD, job);
    // Item 2 must produce no report at all: the expected list has entries for the upload, the
    // download and the archive only.
    transfers.enqueue(static_cast<TransferManagerV16::TransferManagerItem>(2), job);
    diagnostics.enqueue({"/mnt/config/ocpp/ftp/upload/a.tgz", 0, "", ""});
    // The lambdas are connected without a receiver object, so Qt calls them directly at the emit.
    // A signal sent from inside enqueue would already be in the list here.
    EXPECT_TRUE(reports.lines.empty()) << "reported inside enqueue";

    // The wait ends once three reports are in; the comparison then fixes their order too, although
    // they come from two different objects.
    ASSERT_TRUE(processEventsUntil([&] { return reports.lines.size() >= 3; }, 5000));
    EXPECT_EQ(reports.lines, (std::vector<std::string>{"upload(-22,diagn20260101T1000_acd.tgz)",
                                                       "download(-22,)", "archive(-1,)"}));
}

}  // namespace
