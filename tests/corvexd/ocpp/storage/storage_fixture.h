// A sandbox with the OCPP database folders and the sqlite3 tool at its board path.
#pragma once

#include <string>
#include <vector>

#include "databasepropertyv16.h"
#include "sandbox.h"

constexpr const char* kOcppFolder = "/mnt/config/ocpp/";
constexpr const char* kPropertyFile = "/mnt/config/ocpp/database/ocpp16-property.sqlite3";
constexpr const char* kStatisticsFile = "/mnt/config/ocpp/database/ocpp16-statistics.sqlite3";
constexpr const char* kSqliteTool = "/usr/bin/sqlite3";

// The folders exist from construction on, so members may open databases.
class StorageTest : public SandboxTest {
protected:
    StorageTest();
};

// Runs the sqlite3 tool on a database file (board path) with the given arguments; the
// tool's standard output and error, or "exit N" appended when it failed.
std::string sqliteTool(const char* file, const std::vector<std::string>& args);

// What the service does at start: every key with a default and no stored value gets it.
void loadDefaults(DatabasePropertyV16& db);
