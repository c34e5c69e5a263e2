// Downloads with the real lftp from a lighttpd server started by the test in a network
// namespace of its own: a server that lists no folders, a transfer cut midway, https
// checked against the station's CA file, and hostile servers whose bodies never fit or never
// end, against a small file system in place of the configuration partition.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_server.h"
#include "network_namespace.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "small_file_system.h"
#include "transfermanagerv16.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

// The folders and files as the OCPP service names them.
constexpr const char* kBasePath = "/mnt/config/ocpp/";
constexpr const char* kDownloadFolder = "/mnt/config/ocpp/ftp/download";
constexpr const char* kDebugLog = "/mnt/config/ocpp///tmp/ftp-download-firmware.log";
constexpr const char* kPidFile = "/var/run//ftp-download.pid";
constexpr const char* kCaFile = "/mnt/config/ocpp/cacert.pem";
constexpr int kPort = 8080;
// Generous bounds that only keep a stuck transfer from hanging the test.
constexpr int kHangGuardMs = 45000;
constexpr int kAnswerWaitMs = 20000;
constexpr int kPartWaitMs = 10000;
constexpr int kNoResult = -1000;

// Bytes of every value, NULs and line ends included.
std::string packageBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

// A test file's content (a real path).
std::string readFileOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The status code of a plain GET of path on 127.0.0.1:port, 0 when there is no answer.
int httpStatus(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request =
            "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[256];
            ssize_t n;
            while (answer.size() < 64 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // "HTTP/1.0 403 Forbidden"
    const size_t blank = answer.find(' ');
    return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

class HttpTransfer : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        root.linkProgram("/usr/bin/lftp", "/usr/bin/lftp");
        fs::create_directories(root.real(kDownloadFolder));
        fs::create_directories(root.real("/mnt/config/ocpp/tmp"));
        namespaces = std::make_unique<NetworkNamespaces>("qvxh-");
        const std::string ns = namespaces->add("station");
        ASSERT_FALSE(ns.empty());
        // The server, lftp and the downloading thread all start from this thread: inside.
        inNamespace = std::make_unique<ThreadInNetwork>(ns);
        ASSERT_TRUE(inNamespace->entered());
    }
    void TearDown() override {
        server.reset();
        inNamespace.reset();
        namespaces.reset();
    }

    // A folder of the test's own for the server (outside the board's folders).
    std::string serverFolder(const std::string& name) const { return root.path() + "/" + name; }

    void startServer(const HttpServerOptions& options) {
        server = std::make_unique<HttpTestServer>(serverFolder("http"), options);
        ASSERT_TRUE(server->start()) << server->error();
    }

    // downloadFile_v16 as the download worker calls it, on a thread of its own while
    // during() runs here: the result and the file name reported. A download that does not
    // end is a failure; its lftp is then killed so that the test ends.
    int download(const std::string& url, std::string* fileName = nullptr,
                 const std::function<void()>& during = {}) {
        char name[64] = {};
        int result = kNoResult;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = downloadFile_v16(kBasePath, url.c_str(), kDebugLog, kPidFile, name);
            done = true;
        });
        if (during)
            during();
        if (!waitUntil([&] { return done.load(); }, kHangGuardMs, 20)) {
            ADD_FAILURE() << "the download of " << url << " does not end: " << debugLog();
            while (!done) {
                killOwnLftp();
                waitUntil([&] { return done.load(); }, 1000, 20);
            }
        }
        worker.join();
        if (fileName)
            *fileName = name;
        return result;
    }

    // Kills the lftp processes working in this test's root, by their ids.
    void killOwnLftp() const {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string command = readFileOf("/proc/" + pid + "/cmdline");
            if (command.find("lftp") != std::string::npos &&
                command.find(root.path()) != std::string::npos)
                ::kill(std::stoi(pid), SIGKILL);
        }
    }

    std::string package(const std::string& file) const {
        return std::string(kDownloadFolder) + "/" + file;
    }
    std::string debugLog() const { return root.readFile(kDebugLog); }

    std::unique_ptr<NetworkNamespaces> namespaces;
    std::unique_ptr<ThreadInNetwork> inNamespace;
    std::unique_ptr<HttpTestServer> server;
};

// The server the downloads below run against answers 403 for a folder, as a firmware server
// does: a client that asks for the folder before the file fails there.
TEST_F(HttpTransfer, TestServerServesFilesButNoFolders) {
    HttpServerOptions options;
    options.port = kPort;
    startServer(options);
    server->serve("/a/b/fw.tgz", "package");
    EXPECT_EQ(httpStatus(kPort, "/a/b/fw.tgz"), 200);
    for (const char* folder : {"/", "/a/", "/a/b/"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(httpStatus(kPort, folder), 403);
    }
}

struct ListingCase {
    friend void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.urlPath; }
    const char* name;
    const char* urlPath;
    const char* file;
};

