// The locations of UpdateFirmware and GetDiagnostics on a whole station, sent by a central
// system as raw frames (a strict one would not send most of them): only the schemes the
// station serves, in any case, with a host name or an address, start a transfer, and only
// when the row that keeps the job holds them whole. Everything else is refused where it
// enters, nothing is stored and nothing runs: the canary a shell would make never appears.
// A file part lftp would read as a URL or an option is refused the same way. A stored job
// that no transfer may serve ends at the next start. The station, the FTP
// server (IPv4 and IPv6) and lftp run inside a network namespace of the test's own.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "ftp_server.h"
#include "network_namespace.h"
#include "qv_root.h"
#include "scoped_env.h"
#include "station_e2e.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPropertyFile = "ocpp16-property.sqlite3";
constexpr const char* kUser = "station";
constexpr const char* kPassword = "s3cret";
constexpr const char* kDownloadFolder = "/mnt/config/ocpp/ftp/download";
constexpr int kWaitMs = 30000;
// Long enough for an accepted UpdateFirmware to report Downloading (0.1 s scaled).
constexpr int kSettleMs = 1500;

// A text as an SQL literal for the sqlite3 tool.
std::string sqlText(const std::string& value) {
    std::string out = "'";
    for (const char c : value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// A host name of exactly n characters: labels of at most 63 letters.
std::string hostOfLength(size_t n) {
    std::string host;
    while (host.size() < n) {
        const size_t left = n - host.size();
        const size_t label = left > 64 ? 63 : left;
        host += std::string(label, 'a');
        if (host.size() < n)
            host += '.';
    }
    return host;
}

class TransferLocations : public StationEndToEnd {
protected:
    void SetUp() override {
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        namespaces = std::make_unique<NetworkNamespaces>("qvtl-");
        const std::string ns = namespaces->add("t");
        ASSERT_FALSE(ns.empty());
        inNamespace = std::make_unique<ThreadInNetwork>(ns);
        ASSERT_TRUE(inNamespace->entered());
        // Name lookups offer IPv6 addresses only once the namespace has one beside ::1.
        ASSERT_TRUE(ip({"-6", "addr", "add", "fd00::1/128", "dev", "lo"}));
        StationEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(layBoardTools(root));
        root.linkProgram("/usr/bin/lftp", "/usr/bin/lftp");
        serverHome = root.path() + "/ftpd";
        fs::create_directories(serverHome + "/fw");
        port = freeLocalPort();
        ASSERT_GT(port, 0);
        FtpServer::Options options;
        options.home = serverHome;
        options.user = kUser;
        options.password = kPassword;
        options.port = port;
        options.address = "::";
        server = std::make_unique<FtpServer>(options);
        ASSERT_TRUE(server->waitReady()) << server->logText();
    }
    void TearDown() override {
        StationEndToEnd::TearDown();
        server.reset();
        inNamespace.reset();
        namespaces.reset();
    }

    void startRegistered(std::vector<std::string> settings) {
        startStation(std::move(settings));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
        ASSERT_TRUE(central->waitForEvents("connected", 1, 5000));
    }

    // Sends the call as a raw frame; the station's whole answer frame, or "" when none came.
    std::string rawCall(const std::string& action, const QJsonObject& payload) {
        const std::string id = "loc-" + std::to_string(++calls_);
        central->sendRaw("[2,\"" + id + "\",\"" + action + "\"," +
                         QJsonDocument(payload).toJson(QJsonDocument::Compact).toStdString() + "]");
        std::string frame;
        waitUntil(
            [&] {
                for (const std::string& f : central->inbound("\"" + id + "\""))
                    if (f.rfind("[3,\"" + id + "\"", 0) == 0 ||
                        f.rfind("[4,\"" + id + "\"", 0) == 0)
                        frame = f;
                return !frame.empty();
            },
            15000);
        return frame;
    }
    // GetDiagnostics's answer: the fileName, "(none)" without one, "(no answer)".
    std::string getDiagnostics(const std::string& location) {
        const std::string frame = rawCall(
            "GetDiagnostics",
            {{"location", QString::fromStdString(location)}, {"retries", 1}, {"retryInterval", 1}});
        if (frame.rfind("[3,", 0) != 0)
            return "(no answer) " + frame;
        const QJsonObject result =
            QJsonDocument::fromJson(QByteArray::fromStdString(frame)).array().at(2).toObject();
        return result.contains("fileName") ? result.value("fileName").toString().toStdString()
                                           : "(none)";
    }
    // UpdateFirmware, due now, one attempt; its answer frame.
    std::string updateFirmware(const std::string& location) {
        return rawCall("UpdateFirmware", {{"location", QString::fromStdString(location)},
                                          {"retrieveDate", "2020-01-01T00:00:00Z"},
                                          {"retries", 1}});
    }

    std::string dynamicRow(const std::string& key) {
        return stationQuery(kPropertyFile, "SELECT value FROM dynamic WHERE key = '" + key + "';");
    }
    std::vector<std::string> statuses(const std::string& action) const {
        std::vector<std::string> out;
        for (const QJsonObject& p : central->calls(action))
            out.push_back(p.value("status").toString().toStdString());
        return out;
    }
    // Waits until the notifications of the action number count; true when they do.
    bool waitForStatusCount(const std::string& action, size_t count, int timeout_ms = kWaitMs) {
        return waitUntil([&] { return statuses(action).size() >= count; }, timeout_ms);
    }

    // A refused UpdateFirmware is answered as any other, but starts nothing: no job row and
    // no Downloading within the time an accepted one takes to report it.
    void expectFirmwareRefused(const std::string& location) {
        const size_t before = statuses("FirmwareStatusNotification").size();
        const std::string frame = updateFirmware(location);
        EXPECT_EQ(frame.rfind("[3,", 0), 0u) << frame;
        EXPECT_FALSE(waitForStatusCount("FirmwareStatusNotification", before + 1, kSettleMs));
        EXPECT_EQ(dynamicRow("FirmwareLocation"), "");
    }
    void expectDiagnosticsRefused(const std::string& location) {
        EXPECT_EQ(getDiagnostics(location), "(none)");
        EXPECT_EQ(dynamicRow("DiagnosticsLocation"), "");
    }

    std::unique_ptr<NetworkNamespaces> namespaces;
    std::unique_ptr<ThreadInNetwork> inNamespace;
    std::unique_ptr<FtpServer> server;
    std::string serverHome;
    int port = 0;
    int calls_ = 0;
    ScopedEnv scale_{"QV_TIME_SCALE", "10"};
};

// Each location in turn through both requests. A served one runs its job to its end (the
// archive arrives; the package arrives and, being no package, fails its installation)
// before the next is sent.
TEST_F(TransferLocations, OnlyServedSchemesAndHostsStartATransfer) {
    ASSERT_NO_FATAL_FAILURE(startRegistered(
        {std::string("FTPUserName=") + kUser, std::string("FTPPassword=") + kPassword}));
    fs::create_directories(root.real("/secret"));
    root.writeFile("/secret/f.tgz", "a local file");
    std::ofstream(serverHome + "/fw/f.tgz") << "not a package";

    const std::string canary = root.path() + "/canary";
    const std::string touch = "!touch$IFS" + canary;
    const std::string p = ":" + std::to_string(port);
    const struct {
        std::string site;  // the location up to its path
        bool served;
    } cases[] = {
        {"-e" + touch + ";true://h", false},
        {"-e://127.0.0.1" + p, false},
        {"--://127.0.0.1" + p, false},
        {"file://localhost" + root.path(), false},
        {"file://", false},
        {"fish://127.0.0.1" + p, false},
        {"true://127.0.0.1" + p, false},
        {"sftp://-oProxyCommand=touch$IFS" + canary, false},
        {"ftp://-e" + touch + p, false},
        {"ftp://127.0.0.1;" + touch + p, false},
        {"ftp://[::1" + p, false},
        {"ftp://127.0.0.1:0", false},
        {"FTP://127.0.0.1" + p, true},
        {"ftp://[::1]" + p, true},
    };
    size_t uploads = 0, downloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        if (!c.served) {
            expectDiagnosticsRefused(c.site + "/outside/");
            expectFirmwareRefused(c.site + "/secret/f.tgz");
            continue;
        }
        const std::string name = getDiagnostics(c.site + "/up" + std::to_string(uploads) + "/");
        EXPECT_EQ(name.rfind("diagn", 0), 0u) << name;
        uploads += 2;
        ASSERT_TRUE(waitForStatusCount("DiagnosticsStatusNotification", uploads)) << logTail();
        EXPECT_EQ(statuses("DiagnosticsStatusNotification").back(), "Uploaded");
        EXPECT_TRUE(
            fs::is_regular_file(serverHome + "/up" + std::to_string(uploads - 2) + "/" + name));

        EXPECT_EQ(updateFirmware(c.site + "/fw/f.tgz").rfind("[3,", 0), 0u);
        downloads += 4;
        ASSERT_TRUE(waitForStatusCount("FirmwareStatusNotification", downloads)) << logTail();
        const std::vector<std::string> told = statuses("FirmwareStatusNotification");
        EXPECT_EQ(std::vector<std::string>(told.end() - 4, told.end()),
                  (std::vector<std::string>{"Downloading", "Downloaded", "Installing",
                                            "InstallationFailed"}));
    }
    // A file part that lftp would read as a URL of its own or as an option, behind a site
    // that is served.
    std::string encoded = root.real("/secret/f.tgz");
    for (size_t slash; (slash = encoded.find('/')) != std::string::npos;)
        encoded.replace(slash, 1, "%2F");
    for (const std::string& file : {"file:" + encoded, std::string("-oProxyCommand=x")}) {
        SCOPED_TRACE(file);
        expectDiagnosticsRefused("ftp://127.0.0.1" + p + "/d/" + file);
        expectFirmwareRefused("ftp://127.0.0.1" + p + "/d/" + file);
    }
    EXPECT_FALSE(fs::exists(canary));
    EXPECT_FALSE(fs::exists(root.path() + "/outside"));
    EXPECT_FALSE(fs::exists(root.real("/outside")));
    EXPECT_FALSE(root.exists(std::string(kDownloadFolder) + "/f.tgz"));
    EXPECT_EQ(root.readFile("/secret/f.tgz"), "a local file");
}

// A location the row of its job cannot hold whole (1023 bytes) is refused, not cut or lost
// while answered Accepted. The location names its own login, so nothing is added to it.
TEST_F(TransferLocations, LocationsTheirRowCannotHoldAreRefused) {
    ASSERT_NO_FATAL_FAILURE(startRegistered({}));
    const std::string login = "ftp://" + std::string(63, 'u') + ":" + std::string(63, 'p') + "@";
    const std::string path = "/" + std::string(493, 'd') + "/f.tgz";
    const auto location = [&](size_t length) {
        return login + hostOfLength(length - login.size() - path.size()) + path;
    };
    ASSERT_EQ(location(1023).size(), 1023u);
    ASSERT_EQ(location(1024).size(), 1024u);
    const std::string huge = login + "h" + std::string(4000, 'd') + "/f.tgz";

    expectDiagnosticsRefused(location(1024));
    expectDiagnosticsRefused(huge);
    expectFirmwareRefused(location(1024));
    expectFirmwareRefused(huge);

    // Whole at 1023: stored as sent, and the job starts.
    EXPECT_EQ(getDiagnostics(location(1023)).rfind("diagn", 0), 0u);
    EXPECT_EQ(dynamicRow("DiagnosticsLocation"), location(1023));
    EXPECT_EQ(updateFirmware(location(1023)).rfind("[3,", 0), 0u);
    EXPECT_TRUE(
        waitUntil([&] { return dynamicRow("FirmwareLocation") == location(1023); }, kWaitMs));
    ASSERT_TRUE(waitForStatusCount("FirmwareStatusNotification", 1)) << logTail();
    EXPECT_EQ(statuses("FirmwareStatusNotification").front(), "Downloading");
}

// Jobs stored with locations no transfer may serve (by an older build, or by a program that
// writes the database) end at the next start: nothing runs, the rows are emptied.
TEST_F(TransferLocations, StoredJobsWithRefusedLocationsEndAtStart) {
    ASSERT_NO_FATAL_FAILURE(startRegistered({}));
    const std::string canary = root.path() + "/canary";
    const std::string hostile = "-e!touch$IFS" + canary + ";true://h/d/f.tgz";
    stopDaemon(daemon);
    daemon = 0;
    const std::pair<const char*, std::string> rows[] = {
        {"FirmwareLocation", hostile},
        {"FirmwareRetries", "3"},
        {"FirmwareRetryInterval", "1"},
        {"FirmwareDownloadCounter", "0"},
        {"DiagnosticsLocation", hostile},
        {"DiagnosticsRetries", "3"},
        {"DiagnosticsRetryInterval", "1"},
        {"DiagnosticsUploadCounter", "0"},
        {"DiagnosticsFileName", "diagn20260101T0000_acd.tgz"},
    };
    for (const auto& row : rows) {
        // A fresh station keeps no row for a value that is empty.
        stationQuery(kPropertyFile, "DELETE FROM dynamic WHERE key = '" + std::string(row.first) +
                                        "'; INSERT INTO dynamic (key, value) VALUES ('" +
                                        row.first + "', " + sqlText(row.second) + ");");
        EXPECT_EQ(dynamicRow(row.first), row.second);
    }
    const size_t boots = central->calls("BootNotification").size();
    launchDaemon();
    ASSERT_TRUE(waitForCalls("BootNotification", boots + 1)) << logTail();
    EXPECT_TRUE(waitUntil(
        [&] {
            return dynamicRow("FirmwareLocation").empty() &&
                   dynamicRow("DiagnosticsLocation").empty();
        },
        kWaitMs));
    EXPECT_FALSE(waitForStatusCount("FirmwareStatusNotification", 1, kSettleMs));
    EXPECT_TRUE(statuses("DiagnosticsStatusNotification").empty());
    EXPECT_FALSE(fs::exists(canary));
    EXPECT_FALSE(root.exists("/mnt/config/ocpp/tmp/ftp-download-firmware.log"));
    EXPECT_FALSE(root.exists("/mnt/config/ocpp/tmp/ftp-upload-diagnostics.log"));
}

}  // namespace
