// GetDiagnostics on a whole station in a sandbox, asked by the strict central system: the
// archive the station names in its answer is built, uploaded with the real lftp to an FTP
// server (pyftpdlib) and removed, and the job kept in the property database is emptied; a
// server that refuses the login makes the station retry as the job allows; a job outlives a
// restart of corvexd; the statistics of the archive count the rows of the asked window.
// Everything runs inside a network namespace of the test's own.
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "ftp_server.h"
#include "network_namespace.h"
#include "qv_process.h"
#include "qv_root.h"
#include "scoped_env.h"
#include "station_e2e.h"
#include "wait_until.h"

namespace {

constexpr const char* kUploadFolder = "/mnt/config/ocpp/ftp/upload";
constexpr const char* kPropertyFile = "/mnt/config/ocpp/database/ocpp16-property.sqlite3";
constexpr const char* kStatisticsFile = "/mnt/config/ocpp/database/ocpp16-statistics.sqlite3";
constexpr const char* kUser = "station";
// A password with characters a URL must encode.
constexpr const char* kPassword = "p@ss:w/rd";
constexpr int kPort = 2121;
constexpr int kWaitMs = 30000;
const char* const kJobRows[] = {
    "DiagnosticsLocation",  "DiagnosticsRetries",  "DiagnosticsRetryInterval",
    "DiagnosticsStartTime", "DiagnosticsStopTime", "DiagnosticsUploadCounter",
    "DiagnosticsFileName",  "DiagnosticsFlags",
};

std::string text(const QJsonValue& v) {
    return v.toString().toStdString();
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

std::string readReal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class GetDiagnosticsEndToEnd : public StationEndToEnd {
protected:
    void SetUp() override {
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        namespaces = std::make_unique<NetworkNamespaces>("qvdg-");
        const std::string ns = namespaces->add("t");
        ASSERT_FALSE(ns.empty());
        inNamespace = std::make_unique<ThreadInNetwork>(ns);
        ASSERT_TRUE(inNamespace->entered());
        StationEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(layBoardTools(root));
        root.linkProgram("/usr/bin/lftp", "/usr/bin/lftp");
        serverHome = root.path() + "/ftpd";
        std::filesystem::create_directories(serverHome);
    }
    void TearDown() override {
        StationEndToEnd::TearDown();
        server.reset();
        inNamespace.reset();
        namespaces.reset();
    }

    // The station with FTPUserName and FTPPassword of the server's user, registered.
    void startRegistered(std::vector<std::string> settings = {}) {
        settings.push_back(std::string("FTPUserName=") + kUser);
        settings.push_back(std::string("FTPPassword=") + kPassword);
        startStation(std::move(settings));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
        ASSERT_TRUE(central->waitForEvents("connected", 1, 5000));
    }

    // The server, replacing one that runs; with refuse it knows another password, so that
    // every login of the station fails; refusedLogins: only the first logins fail.
    void startServer(bool refuse = false, int refusedLogins = 0) {
        server.reset();
        FtpServer::Options options;
        options.home = serverHome;
        options.user = kUser;
        options.password = refuse ? "not-the-station's" : kPassword;
        options.port = kPort;
        // The refusal is what counts, not the server's pause against guessing.
        options.refusalDelayMs = 0;
        options.refusedLogins = refusedLogins;
        server = std::make_unique<FtpServer>(options);
        ASSERT_TRUE(server->waitReady()) << server->logText();
    }

    static QJsonObject request(const std::string& path, int retries, int retryInterval) {
        return {
            {"location", QString::fromStdString("ftp://127.0.0.1:" + std::to_string(kPort) + path)},
            {"retries", retries},
            {"retryInterval", retryInterval}};
    }
    // The fileName of the answer; "(none)" when it has none, "(no answer)" when none came.
    std::string getDiagnostics(const QJsonObject& payload) {
        const QJsonObject answer = callAndWait("GetDiagnostics", payload);
        if (!answer.contains("result"))
            return "(no answer)";
        const QJsonObject result = answer.value("result").toObject();
        return result.contains("fileName") ? text(result.value("fileName")) : "(none)";
    }

    // The statuses of the DiagnosticsStatusNotifications received, in order.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const QJsonObject& p : central->calls("DiagnosticsStatusNotification"))
            out.push_back(text(p.value("status")));
        return out;
    }
    ::testing::AssertionResult waitForStatuses(size_t count, int timeout_ms = kWaitMs) {
        if (waitUntil([&] { return statuses().size() >= count; }, timeout_ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "statuses: " << joined(statuses()) << "\n"
                                             << logTail();
    }

    // sqlite3's output for a query on a database of the station.
    std::string sql(const char* database, const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(database), query}, options);
        EXPECT_TRUE(r.ok()) << query << ": " << r.output;
        return r.output;
    }
    // The eight rows of the job as "key=value" lines, in row order.
    std::string jobRows() {
        return sql(kPropertyFile,
                   "SELECT key || '=' || value FROM dynamic WHERE key LIKE 'Diagnostics%' "
                   "ORDER BY rowid;");
    }
    static std::string emptyJob() {
        std::string out;
        for (const char* row : kJobRows)
            out += std::string(row) + "=\n";
        return out;
    }
    std::string jobRow(const std::string& key) {
        std::string value =
            sql(kPropertyFile, "SELECT value FROM dynamic WHERE key = '" + key + "';");
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    // The files in the station's upload folder.
    std::vector<std::string> archives() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(root.real(kUploadFolder), ec), end;
             !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }

    std::string served(const std::string& path) const { return readReal(serverHome + path); }
    bool isServed(const std::string& path) const {
        return std::filesystem::is_regular_file(serverHome + path);
    }
    // One member of an archive on the server, through the host's tar (by name: a path would
    // be taken inside the root).
    std::string servedMember(const std::string& path, const std::string& member) const {
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = 20000;
        const RunResult r = qv_run({"tar", "-xzOf", serverHome + path, member}, options);
        return r.ok() ? r.output
                      : "(tar failed, status " + std::to_string(r.exit_code) + ") " + r.output;
    }
    // The members of an archive on the server as the host's tar lists them.
    std::string servedList(const std::string& path) const {
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = 20000;
        const RunResult r = qv_run({"tar", "-tzf", serverHome + path}, options);
        return r.ok() ? r.output
                      : "(tar failed, status " + std::to_string(r.exit_code) + ") " + r.output;
    }
    // The statistics section of the archive's property.cfg, keys lower-cased by iniparser.
    std::map<std::string, std::string> servedStatistics(const std::string& path) const {
        std::map<std::string, std::string> values;
        std::istringstream lines(servedMember(path, "property.cfg"));
        std::string line;
        bool inSection = false;
        // iniparser writes every value in double quotes.
        const std::regex entry(R"re(^\s*([^=\s]+)\s*=\s*"?(.*?)"?\s*$)re");
        for (std::smatch m; std::getline(lines, line);) {
            if (!line.empty() && line[0] == '[') {
                inSection = line.rfind("[statistics]", 0) == 0;
                continue;
            }
            if (inSection && std::regex_match(line, m, entry)) {
                std::string key = m[1];
                for (char& c : key)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                values[key] = m[2];
            }
        }
        return values;
    }

    std::unique_ptr<NetworkNamespaces> namespaces;
    std::unique_ptr<ThreadInNetwork> inNamespace;
    std::unique_ptr<FtpServer> server;
    std::string serverHome;
    // The first upload 0.3 s after the build; a retryInterval of 30 s waits 3 s.
    ScopedEnv scale_{"QV_TIME_SCALE", "10"};
};

// The name answered is the file that arrives, with FTPUserName and FTPPassword (a password
// that must be encoded in the URL) as the login; once up, the archive is removed and the
// job's rows are empty.
TEST_F(GetDiagnosticsEndToEnd, AnsweredFileArrivesOnTheServerAndNothingIsLeft) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startRegistered());

    const std::string name = getDiagnostics(request("/station/logs/", 2, 30));
    ASSERT_TRUE(std::regex_match(name, std::regex(R"(diagn\d{8}T\d{4}_acd\.tgz)"))) << name;
    ASSERT_TRUE(waitForStatuses(2));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Uploading", "Uploaded"}));

    const std::string path = "/station/logs/" + name;
    ASSERT_TRUE(isServed(path)) << server->logText();
    const std::string events = servedMember(path, "events.log");
    EXPECT_EQ(events.rfind("(tar failed", 0), std::string::npos) << events;
    EXPECT_FALSE(servedStatistics(path).empty()) << servedMember(path, "property.cfg");
    EXPECT_TRUE(archives().empty()) << joined(archives());
    EXPECT_EQ(jobRows(), emptyJob());
}