class HttpDownload : public HttpTransfer, public ::testing::WithParamInterface<ListingCase> {};

// The whole file arrives byte for byte under the URL's file name, from the server's top
// folder and from nested ones, none of which the server lists; a package of the same name
// left by an earlier download is replaced.
TEST_P(HttpDownload, ArrivesByteForByteWithoutFolderListing) {
    HttpServerOptions options;
    options.port = kPort;
    startServer(options);
    const ListingCase& c = GetParam();
    root.writeFile(package(c.file), "an earlier, different package");
    const std::string bytes = packageBytes(300 * 1024 + 7, 1);
    server->serve(c.urlPath, bytes);

    std::string fileName;
    EXPECT_EQ(download(server->url(c.urlPath), &fileName), 0) << debugLog();
    EXPECT_EQ(fileName, c.file);
    ASSERT_TRUE(root.exists(package(c.file)));
    EXPECT_TRUE(root.readFile(package(c.file)) == bytes)
        << "the package differs from the served file";
    EXPECT_TRUE(root.exists(kDebugLog));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HttpDownload,
    ::testing::Values(ListingCase{"TopFolder", "/fw.tgz", "fw.tgz"},
                      ListingCase{"NestedFolder", "/a/b/fw.tgz", "fw.tgz"},
                      ListingCase{"DeepFolderDottedNames", "/firmware/qv-2.0/release/pkg-2.0.tgz",
                                  "pkg-2.0.tgz"}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    bool serverUp;  // else the port has nobody listening
};

class HttpDownloadFailure : public HttpTransfer,
                            public ::testing::WithParamInterface<FailureCase> {};

// Failures over http end, are non-zero with the URL's file name and leave no package.
TEST_P(HttpDownloadFailure, EndsNonZeroWithoutPackage) {
    HttpServerOptions options;
    options.port = kPort;
    startServer(options);
    server->serve("/a/b/other.tgz", "another package");
    const std::string url = server->url("/a/b/fw.tgz");
    if (!GetParam().serverUp)
        server->kill();

    std::string fileName;
    EXPECT_NE(download(url, &fileName), 0) << debugLog();
    EXPECT_EQ(fileName, "fw.tgz");
    EXPECT_FALSE(root.exists(package("fw.tgz")));
}

INSTANTIATE_TEST_SUITE_P(Causes, HttpDownloadFailure,
                         ::testing::Values(FailureCase{"MissingFile", true},
                                           FailureCase{"NothingListening", false}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// The package folder holds a file with some of the package's bytes (any name): the transfer
// is under way.
bool partlyArrived(const std::string& folder, size_t whole) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const uintmax_t size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
        if (size > 0 && size < whole)
            return true;
    }
    return false;
}

// The server slowed down and killed in the middle of the body: the download fails and no
// file stands at the package's path to be taken for the whole package. A later attempt
// against the server back at full speed brings the whole file.
TEST_F(HttpTransfer, TransferCutMidwayFailsAndLeavesNoPackage) {
    HttpServerOptions options;
    options.port = kPort;
    options.kbytesPerSecond = 16;
    startServer(options);
    const std::string bytes = packageBytes(2 * 1024 * 1024, 2);
    server->serve("/a/b/fw.tgz", bytes);
    const std::string url = server->url("/a/b/fw.tgz");

    std::string fileName;
    bool answered = false;
    const int result = download(url, &fileName, [&] {
        // The answer has begun; cut once some of the body has landed in the package
        // folder (lftp may keep it under another name there).
        answered = waitUntil([&] { return debugLog().find(" 200 OK") != std::string::npos; },
                             kAnswerWaitMs, 20);
        waitUntil([&] { return partlyArrived(root.real(kDownloadFolder), bytes.size()); },
                  kPartWaitMs, 20);
        server->kill();
    });
    ASSERT_TRUE(answered) << "the server never answered: " << debugLog();

    EXPECT_NE(result, 0) << debugLog();
    EXPECT_EQ(fileName, "fw.tgz");
    EXPECT_FALSE(root.exists(package("fw.tgz")))
        << "a cut package of " << root.readFile(package("fw.tgz")).size() << " of " << bytes.size()
        << " bytes is left under the package's name";

    HttpServerOptions fast;
    fast.port = kPort;
    server = std::make_unique<HttpTestServer>(serverFolder("http"), fast);
    ASSERT_TRUE(server->start()) << server->error();
    EXPECT_EQ(download(url, &fileName), 0) << debugLog();
    EXPECT_TRUE(root.readFile(package("fw.tgz")) == bytes)
        << "the package differs from the served file";
}

// What the station's CA file holds, and which address the server's certificate names.
struct TlsCase {
    friend void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    bool writeOtherCa;        // the CA file holds a CA that signed nothing here
    bool writeTestCa;         // the CA file holds the CA that signed the server's certificate
    const char* certifiedIp;  // the address in the server's certificate
    bool passes;
};

class HttpsDownload : public HttpTransfer, public ::testing::WithParamInterface<TlsCase> {};

// https passes only when the server's certificate verifies against the station's CA file
// and names the address connected to; a refusal is non-zero, leaves no package and puts
// lftp's reason in the debug log.
TEST_P(HttpsDownload, VerifiesServerAgainstStationCaFile) {
    const TlsCase& c = GetParam();
    const TestCertificates certificates(serverFolder("tls"), c.certifiedIp);
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    std::string caFile;
    if (c.writeOtherCa) {
        const TestCertificates other(serverFolder("other-tls"), "127.0.0.1");
        ASSERT_TRUE(other.ok()) << other.error();
        caFile += readFileOf(other.caFile());
    }
    if (c.writeTestCa)
        caFile += readFileOf(certificates.caFile());
    if (!caFile.empty())
        root.writeFile(kCaFile, caFile);

    HttpServerOptions options;
    options.port = kPort;
    options.certFile = certificates.certFile();
    options.keyFile = certificates.keyFile();
    startServer(options);
    const std::string bytes = packageBytes(64 * 1024 + 3, 3);
    server->serve("/a/b/fw.tgz", bytes);

    std::string fileName;
    const int result = download(server->url("/a/b/fw.tgz"), &fileName);
    EXPECT_EQ(fileName, "fw.tgz");
    if (c.passes) {
        EXPECT_EQ(result, 0) << debugLog();
        EXPECT_TRUE(root.readFile(package("fw.tgz")) == bytes) << "the package differs";
    } else {
        EXPECT_NE(result, 0) << debugLog();
        EXPECT_FALSE(root.exists(package("fw.tgz")));
        EXPECT_NE(debugLog().find("Certificate verification"), std::string::npos) << debugLog();
    }
}

INSTANTIATE_TEST_SUITE_P(
    CaFile, HttpsDownload,
    ::testing::Values(TlsCase{"NoCaFile", false, false, "127.0.0.1", false},
                      TlsCase{"OtherCaOnly", true, false, "127.0.0.1", false},
                      TlsCase{"CertificateForAnotherAddress", false, true, "127.0.0.2", false},
                      TlsCase{"TestCa", false, true, "127.0.0.1", true},
                      TlsCase{"TestCaAfterAnother", true, true, "127.0.0.1", true}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

// Trust ends with the CA file: a server trusted once is refused after the file is removed.
TEST_F(HttpTransfer, HttpsRefusedOnceCaFileRemoved) {
    const TestCertificates certificates(serverFolder("tls"), "127.0.0.1");
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    root.writeFile(kCaFile, readFileOf(certificates.caFile()));
    HttpServerOptions options;
    options.port = kPort;
    options.certFile = certificates.certFile();
    options.keyFile = certificates.keyFile();
    startServer(options);
    server->serve("/a/b/fw.tgz", "package over https");

    ASSERT_EQ(download(server->url("/a/b/fw.tgz")), 0) << debugLog();
    fs::remove(root.real(package("fw.tgz")));
    fs::remove(root.real(kCaFile));
    EXPECT_NE(download(server->url("/a/b/fw.tgz")), 0) << debugLog();
    EXPECT_FALSE(root.exists(package("fw.tgz")));
    EXPECT_NE(debugLog().find("Certificate verification"), std::string::npos) << debugLog();
}

constexpr uint64_t kMiB = 1 << 20;
// Bytes below the reserve that lftp's own files (its debug log) may take beside the package.
constexpr uint64_t kLftpFilesSlack = kMiB;
// The reserve and some room for a package.
constexpr uint64_t kSmallPartition = kTransferFreeSpaceReserve + 24 * kMiB;

// "/mnt/config" is a small file system of its own, as on the board, where the databases
// share it with the downloads.
class HttpTransferOnSmallPartition : public HttpTransfer {
protected:
    void SetUp() override {
        // Before anything is placed there, and before the network namespace is made: ip
        // mounts it in the test's mount namespace then, and unmounts it there.
        partition = std::make_unique<SmallFileSystem>(root.real("/mnt/config"), partitionBytes());
        ASSERT_TRUE(partition->mounted()) << partition->error();
        HttpTransfer::SetUp();
    }
    void TearDown() override {
        HttpTransfer::TearDown();
        partition.reset();
    }
    virtual uint64_t partitionBytes() const { return kSmallPartition; }

    // The download of url, with the least free space the partition had meanwhile.
    int downloadWatchingRoom(const std::string& url, std::string* fileName, uint64_t* leastFree) {
        std::atomic<bool> over{false};
        *leastFree = partition->freeBytes();
        std::thread sampler([&] {
            while (!over) {
                *leastFree = std::min(*leastFree, partition->freeBytes());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const int result = download(url, fileName);
        over = true;
        sampler.join();
        return result;
    }
    bool downloadsEmpty() const { return fs::is_empty(root.real(kDownloadFolder)); }

    std::unique_ptr<SmallFileSystem> partition;
};

struct HostileCase {
    friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    HttpBody body;
    uint64_t bodyBytes;
    uint64_t partitionBytes;
    // QV_TIME_SCALE: a transfer without progress fails after 120 s / scale (2 s at least),
    // any attempt after 3600 s / scale.
    const char* timeScale;
};

class HttpTransferFromHostileServer : public HttpTransferOnSmallPartition,
                                      public ::testing::WithParamInterface<HostileCase> {
protected:
    uint64_t partitionBytes() const override { return GetParam().partitionBytes; }
};

// Each hostile server's download fails (the hang guard of download() fails one that does not
// end), leaves nothing in the download folder, and never takes the reserve the databases
// keep on the partition.
TEST_P(HttpTransferFromHostileServer, FailsWithoutPartialFileOrTheReserve) {
    const HostileCase& c = GetParam();
    const ScopedEnv scale("QV_TIME_SCALE", c.timeScale);
    HttpServerOptions options;
    options.port = kPort;
    options.body = c.body;
    options.bodyBytes = c.bodyBytes;
    startServer(options);

    std::string fileName;
    uint64_t leastFree = 0;
    EXPECT_NE(downloadWatchingRoom(server->url("/a/b/fw.tgz"), &fileName, &leastFree), 0)
        << debugLog();
    EXPECT_GE(server->requests(), 1);
    EXPECT_EQ(fileName, "fw.tgz");
    EXPECT_TRUE(downloadsEmpty());
    EXPECT_GE(leastFree, kTransferFreeSpaceReserve - kLftpFilesSlack);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpTransferFromHostileServer,
    ::testing::Values(
        HostileCase{"HugeBody", HttpBody::Huge, 200 * kMiB, kSmallPartition, "1"},
        HostileCase{"EndlessBody", HttpBody::Endless, 0, kSmallPartition, "1"},
        // A partition with room for more than the ceiling.
        HostileCase{"PastThePackageCeiling", HttpBody::Huge, kTransferPackageCeiling + kMiB,
                    kTransferPackageCeiling + kTransferFreeSpaceReserve + 16 * kMiB, "1"},
        HostileCase{"ShortBodyUnderItsLength", HttpBody::Short, 1000 * 1000, kSmallPartition, "60"},
        HostileCase{"StallAfter1000Bytes", HttpBody::Stall, 1000 * 1000, kSmallPartition, "60"},
        // Never still long enough for a stall: only the bound of the whole attempt ends it.
        HostileCase{"EndlessTrickle", HttpBody::Trickle, 1000 * 1000 * 1000, kSmallPartition,
                    "600"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Others fill the partition while a slow package arrives: the download stops once the free
// space falls under the reserve, and leaves nothing behind.
TEST_F(HttpTransferOnSmallPartition, StopsWhenOthersTakeTheReserveMeanwhile) {
    HttpServerOptions options;
    options.port = kPort;
    options.kbytesPerSecond = 16;
    startServer(options);
    server->serve("/a/b/fw.tgz", packageBytes(2 * 1024 * 1024, 4));

    std::string fileName;
    const int result = download(server->url("/a/b/fw.tgz"), &fileName, [&] {
        ASSERT_TRUE(waitUntil([&] { return partlyArrived(root.real(kDownloadFolder), 2 * kMiB); },
                              kPartWaitMs, 20))
            << debugLog();
        const uint64_t take = partition->freeBytes() - kTransferFreeSpaceReserve + kMiB;
        root.writeFile("/mnt/config/qv/log/filler", std::string(take, 'f'));
    });
    EXPECT_NE(result, 0) << debugLog();
    EXPECT_TRUE(downloadsEmpty());
}

}  // namespace
