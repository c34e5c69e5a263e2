// Firmware updates of a whole station in a sandbox, asked by the strict central system:
// the package served by an FTP or an HTTP server beside the station, downloaded with the
// real lftp, checked with the real tar and md5sum and installed on the board stand-ins
// (root-file-system zones as folders, the U-Boot environment in a file). Every
// FirmwareStatusNotification sequence is checked in order; the job's rows are read with
// the sqlite3 tool. Waits of the service run ten times faster. Hostile servers feed a station
// whose "/mnt/config" is a small partition of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "firmware_package.h"
#include "free_port.h"
#include "ftp_server.h"
#include "http_server.h"
#include "qv_process.h"
#include "session_e2e.h"
#include "small_file_system.h"
#include "transfermanagerv16.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "station";
constexpr const char* kPassword = "p@ss";
constexpr const char* kSystemActions = "/tmp/qv-system-actions";
// The web interface's answer file, written at the end of every installation.
constexpr const char* kWebUpdateAnswer = "/tmp/webupdate-resp";
constexpr const char* kModuleLog = "/mnt/config/qv/log/corvexd.log";
constexpr const char* kFirmwareFolder = "/mnt/config/qv/firmware";
constexpr const char* kDownloadFolder = "/mnt/config/ocpp/ftp/download";
// The installation's waits and the device side's pause before the reboot.
constexpr int kInstallWaitMs = 60000;
const std::vector<std::string> kGoodUpdate = {"Downloading", "Downloaded", "Installing",
                                              "Installed"};
const std::vector<std::string> kBadPackage = {"Downloading", "Downloaded", "Installing",
                                              "InstallationFailed"};
const char* const kJobRows[] = {"FirmwareLocation",     "FirmwareRetries",
                                "FirmwareRetrieveDate", "FirmwareRetryInterval",
                                "FirmwareInstallDate",  "FirmwareDownloadCounter"};

using Files = FirmwareFiles;

