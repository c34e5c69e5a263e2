// The records of the application server's queues built and read by offset from their raw
// bytes, as the application server writes and reads them: command records (the payload of a
// BosRequest of type 8) and the answers of "/app-server-msq".
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace app_server {

inline constexpr const char* kQueue = "/app-server-msq";
inline constexpr const char* kBosQueue = "/bos-msq";
inline constexpr size_t kMessageSize = 3216;
inline constexpr size_t kCommandSize = 14400;
inline constexpr uint8_t kBosAppServerType = 8;
inline constexpr size_t kBosHeaderSize = 8;

// Command codes and message types: one numbering.
enum Code : int32_t {
    kSetTime = 0,
    kStatusNotification = 1,
    kDeviceInfo = 6,
    kMaxCurrentInfo = 8,
    kChargerStatus = 9,
    kSetSetting = 10,
    kSetChargingProfile = 12,
    kGetMeterValues = 13,
    kRemoteStart = 14,
    kRemoteStop = 15,
    kHardReset = 17,
    kSessionStartInfo = 18,
    kLifetimeTotals = 19,
    kGetSetting = 20,
    kClearTotals = 21,
    kSessionProgress = 22,
    kRestoreDefaults = 23,
};

// Offsets of the command's arguments.
inline constexpr size_t kArgText = 8;  // time text, idTag, setting key
inline constexpr size_t kSettingValue = 58;
inline constexpr size_t kSettingKeyWidth = 50;
inline constexpr size_t kProfileRelative = 8;
inline constexpr size_t kProfileDuration = 12;
inline constexpr size_t kProfileCount = 16;
inline constexpr size_t kProfileStartPeriods = 20;
inline constexpr size_t kProfileLimits = 280;
inline constexpr int kProfileRoom = 65;

inline int32_t i32At(const std::string& bytes, size_t offset) {
    int32_t v = 0;
    if (offset + sizeof v <= bytes.size())
        std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}
// The text of a field: its bytes up to the first zero, or the whole width.
inline std::string textAt(const std::string& bytes, size_t offset, size_t width) {
    if (offset >= bytes.size())
        return {};
    const std::string field = bytes.substr(offset, width);
    return field.substr(0, field.find('\0'));
}

// A command record (the BosRequest's payload), zero-filled.
class Command {
public:
    explicit Command(int32_t code) : bytes_(kCommandSize, '\0') { i32(0, code); }
    Command& i32(size_t offset, int32_t v) { return put(offset, &v, sizeof v); }
    Command& f64(size_t offset, double v) { return put(offset, &v, sizeof v); }
    Command& text(size_t offset, const std::string& s) { return put(offset, s.data(), s.size()); }
    // `pattern` repeated from `offset` to the record's end: no zero byte from there on.
    Command& fill(size_t offset, const std::string& pattern) {
        for (size_t i = offset; i < bytes_.size(); ++i)
            bytes_[i] = pattern[(i - offset) % pattern.size()];
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    Command& put(size_t offset, const void* data, size_t size) {
        std::memcpy(bytes_.data() + offset, data, size);
        return *this;
    }
    std::string bytes_;
};

inline Command setting(int32_t code, const std::string& key, const std::string& value = "") {
    return Command(code).text(kArgText, key).text(kSettingValue, value);
}

// An expected message: every byte not set is zero.
class Reply {
public:
    explicit Reply(int32_t type) : bytes_(kMessageSize, '\0') { i32(0, type); }
    Reply& i32(size_t offset, int32_t v) {
        std::memcpy(bytes_.data() + offset, &v, sizeof v);
        return *this;
    }
    // A text and its terminator within the field's width.
    Reply& text(size_t offset, size_t width, const std::string& s) {
        EXPECT_LT(s.size(), width) << "expected text does not fit: " << s;
        std::memcpy(bytes_.data() + offset, s.data(), std::min(s.size(), width));
        return *this;
    }
    // Seconds, energy text and Energy.Active.Import.Register in Wh.
    Reply& energy(int32_t seconds, const std::string& text) {
        return i32(8, seconds).text(12, 20, text).i32(32, 1).i32(36, 4).i32(40, 1).i32(44, 0);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Equal records, or the differing bytes by offset.
inline ::testing::AssertionResult sameRecord(const std::string& actual,
                                             const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::ostringstream out;
    out << "size " << actual.size() << " (expected " << expected.size() << "), type "
        << i32At(actual, 0) << " (expected " << i32At(expected, 0) << ")";
    int shown = 0;
    for (size_t i = 0; i < std::min(actual.size(), expected.size()) && shown < 40; ++i) {
        if (actual[i] == expected[i])
            continue;
        out << "\n  @" << i << ": 0x" << std::hex << (static_cast<unsigned>(actual[i]) & 0xff)
            << " expected 0x" << (static_cast<unsigned>(expected[i]) & 0xff) << std::dec;
        ++shown;
    }
    return ::testing::AssertionFailure() << out.str();
}

// OCPP ChargePointStatus names by number (the answer's numbering).
inline std::string statusName(int32_t status) {
    static const char* const kNames[] = {"Available",     "Preparing",   "Charging",
                                         "SuspendedEVSE", "SuspendedEV", "Finishing",
                                         "Reserved",      "Unavailable", "Faulted"};
    return status >= 0 && status < 9 ? kNames[status] : "status " + std::to_string(status);
}
// OCPP ChargePointErrorCode names by number.
inline std::string errorName(int32_t code) {
    static const char* const kNames[] = {
        "ConnectorLockFailure", "EVCommunicationError", "GroundFailure",     "HighTemperature",
        "InternalError",        "LocalListConflict",    "NoError",           "OtherError",
        "OverCurrentFailure",   "OverVoltage",          "PowerMeterFailure", "PowerSwitchFailure",
        "ReaderFailure",        "ResetFailure",         "UnderVoltage",      "WeakSignal"};
    return code >= 0 && code < 16 ? kNames[code] : "error " + std::to_string(code);
}

}  // namespace app_server
