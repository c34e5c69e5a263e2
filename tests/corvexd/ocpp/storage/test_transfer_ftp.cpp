// The transfer functions with the real lftp and an FTP server: files arrive byte for
// byte, uploads make their folders, lftp's logs stay under the root, a cut transfer leaves
// no file behind, a server that falls silent fails the transfer, hostile URL parts are
// refused or reach the server as one name, and only the schemes and hosts the station
// serves ever reach lftp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "test_transfer_fixture.h"
#include "transfermanagerv16.h"
#include "wait_until.h"

namespace {

class TransferFtp : public TransferTest {
protected:
    int download(const std::string& location, char (&name)[64]) {
        std::memset(name, 0, sizeof name);
        return downloadFile_v16(kBase, location.c_str(), kDebugLog, kPidFile, name);
    }
    int upload(const std::string& location, const std::string& file) {
        return uploadFile_v16(kBase, location.c_str(), kDebugLog, kPidFile, file.c_str());
    }
    std::string downloaded(const std::string& file) const {
        return root.readFile(std::string(kDownloads) + "/" + file);
    }
};

TEST_F(TransferFtp, DownloadsArriveByteForByte) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    struct Case {
        const char* name;
        const char* path;
        std::string content;
        const char* file;
    } cases[] = {
        {"nested folder, binary", "/fw/2026/package.tgz", randomBytes(300000), "package.tgz"},
        {"top folder", "/top.bin", randomBytes(4096, 3), "top.bin"},
        {"empty file", "/fw/empty.bin", "", "empty.bin"},
    };
    // A stale package of the same name is replaced.
    root.writeFile(std::string(kDownloads) + "/package.tgz", "an older package");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.path, c.content);
        char name[64];
        ASSERT_EQ(download(url(c.path), name), 0) << root.readFile(kDebugLog);
        EXPECT_STREQ(name, c.file);
        EXPECT_TRUE(root.exists(std::string(kDownloads) + "/" + c.file));
        EXPECT_TRUE(downloaded(c.file) == c.content) << "content differs";
    }
}

// lftp's own files go under the root: its debug log where the job says and its home
// folder; the host's /root is left as it was. The pid file holds the pid lftp ran with.
TEST_F(TransferFtp, LftpKeepsItsFilesUnderTheRoot) {
    const std::vector<std::string> hostFolders = {"/root/.lftp", "/root/.local/share/lftp",
                                                  "/root/.config/lftp", "/root/.cache/lftp"};
    std::vector<std::map<std::string, std::string>> before;
    std::vector<bool> existed;
    for (const std::string& f : hostFolders) {
        before.push_back(snapshot(f));
        existed.push_back(std::filesystem::exists(f));
    }
    ASSERT_NO_FATAL_FAILURE(startServer());
    serve("/fw/p.tgz", "package");
    char name[64];
    ASSERT_EQ(download(url("/fw/p.tgz"), name), 0);

    EXPECT_NE(root.readFile(kDebugLog).find("RETR p.tgz"), std::string::npos)
        << root.readFile(kDebugLog);
    EXPECT_NE(root.readFile("/root/.lftp/transfer_log").find("p.tgz"), std::string::npos);
    const std::string pid = root.readFile(kPidFile);
    EXPECT_GT(std::atoi(pid.c_str()), 0) << pid;
    EXPECT_NE(std::atoi(pid.c_str()), static_cast<int>(::getpid()));
    for (size_t i = 0; i < hostFolders.size(); ++i) {
        SCOPED_TRACE(hostFolders[i]);
        EXPECT_EQ(std::filesystem::exists(hostFolders[i]), existed[i]);
        EXPECT_EQ(snapshot(hostFolders[i]), before[i]);
    }
}

TEST_F(TransferFtp, UploadMakesANewNestedPath) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string archive = randomBytes(200000, 11);
    root.writeFile(std::string(kUploads) + "/diagn20260101T1000_acd.tgz", archive);
    ASSERT_EQ(upload(url("/station/7/logs/"), "diagn20260101T1000_acd.tgz"), 0)
        << root.readFile(kDebugLog);
    EXPECT_TRUE(served("/station/7/logs/diagn20260101T1000_acd.tgz") == archive);
    // Into a folder that exists already, the same.
    ASSERT_EQ(upload(url("/station/7/logs/"), "diagn20260101T1000_acd.tgz"), 0);
    EXPECT_TRUE(served("/station/7/logs/diagn20260101T1000_acd.tgz") == archive);
}

// A folder of the URL that the server cannot enter ends the transfer there: nothing is taken
// from, or put into, the folder the login starts in.
TEST_F(TransferFtp, AFolderThatCannotBeEnteredEndsTheTransfer) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    serve("/f.tgz", "a file of the top folder");
    serve("/blocked", "a file where the upload's folder would be");
    char name[64];
    EXPECT_NE(download(url("/missing/f.tgz"), name), 0) << root.readFile(kDebugLog);
    EXPECT_FALSE(root.exists(std::string(kDownloads) + "/f.tgz"));

    root.writeFile(std::string(kUploads) + "/up.tgz", "archive");
    EXPECT_NE(upload(url("/blocked/"), "up.tgz"), 0) << root.readFile(kDebugLog);
    EXPECT_FALSE(std::filesystem::exists(serverHome + "/up.tgz"));
    EXPECT_EQ(served("/blocked"), "a file where the upload's folder would be");
}

