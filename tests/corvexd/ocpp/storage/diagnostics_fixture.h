// A station's folders for diagnostics archives: the OCPP databases with their defaults, the
// OCPP log, the log folder, the real tar at "/bin/tar" and a DiagnosticsV16 on them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "databasepropertyv16.h"
#include "databasestatisticsv16.h"
#include "diagnosticsv16.h"
#include "ocpplogv16.h"
#include "storage_fixture.h"

constexpr const char* kWorkingFolder = "/mnt/config/ocpp///diagnostics";
constexpr const char* kOcppLogFile = "/mnt/config/ocpp//log/ocppd.log";
constexpr const char* kLogFolder = "/mnt/config/qv/log";
constexpr const char* kArchive = "/mnt/config/ocpp//ftp/upload/diagn20231114T2213_acd.tgz";

class DiagnosticsTest : public StorageTest {
protected:
    DiagnosticsTest();
    ~DiagnosticsTest() override;

    // tar's listing of an archive (board path), one member a line; "exit N" when tar failed.
    std::vector<std::string> members(const std::string& archive) const;
    // One member's content.
    std::string member(const std::string& archive, const std::string& name) const;
    // The names in the working folder, sorted.
    std::vector<std::string> workingFiles() const;

    std::unique_ptr<OCPPLogV16> log;
    std::unique_ptr<DatabasePropertyV16> property;
    std::unique_ptr<DatabaseStatisticsV16> statistics;
    std::unique_ptr<DiagnosticsV16> diagnostics;
};