// Two refused logins, then a server that lets the station in: each attempt is reported,
// and the third brings the archive up.
TEST_F(GetDiagnosticsEndToEnd, RefusedTwiceThenServed) {
    // An upload refused at its login logs in twice: for its mkdir, then for its cd.
    ASSERT_NO_FATAL_FAILURE(startServer(false, 4));
    ASSERT_NO_FATAL_FAILURE(startRegistered());

    const std::string name = getDiagnostics(request("/retried/", 3, 30));
    ASSERT_TRUE(waitForStatuses(6));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Uploading", "UploadFailed", "Uploading",
                                                    "UploadFailed", "Uploading", "Uploaded"}));
    EXPECT_TRUE(isServed("/retried/" + name));
    EXPECT_TRUE(archives().empty()) << joined(archives());
    EXPECT_EQ(jobRows(), emptyJob());
}

// With one upload allowed, its refusal ends the job at the next tick: the archive is removed,
// the rows emptied and no further attempt made.
TEST_F(GetDiagnosticsEndToEnd, OneRetryAndARefusalEndTheJob) {
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_NO_FATAL_FAILURE(startRegistered());

    const std::string name = getDiagnostics(request("/once/", 1, 1));
    ASSERT_TRUE(waitForStatuses(2));
    ASSERT_TRUE(waitUntil([&] { return jobRows() == emptyJob(); }, kWaitMs)) << jobRows();
    EXPECT_TRUE(archives().empty()) << joined(archives());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Uploading", "UploadFailed"}));
    EXPECT_FALSE(isServed("/once/" + name));
}

