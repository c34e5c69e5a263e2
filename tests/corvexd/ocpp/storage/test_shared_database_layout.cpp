// The files other programs read have their tables.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "databasetransactionlistv16.h"
#include "databasewhitelist.h"
#include "storage_fixture.h"

namespace {

constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
constexpr const char* kWhitelistFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";

class SharedDatabaseLayout : public StorageTest {
protected:
    DatabaseTransactionListV16 transactions{1, kOcppFolder};
    DatabaseWhitelist whitelist{1, kOcppFolder};
};

// maintainreq-cgi lists and loads the authorization tables with positional inserts, and
// the diagnostics archive copies the transaction file: their layout is fixed.
TEST_F(SharedDatabaseLayout, FilesHaveTheTablesOtherProgramsUse) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(sqliteTool(c.file, {".schema"}), c.schema);
    }
    EXPECT_EQ(sqliteTool(kWhitelistFile,
                         {"insert into white_list values('A1','','','Accepted');"
                          "insert into auth_cache values('B2','','','Blocked',"
                          "'2026-01-01');"
                          "select count(*) from white_list; select count(*) from auth_cache;"}),
              "1\n1\n");
}

}  // namespace
