// A Full SendLocalList of 1000 entries from the strict central system to a whole station
// (boardlinkd simulating the board, corvexd with the network up), timed from the call
// leaving the central system to its answer arriving there, beside the sqlite3 tool loading
// the same 1000 rows into the same file in one transaction (the old rows deleted first, as
// the Full update does). Bound: at most 10 times the baseline; "within_bound" says whether
// it held.
#include <signal.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_station.h"
#include "central_system.h"
#include "ipc_namespace.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

constexpr int kEntries = 1000;
constexpr double kBound = 10.0;
constexpr const char* kListFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";
constexpr const char* kParent = "BENCH-PARENT";
constexpr const char* kExpiry = "2031-01-01T00:00:00.000";

std::string idTag(int i) {
    char text[21];
    std::snprintf(text, sizeof text, "BENCH-%04d", i);
    return text;
}

QJsonArray fullList() {
    QJsonArray list;
    for (int i = 0; i < kEntries; ++i)
        list.append(
            QJsonObject{{"idTag", QString::fromStdString(idTag(i))},
                        {"idTagInfo", QJsonObject{{"status", "Accepted"},
                                                  {"parentIdTag", kParent},
                                                  {"expiryDate", QString(kExpiry) + "Z"}}}});
    return list;
}

// The same rows as the web back end loads them: positional inserts of four values.
std::string baselineSql() {
    std::string sql = "BEGIN; DELETE FROM white_list;";
    for (int i = 0; i < kEntries; ++i)
        sql += " INSERT INTO white_list VALUES ('" + idTag(i) + "','" + kExpiry + "','" + kParent +
               "','Accepted');";
    return sql + " COMMIT;";
}

std::string sqlite(const std::string& query) {
    const RunResult r =
        runTool({"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kListFile), query});
    return r.ok() ? r.output : "(sqlite3 failed) " + r.output;
}

// The station of the end-to-end tests, registered with the central system.
class Station : public BenchStation {
public:
    bool start(std::string* why) {
        if (!prepare("BENCH-LIST", why) || !startDaemon(why))
            return false;
        CentralSystem& cs = central();
        if (!cs.waitForCalls("BootNotification", 1, 20000) ||
            !cs.waitForEvents("connected", 1, 5000))
            return *why = "the station did not register", false;
        // Calls before the registration's answer is through go unanswered: ask until answered.
        if (!waitUntil(
                [&] {
                    return cs.waitForAnswer(cs.call("GetLocalListVersion", {}, 2000), 5000)
                        .contains("result");
                },
                20000))
            return *why = "the station does not answer", false;
        return true;
    }
};

// From the "sent" event of the call to its answer, in the central system's own stamps.
bool fullUpdate(CentralSystem& central, int version, const QJsonArray& list, double* ms) {
    const int id = central.call(
        "SendLocalList",
        {{"listVersion", version}, {"updateType", "Full"}, {"localAuthorizationList", list}},
        30000);
    const QJsonObject answer = central.waitForAnswer(id, 60000);
    if (answer.value("result").toObject().value("status") != "Accepted")
        return false;
    for (const QJsonObject& sent : central.events("sent")) {
        if (sent.value("id").toInt() == id) {
            *ms = static_cast<double>(CentralSystem::stamp(answer) - CentralSystem::stamp(sent));
            return true;
        }
    }
    return false;
}

void BM_FullLocalList(benchmark::State& state) {
    Station station;
    std::string why;
    if (!station.start(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const QJsonArray list = fullList();
    const std::string baseline = baselineSql();
    double stationMs = 0, toolMs = 0;
    int version = 0;
    for (auto _ : state) {
        double ms = 0;
        if (!fullUpdate(station.central(), ++version, list, &ms)) {
            state.SkipWithError("SendLocalList was not accepted");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        stationMs += ms;

        const auto began = std::chrono::steady_clock::now();
        const RunResult r =
            runTool({"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kListFile), baseline});
        toolMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        if (!r.ok()) {
            state.SkipWithError(("the sqlite3 tool failed: " + r.output).c_str());
            return;
        }
    }
    const std::string rows = sqlite("SELECT count(*) FROM white_list;");
    if (rows != std::to_string(kEntries) + "\n") {
        state.SkipWithError(("the list holds " + rows).c_str());
        return;
    }
    const double n = static_cast<double>(state.iterations());
    const double ratio = stationMs / toolMs;
    state.counters["station_ms"] = stationMs / n;
    state.counters["sqlite3_ms"] = toolMs / n;
    state.counters["ratio"] = ratio;
    state.counters["bound"] = kBound;
    state.counters["within_bound"] = ratio <= kBound ? 1 : 0;
    std::printf(
        "Full SendLocalList of %d entries: %.1f ms to the answer; sqlite3 tool loading "
        "the same rows: %.1f ms; ratio %.2f (bound %.0f): %s\n",
        kEntries, stationMs / n, toolMs / n, ratio, kBound, ratio <= kBound ? "within" : "OVER");
}
BENCHMARK(BM_FullLocalList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the station's queues and segments stay in a namespace of our own.
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "bench_local_list: %s\n", error.c_str());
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
