/*
 * Scans "/proc" for three programs and, at the first one missing, runs a countdown that ends in a
 * reboot request. procguard_main polls procguard_first_missing, which asks procguard_running about
 * the programs in array order; that compares the first argument of the numeric "/proc" entries
 * until one matches. Once the countdown has begun the programs are not looked at again, so one
 * that comes back does not cancel the reboot.
 */
#include "procguard.h"

#include <dirent.h>

#include <cstring>
#include <ctime>
#include <string>

#include "qv_root.h"
#include "qv_time_scale.h"

const char* const kProcguardPrograms[3] = {"/usr/bin/boardlinkd", "/usr/bin/netwarden",
                                           "/usr/bin/corvexd"};

namespace {

constexpr int64_t kCheckPeriodMs = 10000;
constexpr int64_t kCountdownStepMs = 1000;
constexpr int kCountdownSeconds = 30;
constexpr int kLogBeforeSecondsLeft = 20;

// The first argument of a process's command line: up to the first NUL or line end, at
// most 127 bytes.
bool firstArgument(const std::string& pid, char (&text)[128]) {
    // A process may exit between the directory scan and this open; the caller then moves on to the
    // next entry.
    const std::string path = qv_path("/proc/") + pid + "/cmdline";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    // One byte stays free for the terminator. The kernel separates arguments with NUL, so string
    // functions stop after the first; an empty file gives an empty text, which matches no program.
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    if (char* end = static_cast<char*>(std::memchr(text, '\n', n)))
        *end = '\0';
    return true;
}

}  // namespace

bool procguard_running(const char* program) {
    DIR* proc = ::opendir(qv_path("/proc").c_str());
    if (!proc)
        return false;
    const size_t length = std::strlen(program);
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char text[128];
        if (firstArgument(entry->d_name, text))
            found = std::strncmp(text, program, length) == 0;
    }
    ::closedir(proc);
    return found;
}

const char* procguard_first_missing() {
    for (const char* program : kProcguardPrograms) {
        if (!procguard_running(program))
            return program;
    }
    return nullptr;
}

bool procguard_log_date() {
    ::tzset();
    const time_t now = std::time(nullptr);
    tm local{};
    char line[128];
    if (!::localtime_r(&now, &local) ||
        std::strftime(line, sizeof line, "%a %b %e %H:%M:%S %Z %Y\n", &local) == 0)
        return false;
    FILE* log = std::fopen(qv_path("/mnt/config/qv/log/procguard.log").c_str(), "a");
    if (!log)
        return false;
    const bool written = std::fputs(line, log) >= 0;
    // Buffered output may fail as late as the close, so both results count. The close stands
    // first, so it also happens after a failed write.
    return std::fclose(log) == 0 && written;
}

int procguard_main(int argc, char** argv, ProcguardContext& context) {
    if (argc > 1) {
        std::fprintf(context.err, "usage: %s (takes no arguments)\n",
                     argc > 0 ? argv[0] : "procguard");
        return 1;
    }
    const char* gone = nullptr;
    while (!(gone = procguard_first_missing()))
        context.sleep(qv_scaled_ms(kCheckPeriodMs));

    std::fprintf(context.out, "[WATCHDOG] Process %s gone ! Reboot zuzu in %d seconds !!\n", gone,
                 kCountdownSeconds);
    std::fflush(context.out);
    for (int left = kCountdownSeconds; left >= 1; --left) {
        // Reached after ten steps, 30 down to 21, and before 20 is printed. A log failure is
        // reported but does not stop the countdown.
        if (left == kLogBeforeSecondsLeft && !procguard_log_date())
            std::fprintf(context.err, "procguard: cannot append to the log\n");
        std::fprintf(context.out, "%d\n", left);
        std::fflush(context.out);
        context.sleep(qv_scaled_ms(kCountdownStepMs));
    }
    if (context.actions.reboot() != 0) {
        std::fprintf(context.err, "procguard: reboot failed\n");
        return 1;
    }
    return 0;
}
