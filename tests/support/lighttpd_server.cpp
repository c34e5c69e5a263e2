/*
 * Runs one lighttpd for a test and talks to it over plain sockets. start() makes the folders,
 * picks a port, writes the configuration, spawns the server and waits for the port to answer;
 * request() and post() then go through httpExchange, which opens a connection per call and fills
 * an HttpAnswer. The port, the process and the last error text are shared by these steps, so
 * requests make sense only after start() has returned true. The ini writers at the end are
 * independent of the server: they build the whole text in memory and hand it to the sandbox root.
 */
#include "lighttpd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "free_port.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

// Handed to BackgroundProcess as it stands, while kServerFolder is a path inside the sandbox root
// and goes through root_.real() or root_.readFile().
constexpr const char* kLighttpd = "/usr/sbin/lighttpd";
constexpr const char* kServerFolder = "/tmp/lighttpd";
constexpr int kStartWaitMs = 10000;
// Sanitizer settings of the test reach the programs too (mod_cgi passes no other variable).
const char* const kPassedOn[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};

// A lighttpd string literal; the texts are the test's own paths and settings.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // A quote or backslash gets a backslash before it, so a"b becomes "a\"b" and cannot end
        // the literal early.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string lower(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char above 127 can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative time-out as "wait for ever". A deadline that has
// passed gives 0, which makes poll() check once and return.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket is ready for the events; false at the deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
    // A signal restarts the wait with the time recomputed from the deadline, so interruptions do
    // not lengthen it. An error or hang-up on the socket also counts as ready; the send or recv
    // that follows then reports it.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

// The first matching field wins. The status line is passed over because it has no colon before
// which the wanted name could stand.
std::string HttpAnswer::header(const std::string& name) const {
    std::istringstream lines(head);
    const std::string wanted = lower(name);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || lower(line.substr(0, colon)) != wanted)
            continue;
        // getline cuts at the line feed only, so "Content-Type: text/html\r" still ends in a
        // carriage return here. That and the trailing blanks go first, then the leading blanks,
        // leaving "text/html".
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
            value.pop_back();
        const size_t start = value.find_first_not_of(' ');
        return start == std::string::npos ? std::string() : value.substr(start);
    }
    return "";
}

// Failures come back in the answer's error text, not as exceptions. One deadline covers sending
// and reading together, so a slow send leaves less time for the answer.
HttpAnswer httpExchange(int port, const HttpRequest& request, int timeout_ms,
                        const std::string& source) {
    HttpAnswer answer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        answer.error = "no socket";
        return answer;
    }
    if (!source.empty()) {
        // Only the address is fixed; the port stays 0, so the kernel picks a free one at bind().
        sockaddr_in own{};
        own.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &own.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            answer.error = "cannot bind to " + source;
            ::close(fd);
            return answer;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        answer.error = "cannot connect to port " + std::to_string(port);
        ::close(fd);
        return answer;
    }

    std::string out = request.method + " " + request.target + " HTTP/1.0\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : request.headers) {
        hasLength = hasLength || lower(name) == "content-length";
        out += name + ": " + value + "\r\n";
    }
    if (!request.body.empty() && !hasLength)
        out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    out += "\r\n" + request.body;
    // send() may take only part of the text, so sent marks where the next call goes on.
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the test.
    for (size_t sent = 0; sent < out.size();) {
        if (!ready(fd, POLLOUT, deadline)) {
            answer.error = "time-out while sending";
            ::close(fd);
            return answer;
        }
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // No return here: a server may answer and close before it has read the whole body, and
        // that answer is still worth reading. The result can therefore have received set and an
        // error text as well.
        if (n <= 0) {
            answer.error = "the server took only part of the request";
            break;
        }
        sent += static_cast<size_t>(n);
    }

    std::string in;
    char buffer[8192];
    for (;;) {
        // Bytes that arrived before the time-out are kept and still parsed below.
        if (!ready(fd, POLLIN, deadline)) {
            answer.error = "time-out while reading the answer";
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The server closing the connection marks the end of the body; no Content-Length of the
        // answer is looked at.
        if (n <= 0)
            break;
        in.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (answer.error.empty())
            answer.error = "no complete header in: " + in;
        return answer;
    }
    answer.head = in.substr(0, end + 4);
    answer.body = in.substr(end + 4);
    // "HTTP/1.0 200 OK"
    const size_t blank = answer.head.find(' ');
    // In "HTTP/1.0 200 OK" the first blank is at index 8, so atoi reads from index 9 and stops
    // after 200. Text that is no number gives 0, which leaves received false.
    if (answer.head.rfind("HTTP/", 0) == 0 && blank != std::string::npos) {
        answer.status = std::atoi(answer.head.c_str() + blank + 1);
        answer.received = answer.status > 0;
    }
    if (!answer.received && answer.error.empty())
        answer.error = "no status line in: " + answer.head;
    return answer;
}

