/*
 * Logs CPU load and memory in use at a fixed interval until input arrives or ends. cpumemlog_main
 * settles the interval and the sink, starts a timer descriptor and enters runLoop, which polls
 * input and timer together and calls takeSample when the timer expires. CPU load is a difference
 * between two readings, so runLoop keeps the counters of the last line written and takeSample
 * replaces them after the next one.
 */
#include "cpumemlog.h"

#include <poll.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qv_root.h"

namespace {

constexpr int kDefaultIntervalMs = 100;
constexpr int kMinimumIntervalMs = 10;

// A whole decimal number within int; anything else is refused.
bool parseInterval(const char* text, int& value) {
    if (!text || !*text)
        return false;
    // strtol would skip leading blanks; this refuses them.
    const char first = text[0];
    if (!(first == '-' || first == '+' || (first >= '0' && first <= '9')))
        return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // errno catches numbers too large for long, *end catches a tail as in "100ms", and the last
    // two tests catch what fits long but not int.
    if (errno != 0 || end == text || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

FILE* openBoardFile(const char* board_path) {
    return std::fopen(qv_path(board_path).c_str(), "r");
}

// One sample: a line to sink when both files hold their fields; previous then takes
// the new counters. A file that is missing or lacks its fields writes nothing and keeps
// previous.
void takeSample(CpuCounters& previous, FILE* sink) {
    unsigned long long total = 0;
    unsigned long long free = 0;
    FILE* meminfo = openBoardFile("/proc/meminfo");
    if (!meminfo)
        return;
    const bool haveMemory = cpumemlog_read_meminfo(meminfo, total, free);
    std::fclose(meminfo);
    if (!haveMemory)
        return;
    CpuCounters current;
    FILE* stat = openBoardFile("/proc/stat");
    if (!stat)
        return;
    const bool haveCpu = cpumemlog_read_stat(stat, current);
    std::fclose(stat);
    if (!haveCpu)
        return;

    timeval now{};
    ::gettimeofday(&now, nullptr);
    const uint64_t epochMs =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
    char line[96];
    // Subtracts just MemFree, so memory used for buffers and caches counts as used.
    cpumemlog_format(line, sizeof line, epochMs, cpumemlog_busy(previous, current), total - free);
    std::fputs(line, sink);
    // Puts the line out at once, so the log is up to date while the program still runs.
    std::fflush(sink);
    previous = current;
}

int startTimer(int interval_ms) {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0)
        return -1;
    itimerspec period{};
    // Splits the interval because tv_nsec must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    period.it_interval.tv_sec = interval_ms / 1000;
    period.it_interval.tv_nsec = static_cast<long>(interval_ms % 1000) * 1000000L;
    // A zero it_value would leave the timer disarmed. Set to the interval, it puts the first
    // sample one interval after the start.
    period.it_value = period.it_interval;
    if (::timerfd_settime(fd, 0, &period, nullptr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs until a character or the end of input_fd; samples on each timer expiry.
void runLoop(int input_fd, int timer_fd, FILE* sink) {
    CpuCounters previous;
    pollfd fds[2] = {{input_fd, POLLIN, 0}, {timer_fd, POLLIN, 0}};
    // Without a timer the loop takes no samples but still waits for input.
    const nfds_t count = timer_fd >= 0 ? 2 : 1;
    while (true) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Accepts other events than POLLIN too, so a hang-up also ends the loop. Input is looked
        // at before the timer: a key press stops the program without one more sample.
        if (fds[0].revents != 0) {
            char c;
            const ssize_t n = ::read(input_fd, &c, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            // The read clears the timer's readiness; without it poll would return at once, over
            // and over. After a delay the count can exceed 1, and the missed expiries become a
            // single sample.
            uint64_t expirations = 0;
            if (::read(timer_fd, &expirations, sizeof expirations) ==
                static_cast<ssize_t>(sizeof expirations))
                takeSample(previous, sink);
        }
    }
}

}  // namespace

bool cpumemlog_read_stat(FILE* file, CpuCounters& counters) {
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        // The first line with "cpu" decides. /proc/stat starts with the totals of all processors,
        // and if that line has fewer than eight counters the result is false.
        if (!std::strstr(line, "cpu"))
            continue;
        unsigned long long* v = counters.value;
        return std::sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                           &v[3], &v[4], &v[5], &v[6], &v[7]) == 8;
    }
    return false;
}

bool cpumemlog_read_meminfo(FILE* file, unsigned long long& total, unsigned long long& free) {
    bool haveTotal = false;
    bool haveFree = false;
    char line[256];
    // Stops as soon as both fields are found, in whichever order they come.
    while (!(haveTotal && haveFree) && std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemTotal: %llu kB", &value) == 1) {
            total = value;
            haveTotal = true;
        } else if (std::sscanf(line, "MemFree: %llu kB", &value) == 1) {
            free = value;
            haveFree = true;
        }
    }
    return haveTotal && haveFree;
}

// Takes everything but the kCpuIdle counter as busy. If the eight counters grew by 200 in all and
// idle by 150, factor is 0.5 and the result is 100 - 75 = 25.
double cpumemlog_busy(const CpuCounters& previous, const CpuCounters& current) {
    unsigned long long total = 0;
    for (int i = 0; i < 8; ++i)
        total += current.value[i] - previous.value[i];
    // Avoids a division by zero when no counter has moved; two equal readings give 100.
    const double factor = total == 0 ? 100.0 : 100.0 / static_cast<double>(total);
    const unsigned long long idle = current.value[kCpuIdle] - previous.value[kCpuIdle];
    return 100.0 - static_cast<double>(idle) * factor;
}

int cpumemlog_format(char* buf, size_t size, uint64_t epoch_ms, double busy,
                     unsigned long long used_kb) {
    const int n = std::snprintf(buf, size, "%llu, %5.2f, %llu\n",
                                static_cast<unsigned long long>(epoch_ms), busy, used_kb);
    // snprintf returns the length the full text would need. When the text was cut, the characters
    // really stored are size - 1, so size must be at least 1.
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1);
}