class FirmwareUpdateEndToEnd : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        layBoardTools(root);
        root.linkProgram("/usr/bin/lftp", "/usr/bin/lftp");
        serverHome = root.path() + "/served";
        fs::create_directories(serverHome);
        ftpPort = freeLocalPort();
        ASSERT_GT(ftpPort, 0);
        startFtp({});
    }
    // The FTP server of the station's login, replacing one that runs; change sets the rest.
    void startFtp(const std::function<void(FtpServer::Options&)>& change) {
        ftp.reset();
        FtpServer::Options options;
        options.home = serverHome;
        options.user = kUser;
        options.password = kPassword;
        options.port = ftpPort;
        if (change)
            change(options);
        ftp = std::make_unique<FtpServer>(options);
        ASSERT_TRUE(ftp->waitReady()) << ftp->logText();
    }
    void TearDown() override {
        http.reset();
        ftp.reset();
        SessionEndToEnd::TearDown();
    }

    // The station registered, with the FTP credentials configured.
    void bootWithCredentials(std::vector<std::string> settings = {}) {
        settings.push_back(std::string("FTPUserName=") + kUser);
        settings.push_back(std::string("FTPPassword=") + kPassword);
        boot(settings);
    }

    void startHttp() {
        HttpServerOptions options;
        options.port = freeLocalPort();
        ASSERT_GT(options.port, 0);
        http = std::make_unique<HttpTestServer>(root.path() + "/http", options);
        ASSERT_TRUE(http->start()) << http->error();
    }

    std::string ftpLocation(const std::string& name) const {
        return "ftp://127.0.0.1:" + std::to_string(ftpPort) + "/" + name;
    }
    std::string httpLocation(const std::string& name) const { return http->url("/" + name); }

    void serve(const std::string& name, const Files& files = goodFirmwareFiles(),
               const std::function<void(const fs::path&)>& edit = {}) {
        buildFirmwarePackage(root, serverHome + "/" + name, files, edit);
    }

    // UpdateFirmware asked now (or at `retrieve`); its answer is empty.
    void updateFirmware(const std::string& location, int retries = 0, int interval = 0,
                        const QDateTime& retrieve = QDateTime::currentDateTimeUtc()) {
        QJsonObject payload{{"location", QString::fromStdString(location)},
                            {"retrieveDate", retrieve.toString(Qt::ISODateWithMs)}};
        if (retries > 0)
            payload.insert("retries", retries);
        if (interval > 0)
            payload.insert("retryInterval", interval);
        const QJsonObject answer = callAndWait("UpdateFirmware", payload);
        ASSERT_TRUE(answer.contains("result")) << compact(answer);
        EXPECT_TRUE(answer.value("result").toObject().isEmpty()) << compact(answer);
    }

    std::vector<std::string> firmwareStatuses() const {
        std::vector<std::string> out;
        for (const QJsonObject& p : central->calls("FirmwareStatusNotification"))
            out.push_back(text(p.value("status")));
        return out;
    }
    // Waits until the statuses from number `from` on are `expected`, exactly.
    ::testing::AssertionResult waitForStatuses(size_t from,
                                               const std::vector<std::string>& expected,
                                               int timeout_ms = kInstallWaitMs) {
        waitUntil(
            [&] {
                const auto s = itemsFrom(firmwareStatuses(), from);
                return s.size() >= expected.size();
            },
            timeout_ms);
        // Anything that would follow has had its chance.
        waitUntil([] { return false; }, 1000);
        const std::vector<std::string> told = itemsFrom(firmwareStatuses(), from);
        if (told == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "told: " << joined(told) << "\nexpected: " << joined(expected) << "\n"
               << transferLogs();
    }

    std::string staticValue(const std::string& key) {
        return stationQuery("ocpp16-property.sqlite3",
                            "SELECT value FROM static WHERE key = '" + key + "';");
    }
    ::testing::AssertionResult jobRowsEmpty() {
        for (const char* name : kJobRows) {
            const std::string value = dynamicValue(name);
            if (!value.empty())
                return ::testing::AssertionFailure() << name << " = " << value;
        }
        return ::testing::AssertionSuccess();
    }
    std::string moduleLog() const { return root.readFile(kModuleLog); }
    // What tells why a transfer or an installation failed.
    std::string transferLogs() const {
        const std::string lftp = root.readFile("/mnt/config/ocpp/tmp/ftp-download-firmware.log");
        const std::string module = moduleLog();
        return "lftp: " + lftp.substr(lftp.size() > 4000 ? lftp.size() - 4000 : 0) +
               "\nserver: " + (ftp ? ftp->logText() : "") +
               "\nmodule log: " + module.substr(module.size() > 4000 ? module.size() - 4000 : 0);
    }
    bool rebootAsked() const {
        return root.readFile(kSystemActions).find("reboot\n") != std::string::npos;
    }
    bool foldersEmpty() const {
        return fs::is_empty(root.real(kFirmwareFolder)) && fs::is_empty(root.real(kDownloadFolder));
    }
    bool setenvRan() const {
        for (const std::string& call : boardToolCalls(root))
            if (call.rfind("fw_setenv", 0) == 0)
                return true;
        return false;
    }

    // A good update has installed: the new root file system in the zone not running, the
    // boot environment switched, the version stored, the job gone, the reboot asked and the
    // web interface answered.
    void checkInstalled(const std::string& version) {
        EXPECT_TRUE(
            waitUntil([&] { return root.exists("/dev/mtdblock7/upper/etc/version"); }, 10000));
        EXPECT_EQ(root.readFile("/dev/mtdblock7/upper/etc/version"), "new root\n");
        EXPECT_TRUE(fs::is_empty(root.real("/dev/mtdblock6")));
        EXPECT_EQ(printBootEnv(root, "bootrootfs"), "bootrootfs=1\n");
        EXPECT_TRUE(waitUntil([&] { return staticValue("FirmwareVersion") == version; }, 10000))
            << staticValue("FirmwareVersion");
        EXPECT_TRUE(jobRowsEmpty());
        EXPECT_TRUE(foldersEmpty());
        EXPECT_NE(moduleLog().find("Firmware update result=1"), std::string::npos);
        // The root file system was installed; the board image was passed over, since the
        // board is the simulator.
        EXPECT_NE(moduleLog().find("Updating firmware item 1, result=1"), std::string::npos);
        EXPECT_EQ(moduleLog().find("Updating firmware item 3"), std::string::npos);
        EXPECT_TRUE(waitUntil([&] { return rebootAsked(); }, kInstallWaitMs))
            << root.readFile(kSystemActions);
        EXPECT_EQ(root.readFile(kWebUpdateAnswer), "SUCCESS\n");
    }

    std::string serverHome;
    int ftpPort = 0;
    std::unique_ptr<FtpServer> ftp;
    std::unique_ptr<HttpTestServer> http;
};