CgiWebServer::CgiWebServer(const SandboxRoot& root) : CgiWebServer(root, Options{}) {}

// root is kept by reference and must outlive the use of this object; the options are its own copy.
CgiWebServer::CgiWebServer(const SandboxRoot& root, Options options)
    : root_(root), options_(std::move(options)) {}

CgiWebServer::~CgiWebServer() {
    stop();
}

void CgiWebServer::addProgram(const std::string& name, const std::string& realPath) const {
    root_.linkProgram("/var/www/cgi-bin/" + name, realPath);
}

bool CgiWebServer::start() {
    // Makes start() usable as a restart. The port is picked anew each time, so a caller must ask
    // port() again afterwards.
    stop();
    const std::string folder = root_.real(kServerFolder);
    // Folder errors are not examined here; a missing server folder shows up below when the
    // configuration cannot be written.
    std::error_code ec;
    fs::create_directories(folder + "/upload", ec);
    fs::create_directories(root_.real("/var/www/cgi-bin"), ec);
    port_ = freeLocalPort();
    if (port_ <= 0) {
        error_ = "no free port";
        return false;
    }

    std::string path = options_.path;
    // The sandbox folders come first, so a program found there wins over the host's program of the
    // same name.
    if (path.empty())
        path = root_.real("/usr/bin") + ":" + root_.real("/usr/sbin") + ":" + root_.real("/bin") +
               ":/usr/bin:/bin";
    std::vector<std::pair<std::string, std::string>> environment = {{"QV_ROOT", root_.path()},
                                                                    {"PATH", path}};
    if (!options_.timeScale.empty())
        environment.emplace_back("QV_TIME_SCALE", options_.timeScale);
    for (const char* name : kPassedOn)
        if (const char* value = std::getenv(name))
            environment.emplace_back(name, value);

    std::ostringstream conf;
    conf << "server.modules += (\"mod_setenv\", \"mod_cgi\")\n"
         << "server.document-root = " << quoted(root_.real("/var/www")) << "\n"
         << "server.bind = \"127.0.0.1\"\n"
         << "server.port = " << port_ << "\n"
         << "server.errorlog = " << quoted(folder + "/error.log") << "\n"
         << "server.upload-dirs = (" << quoted(folder + "/upload") << ")\n"
         << "mimetype.assign = (\".htm\" => \"text/html\", \".html\" => \"text/html\", "
            "\".txt\" => \"text/plain\")\n"
         << "setenv.add-environment = (";
    for (size_t i = 0; i < environment.size(); ++i)
        conf << (i ? ", " : "") << quoted(environment[i].first) << " => "
             << quoted(environment[i].second);
    conf << ")\n";
    // lighttpd's default: the URL (and so the query string) is normalised, %-encoding "{",
    // '"' and the like.
    if (!options_.normalizeUrl)
        conf << "server.http-parseopts = (\"url-normalize\" => \"disable\")\n";
    // The empty extension matches every file name and the empty interpreter means that the file is
    // executed itself. The condition keeps this to /cgi-bin/; other URLs are served as plain
    // files.
    conf << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" {\n"
         << "  cgi.assign = (\"\" => \"\")\n"
         << "}\n";
    const std::string confFile = folder + "/lighttpd.conf";
    {
        // The enclosing block closes the stream, and so flushes it, before lighttpd reads the
        // file.
        std::ofstream out(confFile, std::ios::trunc);
        out << conf.str();
        if (!out.good()) {
            error_ = "cannot write " + confFile;
            return false;
        }
    }

    // With -D lighttpd stays in the foreground, so process_ is the server itself and running() and
    // stop() act on it.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kLighttpd, "-D", "-f", confFile}, folder + "/lighttpd.out",
        BackgroundProcess::Program::Host);
    if (!process_->started()) {
        error_ = std::string("cannot start ") + kLighttpd;
        process_.reset();
        return false;
    }
    // The wait also ends when lighttpd exits early, for instance on a bad configuration, so
    // running() is asked once more to tell that from success. The log goes into the error text
    // before stop().
    if (!waitUntil([&] { return !running() || localPortAccepts(port_); }, kStartWaitMs, 10) ||
        !running()) {
        error_ = "lighttpd did not come up: " + log();
        stop();
        return false;
    }
    return true;
}

