/*
 * Starts the daemon in a fixed order: options, pid file, daemon(), pid file again, then the Qt
 * application and the manager. The first pid-file call takes the lock while errors can still reach
 * the terminal; the second replaces the parent's pid with that of the detached child. Once
 * am_daemon is set, messages go to syslog instead of stderr.
 */
#include "daemonentry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>
#include <QCoreApplication>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chargepointmanager.h"
#include "qv_root.h"

int am_daemon = 0;

namespace {

const char* const kPidFile = "/var/run/corvexd.pid";
const char* const kVersion = "V7.0";

// Both stay open for the life of the process: closing the descriptor would give up the lock.
int g_pidFd = -1;
FILE* g_pidStream = nullptr;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (am_daemon) {
        openlog("corvexd", LOG_PID, LOG_DAEMON);
        vsyslog(LOG_ERR, format, args);
    } else {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
    va_end(args);
}

}  // namespace

void die(int status) {
    if (am_daemon)
        syslog(LOG_ERR, "Exiting with status %d...", status);
    std::exit(status);
}

void write_pid_file() {
    const std::string path = qv_path(kPidFile);
    if (!g_pidStream) {
        g_pidFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        g_pidStream = g_pidFd >= 0 ? ::fdopen(g_pidFd, "r+") : nullptr;
        if (!g_pidStream) {
            report("can't open or create %s: %s", path.c_str(), std::strerror(errno));
            die(10);
        }
        int rc;
        do {
            // An flock lock belongs to the open file description, so the child left by daemon()
            // inherits it and need not lock again.
            rc = ::flock(g_pidFd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno == EWOULDBLOCK) {
                int running = 0;
                std::rewind(g_pidStream);
                if (std::fscanf(g_pidStream, "%d", &running) != 1)
                    running = 0;
                report("can't lock %s, running daemon's pid may be %d", path.c_str(), running);
            } else {
                report("can't lock %s: %s", path.c_str(), std::strerror(errno));
            }
            die(10);
        }
    }
    std::rewind(g_pidStream);
    std::fprintf(g_pidStream, "%ld\n", static_cast<long>(::getpid()));
    std::fflush(g_pidStream);
    // Cuts off what a longer old pid leaves behind: 99 written over 12345 would otherwise be
    // followed by a stray 45. The flush must come first, so that the new bytes are in the file.
    if (::ftruncate(g_pidFd, ::ftell(g_pidStream)) != 0) {
        report("can't truncate %s: %s", path.c_str(), std::strerror(errno));
    }
}

int corvexd_main(int argc, char** argv) {
    int noclose = 0;
    int option;
    while ((option = ::getopt(argc, argv, "vV")) != -1) {
        // Answers before the pid file is touched, so it works beside a running daemon.
        if (option == 'v') {
            std::fprintf(stderr, "%s version: %s\n", argv[0], kVersion);
            return 0;
        }
        if (option == 'V') {
            std::fprintf(stderr, "Run corvexd with verbose mode.\n");
            noclose = 1;
        }
    }
    write_pid_file();
    if (::daemon(0, noclose) != 0) {
        std::fprintf(stderr, "can't daemonize: %s\n", std::strerror(errno));
        return 1;
    }
    am_daemon = 1;
    write_pid_file();

    // Built after daemon(), because a fork carries over only the calling thread.
    QCoreApplication app(argc, argv);
    ChargePointManager manager;
    return app.exec();
}
