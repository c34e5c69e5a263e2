// A lighttpd web server for transfer tests, started by the test in the network namespace
// of the calling thread and serving a folder of its own. Like a usual firmware server it
// serves files but lists no folders (a folder answers 403). It can be slowed down, serve
// https with a certificate made by the test, and be killed midway. Its configuration,
// files, logs and certificates all lie in one folder the test gives (a real path). In
// place of lighttpd it can play a hostile server that sends a body that never fits or
// never ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "background_process.h"

// A certificate authority of the test's own and a server certificate signed by it for an
// IP address (as subject alternative name), made with openssl in a folder.
class TestCertificates {
public:
    // Makes the files under folder; ok() tells whether openssl succeeded.
    TestCertificates(const std::string& folder, const std::string& ip);

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& caFile() const { return caFile_; }      // the CA's certificate (PEM)
    const std::string& certFile() const { return certFile_; }  // the server's certificate
    const std::string& keyFile() const { return keyFile_; }    // the server's private key

private:
    bool openssl(const std::string& what, const std::vector<std::string>& args);

    bool ok_ = false;
    std::string error_;
    std::string caFile_;
    std::string certFile_;
    std::string keyFile_;
};

// What the server answers. Files: lighttpd serves the document root. Any other: a thread of
// the test answers every request over plain http, whatever its method, path or range, with
// "Connection: close", as a hostile or broken server would: status 200 and a body, or a
// redirect.
enum class HttpBody {
    Files,
    Huge,      // a Content-Length of bodyBytes, and all of them
    Endless,   // no Content-Length, and bytes until the client goes
    Short,     // a Content-Length of bodyBytes, then partBytes and the connection closed
    Stall,     // a Content-Length of bodyBytes, then partBytes and silence
    Trickle,   // a Content-Length of bodyBytes, then a byte every 10 ms
    Redirect,  // "302 Found" to location, and nothing served
};

struct HttpServerOptions {
    int port = 8080;          // any port but 80
    int kbytesPerSecond = 0;  // > 0: each connection is slowed to this rate (Files only)
    // Set: https with this certificate and key (PEM files), else plain http (Files only).
    std::string certFile;
    std::string keyFile;
    HttpBody body = HttpBody::Files;
    uint64_t bodyBytes = 0;
    uint64_t partBytes = 1000;
    std::string location;  // of a Redirect
    // A Redirect answers the site's opening ("HEAD /") with 200, as a file server does,
    // unless this is set.
    bool redirectOpening = false;
};

class HostileHttpResponder;

class HttpTestServer {
public:
    // folder: a real, writable path; the document root is folder + "/www".
    HttpTestServer(const std::string& folder, const HttpServerOptions& options);
    ~HttpTestServer();  // kills the server when still running
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Writes the configuration, starts lighttpd and waits until it accepts connections on
    // 127.0.0.1; false (with error()) when it does not come up.
    bool start();
    // Cuts the server off at once (SIGKILL) and reaps it.
    void kill();
    bool running();

    // Places a file under the document root at the URL path ("/a/b/fw.tgz").
    void serve(const std::string& urlPath, const std::string& content) const;
    // "http://127.0.0.1:<port>" or "https://..." followed by the URL path.
    std::string url(const std::string& urlPath) const;
    const std::string& documentRoot() const { return documentRoot_; }
    // The server's own error log and the output of the process.
    std::string log() const;
    const std::string& error() const { return error_; }
    // Requests a hostile server has answered so far (0 for Files).
    int requests() const;

private:
    std::string folder_;
    std::string documentRoot_;
    HttpServerOptions options_;
    std::unique_ptr<BackgroundProcess> process_;
    std::unique_ptr<HostileHttpResponder> hostile_;
    std::string error_;
};