// Does nothing without a process, so start(), its failure path and the destructor can all call it
// freely.
void CgiWebServer::stop() {
    if (process_)
        process_->stop();
    process_.reset();
}

bool CgiWebServer::running() {
    return process_ && process_->running();
}

HttpAnswer CgiWebServer::request(const HttpRequest& request, int timeout_ms) const {
    return httpExchange(port_, request, timeout_ms);
}

HttpAnswer CgiWebServer::post(const std::string& program, const std::string& body,
                              int timeout_ms) const {
    HttpRequest r;
    r.method = "POST";
    r.target = "/cgi-bin/" + program;
    r.body = body;
    r.headers = {{"Host", "127.0.0.1"},
                 {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};
    return request(r, timeout_ms);
}

std::string CgiWebServer::log() const {
    return root_.readFile(std::string(kServerFolder) + "/error.log") +
           root_.readFile(std::string(kServerFolder) + "/lighttpd.out");
}

// A key below 30 characters is filled up with blanks: "ip" gets 28 of them before " = ". The size
// test is needed because resize() would cut a longer key short.
std::string iniparserText(const std::vector<IniSection>& sections) {
    std::string out;
    for (const auto& [name, entries] : sections) {
        out += "\n[" + name + "]\n";
        for (const auto& [key, value] : entries) {
            std::string line = key;
            if (line.size() < 30)
                line.resize(30, ' ');
            out += line + " = " + value + "\n";
        }
        out += "\n";
    }
    return out;
}

void writeWebSessions(const SandboxRoot& root, const std::vector<WebSessionEntry>& sessions) {
    std::vector<IniSection> sections;
    for (const WebSessionEntry& s : sessions) {
        // The address serves twice, as the section name and as the value of ip.
        IniSection section{s.address,
                           {{"ip", s.address}, {"id", s.id}, {"privilege", s.privilege}}};
        if (s.withTimestamp)
            section.second.emplace_back("timestamp", std::to_string(s.timestamp));
        sections.push_back(std::move(section));
    }
    root.writeFile(kWebSessionFile, iniparserText(sections));
}

void writeWebSettings(const SandboxRoot& root, std::optional<std::string> keepAliveTimeout,
                      std::optional<std::string> maxKeepAliveUser) {
    // The section header is written even when both values are nullopt.
    IniSection web{"web", {}};
    if (keepAliveTimeout)
        web.second.emplace_back("keep_alive_timeout", *keepAliveTimeout);
    if (maxKeepAliveUser)
        web.second.emplace_back("max_keep_alive_user", *maxKeepAliveUser);
    root.writeFile(kWebSettingsFile, iniparserText({web}));
}
