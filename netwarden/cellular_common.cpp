// Shared helpers of the cellular devices.
#include "cellular_common.h"

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "net_helpers.h"
#include "nw_log.h"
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
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool cellular_apn_usable(const std::string& apn) {
    for (const char c : apn) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\')
            return false;
    }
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
    const int64_t silentS = (now - changedMs_) / 1000;
    if (bytes == last_ && silentS > timeoutS && silentS < kMaxRxSilenceS) {
        nw_log(NWLOG_LTE, NWLOG_INFO, "No rx_bytes received in %lu seconds, try re-connect.\n",
               static_cast<unsigned long>(silentS));
        last_ = 0;
        changedMs_ = 0;
        return false;
    }
    if (bytes != last_) {
        last_ = bytes;
        changedMs_ = now;
    }
    return true;
}