// A location without a host is answered without a file name, builds nothing and drops the
// job stored before it together with its archive.
TEST_F(GetDiagnosticsEndToEnd, LocationWithoutHostStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    // A job waiting for its second attempt, its archive built.
    const std::string stored = getDiagnostics(request("/kept/", 3, 600));
    ASSERT_TRUE(waitForStatuses(2));
    ASSERT_EQ(archives(), std::vector<std::string>{stored});

    for (const char* location : {"ftp:///no/host/", "ftp://user:pw@/no/host/", "file:/no/host/"}) {
        SCOPED_TRACE(location);
        EXPECT_EQ(getDiagnostics({{"location", location}}), "(none)");
        EXPECT_EQ(jobRows(), emptyJob());
        EXPECT_TRUE(archives().empty()) << joined(archives());
    }
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Uploading", "UploadFailed"}));
}

// An archive built and refused before corvexd stops is uploaded, as it was built, once the
// station is back: the job resumes from its rows.
TEST_F(GetDiagnosticsEndToEnd, ArchiveBuiltBeforeARestartUploadsAfterIt) {
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    const std::string name = getDiagnostics(request("/resumed/", 3, 600));
    ASSERT_TRUE(waitForStatuses(2));
    const std::string built = root.readFile(std::string(kUploadFolder) + "/" + name);
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(jobRow("DiagnosticsUploadCounter"), "1");

    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(restartDaemon());
    ASSERT_TRUE(waitForStatuses(4));
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"Uploading", "UploadFailed", "Uploading", "Uploaded"}));
    EXPECT_TRUE(served("/resumed/" + name) == built) << "the archive was not the one built";
    EXPECT_TRUE(archives().empty()) << joined(archives());
    EXPECT_EQ(jobRows(), emptyJob());
}

