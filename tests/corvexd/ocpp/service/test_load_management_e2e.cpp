// A whole station as a load-management client, in a network namespace of the test's own (the
// port is fixed): the network status makes it a client of an external master at 127.0.0.1,
// and the test plays that master on the load-management port, reading the station's 204-byte
// requests and answering with the allotment and fallback it chooses. Sessions run with the
// vehicle player on the simulated board; the current handed to the board is read from the
// send record, the fallback the station stores from a real "/netwarden-msq".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ip_setting_id.h"
#include "llm_records.h"
#include "netwarden_queue.h"
#include "network_namespace.h"
#include "qv_string.h"
#include "vehicle_station_e2e.h"
#include "wait_until.h"

namespace {

// The fallback in the station's network status, 0.1 A.
constexpr int kStatusFallback = 50;
// The charger's rating (32 A on the board, the configured 32.0 A ratings), 0.1 A.
constexpr int kRating = 320;

// The group's master as the test plays it: one request per connection, answered at once
// with the current allotment and fallback, then closed. Requests are kept in order.
class TestMaster {
public:
    ~TestMaster() { stop(); }

    // Listens on 127.0.0.1 of the calling thread's network namespace.
    bool start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(LLM_TCP_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0)
            return false;
        stopping_ = false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    // Gone: no more connections are taken.
    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

    void answer(int allotted, int fallback) {
        allotted_ = allotted;
        fallback_ = fallback;
    }

    std::vector<ChargePointLLMRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    size_t count() const { return requests().size(); }
    // Waits for a request from number `from` on that matches; the last one seen otherwise.
    bool waitFor(size_t from, const std::function<bool(const ChargePointLLMRequest&)>& match,
                 int timeout_ms) const {
        return waitUntil(
            [&] {
                const auto all = requests();
                for (size_t i = from; i < all.size(); ++i)
                    if (match(all[i]))
                        return true;
                return false;
            },
            timeout_ms, 50);
    }
    std::string last() const {
        const auto all = requests();
        return all.empty() ? "(no request)" : describe(all.back());
    }
    static std::string describe(const ChargePointLLMRequest& r) {
        const _ChargePointLLMData& d = r.data;
        return "ip " + qv_field_text(d.ipaddr) + " group " + qv_field_text(d.groupidentity) +
               " id " + qv_field_text(d.logicalid) + " phases " +
               std::to_string(d.phaseconnection) + " need " + std::to_string(d.needamp) +
               " current " + std::to_string(d.currentamp) + " real " +
               std::to_string(d.realamp[0]) + "/" + std::to_string(d.realamp[1]) + "/" +
               std::to_string(d.realamp[2]);
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ChargePointLLMRequest request;
            if (readWhole(fd, &request, sizeof request)) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                }
                ChargePointLLMReply reply{LLM_MAGIC, allotted_, fallback_};
                ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }
    bool readWhole(int fd, void* buffer, size_t size) {
        size_t got = 0;
        while (got < size) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> allotted_{0};
    std::atomic<int> fallback_{kStatusFallback};
    mutable std::mutex mutex_;
    std::vector<ChargePointLLMRequest> requests_;
};

class LoadManagementEndToEnd : public VehicleStationEndToEnd {
protected:
    static constexpr int kRequestWaitMs = 20000;  // requests come every 3 s, scaled

    void SetUp() override {
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        namespaces = std::make_unique<NetworkNamespaces>("qvlm-");
        const std::string ns = namespaces->add("station");
        ASSERT_FALSE(ns.empty());
        // The central system, the board, the player, corvexd and the master all start from
        // this thread: inside the namespace.
        inNamespace = std::make_unique<ThreadInNetwork>(ns);
        ASSERT_TRUE(inNamespace->entered());
        VehicleStationEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(netwarden.ok());
        master.answer(160, kStatusFallback);
        ASSERT_TRUE(master.start());
        run("/usr/bin/nwstatus_sim",
            {"device_mode=3", "llm_enable=1", "use_external_gw=1", "master_llmip=127.0.0.1",
             "master_wanip=127.0.0.1", "fallback=" + std::to_string(kStatusFallback),
             "groupidentity=site-e2e", "policy=0", "maxamp=320", "chargernumber=2"});
    }
    void TearDown() override {
        VehicleStationEndToEnd::TearDown();
        master.stop();
        inNamespace.reset();
        namespaces.reset();
    }

