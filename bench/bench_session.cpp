// Charging sessions on a whole station (boardlinkd simulating the board, the vehicle played
// by evplayer, corvexd, the strict central system), a new card each session:
//   (1) the card written with the vehicle plugged in -> evse_enable 1 in the send record;
//   (2) the unplug written -> the StopTransaction arriving at the central system (its stamp).
// Each is printed beside the sum of the polls and waits on its path, named one by one; the
// goal is at most 20 ms beyond that sum ("within_goal" says whether it held).
#include <signal.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_station.h"
#include "central_system.h"
#include "ipc_namespace.h"
#include "nb_inst.h"
#include "qv_shm.h"
#include "shm_field.h"
#include "wait_until.h"

namespace {

constexpr double kGoalMs = 20;
// Between the steps of a session, unmeasured: the device thread's 1 s settle after a start
// or a stop (it runs after the charge is reported, off both paths) is over and the reader
// is enabled again.
constexpr int kQuietMs = 2500;

struct Wait {
    const char* name;
    int ms;
};

// Card written -> evse_enable 1, the vehicle already plugged in.
const std::vector<Wait> kCardPath = {
    {"simulated reader's poll", 500},
    {"client thread's idle pass before the Authorize leaves (1 s + 1 ms)", 1001},
    {"Authorize wait's 1 ms poll", 1},
    {"device thread: authorization state 0 at the start request", 100},
    {"pilot-check tick", 30},
    {"device thread: authorization state 0 before evse_enable", 100},
};

// Unplug written -> StopTransaction at the central system.
const std::vector<Wait> kUnplugPath = {
    {"control-board state reader's poll", 100},
    {"device thread: authorization state 0 at the stop request", 100},
    {"pilot-check tick", 30},
    {"ten Transaction.End readings, 200 ms apart", 2000},
    {"client thread's idle pass before the StopTransaction leaves (1 s + 1 ms)", 1001},
};

int sum(const std::vector<Wait>& waits) {
    int total = 0;
    for (const Wait& w : waits)
        total += w.ms;
    return total;
}

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string idTag(int i) {
    char text[21];
    std::snprintf(text, sizeof text, "BENCH-SESS-%04d", i);
    return text;
}

class Station : public BenchStation {
public:
    bool start(std::string* why) {
        if (!prepare("BENCH-SESSION", why))
            return false;
        // Beside the board, which made the segments it attaches.
        player = std::make_unique<BenchPlayer>();
        if (!player->started() || player->ask("rating 32") != "ok rating 32 A")
            return *why = "evplayer did not start", false;
        if (!startDaemon(why))
            return false;
        if (!central().waitForCalls("BootNotification", 1, 20000) ||
            !central().waitForEvents("connected", 1, 5000))
            return *why = "the station did not register", false;
        // Registered and the board offered the rating: cards are taken from here on.
        const ShmField* assign = shm_field_find(kNbInstFields, "assign_ampere");
        if (!waitUntil([&] { return shm_field_get(sent(), *assign) == 320; }, 20000))
            return *why = "the board was not offered the rating", false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
        return true;
    }
    int evseEnable() const {
        static const ShmField* field = shm_field_find(kNbInstFields, "evse_enable");
        return static_cast<int>(shm_field_get(sent(), *field));
    }

    std::unique_ptr<BenchPlayer> player;

private:
    static const void* sent() { return qv_shm_mapping[QV_SHM_CB_SND].address; }
};

void report(const char* what, double ms, const std::vector<Wait>& waits) {
    const int total = sum(waits);
    std::printf("%s: %.1f ms; the waits on its path add up to %d ms:\n", what, ms, total);
    for (const Wait& w : waits)
        std::printf("    %5d ms  %s\n", w.ms, w.name);
    std::printf("  beyond the sum: %.1f ms (goal at most %.0f): %s\n", ms - total, kGoalMs,
                ms - total <= kGoalMs ? "within" : "OVER");
}

void BM_ChargingSession(benchmark::State& state) {
    Station station;
    std::string why;
    if (!station.start(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    CentralSystem& cs = station.central();
    double cardMs = 0, unplugMs = 0;
    int session = 0;
    for (auto _ : state) {
        const std::string tag = idTag(++session);
        if (station.player->ask("plug") != "ok plugged") {
            state.SkipWithError("evplayer did not plug");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));

        // (1) The card's id written whole in one write, as the reader wants it.
        const size_t starts = cs.calls("StartTransaction").size();
        const auto cardWritten = std::chrono::steady_clock::now();
        station.root().writeFile("/dev/shm/simutagid", tag + "\n");
        if (!waitUntil([&] { return station.evseEnable() == 1; }, 20000, 1)) {
            state.SkipWithError(("evse_enable did not turn 1 for " + tag).c_str());
            return;
        }
        const double card = std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - cardWritten)
                                .count();
        if (!cs.waitForCalls("StartTransaction", starts + 1, 20000)) {
            state.SkipWithError("no StartTransaction");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));

        // (2) From the unplug written to the StopTransaction's stamp at the central system.
        const size_t stops = cs.callEvents("StopTransaction").size();
        const int64_t unplugged = wallMs();
        if (station.player->ask("unplug") != "ok unplugged") {
            state.SkipWithError("evplayer did not unplug");
            return;
        }
        if (!cs.waitForCalls("StopTransaction", stops + 1, 20000)) {
            state.SkipWithError("no StopTransaction");
            return;
        }
        const QJsonObject stop = cs.callEvents("StopTransaction").back();
        if (stop.value("payload").toObject().value("idTag").toString().toStdString() != tag) {
            state.SkipWithError(("the StopTransaction is not of " + tag).c_str());
            return;
        }
        const double unplug = static_cast<double>(CentralSystem::stamp(stop) - unplugged);
        state.SetIterationTime((card + unplug) / 1000.0);
        cardMs += card;
        unplugMs += unplug;
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["card_to_enable_ms"] = cardMs / n;
    state.counters["card_path_waits_ms"] = sum(kCardPath);
    state.counters["unplug_to_stop_ms"] = unplugMs / n;
    state.counters["unplug_path_waits_ms"] = sum(kUnplugPath);
    const bool within = cardMs / n - sum(kCardPath) <= kGoalMs &&
                        unplugMs / n - sum(kUnplugPath) <= kGoalMs;
    state.counters["within_goal"] = within ? 1 : 0;
    report("card written, EV plugged -> evse_enable 1", cardMs / n, kCardPath);
    report("unplug written -> StopTransaction at the central system", unplugMs / n, kUnplugPath);
}
BENCHMARK(BM_ChargingSession)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the station's queues and segments stay in a namespace of our own.
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "bench_session: %s\n", error.c_str());
        return 1;
    }
    // corvexd's queues count against the user's queue memory; the daemons inherit this.
    rlimit limit{};
    if (::getrlimit(RLIMIT_MSGQUEUE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_MSGQUEUE, &limit);
    }
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