// A good package over FTP, the credentials taken from FTPUserName and FTPPassword (the
// password's "@" encoded), and over HTTP: the four statuses, then the installation.
TEST_F(FirmwareUpdateEndToEnd, AGoodPackageOverFtpWithTheConfiguredCredentialsIsInstalled) {
    bootWithCredentials();
    ASSERT_FALSE(HasFatalFailure());
    serve("pkg-2.0.1.tgz");
    updateFirmware(ftpLocation("pkg-2.0.1.tgz"));
    EXPECT_TRUE(waitForStatuses(0, kGoodUpdate));
    checkInstalled("2.0.1");
    EXPECT_NE(ftp->logText().find(kUser), std::string::npos) << ftp->logText();
}

TEST_F(FirmwareUpdateEndToEnd, AGoodPackageOverHttpIsInstalled) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    startHttp();
    ASSERT_FALSE(HasFatalFailure());
    buildFirmwarePackage(root, http->documentRoot() + "/pkg-3.1.0.tgz", goodFirmwareFiles("3.1.0"));
    updateFirmware(httpLocation("pkg-3.1.0.tgz"));
    EXPECT_TRUE(waitForStatuses(0, kGoodUpdate));
    checkInstalled("3.1.0");
}

// Packages that fail their check, one after the other on one station: InstallationFailed,
// nothing installed, the files removed, the job gone, "FAILED" for the web interface and no
// reboot.
TEST_F(FirmwareUpdateEndToEnd, BadPackagesFailWithoutInstallingOrReset) {
    bootWithCredentials();
    ASSERT_FALSE(HasFatalFailure());
    const std::string previous = staticValue("FirmwareVersion");
    const std::string bootEnv = printBootEnv(root, "bootrootfs");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> build;
    } cases[] = {
        {"wrong MD5",
         [&](const std::string& n) {
             serve(n, goodFirmwareFiles(), [](const fs::path& staging) {
                 std::ofstream(staging / "bboxfw.bin") << "changed after the sums";
             });
         }},
        {"truncated",
         [&](const std::string& n) {
             serve(n);
             fs::resize_file(serverHome + "/" + n, fs::file_size(serverHome + "/" + n) / 2);
         }},
        {"another product",
         [&](const std::string& n) {
             Files files = goodFirmwareFiles();
             files["update.txt"] = "product : QV9-80A\nversion : 2.0.1\nrootfs : 1\n";
             serve(n, files);
         }},
        {"no version line",
         [&](const std::string& n) {
             Files files = goodFirmwareFiles();
             files["update.txt"] = "product : QV3-32A\nrootfs : 1\n";
             serve(n, files);
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "bad-" + std::to_string(++number) + ".tgz";
        c.build(name);
        const size_t from = firmwareStatuses().size();
        fs::remove(root.real(kWebUpdateAnswer));
        updateFirmware(ftpLocation(name));
        EXPECT_TRUE(waitForStatuses(from, kBadPackage));
        EXPECT_TRUE(waitUntil([&] { return root.exists(kWebUpdateAnswer); }, 10000));
        EXPECT_EQ(root.readFile(kWebUpdateAnswer), "FAILED\n");
        EXPECT_TRUE(waitUntil([&] { return jobRowsEmpty(); }, 10000)) << jobRowsEmpty();
        // Emptied once InstallationFailed has gone out.
        EXPECT_TRUE(waitUntil([&] { return dynamicValue("FirmwareStatus").empty(); }, 10000));
        EXPECT_TRUE(foldersEmpty());
        EXPECT_TRUE(fs::is_empty(root.real("/dev/mtdblock6")));
        EXPECT_TRUE(fs::is_empty(root.real("/dev/mtdblock7")));
        EXPECT_EQ(printBootEnv(root, "bootrootfs"), bootEnv);
        EXPECT_FALSE(setenvRan());
        EXPECT_EQ(staticValue("FirmwareVersion"), previous);
        EXPECT_FALSE(rebootAsked());
    }
}

// Download failures: each attempt told as Downloading then DownloadFailed; after the last
// one no attempt follows and the job stays stored with DownloadFailed.
TEST_F(FirmwareUpdateEndToEnd, ARefusedDownloadIsTriedAsOftenAsAllowed) {
    bootWithCredentials();
    ASSERT_FALSE(HasFatalFailure());
    updateFirmware(ftpLocation("absent.tgz"), 2, 1);
    EXPECT_TRUE(waitForStatuses(
        0, {"Downloading", "DownloadFailed", "Downloading", "DownloadFailed"}, kWaitMs));
    EXPECT_EQ(dynamicValue("FirmwareStatus"), "DownloadFailed");
    EXPECT_EQ(dynamicValue("FirmwareRetries"), "2");
    EXPECT_EQ(dynamicValue("FirmwareDownloadCounter"), "2");
    EXPECT_NE(dynamicValue("FirmwareLocation").find("station:p%40ss@127.0.0.1"), std::string::npos)
        << dynamicValue("FirmwareLocation");
    EXPECT_TRUE(foldersEmpty());
    EXPECT_NE(ocppLog().find("Failed to download firmware, retries=2, counter=2"),
              std::string::npos);

    // Refused twice, then served: installed at the third of three attempts, 10 s apart (1 s
    // at the scale). The server refuses the first two logins.
    ASSERT_NO_FATAL_FAILURE(startFtp([](FtpServer::Options& options) {
        options.refusalDelayMs = 0;
        options.refusedLogins = 2;
    }));
    serve("late.tgz");
    const size_t from = firmwareStatuses().size();
    updateFirmware(ftpLocation("late.tgz"), 3, 10);
    EXPECT_TRUE(
        waitForStatuses(from, {"Downloading", "DownloadFailed", "Downloading", "DownloadFailed",
                               "Downloading", "Downloaded", "Installing", "Installed"}));
    checkInstalled("2.0.1");
}

// A retrieve date ahead: nothing before it. A second UpdateFirmware while the download runs
// changes nothing: the job and its statuses are those of the first.
TEST_F(FirmwareUpdateEndToEnd, ARetrieveDateAheadWaitsAndASecondRequestChangesNothing) {
    // The FTP server sends slowly, so the download is still running at the second request.
    ASSERT_NO_FATAL_FAILURE(
        startFtp([](FtpServer::Options& options) { options.bytesPerSecond = 2000; }));
    bootWithCredentials();
    ASSERT_FALSE(HasFatalFailure());
    // Random bytes do not compress: the package takes seconds to arrive, while the second
    // request follows the first status within a fraction of one.
    Files files = goodFirmwareFiles();
    std::mt19937 random(11);
    std::string filler(8000, '\0');
    for (char& c : filler)
        c = static_cast<char>(random() & 0xff);
    files["filler.bin"] = filler;
    serve("slow.tgz", files);
    // 30 s ahead: 3 s at the scale of the scenario.
    updateFirmware(ftpLocation("slow.tgz"), 0, 0, QDateTime::currentDateTimeUtc().addSecs(30));
    // The service thread stores the job after the answer has gone.
    EXPECT_TRUE(waitUntil([&] { return !dynamicValue("FirmwareRetrieveDate").empty(); }, kWaitMs));
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(firmwareStatuses(), std::vector<std::string>{});
    ASSERT_TRUE(waitUntil([&] { return !firmwareStatuses().empty(); }, kWaitMs));
    const std::string location = dynamicValue("FirmwareLocation");
    updateFirmware(ftpLocation("other.tgz"), 5, 9);
    EXPECT_EQ(dynamicValue("FirmwareLocation"), location);
    EXPECT_EQ(dynamicValue("FirmwareRetries"), "3");
    EXPECT_EQ(dynamicValue("FirmwareDownloadCounter"), "1");
    EXPECT_TRUE(waitForStatuses(0, kGoodUpdate));
    checkInstalled("2.0.1");
}

// corvexd killed between two attempts takes the job up at its next start: the attempts
// counted so far stay counted. Also with DownloadFirmwareRetries "-1" (no limit).
class FirmwareResumeEndToEnd : public FirmwareUpdateEndToEnd,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(FirmwareResumeEndToEnd, AJobInterruptedBetweenAttemptsGoesOnAfterARestart) {
    const bool unlimited = GetParam();
    std::vector<std::string> settings;
    if (unlimited)
        settings.push_back("DownloadFirmwareRetries=-1");
    bootWithCredentials(settings);
    ASSERT_FALSE(HasFatalFailure());
    // 600 s between attempts (a minute at the scale): the restart comes first.
    updateFirmware(ftpLocation("later.tgz"), unlimited ? 0 : 3, 600);
    ASSERT_TRUE(waitForStatuses(0, {"Downloading", "DownloadFailed"}, kWaitMs));
    EXPECT_EQ(dynamicValue("FirmwareRetries"), unlimited ? "-1" : "3");
    ::kill(daemon, SIGKILL);
    stopDaemon(daemon);
    daemon = 0;
    serve("later.tgz");
    const size_t boots = central->calls("BootNotification").size();
    launchDaemon();
    ASSERT_TRUE(waitForCalls("BootNotification", boots + 1)) << logTail();
    EXPECT_TRUE(waitForStatuses(2, {"Downloading", "Downloaded", "Installing", "Installed"}));
    checkInstalled("2.0.1");
}

INSTANTIATE_TEST_SUITE_P(Retries, FirmwareResumeEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "WithoutLimit" : "ThreeAttempts");
                         });