// A build that takes its time: the archive is begun at once (empty, as tar leaves it while
// it works) and each build waits until the test opens its gate, then the real tar runs.
// A BootNotification the central system triggers meanwhile resumes the job without a second
// build and without an upload of the unfinished archive; a second request replaces the job,
// and the build it queues is the one uploaded, whole, once it is done.
TEST_F(GetDiagnosticsEndToEnd, ArchiveInTheMakingIsNeitherBuiltTwiceNorUploaded) {
    const std::string calls = root.real("/tmp/tar.calls");
    const std::string gate = root.real("/tmp/tar.gate.");
    std::string script = "#!/bin/sh\n: > \"$2\"\n";
    script += "echo \"$2\" >> '" + calls + "'\n";
    script += "n=$(wc -l < '" + calls + "')\n";
    script += "i=0\nwhile [ ! -e '" + gate + "'$n ] && [ $i -lt 1200 ]; do\n";
    script += "  sleep 0.05; i=$((i + 1))\ndone\nexec /usr/bin/tar \"$@\"\n";
    root.writeProgram("/bin/tar", script);
    const auto builds = [&] {
        std::vector<std::string> lines;
        std::istringstream in(readReal(calls));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    const auto open = [&](int build) { std::ofstream(gate + std::to_string(build)); };
    // Heartbeats every second (scaled) pace the checks that nothing is uploaded.
    const auto twoHeartbeats = [&] {
        return waitForCalls("Heartbeat", central->calls("Heartbeat").size() + 2, kWaitMs);
    };
    ASSERT_NO_FATAL_FAILURE(startServer());
    answer("BootNotification",
           {{"status", "Accepted"}, {"currentTime", "2030-01-02T03:04:05.000Z"}, {"interval", 10}});
    ASSERT_NO_FATAL_FAILURE(startRegistered());

    const std::string first = getDiagnostics(request("/first/", 1, 30));
    ASSERT_TRUE(waitUntil([&] { return builds().size() == 1; }, kWaitMs)) << logTail();
    const size_t boots = central->calls("BootNotification").size();
    const QJsonObject triggered =
        callAndWait("TriggerMessage", {{"requestedMessage", "BootNotification"}});
    EXPECT_EQ(text(triggered.value("result").toObject().value("status")), "Accepted");
    ASSERT_TRUE(waitForCalls("BootNotification", boots + 1));
    ASSERT_TRUE(twoHeartbeats());
    EXPECT_EQ(statuses(), std::vector<std::string>{});

    // Another selection of parts: another name, whatever the minute.
    const std::string second = getDiagnostics(request("/second/diag_ac/", 1, 30));
    ASSERT_NE(second, first);
    open(1);
    ASSERT_TRUE(waitUntil([&] { return builds().size() >= 2; }, kWaitMs)) << logTail();
    ASSERT_TRUE(twoHeartbeats());
    EXPECT_EQ(statuses(), std::vector<std::string>{});
    open(2);
    ASSERT_TRUE(waitForStatuses(2));
    ASSERT_TRUE(waitUntil([&] { return jobRows() == emptyJob(); }, kWaitMs)) << jobRows();

    EXPECT_EQ(statuses(), (std::vector<std::string>{"Uploading", "Uploaded"}));
    EXPECT_EQ(servedList("/second/diag_ac/" + second), "events.log\nproperty.cfg\n");
    EXPECT_FALSE(isServed("/first/" + first));
    EXPECT_EQ(builds().size(), 2u) << joined(builds());
    EXPECT_TRUE(archives().empty()) << joined(archives());
}

// Jobs stored by an earlier run: resumed while attempts are left (always with retries -1),
// built at the start when the archive is missing, with the window kept in the rows; one
// whose attempts are used up is left as it is.
TEST_F(GetDiagnosticsEndToEnd, StoredJobsResumeWhileAttemptsAreLeft) {
    // The stored window is UTC and is read back as UTC in any local zone.
    ScopedEnv zone{"TZ", "EST5EDT"};
    ASSERT_NO_FATAL_FAILURE(startServer());
    struct Case {
        const char* name;
        const char* retries;
        const char* counter;
        bool archiveLeft;
        bool resumed;
    } cases[] = {
        {"retries -1, any counter", "-1", "7", true, true},
        {"attempts left, archive missing", "3", "2", false, true},
        {"attempts used up", "2", "2", true, false},
    };
    const std::string location = "ftp://" + std::string(kUser) +
                                 ":p%40ss%3Aw%2Frd@127.0.0.1:" + std::to_string(kPort) + "/stored/";
    const std::string start = "2020-01-01T00:00:00.000";
    const std::string stop = "2020-12-31T23:59:59.999";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopDaemon(daemon);
        daemon = 0;
        const std::string name = "diagn20200101T000" + std::to_string(n++) + "_ac.tgz";
        const std::string archive = std::string(kUploadFolder) + "/" + name;
        if (c.archiveLeft)
            root.writeFile(archive, "built by an earlier run");
        run("/usr/bin/propset",
            {"DiagnosticsLocation=" + location, std::string("DiagnosticsRetries=") + c.retries,
             "DiagnosticsRetryInterval=600", "DiagnosticsStartTime=" + start,
             "DiagnosticsStopTime=" + stop, std::string("DiagnosticsUploadCounter=") + c.counter,
             "DiagnosticsFileName=" + name, "DiagnosticsFlags=3",
             // Heartbeats pace the check that nothing is uploaded.
             "HeartBeatInterval=20"});
        answer("BootNotification", {{"status", "Accepted"},
                                    {"currentTime", "2030-01-02T03:04:05.000Z"},
                                    {"interval", 20}});
        const size_t before = statuses().size();
        const size_t heartbeats = central->calls("Heartbeat").size();
        if (n == 1)
            ASSERT_NO_FATAL_FAILURE(startRegistered());
        else
            ASSERT_NO_FATAL_FAILURE(launchDaemon());
        if (!c.resumed) {
            ASSERT_TRUE(waitForCalls("Heartbeat", heartbeats + 2, kWaitMs));
            EXPECT_EQ(statuses().size(), before);
            EXPECT_TRUE(root.exists(archive));
            EXPECT_EQ(jobRow("DiagnosticsUploadCounter"), c.counter);
            EXPECT_FALSE(isServed("/stored/" + name));
            continue;
        }
        ASSERT_TRUE(waitForStatuses(before + 2));
        EXPECT_EQ(statuses()[before], "Uploading");
        EXPECT_EQ(statuses()[before + 1], "Uploaded");
        ASSERT_TRUE(isServed("/stored/" + name));
        if (c.archiveLeft) {
            EXPECT_EQ(served("/stored/" + name), "built by an earlier run");
        } else {
            const auto statistics = servedStatistics("/stored/" + name);
            EXPECT_EQ(statistics.count("starttime") ? statistics.at("starttime") : "", start);
            EXPECT_EQ(statistics.count("endtime") ? statistics.at("endtime") : "", stop);
        }
        EXPECT_FALSE(root.exists(archive));
        EXPECT_EQ(jobRows(), emptyJob());
    }
}

