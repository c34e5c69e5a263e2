// The station's replies to its local programs, on a whole station: ipc_peer plays the web
// interface, which makes "/cgi-msq", sends its requests on "/bos-msq" and reads one answer
// at a time; the valid-card file of card sessions is read in the root. The
// fields' offsets are written here as the web interface reads them.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bos_request.h"
#include "ipc_peer_run.h"
#include "qv_root.h"
#include "session_e2e.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCgiQueue = "/cgi-msq";
constexpr size_t kResponseSize = 14054;
constexpr const char* kValidCardFile = "/mnt/config/qv/log//validcard.txt";

using Entries = std::vector<std::pair<std::string, std::string>>;

class LocalRepliesEndToEnd : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    }

    RunResult peer(const std::vector<std::string>& args) {
        return runIpcPeer(args, kWaitMs + 10000);
    }
    // The web interface's queue, made as its reader makes it: before the station runs, so
    // that the station's own queues take what the queue-memory limit leaves.
    void makeWebQueue() {
        const RunResult r = peer({"mq-create", kCgiQueue, "2", std::to_string(kResponseSize)});
        ASSERT_TRUE(r.ok()) << r.output;
    }
    void removeWebQueue() {
        const RunResult r = peer({"mq-unlink", kCgiQueue});
        ASSERT_TRUE(r.ok()) << r.output;
    }
    // The oldest answer on the web interface's queue; none when nothing came in the wait.
    std::optional<std::string> webAnswer() {
        const std::string file = root.real("/tmp/cgi-answer.bin");
        fs::remove(file);
        const RunResult r = peer({"mq-read", kCgiQueue, std::to_string(kWaitMs), file});
        if (!r.ok())
            return std::nullopt;
        return root.readFile("/tmp/cgi-answer.bin");
    }
    // A command status as "code/status"; the whole record must be as long as it should be
    // and zero after the status.
    std::string commandStatus() {
        const std::optional<std::string> m = webAnswer();
        if (!m)
            return "none";
        if (m->size() != kResponseSize)
            return "length " + std::to_string(m->size());
        if (m->find_first_not_of('\0', 2) != std::string::npos)
            return "bytes after the status";
        return std::to_string(static_cast<uint8_t>((*m)[0])) + "/" +
               std::to_string(static_cast<uint8_t>((*m)[1]));
    }
    static std::string field(const std::string& m, size_t offset, size_t size) {
        const std::string bytes = m.substr(offset, size);
        return bytes.substr(0, bytes.find('\0'));
    }

    // A request on "/bos-msq", sent once the station has made its queue.
    void request(BosRequestType type, const Entries& entries = {}) {
        BosRequest r;
        std::memset(&r, 0, sizeof r);
        r.type = static_cast<uint8_t>(type);
        BosConfigEntry fields[BOS_CONFIG_ENTRIES] = {};
        for (size_t i = 0; i < entries.size(); ++i) {
            std::memcpy(fields[i].key, entries[i].first.data(), entries[i].first.size());
            std::memcpy(fields[i].value, entries[i].second.data(), entries[i].second.size());
        }
        std::memcpy(r.payload, fields, sizeof fields);
        root.writeFile("/tmp/bos-request.bin",
                       std::string(reinterpret_cast<const char*>(&r), sizeof r));
        ASSERT_TRUE(waitUntil(
            [&] {
                return peer({"mq-send-file", BOS_MSQ_NAME, root.real("/tmp/bos-request.bin")}).ok();
            },
            kWaitMs, 100))
            << "no " << BOS_MSQ_NAME;
    }
    std::string configurationValue(const std::string& key) {
        return stationQuery("ocpp16-property.sqlite3",
                            "SELECT value FROM configuration WHERE key = '" + key + "';");
    }
    bool stores(const std::string& key, const std::string& value) {
        return waitUntil([&] { return configurationValue(key) == value; }, kWaitMs, 100);
    }
    std::string validCard() const {
        return root.exists(kValidCardFile) ? root.readFile(kValidCardFile) : "(none)";
    }
};

