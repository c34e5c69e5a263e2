#include "http_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_process.h"
#include "free_port.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLighttpd = "/usr/sbin/lighttpd";
constexpr int kStartWaitMs = 10000;

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A lighttpd string literal: the paths are the test's own temporary folders.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

TestCertificates::TestCertificates(const std::string& folder, const std::string& ip)
    : caFile_(folder + "/ca.pem"),
      certFile_(folder + "/server.pem"),
      keyFile_(folder + "/server.key") {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string caKey = folder + "/ca.key";
    const std::string request = folder + "/server.csr";
    const std::string extensions = folder + "/server.ext";
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), ecKey.begin(), ecKey.end());
    ca.insert(ca.end(), {"-keyout", caKey, "-out", caFile_, "-days", "2", "-subj",
                         "/CN=Transfer test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    std::vector<std::string> req = {"req", "-new"};
    req.insert(req.end(), ecKey.begin(), ecKey.end());
    req.insert(req.end(), {"-keyout", keyFile_, "-out", request, "-subj", "/CN=" + ip});
    if (!writeText(extensions, "subjectAltName=IP:" + ip +
                                   "\nbasicConstraints=critical,CA:FALSE"
                                   "\nkeyUsage=critical,digitalSignature"
                                   "\nextendedKeyUsage=serverAuth\n")) {
        error_ = "cannot write " + extensions;
        return;
    }
    ok_ = openssl("the CA", ca) && openssl("the server's key", req) &&
          openssl("the server's certificate",
                  {"x509", "-req", "-in", request, "-CA", caFile_, "-CAkey", caKey, "-set_serial",
                   "2", "-days", "2", "-extfile", extensions, "-out", certFile_});
}

bool TestCertificates::openssl(const std::string& what, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 30000;
    const RunResult r = qv_run(argv, options);
    if (!r.ok())
        error_ = "openssl failed to make " + what + ": " + r.output;
    return r.ok();
}

HttpTestServer::HttpTestServer(const std::string& folder, const HttpServerOptions& options)
    : folder_(folder), documentRoot_(folder + "/www"), options_(options) {}

HttpTestServer::~HttpTestServer() {
    kill();
}

bool HttpTestServer::start() {
    std::error_code ec;
    fs::create_directories(documentRoot_, ec);
    fs::create_directories(folder_ + "/upload", ec);
    std::ostringstream conf;
    conf << "server.document-root = " << quoted(documentRoot_) << "\n"
         << "server.bind = \"127.0.0.1\"\n"
         << "server.port = " << options_.port << "\n"
         << "server.errorlog = " << quoted(folder_ + "/error.log") << "\n"
         << "server.upload-dirs = (" << quoted(folder_ + "/upload") << ")\n";
    if (options_.kbytesPerSecond > 0)
        conf << "connection.kbytes-per-second = " << options_.kbytesPerSecond << "\n";
    if (!options_.certFile.empty()) {
        conf << "server.modules += (\"mod_openssl\")\n"
             << "ssl.engine = \"enable\"\n"
             << "ssl.pemfile = " << quoted(options_.certFile) << "\n"
             << "ssl.privkey = " << quoted(options_.keyFile) << "\n";
    }
    const std::string confFile = folder_ + "/lighttpd.conf";
    if (!writeText(confFile, conf.str())) {
        error_ = "cannot write " + confFile;
        return false;
    }

    const std::string output = folder_ + "/lighttpd.out";
    std::vector<std::string> argv = {kLighttpd, "-D", "-f", confFile};
    process_ = std::make_unique<BackgroundProcess>(argv, output, BackgroundProcess::Program::Host);
    if (!process_->started()) {
        error_ = std::string("cannot start ") + kLighttpd;
        return false;
    }
    if (!waitUntil([&] { return !running() || localPortAccepts(options_.port); }, kStartWaitMs, 10) ||
        !running()) {
        error_ = "lighttpd did not come up: " + log();
        kill();
        return false;
    }
    return true;
}

bool HttpTestServer::running() {
    return process_ && process_->running();
}

void HttpTestServer::kill() {
    process_.reset();
}

void HttpTestServer::serve(const std::string& urlPath, const std::string& content) const {
    const fs::path file = documentRoot_ + urlPath;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    writeText(file.string(), content);
}

std::string HttpTestServer::url(const std::string& urlPath) const {
    const char* scheme = options_.certFile.empty() ? "http" : "https";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(options_.port) + urlPath;
}

std::string HttpTestServer::log() const {
    return readText(folder_ + "/error.log") + readText(folder_ + "/lighttpd.out");
}
