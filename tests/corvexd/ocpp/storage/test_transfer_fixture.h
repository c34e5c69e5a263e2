// Transfers with the real lftp (linked under the sandbox root) against FTP servers on
// 127.0.0.1 inside a network namespace of the test's own: the test thread, the servers,
// lftp and the transfer threads all run there.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ftp_server.h"
#include "network_namespace.h"
#include "sandbox.h"

class TransferTest : public SandboxTest {
protected:
    static constexpr const char* kBase = "/mnt/config/ocpp/";
    static constexpr const char* kDownloads = "/mnt/config/ocpp/ftp/download";
    static constexpr const char* kUploads = "/mnt/config/ocpp/ftp/upload";
    static constexpr const char* kDebugLog = "/mnt/config/ocpp/log/lftp-debug.log";
    static constexpr const char* kPidFile = "/var/run/lftp.pid";
    static constexpr const char* kUser = "station";
    static constexpr const char* kPassword = "s3cret";
    static constexpr int kPort = 2121;

    void SetUp() override {
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        namespaces = std::make_unique<NetworkNamespaces>("qvxf-");
        const std::string ns = namespaces->add("t");
        ASSERT_FALSE(ns.empty());
        inNamespace = std::make_unique<ThreadInNetwork>(ns);
        ASSERT_TRUE(inNamespace->entered());
        root.linkProgram("/usr/bin/lftp", "/usr/bin/lftp");
        // The service makes these folders at start.
        for (const char* folder : {kDownloads, kUploads, "/mnt/config/ocpp/log"})
            std::filesystem::create_directories(root.real(folder));
        serverHome = root.path() + "/ftpd";
        std::filesystem::create_directories(serverHome);
    }
    void TearDown() override {
        server.reset();
        inNamespace.reset();
        namespaces.reset();
    }

    // Starts the server (replacing one that runs) and waits until it answers.
    void startServer(int bytesPerSecond = 0, const std::string& user = kUser,
                     const std::string& password = kPassword, int port = kPort) {
        server.reset();
        FtpServer::Options options;
        options.home = serverHome;
        options.user = user;
        options.password = password;
        options.port = port;
        options.bytesPerSecond = bytesPerSecond;
        server = std::make_unique<FtpServer>(options);
        ASSERT_TRUE(server->waitReady()) << server->logText();
    }

    static std::string url(const std::string& path, const std::string& user = kUser,
                           const std::string& password = kPassword, int port = kPort) {
        return "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + path;
    }

    // A file on the server (path below its home); folders are made.
    void serve(const std::string& path, const std::string& content) const {
        const std::filesystem::path file = serverHome + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string served(const std::string& path) const { return readReal(serverHome + path); }

    static std::string readReal(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::string randomBytes(size_t n, unsigned seed = 7) {
        std::mt19937 random(seed);
        std::string bytes(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xff);
        return bytes;
    }

    // True once a file of some bytes lies at the real path (a transfer has begun).
    static bool hasBytes(const std::string& path) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        return !ec && size > 0;
    }

    // Every file below a folder with its size and modification time.
    static std::map<std::string, std::string> snapshot(const std::string& folder) {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0)
                files[it->path().string()] = std::to_string(st.st_size) + "@" +
                                             std::to_string(st.st_mtim.tv_sec) + "." +
                                             std::to_string(st.st_mtim.tv_nsec);
        }
        return files;
    }

    // Paths below a folder whose last part is name.
    static std::vector<std::string> findNamed(const std::string& folder, const std::string& name) {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == name)
                found.push_back(it->path().string());
        }
        return found;
    }

    std::unique_ptr<NetworkNamespaces> namespaces;
    std::unique_ptr<ThreadInNetwork> inNamespace;
    std::unique_ptr<FtpServer> server;
    std::string serverHome;
};