// Values set before the start land in their fields; a ChargePointId longer than its field
// keeps 128 characters and its terminator, and CentralSystemURL after it is whole; the
// charge-point type is the unit's.
TEST_F(LocalRepliesEndToEnd, ConfigurationReport) {
    root.writeFile("/mnt/config/qv/etc/unit.conf",
                   "[unit]\ncard_reader = simulated\ncharge_point_type = 2\n");
    const std::string id(140, 'Q');
    const std::string url = "ws://127.0.0.1:9/report-marker/ocpp";
    run("/usr/bin/propset",
        {"ChargePointVendor=VENDOR-MARK", "DSMRType=DSMR-MARK", "Longitude=4.8952",
         "TemperatureLow=-17", "HeartBeatInterval=4242", "BasicAuthId=AUTH-MARK",
         "MeterValuesSampledData=Voltage", "RemoteControlType=2", "ChargePointId=" + id,
         "CentralSystemURL=" + url});
    makeWebQueue();
    ASSERT_FALSE(HasFatalFailure());
    network(false);
    launchDaemon();
    ASSERT_FALSE(HasFatalFailure());

    request(BOS_GET_CONFIGURATION);
    ASSERT_FALSE(HasFatalFailure());
    const std::optional<std::string> report = webAnswer();
    ASSERT_TRUE(report) << "no report";
    ASSERT_EQ(report->size(), kResponseSize);
    EXPECT_EQ((*report)[0], '\0');
    const struct {
        size_t offset, size;
        std::string text;
    } fields[] = {
        {1, 129, "VENDOR-MARK"}, {388, 129, "2"},   {1420, 129, "DSMR-MARK"}, {1549, 129, "-17"},
        {4129, 129, "4.8952"},   {4645, 1025, url}, {5670, 129, "AUTH-MARK"}, {9153, 129, "4242"},
        {10088, 161, "Voltage"}, {13925, 129, "2"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(field(*report, f.offset, f.size), f.text) << "at " << f.offset;
    EXPECT_EQ(report->substr(4516, 129), std::string(128, 'Q') + '\0');
    EXPECT_TRUE(processAlive(daemon));
}

// One answer per request: status 1 when every value was handed on; 0, once, for a request
// of which no key names a setting (a value too long for the store is refused in process
// tests: a queued request cannot carry one). Without the web interface's queue the answer
// is lost and later requests are served.
TEST_F(LocalRepliesEndToEnd, SetConfigurationAnswers) {
    makeWebQueue();
    ASSERT_FALSE(HasFatalFailure());
    network(false);
    launchDaemon();
    ASSERT_FALSE(HasFatalFailure());

    request(BOS_SET_CONFIGURATION, {{"skip_heartbeat", "0"}, {"pdu_timeout", "41"}});
    EXPECT_EQ(commandStatus(), "1/1");
    EXPECT_TRUE(stores("PDUTimeout", "41"));
    EXPECT_TRUE(stores("SkipHeartBeat", "0"));

    request(BOS_SET_CONFIGURATION, {{"SkipHeartBeat", "1"}, {"no_such_key", "42"}});
    EXPECT_EQ(commandStatus(), "1/0");
    // The next answer is the next request's: the failed one sent one only.
    request(BOS_SET_CONFIGURATION, {{"pdu_timeout", "43"}});
    EXPECT_EQ(commandStatus(), "1/1");
    EXPECT_TRUE(stores("PDUTimeout", "43"));
    EXPECT_EQ(configurationValue("SkipHeartBeat"), "0");

    removeWebQueue();
    ASSERT_FALSE(HasFatalFailure());
    request(BOS_SET_CONFIGURATION, {{"pdu_timeout", "44"}});
    EXPECT_TRUE(stores("PDUTimeout", "44"));
    makeWebQueue();
    ASSERT_FALSE(HasFatalFailure());
    request(BOS_SET_CONFIGURATION, {{"pdu_timeout", "45"}});
    EXPECT_EQ(commandStatus(), "1/1");
    EXPECT_TRUE(stores("PDUTimeout", "45"));
    EXPECT_TRUE(processAlive(daemon));
}

// A card's start and its stop each write the card's idTag, exactly as the card gave it,
// whatever a shell would make of it; a start cancelled by the same card writes nothing.
TEST_F(LocalRepliesEndToEnd, ValidCardFileOfStartsAndStops) {
    const fs::path cwd = fs::current_path();
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const std::string tag = "a;`$(touch marker)'\"";
    ASSERT_EQ(tag.size(), 20u);

    const Mark m = mark();
    ASSERT_TRUE(startByCard(tag, m.statuses));
    EXPECT_EQ(validCard(), tag + "\n");
    fs::remove(root.real(kValidCardFile));
    ev("plug");
    ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1)) << stationLogs();
    EXPECT_EQ(text(central->calls("StartTransaction").back().value("idTag")), tag);
    present(tag);
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    EXPECT_EQ(validCard(), tag + "\n");
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText();

    const Mark again = mark();
    ASSERT_TRUE(startByCard("REPCANC1", again.statuses));
    EXPECT_EQ(validCard(), "REPCANC1\n");
    fs::remove(root.real(kValidCardFile));
    present("REPCANC1");
    ASSERT_TRUE(waitForStatus("Available", again.statuses + 1)) << statusText();
    EXPECT_EQ(central->calls("StartTransaction").size(), m.starts + 1);
    EXPECT_EQ(validCard(), "(none)");

    for (const fs::directory_entry& e : fs::recursive_directory_iterator(
             root.path(), fs::directory_options::skip_permission_denied))
        EXPECT_NE(e.path().filename(), "marker") << e.path();
    EXPECT_FALSE(fs::exists(cwd / "marker"));
}

}  // namespace