// A server that dies in the middle of a slow transfer fails it; the part that came is
// removed so that nothing takes it for the package. A file the server lacks fails too
// and leaves no older file of that name.
TEST_F(TransferFtp, CutOrMissingDownloadLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(startServer(20000));
    const std::string package = randomBytes(2000000, 5);
    serve("/fw/big.tgz", package);
    const std::string local = root.real(std::string(kDownloads) + "/big.tgz");
    char name[64];
    std::atomic<int> result{-1000};
    std::thread transfer([&] { result = download(url("/fw/big.tgz"), name); });
    const bool started = waitUntil([&] { return hasBytes(local); }, 60000, 20);
    server->kill();
    transfer.join();
    ASSERT_TRUE(started) << "no part of the file arrived";
    EXPECT_NE(result.load(), 0);
    EXPECT_STREQ(name, "big.tgz");
    EXPECT_FALSE(std::filesystem::exists(local));

    ASSERT_NO_FATAL_FAILURE(startServer());
    root.writeFile(std::string(kDownloads) + "/gone.tgz", "an older package");
    EXPECT_NE(download(url("/fw/gone.tgz"), name), 0);
    EXPECT_STREQ(name, "gone.tgz");
    EXPECT_FALSE(root.exists(std::string(kDownloads) + "/gone.tgz"));
}

// The parts of a URL, one case each.
const char* const kUrlParts[] = {"Dir", "File", "User", "Password", "UploadPath"};

class TransferFtpHostilePart : public TransferFtp, public ::testing::WithParamInterface<int> {};