// A download that ends while the vehicle charges: the installation waits ("charger is
// busy") and begins only once the session is over.
TEST_F(FirmwareUpdateEndToEnd, ADownloadEndingDuringASessionInstallsAfterIt) {
    bootWithCredentials();
    ASSERT_FALSE(HasFatalFailure());
    const size_t before = statuses().size();
    ev("plug");
    ASSERT_TRUE(waitForStatus("Preparing", before)) << statusText();
    ASSERT_TRUE(startByCard("FWCARD01", before, "Charging"));
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << stationLogs();
    serve("pkg.tgz");
    updateFirmware(ftpLocation("pkg.tgz"));
    ASSERT_TRUE(waitForStatuses(0, {"Downloading", "Downloaded"}, kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return moduleLog().find("charger is busy") != std::string::npos; },
                          kWaitMs));
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(firmwareStatuses(), (std::vector<std::string>{"Downloading", "Downloaded"}));
    const size_t from = statuses().size();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", from)) << statusText();
    EXPECT_TRUE(waitForStatuses(0, kGoodUpdate));
    checkInstalled("2.0.1");
}

// The web interface's hand-shake: a package it leaves in the firmware folder and names in
// "/tmp/webupdate" is installed; names that are not plain file names are refused with the
// request removed and nothing moved; with a reboot request beside it that tick asks only for
// the reboot.
TEST_F(FirmwareUpdateEndToEnd, TheWebInterfacesPackageIsInstalledAndBadNamesRefused) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    root.writeFile("/mnt/config/qv/x", "outside");
    for (const std::string& name :
         {std::string("a;touch X"), std::string("../x"), std::string(70, 'w')}) {
        SCOPED_TRACE(name);
        root.writeFile("/tmp/webupdate", name + "\n");
        EXPECT_TRUE(waitUntil([&] { return !root.exists("/tmp/webupdate"); }, kWaitMs));
        EXPECT_TRUE(root.exists("/mnt/config/qv/x"));
        EXPECT_TRUE(fs::is_empty(root.real(kDownloadFolder)));
        EXPECT_FALSE(root.exists("/X"));
        EXPECT_FALSE(fs::exists(root.real("/usr/bin/X")));
    }
    EXPECT_EQ(firmwareStatuses(), std::vector<std::string>{});

    buildFirmwarePackage(root, root.real("/mnt/config/qv/firmware/web-2.0.1.tgz"),
                         goodFirmwareFiles());
    // The reboot request first, so that no poll sees the update alone.
    root.writeFile("/tmp/webreboot", "");
    root.writeFile("/tmp/webupdate", "web-2.0.1.tgz\n");
    ASSERT_TRUE(waitUntil([&] { return !root.exists("/tmp/webreboot"); }, kWaitMs, 1));
    // The tick that took the reboot request left the update in place and asked for a hard
    // reset. The board reboots at the end of the reset's grace; the station here stays up,
    // so a later tick may still take the update.
    EXPECT_TRUE(root.exists("/tmp/webupdate"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return ocppLog().find("reset 1 asked in state 0, need reboot 1") != std::string::npos;
        },
        kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return rebootAsked(); }, kInstallWaitMs));
}

