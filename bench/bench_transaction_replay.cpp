// The replay of a full transaction-message queue by a whole station (boardlinkd simulating
// the board, corvexd with the network up) to the strict central system: 1000 messages, 100
// sessions of a StartTransaction, eight MeterValues and a StopTransaction, written through
// the storage class into the stopped station's file, with the station's waits scaled so
// that the replay's pace (one message per 3000 ms tick) is 100 ms. Figures:
// - the time from the accepted BootNotification to the last message, in the central
//   system's own stamps, beside 1000 x the pace (bounds 0.95 to 1.1);
// - the file's size holding the 1000 rows beside the same rows loaded into a fresh file by
//   the sqlite3 tool (bound 1.5);
// - its size after a second fill and replay beside its size after the first (bound 1.05).
// Each figure is printed with whether it lies within its bounds; a benchmark that could not
// run is the only failure.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_station.h"
#include "central_system.h"
#include "createdir.h"
#include "databasetransactionlistv16.h"
#include "ipc_namespace.h"
#include "ocpptypes_v16.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

constexpr int kSessions = 100;
constexpr int kReadings = 8;  // MeterValues per session
constexpr int kMessages = kSessions * (kReadings + 2);
// The transaction-message timer's 3000 ms, scaled.
constexpr const char* kTimeScale = "30";
constexpr double kPaceMs = 3000.0 / 30;
constexpr double kTimeLow = 0.95;
constexpr double kTimeHigh = 1.1;
constexpr double kSizeBound = 1.5;
constexpr double kRegrowthBound = 1.05;
// A replay that delivers nothing for this long has stopped.
constexpr int kStallMs = 60000;
constexpr int kPollMs = 5000;
constexpr const char* kQueueFile = "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
const char* const kActions[] = {"StartTransaction", "MeterValues", "StopTransaction"};

int enumValue(OcppTypeItem item, const char* text) {
    int value = -1;
    string_to_status_v16(item, text, &value);
    return value;
}

// One periodic reading of everything the station reads (phase -1: none).
std::vector<SampledValueStruct_v16> reading(double meterWh, int context) {
    struct Kind {
        const char* measurand;
        int phase;
        int location;
        int unit;
        double value;
    } const kinds[] = {
        {"Energy.Active.Import.Register", 0, 4, 0, meterWh},  // L1, Outlet, Wh
        {"Current.Import", 0, 4, 10, 16.0},                   // A
        {"Voltage", 0, 4, 11, 230.1},                         // V
        {"Temperature", -1, 0, 12, 25.5},                     // Body, Celsius
        {"Energy.Active.Import.Interval", 0, 4, 0, 920.0},    // Wh
        {"Current.Offered", 0, 4, 10, 32.0},                  // A
        {"Power.Offered", 0, 4, 4, 7360.0},                   // W
        {"Power.Active.Import", 0, 4, 4, 3680.0},             // W
    };
    std::vector<SampledValueStruct_v16> values;
    for (const Kind& k : kinds) {
        SampledValueStruct_v16 v{};
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", k.value);
        qv_copy_field(v.value, text);
        v.context = context;
        v.format = 0;  // Raw
        v.measurand = enumValue(OCPP_Measurand, k.measurand);
        v.phase = k.phase;
        v.location = k.location;
        v.unit = k.unit;
        values.push_back(v);
    }
    return values;
}

// The 1000 messages in booking order, each with its readings in one transaction, as the
// station's producers would have left them while the central system was away. Empty on
// success, else the reason.
std::string fillQueue() {
    createDirFor("/mnt/config/ocpp/database/.bak/.");
    DatabaseTransactionListV16 queue(1, QStringLiteral("/mnt/config/ocpp/"));
    const int periodic = enumValue(OCPP_ReadingContext, "Sample.Periodic");
    const int end = enumValue(OCPP_ReadingContext, "Transaction.End");
    const int local = enumValue(OCPP_Reason, "Local");
    const int other = enumValue(OCPP_Reason, "Other");
    const int disconnected = enumValue(OCPP_Reason, "EVDisconnected");
    struct tm day {};
    day.tm_year = 2030 - 1900;
    day.tm_mday = 2;
    const time_t first = timegm(&day);
    for (int s = 0; s < kSessions; ++s) {
        char tag[21];
        std::snprintf(tag, sizeof tag, "BENCH-%03d", s);
        timeval t{first + s * 3 * 3600, 250000};
        double meter = 1000.0 * s;
        OCPP_ERROR_v16 r = queue.addmessage(1, 1, tag, meter, &t, 0, -1, local, nullptr, 0);
        for (int i = 0; i < kReadings && r == OCPP_ERROR_v16::NONE; ++i) {
            t.tv_sec += 900;
            meter += 920.0;
            const std::vector<SampledValueStruct_v16> v = reading(meter, periodic);
            r = queue.addmessage(2, 1, tag, meter, &t, 0, -1, other, v.data(),
                                 static_cast<int>(v.size()));
        }
        if (r == OCPP_ERROR_v16::NONE) {
            t.tv_sec += 300;
            const std::vector<SampledValueStruct_v16> v = reading(meter, end);
            r = queue.addmessage(0, 1, tag, meter, &t, 0, -1, disconnected, v.data(), 1);
        }
        if (r != OCPP_ERROR_v16::NONE)
            return "the storage class did not book (code " + std::to_string(static_cast<int>(r)) +
                   ")";
    }
    const int rows = queue.count();
    return rows == kMessages ? "" : "the queue holds " + std::to_string(rows) + " rows";
}

