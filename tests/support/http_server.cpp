/*
 * Runs the web server a transfer test downloads from, in one of two ways chosen by the body
 * option. For plain files it writes a lighttpd configuration, starts lighttpd as a child process
 * and waits until the port accepts. For the other bodies an acceptor thread hands each connection
 * to a thread of its own, which reads one request and sends the canned answer. Those threads share
 * the listening socket and the wake descriptor, so both are closed only after the threads are
 * joined. The test certificates come from three openssl runs, each needing the files of the one
 * before, and must exist before an https server starts.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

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

// A file that cannot be opened reads as an empty string, so the log can be asked for before the
// server has written one.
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

// The hostile bodies: one thread accepts, one thread answers each connection. Stopping wakes
// every one of them at once through an event descriptor nobody reads.
class HostileHttpResponder {
public:
    explicit HostileHttpResponder(const HttpServerOptions& options) : options_(options) {}
    // The threads must be joined before the members go: destroying a std::thread that is still
    // joinable ends the whole program.
    ~HostileHttpResponder() { stop(); }

    // Listens on 127.0.0.1 in the calling thread's network namespace.
    bool start(std::string* error) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(options_.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The tests run left to right and stop at the first failure, so errno belongs to the call
        // that failed. Descriptors already open are left to stop().
        if (wake_ < 0 || listen_ < 0 ||
            ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 16) != 0) {
            *error = std::string("cannot listen on port ") + std::to_string(options_.port) + ": " +
                     std::strerror(errno);
            return false;
        }
        // Started last, because the loop reads listen_ and wake_ without a lock; they change again
        // only in stop(), after the joins.
        acceptor_ = std::thread([this] { acceptLoop(); });
        return true;
    }

    // The order matters: wake, join the acceptor, join the connections, close. A second call finds
    // nothing left to do, so the destructor may follow an explicit stop.
    void stop() {
        if (wake_ >= 0) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
        // Once the acceptor is gone no connection can be added, so the list taken below is
        // complete.
        if (acceptor_.joinable())
            acceptor_.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connections.swap(connections_);
        }
        for (std::thread& t : connections)
            t.join();
        // Closing earlier would let the kernel give the same number to another file while a thread
        // still polls it.
        for (int* fd : {&listen_, &wake_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int requests() const { return requests_; }

private:
    void acceptLoop() {
        for (;;) {
            pollfd fds[] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // Looked at before the listener, so a stop wins over a client that is waiting. After
            // an interrupted poll both revents are 0 and the loop simply polls again.
            if (fds[1].revents)
                return;
            if (!fds[0].revents)
                continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // A finished thread stays in the list until stop() joins it. The descriptor is
            // captured by value, and closed here whichever way answer() returns.
            connections_.emplace_back([this, fd] {
                answer(fd);
                ::close(fd);
            });
        }
    }

    // Waits up to ms (for good when negative) for fd's events; false once stopping.
    bool waitFor(int fd, short events, int ms) {
        // A timeout also counts as true, since only the wake descriptor makes the result false.
        // poll ignores a negative fd, so waitFor(-1, 0, 10) is a 10 ms sleep that a stop cuts
        // short. A signal restarts the full wait.
        pollfd fds[] = {{fd, events, 0}, {wake_, POLLIN, 0}};
        while (::poll(fds, 2, ms) < 0 && errno == EINTR) {
        }
        return fds[1].revents == 0;
    }

    bool sendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            if (!waitFor(fd, POLLOUT, -1))
                return false;
            // MSG_DONTWAIT keeps the thread out of a blocking send, where it would not notice a
            // stop. MSG_NOSIGNAL turns a client that has gone into an error here instead of a
            // SIGPIPE that would kill the test.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Sends the bytes in pieces of at most 65536: 150000 go out as 65536, 65536 and 18928. False
    // means the client has gone or the server is stopping.
    bool sendFiller(int fd, uint64_t bytes) {
        static const std::string chunk(64 * 1024, 'x');
        while (bytes > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, chunk.size()));
            if (!sendAll(fd, chunk.data(), n))
                return false;
            bytes -= n;
        }
        return true;
    }

    void answer(int fd) {
        std::string request;
        char buffer[4096];
        // Reads to the blank line that ends the headers. The size is checked before each read, so
        // an endless header is cut off after at most 16383 + 4096 bytes and answered like any
        // other request.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            if (!waitFor(fd, POLLIN, -1))
                return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        // Counted before the answer is sent, so a client that leaves midway still counts, while
        // one that closes before its headers end does not.
        ++requests_;
        if (options_.body == HttpBody::Redirect) {
            // The site's opening is answered as a file server answers it: only the requests
            // for files and folders are redirected.
            if (!options_.redirectOpening && request.rfind("HEAD / ", 0) == 0) {
                // The match includes the space after the slash, so "HEAD /fw.tgz" does not count
                // as the opening and is redirected.
                const std::string ok =
                    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                sendAll(fd, ok.data(), ok.size());
                return;
            }
            const std::string head = "HTTP/1.1 302 Found\r\nLocation: " + options_.location +
                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(fd, head.data(), head.size());
            return;
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        // Without a length the client can tell the end of the body only by the connection closing,
        // which Endless puts off.
        if (options_.body != HttpBody::Endless)
            head += "Content-Length: " + std::to_string(options_.bodyBytes) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!sendAll(fd, head.data(), head.size()))
            return;
        switch (options_.body) {
            case HttpBody::Huge:
                sendFiller(fd, options_.bodyBytes);
                return;
            case HttpBody::Endless:
                while (sendFiller(fd, 1 << 20)) {
                }
                return;
            // With bodyBytes 5000 and partBytes 1000 the client is promised 5000 bytes, gets 1000
            // and then sees the connection close.
            case HttpBody::Short:
                sendFiller(fd, options_.partBytes);
                return;
            case HttpBody::Stall:
                // Silent until the client goes (readable at its end) or the server stops.
                if (sendFiller(fd, options_.partBytes))
                    waitFor(fd, POLLIN, -1);
                return;
            case HttpBody::Trickle:
                // The pause follows each byte, so 300 bytes take at least 3 seconds.
                for (uint64_t sent = 0; sent < options_.bodyBytes; ++sent) {
                    if (!sendFiller(fd, 1) || !waitFor(-1, 0, 10))
                        return;
                }
                return;
            // Neither gets here: a redirect has returned above, and for Files the responder is
            // never created.
            case HttpBody::Files:
            case HttpBody::Redirect:
                return;
        }
    }

    HttpServerOptions options_;
    int listen_ = -1;
    int wake_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    // Atomic because connection threads raise it while the test's thread reads it.
    std::atomic<int> requests_{0};
};

TestCertificates::TestCertificates(const std::string& folder, const std::string& ip)
    : caFile_(folder + "/ca.pem"),
      certFile_(folder + "/server.pem"),
      keyFile_(folder + "/server.key") {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string caKey = folder + "/ca.key";
    const std::string request = folder + "/server.csr";
    const std::string extensions = folder + "/server.ext";
    // Shared by both keys. With -nodes the keys are written without a passphrase, so neither
    // openssl nor the server has to ask for one.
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
    // The signing step takes the extensions from this file, not from the request. Clients check an
    // IP address against the subject alternative name, so the address must be listed there.
    if (!writeText(extensions, "subjectAltName=IP:" + ip +
                                   "\nbasicConstraints=critical,CA:FALSE"
                                   "\nkeyUsage=critical,digitalSignature"
                                   "\nextendedKeyUsage=serverAuth\n")) {
        error_ = "cannot write " + extensions;
        return;
    }
    // The chain stops at the first failure, which leaves error_ naming that step. Giving the
    // serial number outright spares openssl a serial file.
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
    if (options_.body != HttpBody::Files) {
        hostile_ = std::make_unique<HostileHttpResponder>(options_);
        return hostile_->start(&error_);
    }
    // Errors are not checked here: a folder that cannot be made shows up below, when the
    // configuration cannot be written.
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
    // With -D lighttpd stays in the foreground, so the process held here is the server itself and
    // killing it ends the service.
    std::vector<std::string> argv = {kLighttpd, "-D", "-f", confFile};
    process_ = std::make_unique<BackgroundProcess>(argv, output, BackgroundProcess::Program::Host);
    if (!process_->started()) {
        error_ = std::string("cannot start ") + kLighttpd;
        return false;
    }
    // The wait also ends when lighttpd exits, so a bad configuration fails at once instead of
    // after 10 seconds. The second running() tells that case from success, even if another server
    // answers on the port.
    if (!waitUntil([&] { return !running() || localPortAccepts(options_.port); }, kStartWaitMs, 10) ||
        !running()) {
        error_ = "lighttpd did not come up: " + log();
        kill();
        return false;
    }
    return true;
}

bool HttpTestServer::running() {
    return hostile_ || (process_ && process_->running());
}

// Also drops the responder's request count: requests() gives 0 afterwards, so read it first. The
// files stay, and log() still works.
void HttpTestServer::kill() {
    hostile_.reset();
    process_.reset();
}

int HttpTestServer::requests() const {
    return hostile_ ? hostile_->requests() : 0;
}

// The path must begin with a slash, as it is appended as it stands: "/a/b/fw.tgz" creates www/a/b
// and writes fw.tgz there. It makes its own folders, so it may be called before start().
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
