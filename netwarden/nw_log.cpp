// netwarden's log: one mutex serialises every thread; each line opens, appends and
// closes the file, so it may be rotated or removed from outside between lines.
#include "nw_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "qv_file.h"
#include "qv_root.h"
#include "qv_string.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kLogFolder[] = "/mnt/config/qv/log/";
constexpr const char kLogName[] = "Netwarden.log";
constexpr off_t kRotateSize = 5 * 1024 * 1024 + 1;
constexpr int kOldFiles = 3;

const char* const kTagNames[] = {"init",  "signal", "manager", "device",
                                 "ether", "lte",    "wifi",    "gps"};
const char* const kLevelNames[] = {"emerg", "alert",  "crit", "error",
                                   "warn",  "notice", "info", "debug"};

std::mutex g_logMutex;

template <size_t N>
const char* nameOf(const char* const (&names)[N], int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "UNKNOWN";
}

// The old file to take the log: the first missing one, else the one changed longest ago
// (on equal times the higher number, as a listing oldest first shows them).
std::string rotationTarget(const std::string& log) {
    for (int i = 0; i < kOldFiles; ++i) {
        const std::string name = log + "." + std::to_string(i);
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0 && errno == ENOENT)
            return name;
    }
    std::string oldest;
    timespec oldestTime{};
    for (int i = kOldFiles - 1; i >= 0; --i) {
        const std::string name = log + "." + std::to_string(i);
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0)
            continue;
        const timespec& t = st.st_mtim;
        if (oldest.empty() || t.tv_sec < oldestTime.tv_sec ||
            (t.tv_sec == oldestTime.tv_sec && t.tv_nsec < oldestTime.tv_nsec)) {
            oldest = name;
            oldestTime = t;
        }
    }
    return oldest;
}

// Copies the log over the chosen old file, then empties the log through fd. The log is
// emptied even when the copy fails, so that it never outgrows its limit.
void rotate(const std::string& log, int fd) {
    const std::string target = rotationTarget(log);
    if (!target.empty()) {
        std::error_code ec;
        fs::copy_file(log, target, fs::copy_options::overwrite_existing, ec);
    }
    (void)::ftruncate(fd, 0);
}

// "Mon, 14 Dec 2026 10:39:06.123 [tag] : <level> message\n"; false when the time of day
// cannot be read.
bool formatLine(std::string& line, int tag, int level, const char* format, va_list args) {
    timeval now{};
    if (::gettimeofday(&now, nullptr) != 0)
        return false;
    tm local{};
    const time_t seconds = now.tv_sec;
    if (!::localtime_r(&seconds, &local))
        return false;
    char stamp[64];
    const size_t len = std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S", &local);
    char head[160];
    std::snprintf(head, sizeof head, "%.*s.%03d [%s] : <%s> ", static_cast<int>(len), stamp,
                  static_cast<int>(now.tv_usec / 1000), nameOf(kTagNames, tag),
                  nameOf(kLevelNames, level));
    line = head;

    line += qv_vformat(format, args);
    line += '\n';
    return true;
}

}  // namespace

void nw_log(int tag, int level, const char* format, ...) {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    const std::string folder = qv_path(kLogFolder);
    const std::string log = folder + kLogName;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (level >= 8) {
        ::close(fd);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size >= kRotateSize)
        rotate(log, fd);

    std::string line;
    va_list args;
    va_start(args, format);
    const bool formatted = formatLine(line, tag, level, format, args);
    va_end(args);
    // One write per line: lines of other processes appending to the file stay whole too.
    if (formatted)
        qv_write_all(fd, line);
    ::close(fd);
}