int64_t fileBytes(const std::string& realPath) {
    struct stat st {};
    return ::stat(realPath.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool isTransactionCall(const QJsonObject& e) {
    const std::string action = e.value("action").toString().toStdString();
    return e.value("event") == "call" &&
           std::find(std::begin(kActions), std::end(kActions), action) != std::end(kActions);
}

// The station of the end-to-end tests; corvexd is started and stopped around the fills.
using Station = BenchStation;

// The rows of the station's file as the sqlite3 tool dumps them, loaded into a fresh file by
// the same tool; that file's size, or -1 with the reason.
int64_t freshFileBytes(const SandboxRoot& root, std::string* why) {
    const RunResult dump =
        runTool({"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kQueueFile), ".dump"}, 60000);
    if (!dump.ok())
        return *why = "the sqlite3 tool did not dump the queue: " + dump.output, -1;
    const std::string sql = root.real("/tmp/queue.sql");
    std::ofstream(sql) << dump.output;
    const std::string fresh = root.real("/tmp/fresh.sqlite3");
    const RunResult load = runTool({"/usr/bin/sqlite3", fresh, ".read " + sql}, 60000);
    if (!load.ok())
        return *why = "the sqlite3 tool did not load the rows: " + load.output, -1;
    return fileBytes(fresh);
}

struct Round {
    double replayMs = 0;   // accepted BootNotification to the last message
    double meanGapMs = 0;  // between consecutive messages
    double maxGapMs = 0;
    int64_t filledBytes = 0;   // the file holding the 1000 rows
    int64_t drainedBytes = 0;  // the file once they are gone
    int repeats = 0;           // calls beyond the 1000
};

// Fills the stopped station's queue (and with freshBytes, measures the baseline of its
// size), starts corvexd and waits until the queue is drained. Empty on success, else the
// reason.
std::string replayRound(Station& station, Round* round, int64_t* freshBytes = nullptr) {
    std::string why = fillQueue();
    if (!why.empty())
        return why;
    const std::string file = station.root().real(kQueueFile);
    round->filledBytes = fileBytes(file);
    if (freshBytes && (*freshBytes = freshFileBytes(station.root(), &why)) < 0)
        return why;

    CentralSystem& central = station.central();
    const size_t since = central.events().size();
    if (!station.startDaemon(&why))
        return why;
    // The events from this start on; polled seldom, as reading them all takes the machine's
    // time from the station (the figures come from the central system's stamps).
    std::vector<QJsonObject> events;
    size_t delivered = 0, stops = 0;
    while (stops < static_cast<size_t>(kSessions)) {
        const size_t before = delivered;
        waitUntil(
            [&] {
                const std::vector<QJsonObject> all = central.events();
                events.assign(all.begin() + static_cast<std::ptrdiff_t>(since), all.end());
                delivered = static_cast<size_t>(
                    std::count_if(events.begin(), events.end(), isTransactionCall));
                stops = static_cast<size_t>(
                    std::count_if(events.begin(), events.end(), [](const QJsonObject& e) {
                        return e.value("event") == "call" && e.value("action") == "StopTransaction";
                    }));
                return delivered > before || stops >= static_cast<size_t>(kSessions);
            },
            kStallMs, kPollMs);
        if (delivered == before && stops < static_cast<size_t>(kSessions))
            return "the replay stopped after " + std::to_string(delivered) + " messages";
    }
    // More calls than messages: answers that came too late, and their messages sent again.
    if (delivered < static_cast<size_t>(kMessages))
        return std::to_string(delivered) + " transaction calls for " + std::to_string(kMessages) +
               " messages";
    round->repeats = static_cast<int>(delivered) - kMessages;
    const auto rows = [] {
        return runTool({"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kQueueFile),
                        "SELECT count(*) FROM transaction_list;"})
            .output;
    };
    if (!waitUntil([&] { return rows() == "0\n"; }, 10000, 100))
        return "the queue still holds " + rows() + " rows after the last call";
    round->drainedBytes = fileBytes(file);

    int64_t boot = -1, last = -1, previous = -1;
    double gaps = 0;
    int gapCount = 0;
    for (const QJsonObject& e : events) {
        if (e.value("event") == "call" && e.value("action") == "BootNotification" && last < 0)
            boot = CentralSystem::stamp(e);
        if (!isTransactionCall(e))
            continue;
        last = CentralSystem::stamp(e);
        if (previous >= 0) {
            const double gap = static_cast<double>(last - previous);
            gaps += gap;
            round->maxGapMs = std::max(round->maxGapMs, gap);
            ++gapCount;
        }
        previous = last;
    }
    if (boot < 0)
        return "no BootNotification before the replay";
    round->replayMs = static_cast<double>(last - boot);
    round->meanGapMs = gapCount ? gaps / gapCount : 0;
    return "";
}

const char* within(bool ok) {
    return ok ? "within" : "OVER";
}

void BM_TransactionReplay(benchmark::State& state) {
    ScopedEnv scale("QV_TIME_SCALE", kTimeScale);
    Station station;
    std::string why;
    if (!station.prepare("BENCH-REPLAY", &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    Round first, second;
    int64_t freshBytes = -1;
    for (auto _ : state) {
        why = replayRound(station, &first, &freshBytes);
        if (why.empty()) {
            station.stopDaemon();
            why = replayRound(station, &second);
        }
        if (!why.empty()) {
            std::fprintf(stderr, "%s\n", station.log().substr(0, 20000).c_str());
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(first.replayMs / 1000.0);
    }
    const double baselineMs = kMessages * kPaceMs;
    const double timeRatio = first.replayMs / baselineMs;
    const double secondRatio = second.replayMs / baselineMs;
    const bool timeWithin = timeRatio >= kTimeLow && timeRatio <= kTimeHigh;
    const double sizeRatio =
        static_cast<double>(first.filledBytes) / static_cast<double>(freshBytes);
    const double regrowth =
        static_cast<double>(second.drainedBytes) / static_cast<double>(first.drainedBytes);
    state.counters["replay_ms"] = first.replayMs;
    state.counters["second_replay_ms"] = second.replayMs;
    state.counters["pace_ms"] = kPaceMs;
    state.counters["mean_gap_ms"] = first.meanGapMs;
    state.counters["time_ratio"] = timeRatio;
    state.counters["size_ratio"] = sizeRatio;
    state.counters["regrowth"] = regrowth;
    state.counters["within_bounds"] =
        timeWithin && sizeRatio <= kSizeBound && regrowth <= kRegrowthBound ? 1 : 0;
    std::printf(
        "Replay of %d queued messages: %.0f ms from the accepted BootNotification to the last; "
        "%d x the pace of %.0f ms = %.0f ms; ratio %.3f (bounds %.2f to %.2f): %s\n"
        "  between messages: mean %.1f ms, longest %.0f ms; messages sent again: %d; second "
        "replay %.0f ms, ratio %.3f\n",
        kMessages, first.replayMs, kMessages, kPaceMs, baselineMs, timeRatio, kTimeLow, kTimeHigh,
        within(timeWithin), first.meanGapMs, first.maxGapMs, first.repeats + second.repeats,
        second.replayMs, secondRatio);
    std::printf(
        "The file holding them: %lld bytes; the same rows loaded into a fresh file by the "
        "sqlite3 tool: %lld bytes; ratio %.2f (bound %.1f): %s\n",
        static_cast<long long>(first.filledBytes), static_cast<long long>(freshBytes), sizeRatio,
        kSizeBound, within(sizeRatio <= kSizeBound));
    std::printf(
        "The file after the first fill and replay: %lld bytes; after the second: %lld bytes; "
        "ratio %.3f (bound %.2f): %s\n",
        static_cast<long long>(first.drainedBytes), static_cast<long long>(second.drainedBytes),
        regrowth, kRegrowthBound, within(regrowth <= kRegrowthBound));
}
BENCHMARK(BM_TransactionReplay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the station's queues and segments stay in a namespace of our own.
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "bench_transaction_replay: %s\n", error.c_str());
        return 1;
    }
    // corvexd's queues count against the user's queue memory; the daemons inherit this.
    rlimit limit{};
    if (::getrlimit(RLIMIT_MSGQUEUE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_MSGQUEUE, &limit);
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The storage class's objects.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
