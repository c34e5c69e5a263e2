// An FTP server for transfer tests: pyftpdlib under Debian's /usr/bin/python3, serving a
// real folder to one user on 127.0.0.1 or another address. Start it from a thread inside
// the test's network namespace: the server and the readiness check run there. Killed when
// the object dies.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "background_process.h"

class FtpServer {
public:
    struct Options {
        std::string home;  // real folder served as the user's root
        std::string user = "station";
        std::string password = "secret";
        int port = 2121;
        std::string address = "127.0.0.1";  // "::" serves IPv6 and IPv4 alike
        int bytesPerSecond = 0;             // > 0 slows every data transfer to that rate
        // The pause before a refused login is answered: pyftpdlib's 3 s against guessing,
        // or less where a test only needs the refusal.
        int refusalDelayMs = 3000;
        // The first logins refused whatever their password, then the user's let in: a
        // server that lets a client in only at a later attempt, without a race against it.
        int refusedLogins = 0;
        std::string log;  // real file for the server's output; "" for home + ".log"
    };

    explicit FtpServer(Options options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // True once the server answers on its port (waits up to timeout_ms).
    bool waitReady(int timeout_ms = 20000);
    // Ends the server at once (SIGKILL), as a crash or a cut line would.
    void kill();
    std::string logText() const;
    const Options& options() const { return options_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }

private:
    Options options_;
    std::unique_ptr<BackgroundProcess> process_;
};
