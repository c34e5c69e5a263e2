// Shared helpers of the cellular devices.
#include "cellular_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net_helpers.h"
#include "nw_log.h"
#include "nw_run.h"
#include "qv_root.h"

namespace {

constexpr const char kSysNet[] = "/sys/class/net";
// Silences this long or longer come from a clock jump, not from the link.
constexpr int64_t kMaxRxSilenceS = 315360001;

}  // namespace

int64_t cellular_monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ppp_quoted(const std::string& value) {
    // The value a"b becomes "a\"b", and a single backslash becomes two.
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool ppp_look_up_pppd(const char* ps, int timeoutMs, const char* skip, int& pid) {
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = timeoutMs;
    options.max_output = 1 << 16;
    const RunResult r = nw_run({ps}, options);
    // The exit code is not looked at: a list that ps finished printing is used even when ps
    // reports an error.
    if (!r.started || r.timed_out || r.stopped || r.signal != 0)
        return false;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("pppd") == std::string::npos || line.find("lte") == std::string::npos ||
            (skip && line.find(skip) != std::string::npos))
            continue;
        const char* begin = line.c_str();
        while (*begin == ' ')
            ++begin;
        char* end = nullptr;
        // strtol sets errno only on failure, so an old value must be cleared for the range check
        // below to mean anything.
        errno = 0;
        const long found = std::strtol(begin, &end, 10);
        if (end != begin && errno == 0 && found > 0 && found < INT32_MAX) {
            pid = static_cast<int>(found);
            return true;
        }
    }
    // The list was complete and had no match. This is told apart from a failed listing, where pid
    // is left alone.
    pid = -1;
    return true;
}

bool ppp_may_signal(long pid) {
    return pid > 1 && pid != static_cast<long>(::getpid());
}

std::string at_after_colon(const std::string& answer) {
    const size_t colon = answer.find(": ");
    return colon == std::string::npos ? answer : answer.substr(colon + 2);
}

bool net_carrier_up(const std::string& iface) {
    if (!if_name_valid(iface.c_str()))
        return false;
    std::ifstream carrier(qv_path(std::string(kSysNet) + "/" + iface + "/carrier"));
    long value = 0;
    return carrier && (carrier >> value) && value > 0;
}

bool CRxWatchdog::fine(const std::string& iface, int timeoutS) {
    // Tested before the name, so a watch that is switched off passes even with an empty interface
    // name.
    if (timeoutS <= 0)
        return true;
    if (!if_name_valid(iface.c_str()))
        return false;
    std::ifstream in(qv_path(std::string(kSysNet) + "/" + iface + "/statistics/rx_bytes"));
    uint64_t bytes = 0;
    if (!in || !(in >> bytes))
        return false;
    const int64_t now = cellular_monotonic_ms();
    if (changedMs_ == 0) {
        last_ = bytes;
        changedMs_ = now;
        return true;
    }
    // Whole seconds, compared strictly: with a time-out of 60, a silence of 60.9 s counts as 60
    // and passes, while 61 s fails.
    const int64_t silentS = (now - changedMs_) / 1000;
    if (bytes == last_ && silentS > timeoutS && silentS < kMaxRxSilenceS) {
        nw_log(NWLOG_LTE, NWLOG_INFO, "No rx_bytes received in %lu seconds, try re-connect.\n",
               static_cast<unsigned long>(silentS));
        // Back to the unset state, so the next call takes a new baseline and a new link gets the
        // full time-out.
        last_ = 0;
        changedMs_ = 0;
        return false;
    }
    // Any difference counts as traffic, including a counter that restarted from a lower value.
    if (bytes != last_) {
        last_ = bytes;
        changedMs_ = now;
    }
    return true;
}

PppLogLines::PppLogLines(std::string path) : path_(std::move(path)) {
    open();
}

PppLogLines::~PppLogLines() {
    if (file_)
        std::fclose(file_);
}

// Opens the log (close-on-exec: tools are started meanwhile) and notes which file it is.
void PppLogLines::open() {
    file_ = std::fopen(path_.c_str(), "re");
    struct stat st {};
    if (file_ && ::fstat(::fileno(file_), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

bool PppLogLines::next(std::string& line) {
    for (int c; file_ && (c = std::fgetc(file_)) != EOF;) {
        ++offset_;
        if (c != '\n')
            partial_ += static_cast<char>(c);
        if (c == '\n') {
            line.swap(partial_);
            partial_.clear();
            return true;
        }
        if (partial_.size() >= kLineMax) {
            // A piece has 255 bytes and the last 63 stay behind, so the next full piece brings 192
            // new ones.
            line = partial_;
            partial_.erase(0, partial_.size() - kOverlap);
            return true;
        }
    }
    // Kept before open() overwrites them, to tell whether the path now leads to another file. When
    // opening fails they stay unchanged, as does offset_, and a later call compares against them.
    const dev_t device = device_;
    const ino_t inode = inode_;
    if (file_)
        std::fclose(file_);
    open();
    if (!file_)
        return false;
    std::fseek(file_, 0, SEEK_END);
    const long size = std::ftell(file_);
    if (size < offset_ || device_ != device || inode_ != inode) {
        offset_ = 0;
        // The kept text belongs to the old file and must not be joined to the new one's first
        // line.
        partial_.clear();
    }
    // offset_ already counts the bytes held in partial_, so reading goes on behind them and none
    // is taken twice.
    std::fseek(file_, offset_, SEEK_SET);
    return false;
}