// The web interface's package alone: installed as a downloaded one, without the download.
TEST_F(FirmwareUpdateEndToEnd, TheWebInterfacesPackageAloneIsInstalled) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    buildFirmwarePackage(root, root.real("/mnt/config/qv/firmware/web-2.0.1.tgz"),
                         goodFirmwareFiles());
    root.writeFile("/tmp/webupdate", "web-2.0.1.tgz\n");
    EXPECT_TRUE(waitForStatuses(0, {"Installing", "Installed"}));
    EXPECT_FALSE(root.exists("/tmp/webupdate"));
    checkInstalled("2.0.1");
}

struct HostileServerCase {
    friend void PrintTo(const HostileServerCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    HttpBody body;
    uint64_t bodyBytes;
};

// "/mnt/config" is a small partition of its own, as on the board: the databases share it
// with the downloads.
class FirmwareFromHostileServerEndToEnd : public FirmwareUpdateEndToEnd,
                                          public ::testing::WithParamInterface<HostileServerCase> {
protected:
    // The reserve, what the station keeps there, and room for a download.
    static constexpr uint64_t kPartitionBytes = kTransferFreeSpaceReserve + (24 << 20);

    void SetUp() override {
        // Before the station's files are placed there and its processes start.
        partition = std::make_unique<SmallFileSystem>(root.real("/mnt/config"), kPartitionBytes);
        ASSERT_TRUE(partition->mounted()) << partition->error();
        FirmwareUpdateEndToEnd::SetUp();
    }
    void TearDown() override {
        FirmwareUpdateEndToEnd::TearDown();
        partition.reset();
    }

    std::unique_ptr<SmallFileSystem> partition;
};

// A hostile server feeds the firmware job. Meanwhile a card the central system accepts
// starts a session and a changed setting is stored; each of the two attempts fails and is
// told, after the second no attempt follows, the job stays with DownloadFailed and the
// download folder is empty.
TEST_P(FirmwareFromHostileServerEndToEnd, TheStationGoesOnAndTheJobFailsAsAllowed) {
    bootWithCredentials();
    ASSERT_FALSE(HasFatalFailure());
    HttpServerOptions options;
    options.port = freeLocalPort();
    ASSERT_GT(options.port, 0);
    options.body = GetParam().body;
    options.bodyBytes = GetParam().bodyBytes;
    http = std::make_unique<HttpTestServer>(root.path() + "/http", options);
    ASSERT_TRUE(http->start()) << http->error();
    // Two attempts, 10 s apart (1 s at the scale).
    updateFirmware(http->url("/fw/pkg-9.9.9.tgz"), 2, 10);
    ASSERT_TRUE(waitUntil([&] { return http->requests() >= 1; }, kWaitMs)) << transferLogs();

    const size_t before = statuses().size();
    ev("plug");
    ASSERT_TRUE(waitForStatus("Preparing", before)) << statusText();
    EXPECT_TRUE(startByCard("HOSTILE1", before, "Charging"));
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << stationLogs();
    EXPECT_EQ(text(central->calls("StartTransaction").back().value("idTag")), "HOSTILE1");
    EXPECT_EQ(
        answerStatus("ChangeConfiguration", {{"key", "MeterValueSampleInterval"}, {"value", "7"}}),
        "Accepted");
    EXPECT_EQ(
        stationQuery("ocpp16-property.sqlite3",
                     "SELECT value FROM configuration WHERE key = 'MeterValueSampleInterval';"),
        "7");

    EXPECT_TRUE(waitForStatuses(
        0, {"Downloading", "DownloadFailed", "Downloading", "DownloadFailed"}, kInstallWaitMs));
    EXPECT_EQ(dynamicValue("FirmwareStatus"), "DownloadFailed");
    EXPECT_EQ(dynamicValue("FirmwareDownloadCounter"), "2");
    EXPECT_TRUE(foldersEmpty());
    EXPECT_GE(partition->freeBytes(), kTransferFreeSpaceReserve);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FirmwareFromHostileServerEndToEnd,
    ::testing::Values(HostileServerCase{"HugeBody", HttpBody::Huge, 200 << 20},
                      HostileServerCase{"EndlessBody", HttpBody::Endless, 0},
                      HostileServerCase{"ShortBodyUnderItsLength", HttpBody::Short, 1000 * 1000},
                      HostileServerCase{"StallAfter1000Bytes", HttpBody::Stall, 1000 * 1000}),
    [](const ::testing::TestParamInfo<HostileServerCase>& info) {
        return std::string(info.param.name);
    });

// Where a server that serves nothing itself sends the station, and what lies there.
struct RedirectCase {
    friend void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    // The Location, from the sandbox's real path and the canary's path.
    std::string (*location)(const std::string& real, const std::string& canary);
    // The site's opening is redirected too, and switches the whole session to it.
    bool redirectOpening = false;
};

class RedirectingServerEndToEnd : public FirmwareUpdateEndToEnd,
                                  public ::testing::WithParamInterface<RedirectCase> {
protected:
    void TearDown() override {
        redirector.reset();
        FirmwareUpdateEndToEnd::TearDown();
    }
    // The upload's path on the server; a followed redirect to "file:" would make it as a
    // local path, inside the sandbox.
    std::string uploadPath() const { return root.path() + "/made-by-upload"; }
    // lftp's debug log of the transfer: it names every connect program lftp ran.
    std::string lftpLog(const char* file) const {
        return root.readFile(std::string("/mnt/config/ocpp/tmp/") + file);
    }
    std::vector<std::string> diagnosticsStatuses() const {
        std::vector<std::string> out;
        for (const QJsonObject& p : central->calls("DiagnosticsStatusNotification"))
            out.push_back(text(p.value("status")));
        return out;
    }

    std::unique_ptr<HttpTestServer> redirector;
};

// A server answers every request for a file or a folder (in some rows its opening too) with
// a redirect: the download and the upload each fail once, as any refused transfer does, and
// nothing is taken from or written to the place the redirect names (a good package of another
// version, a folder, a connect program run with an option for a host). A good package served
// right after still arrives and installs.
TEST_P(RedirectingServerEndToEnd, NoRedirectIsFollowedAndAGoodPackageStillInstalls) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const std::string canary = root.path() + "/canary";
    fs::create_directories(root.real("/outside"));
    buildFirmwarePackage(root, root.real("/secret/pkg-6.6.6.tgz"), goodFirmwareFiles("6.6.6"));
    const std::string secret = root.readFile("/secret/pkg-6.6.6.tgz");

