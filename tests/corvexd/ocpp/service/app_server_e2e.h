// The application server beside a whole station (SessionEndToEnd): ipc_peer plays it over
// the real queues of the test's IPC namespace. It makes "/app-server-msq" as the queue's
// reader does, sends command records as BosRequest type 8 on "/bos-msq" and reads the
// answers one message at a time. Records are built and read by offset from their raw bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "session_e2e.h"
#include "wait_until.h"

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

class AppServerEndToEnd : public SessionEndToEnd {
protected:
    static constexpr int kAnswerWaitMs = 10000;

    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    }
    void TearDown() override {
        SessionEndToEnd::TearDown();
        if (queueMade)
            peer({"mq-unlink", app_server::kQueue});
    }

    // ipc_peer's exit status (-1 when it did not end by itself).
    int peer(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/ipc_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 20000;
        const RunResult r = qv_run(argv, options);
        return r.started && !r.timed_out && r.signal == 0 ? r.exit_code : -1;
    }

    // The application server's queue, made before any station runs: a station's own queues
    // take what the queue memory leaves.
    void makeQueue(int depth) {
        ASSERT_EQ(peer({"mq-create", app_server::kQueue, std::to_string(depth),
                        std::to_string(app_server::kMessageSize)}),
                  0);
        queueMade = true;
    }

    // Sends the command as the application server does; waits for "/bos-msq" to exist.
    void send(const app_server::Command& command) {
        sendRequest(app_server::kBosAppServerType, command.bytes());
    }
    // A request record of "/bos-msq" of that type, its payload zero-filled after `payload`.
    void sendRequest(uint8_t type, const std::string& payload) {
        std::string request(app_server::kBosHeaderSize + app_server::kCommandSize, '\0');
        request[0] = static_cast<char>(type);
        request.replace(app_server::kBosHeaderSize, payload.size(), payload);
        root.writeFile("/tmp/app-server-command.bin", request);
        const std::string file = root.real("/tmp/app-server-command.bin");
        ASSERT_TRUE(waitUntil(
            [&] {
                return peer({"mq-send-file", app_server::kBosQueue, file}) == 0;
            },
            kWaitMs, 100))
            << "no /bos-msq";
    }

    // The oldest message within timeoutMs; none when none came.
    std::optional<std::string> readMessage(int timeoutMs) {
        const std::string file = root.real("/tmp/app-server-message.bin");
        const int status = peer({"mq-read", app_server::kQueue, std::to_string(timeoutMs), file});
        if (status == 3)
            return std::nullopt;
        EXPECT_EQ(status, 0) << "mq-read failed";
        if (status != 0)
            return std::nullopt;
        return root.readFile("/tmp/app-server-message.bin");
    }

    // The next message that is not a status notification; those are kept in `notifications`.
    std::string nextAnswer(int timeoutMs = kAnswerWaitMs) {
        for (;;) {
            const std::optional<std::string> m = readMessage(timeoutMs);
            if (!m)
                return "";
            if (app_server::i32At(*m, 0) == app_server::kStatusNotification)
                notifications.push_back(*m);
            else
                return *m;
        }
    }
    // Keeps the status notifications that came; fails on any other message.
    void drainNotifications() {
        for (std::string m = nextAnswer(200); !m.empty(); m = nextAnswer(200))
            ADD_FAILURE() << "unexpected message of type " << app_server::i32At(m, 0);
    }

    // A command that gets no answer, followed by one that does: the first message after
    // both must be the second's answer, since the station takes its commands in order.
    void expectNoAnswer(const app_server::Command& command) {
        send(command);
        const std::string probe = "barrier-" + std::to_string(++barriers);
        send(app_server::setting(app_server::kGetSetting, probe));
        EXPECT_TRUE(app_server::sameRecord(
            nextAnswer(), app_server::Reply(app_server::kGetSetting).text(8, 50, probe).bytes()));
    }

    std::string configurationValue(const std::string& key) {
        return stationQuery("ocpp16-property.sqlite3",
                            "SELECT value FROM configuration WHERE key = '" + key + "';");
    }

    std::vector<std::string> notifications;
    bool queueMade = false;
    int barriers = 0;
};
