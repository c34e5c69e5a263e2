// The debug log "/tmp/web-cgi.log": one block per run, opened at its first write, the
// older part kept as one copy once the log reaches 1 MiB.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "qv_file.h"
#include "qv_root.h"
#include "qv_string.h"

namespace {

constexpr const char* kLogPath = "/tmp/web-cgi.log";
constexpr const char* kOldLogPath = "/tmp/web-cgi.log.1";
constexpr off_t kRotateSize = 1024 * 1024;

int g_log = -1;

// The log lies in a folder anyone may write to: a link planted at its name (symbolic or a
// second name of another file) would send the web server's writes elsewhere. Such a name is
// removed and the log made afresh; the file is taken only while the name is its one name.
// Anything but a plain file there is not written.
int openLog(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd =
            ::open(path.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            if (errno != ELOOP || ::unlink(path.c_str()) != 0)
                return -1;
            continue;
        }
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        const bool same = ::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
                          named.st_dev == held.st_dev;
        if (same && held.st_nlink == 1)
            return fd;
        ::close(fd);
        // Another name of the same file goes; a name that meanwhile holds another log stays.
        if (same && ::unlink(path.c_str()) != 0)
            return -1;
    }
    errno = ELOOP;
    return -1;
}

// At 1 MiB the log is renamed to the older copy. Under the log's lock, and only when the
// path still names the file we hold, so parallel runs rotate once.
int rotateIfFull(int fd, const std::string& path) {
    struct stat held;
    if (::fstat(fd, &held) != 0 || held.st_size < kRotateSize)
        return fd;
    if (::flock(fd, LOCK_EX) != 0)
        return fd;
    struct stat named;
    if (::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev && named.st_size >= kRotateSize)
        ::rename(path.c_str(), qv_path(kOldLogPath).c_str());
    ::flock(fd, LOCK_UN);
    const int fresh = openLog(path);
    if (fresh < 0)
        return fd;
    ::close(fd);
    return fresh;
}

bool ensureOpen() {
    if (g_log >= 0)
        return true;
    const std::string path = qv_path(kLogPath);
    int fd = openLog(path);
    if (fd < 0) {
        std::fprintf(stderr, "Could not open log file: %s\n", std::strerror(errno));
        return false;
    }
    g_log = rotateIfFull(fd, path);
    static const char started[] = "Started logging...\n";
    qv_write_all(g_log, std::string_view(started, sizeof started - 1));
    return true;
}

// One write per message, so parallel runs interleave whole messages.
void logText(const std::string& text) {
    if (!ensureOpen())
        return;
    qv_write_all(g_log, text);
}

}  // namespace

void cgi_trace(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = qv_vformat(fmt, args);
    va_end(args);
    logText(text);
}

void cgi_print(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = qv_vformat(fmt, args);
    va_end(args);
    std::fwrite(text.data(), 1, text.size(), stdout);
    logText("<- " + text);
}

void cgi_log_close() {
    std::string end = "Finished logging.\n";
    end.append(60, '=');
    end += "\n\n";
    logText(end);
    if (g_log >= 0) {
        ::close(g_log);
        g_log = -1;
    }
}