    HttpServerOptions options;
    options.port = freeLocalPort();
    ASSERT_GT(options.port, 0);
    options.body = HttpBody::Redirect;
    options.location = GetParam().location(root.path(), canary);
    options.redirectOpening = GetParam().redirectOpening;
    redirector = std::make_unique<HttpTestServer>(root.path() + "/redirect", options);
    ASSERT_TRUE(redirector->start()) << redirector->error();

    updateFirmware(redirector->url("/fw/pkg-6.6.6.tgz"), 1);
    EXPECT_TRUE(waitForStatuses(0, {"Downloading", "DownloadFailed"}));
    EXPECT_EQ(dynamicValue("FirmwareStatus"), "DownloadFailed");
    EXPECT_TRUE(foldersEmpty());
    EXPECT_EQ(lftpLog("ftp-download-firmware.log").find("connect program"), std::string::npos);

    const QJsonObject answer =
        callAndWait("GetDiagnostics",
                    {{"location", QString::fromStdString(redirector->url(uploadPath() + "/"))},
                     {"retries", 1},
                     {"retryInterval", 1}});
    EXPECT_TRUE(answer.value("result").toObject().contains("fileName")) << compact(answer);
    EXPECT_TRUE(waitUntil([&] { return diagnosticsStatuses().size() >= 2; }, kInstallWaitMs))
        << stationLogs();
    EXPECT_EQ(diagnosticsStatuses(), (std::vector<std::string>{"Uploading", "UploadFailed"}));
    // The job ends with its one attempt, its archive removed.
    EXPECT_TRUE(waitUntil([&] { return dynamicValue("DiagnosticsLocation").empty(); }, kWaitMs));
    EXPECT_TRUE(fs::is_empty(root.real("/mnt/config/ocpp/ftp/upload")));
    EXPECT_GE(redirector->requests(), 2);
    EXPECT_NE(moduleLog().find("redirected to " + options.location + ": refused"),
              std::string::npos)
        << moduleLog();
    EXPECT_EQ(lftpLog("ftp-upload-diagnostics.log").find("connect program"), std::string::npos);