// The statistics of the archive count the seeded rows of the window asked: all of them when
// no time is given, from the start on with only a start, between the two with both.
TEST_F(GetDiagnosticsEndToEnd, StatisticsCountTheRowsOfTheAskedWindow) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    // Keys the station itself does not count in this test.
    sql(kStatisticsFile,
        "INSERT INTO statistics (timestamp, key, type, Result) VALUES "
        "('1999-06-01T12:00:00.000', 'transactionsDropped', -1, 0),"
        "('2015-06-01T12:00:00.000', 'transactionsDropped', -1, 0),"
        "('2040-06-01T12:00:00.000', 'transactionsDropped', -1, 0),"
        "('2001-01-01T00:00:00.000', 'authorization', -1, 1),"
        "('2016-01-01T00:00:00.000', 'authorization', -1, 1);");
    struct Case {
        const char* name;
        const char* startTime;  // null: absent
        const char* stopTime;
        const char* startText;  // as the archive tells the window
        const char* stopText;
        const char* dropped;
        const char* blocked;
    } cases[] = {
        {"no times", nullptr, nullptr, "", "", "3", "2"},
        {"start only", "2010-01-01T00:00:00Z", nullptr, "2010-01-01T00:00:00.000", "", "2", "1"},
        {"stop only", nullptr, "2010-01-01T00:00:00Z", "", "2010-01-01T00:00:00.000", "1", "1"},
        {"both, with an offset", "2015-06-01T14:00:00+02:00", "2020-01-01T00:00:00Z",
         "2015-06-01T12:00:00.000", "2020-01-01T00:00:00.000", "1", "1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "/window" + std::to_string(n++) + "/";
        QJsonObject payload = request(folder, 1, 30);
        if (c.startTime)
            payload.insert("startTime", c.startTime);
        if (c.stopTime)
            payload.insert("stopTime", c.stopTime);
        const size_t before = statuses().size();
        const std::string name = getDiagnostics(payload);
        ASSERT_TRUE(waitForStatuses(before + 2));
        ASSERT_EQ(statuses().back(), "Uploaded");
        const auto statistics = servedStatistics(folder + name);
        ASSERT_FALSE(statistics.empty()) << servedMember(folder + name, "property.cfg");
        EXPECT_EQ(statistics.at("starttime"), c.startText);
        EXPECT_EQ(statistics.at("endtime"), c.stopText);
        EXPECT_EQ(statistics.at("transactionsdropped"), c.dropped);
        EXPECT_EQ(statistics.at("authorizationblocked"), c.blocked);
    }
}

}  // namespace
