/*
 * Gives a test the folders, log and databases that a diagnostics archive draws on, and reads the
 * results back from outside. The constructor makes the folders before it opens anything in them.
 * Archives are read by running tar on the path root.real gives for a board path.
 */
#include "diagnostics_fixture.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "createdir.h"
#include "qv_process.h"

namespace {

// A failed run keeps its output and gains "exit N", so a test that compares text sees the failure.
std::string runTar(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"tar"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 60000;
    const RunResult r = qv_run(argv, options);
    return r.ok() ? r.output : r.output + "exit " + std::to_string(r.exit_code);
}

}  // namespace

DiagnosticsTest::DiagnosticsTest() {
    for (const char* folder :
         {kWorkingFolder, "/mnt/config/ocpp//ftp/upload", "/mnt/config/ocpp//log", kLogFolder})
        EXPECT_EQ(createDirFor((std::string(folder) + "/x").c_str()), 1);
    root.linkProgram("/bin/tar", "/usr/bin/tar");
    log = std::make_unique<OCPPLogV16>(kOcppLogFile, 5242880, 3);
    property = std::make_unique<DatabasePropertyV16>(1, kOcppFolder);
    loadDefaults(*property);
    statistics = std::make_unique<DatabaseStatisticsV16>(1, kOcppFolder);
    diagnostics = std::make_unique<DiagnosticsV16>(1, kOcppFolder, nullptr);
}

DiagnosticsTest::~DiagnosticsTest() {
    // Left to themselves, members go in reverse order of declaration and log would go last; here
    // it goes before the databases.
    diagnostics.reset();
    log.reset();
}

std::vector<std::string> DiagnosticsTest::members(const std::string& archive) const {
    std::istringstream listing(runTar({"tzf", root.real(archive)}));
    std::vector<std::string> names;
    for (std::string line; std::getline(listing, line);)
        names.push_back(line);
    return names;
}

std::string DiagnosticsTest::member(const std::string& archive, const std::string& name) const {
    return runTar({"xzf", root.real(archive), "-O", name});
}

std::vector<std::string> DiagnosticsTest::workingFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(root.real(kWorkingFolder), ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