// Hostile text in any part of the URL either refuses the URL (lftp never runs) or reaches
// the server as one name: the file arrives, the login succeeds. Nothing runs beside lftp's
// own commands: no file X appears anywhere and the debug log shows only FTP commands.
TEST_P(TransferFtpHostilePart, IsRefusedOrPassedAsOneName) {
    const char* values[] = {
        "a\"b",       "a'b",         "a;b",       "!touch X",
        "a;!touch X", "$(touch X)",  "`touch X`", "a b",
        "a|touch X",  "a>X",         "a\\b",      "a&&touch X",
        "a\nb",       "a\r!touch X", "a\t;b",     "\"; !touch X; \"",
        "-o X",
    };
    enum Where { Dir, File, User, Password, UploadPath };
    const std::string cwd = std::filesystem::current_path();
    int port = kPort;
    const int where = GetParam();
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // Control characters are refused anywhere; a file name lftp would take for
        // an option is refused too.
        const bool refused =
            std::strpbrk(value, "\n\r\t") != nullptr || (where == File && value[0] == '-');
        const std::string v = value;
        std::string user = kUser, password = kPassword;
        if (where == User)
            user = v;
        if (where == Password)
            password = v;
        // A server per credential case, which knows exactly that user and password;
        // one with the usual login for the other parts.
        const bool credential = where == User || where == Password;
        if (credential || value == values[0]) {
            ++port;
            ASSERT_NO_FATAL_FAILURE(startServer(0, user, password, port));
        }
        std::string location;
        std::string expected;  // the file that must arrive
        int result = -1000;
        char name[64] = {};
        if (where == UploadPath) {
            root.writeFile(std::string(kUploads) + "/up.tgz", "archive " + v);
            result = upload(url("/" + v + "/", user, password, port), "up.tgz");
        } else {
            const std::string dir = where == Dir ? "/" + v + "/" : "/d/";
            const std::string file = where == File ? v : "f.tgz";
            if (!refused)
                serve(dir + file, "package " + v);
            result = download(url(dir + file, user, password, port), name);
            expected = file;
        }
        if (refused) {
            EXPECT_EQ(result, 1);
            EXPECT_FALSE(root.exists(kDebugLog)) << "lftp ran";
        } else if (where == UploadPath) {
            EXPECT_EQ(result, 0) << root.readFile(kDebugLog);
            EXPECT_EQ(served("/" + v + "/up.tgz"), "archive " + v);
        } else {
            EXPECT_EQ(result, 0) << root.readFile(kDebugLog);
            EXPECT_EQ(downloaded(expected), "package " + v);
            EXPECT_STREQ(name, expected.c_str());
        }
        // Only FTP commands went out: upper-case words after lftp's arrow.
        std::istringstream log(root.exists(kDebugLog) ? root.readFile(kDebugLog) : "");
        for (std::string line; std::getline(log, line);) {
            const size_t arrow = line.find("---> ");
            if (arrow == std::string::npos)
                continue;
            const std::string command =
                line.substr(arrow + 5, line.find(' ', arrow + 5) - arrow - 5);
            EXPECT_TRUE(!command.empty() && command.find_first_not_of(
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
                << line;
        }
        // lftp's shell would run in the working folder it inherits.
        EXPECT_TRUE(findNamed(root.path(), "X").empty());
        EXPECT_FALSE(std::filesystem::exists(cwd + "/X"));
        std::filesystem::remove(root.real(kDebugLog));
        std::filesystem::remove(root.real(std::string(kDownloads) + "/" + expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, TransferFtpHostilePart,
                         ::testing::Range(0, static_cast<int>(std::size(kUrlParts))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kUrlParts[info.param]);
                         });

// Only a location whose scheme the station serves (in any case) and whose host is a host
// name or an address reaches lftp; the served ones arrive, also over IPv6. A location that
// lftp, or the ssh it runs, could read as an option, another protocol or a local file is
// refused before anything runs: the canary a shell would make never appears.
TEST_F(TransferFtp, OnlyServedSchemesAndHostsReachLftp) {
    FtpServer::Options options;
    options.home = serverHome;
    options.user = kUser;
    options.password = kPassword;
    options.port = kPort;
    options.address = "::";
    // Name lookups offer IPv6 addresses only once the namespace has one beside ::1.
    ASSERT_TRUE(ip({"-6", "addr", "add", "fd00::1/128", "dev", "lo"}));
    server = std::make_unique<FtpServer>(options);
    ASSERT_TRUE(server->waitReady()) << server->logText();
    serve("/d/f.tgz", "package");
    root.writeFile(std::string(kUploads) + "/up.tgz", "archive");

    const std::string canary = root.path() + "/canary";
    const std::string touch = "!touch$IFS" + canary;
    const std::string login = std::string(kUser) + ":" + kPassword + "@";
    const std::string port = ":" + std::to_string(kPort);
    const struct {
        std::string site;  // the location up to its path
        bool served;
    } cases[] = {
        {"-e" + touch + ";true://h", false},
        {"-e://" + login + "127.0.0.1" + port, false},
        {"--://" + login + "127.0.0.1" + port, false},
        {"file://", false},
        {"file://" + root.path(), false},
        {"fish://" + login + "127.0.0.1" + port, false},
        {"true://" + login + "127.0.0.1" + port, false},
        {"sftp://-oProxyCommand=touch$IFS" + canary, false},
        {"sftp://" + login + "-oProxyCommand=touch$IFS" + canary, false},
        {"ftp://" + login + "-e" + touch + port, false},
        {"ftp://" + login + "127.0.0.1;" + touch + port, false},
        {"ftp://" + login + "127.0.0.1" + port, true},
        {"FTP://" + login + "127.0.0.1" + port, true},
        {"Ftp://" + login + "[::1]" + port, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        char name[64];
        const int got = download(c.site + "/d/f.tgz", name);
        const std::string folder = "/up" + std::to_string(++n);
        const int put = upload(c.site + folder + "/", "up.tgz");
        if (c.served) {
            EXPECT_EQ(got, 0) << root.readFile(kDebugLog);
            EXPECT_EQ(downloaded("f.tgz"), "package");
            EXPECT_EQ(put, 0) << root.readFile(kDebugLog);
            EXPECT_EQ(served(folder + "/up.tgz"), "archive");
        } else {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(put, 1);
            EXPECT_FALSE(root.exists(kDebugLog)) << "lftp ran";
        }
        std::filesystem::remove(root.real(kDebugLog));
        std::filesystem::remove(root.real(std::string(kDownloads) + "/f.tgz"));
    }
    EXPECT_FALSE(std::filesystem::exists(canary));
    EXPECT_TRUE(findNamed(root.path(), "canary").empty());
}

// A server that takes the connection and then never says a word: the upload and the
// download fail after lftp's own time-outs (seconds here, at the scale) rather than wait
// for good, and the download leaves no file. A transfer that does not end within the guard
// fails the test and its lftp is killed.
TEST_F(TransferFtp, ASilentServerFailsTheTransfer) {
    const ScopedEnv scale("QV_TIME_SCALE", "60");
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    root.writeFile(std::string(kUploads) + "/diagn.tgz", "archive");

    char name[64];
    const std::function<int()> transfers[] = {
        [&] { return upload(url("/logs/"), "diagn.tgz"); },
        [&] { return download(url("/fw/pkg.tgz"), name); },
    };
    for (const auto& transfer : transfers) {
        std::atomic<int> result{-1000};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = transfer();
            done = true;
        });
        if (!waitUntil([&] { return done.load(); }, 45000, 20)) {
            ADD_FAILURE() << "the transfer does not end: " << root.readFile(kDebugLog);
            while (!done) {
                const pid_t lftp = std::atoi(root.readFile(kPidFile).c_str());
                if (lftp > 0)
                    ::kill(lftp, SIGKILL);
                waitUntil([&] { return done.load(); }, 1000, 20);
            }
        }
        worker.join();
        EXPECT_NE(result.load(), 0);
    }
    EXPECT_FALSE(root.exists(std::string(kDownloads) + "/pkg.tgz"));
    ::close(silent);
}

}  // namespace
