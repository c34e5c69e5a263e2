// The station's web server for the CGI programs: a real lighttpd (-D) on 127.0.0.1 at a free
// port, started by the test inside its own IPC namespace, serving the sandbox root's
// /var/www with the programs in /var/www/cgi-bin run by mod_cgi. QV_ROOT, PATH and
// QV_TIME_SCALE reach the programs through setenv; there is no user switch. Beside it a small
// HTTP/1.0 client that returns the answer's status, raw header bytes and body, and the
// writers of the files the outside login program leaves (session.log, sysctl.conf), in
// iniparser's own layout.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "background_process.h"
#include "sandbox.h"

struct HttpAnswer {
    bool received = false;  // a complete status line came back
    int status = 0;         // 200, 404, ...
    std::string head;       // the header bytes up to and with the blank line, as sent
    std::string body;       // everything after the blank line
    std::string error;      // why nothing came back
    // The value of a header field (name without regard to case), "" when absent.
    std::string header(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";  // path and query as they stand ("/cgi-bin/x?{...}")
    std::string body;
    // Sent as given after the request line; Content-Length is added for a non-empty body
    // unless one is given here.
    std::vector<std::pair<std::string, std::string>> headers;
};

// One request on a new connection to 127.0.0.1:port, HTTP/1.0 (the server closes, so the
// body comes as it is, never chunked), read to the end within timeout_ms. source: the
// client's own address (another loopback one, for another REMOTE_ADDR); empty: any.
HttpAnswer httpExchange(int port, const HttpRequest& request, int timeout_ms = 60000,
                        const std::string& source = "");

class CgiWebServer {
public:
    struct Options {
        std::string timeScale = "";  // QV_TIME_SCALE for the programs; empty: not set
        // PATH for the programs; empty: the root's /usr/bin, /usr/sbin, /bin, then the host's
        // /usr/bin and /bin.
        std::string path;
        // false: the query string reaches the programs byte for byte as the client sent it.
        bool normalizeUrl = true;
    };

    // The document root is root's /var/www; nothing starts before start().
    explicit CgiWebServer(const SandboxRoot& root);
    CgiWebServer(const SandboxRoot& root, Options options);
    ~CgiWebServer();  // kills the server when still running
    CgiWebServer(const CgiWebServer&) = delete;
    CgiWebServer& operator=(const CgiWebServer&) = delete;

    // Places a program of the build (a real path) in /var/www/cgi-bin under name.
    void addProgram(const std::string& name, const std::string& realPath) const;
    // Writes the configuration (beside the document root, under /tmp/lighttpd of the root),
    // starts lighttpd and waits until it accepts connections; false (with error()) when not.
    bool start();
    void stop();
    bool running();

    int port() const { return port_; }
    // A request to this server.
    HttpAnswer request(const HttpRequest& request, int timeout_ms = 60000) const;
    // POST of body to /cgi-bin/<program> with the usual form content type of the web page.
    HttpAnswer post(const std::string& program, const std::string& body,
                    int timeout_ms = 60000) const;
    const std::string& error() const { return error_; }
    // lighttpd's error log (where the programs' standard error goes) and its own output.
    std::string log() const;

private:
    const SandboxRoot& root_;
    Options options_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
    std::string error_;
};

// An ini file as iniparser writes it (and so the outside login program): for each section
// "\n[section]\n", then "key = value" with the key padded to 30 columns, then an empty line.
// Values are written as they stand, without quotes.
using IniSection = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
std::string iniparserText(const std::vector<IniSection>& sections);

struct WebSessionEntry {
    std::string address;  // the client's address, the section name
    std::string id = "admin";
    std::string privilege = "administor";
    long long timestamp = static_cast<long long>(std::time(nullptr));
    bool withTimestamp = true;  // false: the section has no timestamp key
};

// The board path of the sessions file as the programs build it.
constexpr const char* kWebSessionFile = "/var/www/cgi-bin/session.log";
constexpr const char* kWebSettingsFile = "/mnt/config/qv/config/sysctl.conf";

// session.log with these sessions in this order (keys ip, id, privilege, timestamp).
void writeWebSessions(const SandboxRoot& root, const std::vector<WebSessionEntry>& sessions);
// sysctl.conf, section web; an empty text leaves the key's value empty, nullopt leaves the
// key out.
void writeWebSettings(const SandboxRoot& root, std::optional<std::string> keepAliveTimeout,
                      std::optional<std::string> maxKeepAliveUser = std::nullopt);