    EXPECT_TRUE(fs::is_empty(root.real("/outside")));
    EXPECT_FALSE(fs::exists(uploadPath()));
    EXPECT_FALSE(fs::exists(canary));
    EXPECT_TRUE(root.readFile("/secret/pkg-6.6.6.tgz") == secret);

    startHttp();
    ASSERT_FALSE(HasFatalFailure());
    buildFirmwarePackage(root, http->documentRoot() + "/pkg-2.0.1.tgz", goodFirmwareFiles());
    updateFirmware(httpLocation("pkg-2.0.1.tgz"));
    EXPECT_TRUE(waitForStatuses(2, kGoodUpdate));
    checkInstalled("2.0.1");
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectingServerEndToEnd,
    ::testing::Values(RedirectCase{"LocalFile",
                                   [](const std::string& real, const std::string&) {
                                       return "file:" + real + "/secret/pkg-6.6.6.tgz";
                                   }},
                      RedirectCase{"LocalFolder",
                                   [](const std::string& real, const std::string&) {
                                       return "file:" + real + "/outside/";
                                   }},
                      RedirectCase{"LocalFileFromTheOpening",
                                   [](const std::string& real, const std::string&) {
                                       return "file:" + real + "/secret/pkg-6.6.6.tgz";
                                   },
                                   true},
                      RedirectCase{"LocalFolderFromTheOpening",
                                   [](const std::string& real, const std::string&) {
                                       return "file:" + real + "/outside/";
                                   },
                                   true},
                      RedirectCase{"SftpHostAsAnOption",
                                   [](const std::string&, const std::string& canary) {
                                       return "sftp://-oProxyCommand=touch$IFS" + canary + "/f.tgz";
                                   }},
                      RedirectCase{"FishHostAsAnOption",
                                   [](const std::string&, const std::string& canary) {
                                       return "fish://-oProxyCommand=touch$IFS" + canary + "/f.tgz";
                                   }}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
