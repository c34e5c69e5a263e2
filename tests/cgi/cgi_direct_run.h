// Runs a CGI program directly as the web server would: a CGI environment, the body on
// standard input (from a file, so any size fits), standard output and error captured.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct CgiRequest {
    std::string program = "cgi_probe";           // built beside the tests
    std::optional<std::string> method = "POST";  // REQUEST_METHOD; nullopt: unset
    std::optional<std::string> query;            // QUERY_STRING
    std::optional<std::string> contentType;      // CONTENT_TYPE
    std::optional<std::string> contentLength;    // CONTENT_LENGTH; nullopt: body size
    std::optional<std::string> remoteAddr = "127.0.0.1";
    std::string body;
    bool unsetContentLength = false;
};

struct CgiResult {
    int status = -1;  // exit status; 128 + signal when killed; -1 when it did not end
    std::string out;
    std::string err;
};

// One run; start several before finishing them to run them in parallel.
class CgiRun {
public:
    explicit CgiRun(const CgiRequest& request);
    ~CgiRun();
    CgiRun(const CgiRun&) = delete;
    CgiRun& operator=(const CgiRun&) = delete;

    // Waits for the end (killed after timeout_ms) and collects the output.
    CgiResult finish(int timeout_ms = 20000);

private:
    pid_t pid_ = -1;
    std::string dir_;
};

inline CgiResult runCgi(const CgiRequest& request) {
    return CgiRun(request).finish();
}

// The reply header every run prints first.
inline const std::string kCgiHeader = "Content-Type:text/xml;charset=UTF-8\r\n\n";

// The exact output of a run that replies code.
inline std::string cgiReply(int code) {
    return kCgiHeader + "{ \"code\": " + std::to_string(code) + " }";
}