    // A card session with the vehicle plugged in; returns once the station has asked to
    // start it.
    void plugInWithCard() {
        ASSERT_TRUE(startByCard("LMCARD", statuses().size()));
        ev("plug");
    }
    void waitCharging() {
        ASSERT_TRUE(waitForStatus("Charging", 0)) << statusText() << logTail();
        ASSERT_TRUE(waitForEvent("relay on"));
    }
    bool assignBecomes(int current) {
        return waitUntil([&] { return sentToBoard("assign_ampere") == current; }, kWaitMs);
    }
    std::string assignText() {
        return "assign_ampere " + std::to_string(sentToBoard("assign_ampere")) + "; " +
               master.last() + "\n";
    }

    std::unique_ptr<NetworkNamespaces> namespaces;
    std::unique_ptr<ThreadInNetwork> inNamespace;
    NetwardenQueue netwarden;
    TestMaster master;
};

struct RotationCase {
    friend void PrintTo(const RotationCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    const char* setting;                 // ConnectorPhaseRotation
    int code;                            // what the request carries
    std::array<int, 3> gridFromStation;  // station phase (0-based) measured on grid L1-L3
};

class LoadManagementRequest : public LoadManagementEndToEnd,
                              public ::testing::WithParamInterface<RotationCase> {};

// What the station tells its master, idle and then charging.
TEST_P(LoadManagementRequest, CarriesNeedOfferMeasurementsIdentityAndRotation) {
    const RotationCase& c = GetParam();
    boot({std::string("ConnectorPhaseRotation=") + c.setting});
    ASSERT_FALSE(HasFatalFailure());

    // Idle: nothing needed, nothing offered.
    const auto idle = [&](const ChargePointLLMRequest& r) {
        const _ChargePointLLMData& d = r.data;
        return r.magic == LLM_MAGIC && qv_field_text(d.logicalid) == "E2E-STATION" &&
               qv_field_text(d.groupidentity) == "site-e2e" &&
               qv_field_text(d.ipaddr) == "127.0.0.1" && d.phaseconnection == c.code &&
               d.needamp == 0 && d.currentamp == 0 && d.realamp[0] == 0 && d.realamp[1] == 0 &&
               d.realamp[2] == 0;
    };
    ASSERT_TRUE(master.waitFor(0, idle, kRequestWaitMs)) << master.last();

    // Charging under an allotment of 16 A: the rating is needed, the allotment offered, and
    // the board's RMS currents (mA) come in tenths of an ampere in grid order.
    plugInWithCard();
    ASSERT_FALSE(HasFatalFailure());
    waitCharging();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(assignBecomes(160)) << assignText();
    const size_t from = master.count();
    std::array<int, 3> grid{};
    const auto charging = [&](const ChargePointLLMRequest& r) {
        const int station[3] = {boardAnswer("irms1") / 100, boardAnswer("irms2") / 100,
                                boardAnswer("irms3") / 100};
        for (int i = 0; i < 3; ++i)
            grid[i] = station[c.gridFromStation[i]];
        const _ChargePointLLMData& d = r.data;
        return d.phaseconnection == c.code && d.needamp == kRating && d.currentamp == 160 &&
               station[0] == 160 && d.realamp[0] == grid[0] && d.realamp[1] == grid[1] &&
               d.realamp[2] == grid[2];
    };
    EXPECT_TRUE(master.waitFor(from, charging, kRequestWaitMs))
        << master.last() << "; expected real " << grid[0] << "/" << grid[1] << "/" << grid[2];
}

INSTANTIATE_TEST_SUITE_P(
    Rotation, LoadManagementRequest,
    ::testing::Values(RotationCase{"Code2", "4", 2, {1, 0, 2}},
                      RotationCase{"NotApplicable", "NotApplicable", 6, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

// The allotment is the offer, and a profile above it leaves it so; under the allotment the
// profile's own limit holds.
TEST_F(LoadManagementEndToEnd, AllotmentLimitsTheOfferBesideAProfile) {
    master.answer(60, kStatusFallback);
    boot();
    ASSERT_FALSE(HasFatalFailure());
    plugInWithCard();
    ASSERT_FALSE(HasFatalFailure());
    waitCharging();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(assignBecomes(60)) << assignText();

    const QJsonObject answer = callAndWait(
        "SetChargingProfile",
        {{"connectorId", 1},
         {"csChargingProfiles",
          QJsonObject{
              {"chargingProfileId", 5},
              {"transactionId", kTransactionId},
              {"stackLevel", 0},
              {"chargingProfilePurpose", "TxProfile"},
              {"chargingProfileKind", "Relative"},
              {"chargingSchedule",
               QJsonObject{{"chargingRateUnit", "A"},
                           {"chargingSchedulePeriod",
                            QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", 10.0}}}}}}}}});
    ASSERT_EQ(answer.value("result").toObject().value("status"), "Accepted") << compact(answer);

    // A larger allotment shows the profile in force: 10 A; back to 6 A, the allotment holds.
    const struct {
        int allotted;
        int offered;
    } steps[] = {{160, 100}, {60, 60}, {320, 100}};
    for (const auto& step : steps) {
        master.answer(step.allotted, kStatusFallback);
        EXPECT_TRUE(assignBecomes(step.offered)) << step.allotted << ": " << assignText();
        // The master is still asked for the rating and told what is offered.
        const size_t from = master.count();
        EXPECT_TRUE(master.waitFor(
            from,
            [&](const ChargePointLLMRequest& r) {
                return r.data.needamp == kRating && r.data.currentamp == step.offered;
            },
            kRequestWaitMs))
            << master.last();
    }
}

// A fallback from the master that differs from the status segment goes to netwarden as
// setting 22; once netwarden has stored it, the same value is not sent again.
TEST_F(LoadManagementEndToEnd, FallbackFromTheMasterReachesNetwardenWhenItDiffers) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    // Equal to the segment: two answers, nothing sent.
    size_t from = master.count();
    ASSERT_TRUE(master.waitFor(
        from + 1, [](const ChargePointLLMRequest&) { return true; }, kRequestWaitMs));
    EXPECT_FALSE(netwarden.receive(0).has_value());

    master.answer(160, 70);
    const auto record = netwarden.receive(kRequestWaitMs);
    ASSERT_TRUE(record.has_value()) << master.last();
    EXPECT_EQ(record->command, SET_IP_SETTING);
    EXPECT_EQ(record->ip_setting.id, IP_LLM_FALLBACK);
    EXPECT_EQ(qv_field_text(record->ip_setting.value), "70");

    // netwarden stores it in the segment; once the station has read it back (its mirror of
    // the segment is refreshed every second), the master's answers of 70 send nothing more.
    // A request shows that the answer before it was handled.
    run("/usr/bin/nwstatus_sim", {"fallback=70"});
    const auto nextRequest = [&] {
        const size_t n = master.count();
        return master.waitFor(n + 1, [](const ChargePointLLMRequest&) { return true; },
                              kRequestWaitMs);
    };
    bool quiet = false;
    for (int i = 0; i < 20 && !quiet; ++i) {
        ASSERT_TRUE(nextRequest());
        quiet = true;
        while (const auto early = netwarden.receive(0)) {
            EXPECT_EQ(qv_field_text(early->ip_setting.value), "70");
            quiet = false;
        }
    }
    ASSERT_TRUE(quiet) << "the station kept sending the master's fallback";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(nextRequest());
        EXPECT_FALSE(netwarden.receive(0).has_value());
    }
}

// Allotted nothing, a plugged-in vehicle waits while the station keeps asking; with the master
// gone the station takes its fallback and the vehicle charges at it.
TEST_F(LoadManagementEndToEnd, NothingAllottedHoldsTheVehicleUntilTheFallbackApplies) {
    master.answer(0, kStatusFallback);
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = statuses().size();
    plugInWithCard();
    ASSERT_FALSE(HasFatalFailure());

    // Two answers of 0 while the station asks for its rating: no relay, nothing offered.
    size_t from = master.count();
    const auto asking = [](const ChargePointLLMRequest& r) { return r.data.needamp == kRating; };
    ASSERT_TRUE(master.waitFor(from, asking, kRequestWaitMs)) << master.last() << statusText();
    from = master.count();
    ASSERT_TRUE(master.waitFor(from, asking, kRequestWaitMs)) << master.last();
    EXPECT_EQ(sentToBoard("assign_ampere"), 0);
    EXPECT_EQ(boardAnswer("Relay_on"), 0);
    EXPECT_FALSE(told("Charging", mark)) << statusText();
    EXPECT_EQ(std::find(events.begin(), events.end(), "relay on"), events.end());

    master.stop();
    EXPECT_TRUE(assignBecomes(kStatusFallback)) << assignText();
    waitCharging();
}

}  // namespace