int cpumemlog_main(int argc, char** argv, int input_fd, FILE* out, FILE* err) {
    std::fprintf(out, "SYNTAX: %s interval_ms outputfile\n", argc > 0 ? argv[0] : "cpumemlog");
    int interval = kDefaultIntervalMs;
    if (argc > 3 || (argc >= 2 && !parseInterval(argv[1], interval))) {
        std::fflush(out);
        return 1;
    }
    // Also lifts zero and negative numbers, which parseInterval lets through: -5 becomes 10.
    if (interval < kMinimumIntervalMs)
        interval = kMinimumIntervalMs;

    FILE* sink = out;
    const char* sinkName = "Stdout";
    if (argc == 3) {
        // Appends, so earlier logs stay. If the file cannot be opened, samples go to out and the
        // message below says "Stdout".
        if (FILE* file = std::fopen(qv_path(argv[2]).c_str(), "a")) {
            sink = file;
            sinkName = argv[2];
        }
    }
    std::fprintf(out, "Output to %s every %d mini seconds\n", sinkName, interval);
    const int timer = startTimer(interval);
    // Not fatal: the program still waits for input and returns 0. out is flushed first so that its
    // lines come before the error.
    if (timer < 0) {
        std::fflush(out);
        std::fputs("Error: timer setting faul.\n", err);
    } else {
        // No line end: on standard output the first sample follows on this line.
        std::fputs("Timer start... Press any key to stop.", out);
    }
    std::fflush(out);

    runLoop(input_fd, timer, sink);

    if (timer >= 0)
        ::close(timer);
    // Closes just the file opened here; out belongs to the caller.
    if (sink != out)
        std::fclose(sink);
    std::fflush(out);
    return 0;
}
