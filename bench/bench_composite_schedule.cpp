// The composite schedule of 20 installed profiles (10 ChargePointMaxProfiles and 10
// TxDefaultProfiles at stack levels 0 to 9, several periods each) over 24 h, with a silent
// trace, beside the same merge done by a plain loop: at every period boundary, the highest
// stack level in force of each purpose, the lower of the two. Both results are compared once.
// Figures: both times, their ratio (bound: at most 5; "within_bound" says whether it held),
// and the trace points passed per composite schedule (the daemon pauses 2 ms at each).
#include <sys/time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cchargingprofilev16.h"
#include "createdir.h"
#include "sandbox.h"

namespace {

constexpr double kBound = 5.0;
constexpr int64_t kNow = 1893578400;  // 2030-01-02T10:00:00Z
constexpr int kWindow = 86400;
constexpr int kLevels = 10;
// plainMerge() applies no such ceiling, so this must stay above the highest limit profiles()
// produces, which is 25.0 (level 1, second period).
constexpr double kChargerMax = 320.0;

// Declines every line through wanted() and counts the calls to skipped(), so the figure is a
// number of points passed without any text being written.
class CountingTrace : public ChargingProfileTrace {
public:
    bool wanted() override { return false; }
    void line(const char*) override {}
    void skipped() override { ++points; }
    long points = 0;
};

// The start is in seconds from the start of its own profile, not from kNow.
struct Period {
    int start;
    double limit;
};

// One profile as installed: absolute, from kNow + offset.
struct Plain {
    cp__ChargingProfilePurposeType purpose;
    int id;
    int level;
    int offset;
    int duration;  // 0: none (a week)
    std::vector<Period> periods;

    // Exclusive end in seconds from kNow. The week used for a profile without a duration lies well
    // past the 86400 s window, so such a profile never ends within it.
    int64_t end() const { return offset + (duration > 0 ? duration : 604800); }
};

// Level 0 runs all day with four periods; each higher level is a window of two periods
// later in the day. The ChargePointMaxProfiles sit at the same times with other limits.
std::vector<Plain> profiles() {
    std::vector<Plain> out;
    int id = 1;
    for (cp__ChargingProfilePurposeType purpose : {ChargingProfilePurposeType_ChargePointMaxProfile,
                                                   ChargingProfilePurposeType_TxDefaultProfile}) {
        const double base =
            purpose == ChargingProfilePurposeType_ChargePointMaxProfile ? 14.0 : 8.0;
        for (int level = 0; level < kLevels; ++level) {
            Plain p{purpose, id++, level, 0, 0, {}};
            if (level == 0) {
                // Periods start at 0, 21600, 43200 and 64800 s; for the ChargePointMaxProfile the
                // limits are 14, 16, 18 and 20.
                for (int k = 0; k < 4; ++k)
                    p.periods.push_back({k * 21600, base + 2.0 * k});
            } else {
                // Windows of one purpose start 7200 s apart and last 5400 s, so they never overlap
                // and level 0 returns for 1800 s between them. The extra 1800 s staggers the two
                // purposes: level 1 runs from 7200 to 12600 s for one and from 9000 to 14400 s for
                // the other.
                p.offset = level * 7200 +
                           (purpose == ChargingProfilePurposeType_TxDefaultProfile ? 1800 : 0);
                p.duration = 5400;
                p.periods.push_back({0, base + level});
                // Low levels step up halfway and high ones step down: with base 8, level 1 goes
                // from 9 to 19 and level 9 from 17 to 11. Level 6 stays at 14, a boundary without
                // a change.
                p.periods.push_back({2700, base + 12.0 - level});
            }
            out.push_back(p);
        }
    }
    return out;
}

// Owns everything the profile structure points to. The pointers lead into this object and its
// vectors, so it must stay alive and unmoved until updateChargingProfile() returns.
struct Installed {
    std::vector<cp__ChargingSchedulePeriod> periods;
    std::vector<std::string> limits;
    int duration = 0;
    int phases = 3;
    timeval start{};
    cp__ChargingSchedule schedule;
    cp__ChargingProfile profile;
};

bool install(CChargingProfileV16& store, const Plain& p) {
    Installed in;
    in.start.tv_sec = kNow + p.offset;
    for (const Period& period : p.periods) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", period.limit);
        in.limits.emplace_back(text);
    }
    // A second loop, because the limits vector must be complete before addresses into it are
    // taken: growing it could move the strings and leave earlier period.limit pointers dangling.
    for (size_t i = 0; i < p.periods.size(); ++i) {
        cp__ChargingSchedulePeriod period;
        period.startPeriod = p.periods[i].start;
        period.limit = &in.limits[i][0];
        period.numberPhases = &in.phases;
        in.periods.push_back(period);
    }
    in.duration = p.duration;
    // With a duration of 0 the pointer is left unset, which is how a schedule without an end is
    // passed.
    if (p.duration > 0)
        in.schedule.duration = &in.duration;
    in.schedule.startSchedule = &in.start;
    in.schedule.chargingRateUnit = ChargingRateUnitType_A;
    in.schedule.chargingSchedulePeriodCount = static_cast<int32_t>(in.periods.size());
    in.schedule.chargingSchedulePeriod = in.periods.data();
    in.profile.chargingProfileId = p.id;
    in.profile.stackLevel = p.level;
    in.profile.chargingProfilePurpose = p.purpose;
    in.profile.chargingProfileKind = ChargingProfileKind_Absolute;
    in.profile.chargingSchedule = &in.schedule;
    return store.updateChargingProfile(0, &in.profile) == OCPP_ERROR_v16::NONE;
}

// The limit is compared as text, so both sides must use the same one-decimal form: "8" would not
// equal "8.0".
struct Result {
    int start;
    std::string limit;
    bool operator==(const Result& o) const { return start == o.start && limit == o.limit; }
};

// The plain merge: every boundary, the stacking rule over all profiles.
std::vector<Result> plainMerge(const std::vector<Plain>& all, int window) {
    // Offset 0 is always a boundary, so the limit at the start of the window is evaluated even if
    // no period starts there.
    std::vector<int64_t> bounds{0};
    for (const Plain& p : all) {
        for (const Period& period : p.periods)
            bounds.push_back(p.offset + period.start);
        bounds.push_back(p.end());
    }
    std::sort(bounds.begin(), bounds.end());
    // unique() drops only adjacent duplicates, hence the sort first. 14400 s, for example, is both
    // the end of one level 1 window and the start of a level 2 window.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<Result> out;
    double last = -1.0;
    // Example: at 11700 s the purposes allow 25 and 19, giving 19.0. At 12600 s the first drops to
    // its level 0 value of 14, giving 14.0. At 14400 s the second drops back to 8, giving 8.0.
    for (int64_t t : bounds) {
        if (t > window)
            break;
        double limit = -1.0;
        for (cp__ChargingProfilePurposeType purpose :
             {ChargingProfilePurposeType_ChargePointMaxProfile,
              ChargingProfilePurposeType_TxDefaultProfile}) {
            const Plain* top = nullptr;
            // The end is exclusive, so a profile no longer counts at the boundary where it ends.
            // Among equal levels the first one in the list would win.
            for (const Plain& p : all)
                if (p.purpose == purpose && p.offset + p.periods[0].start <= t && t < p.end() &&
                    (!top || p.level > top->level))
                    top = &p;
            if (!top)
                continue;
            double value = 0.0;
            // The last period already started supplies the value, which relies on the periods
            // being in ascending order of start.
            for (const Period& period : top->periods)
                if (top->offset + period.start <= t)
                    value = period.limit;
            if (limit < 0.0 || value < limit)
                limit = value;
        }
        // Skips moments with no profile in force and boundaries that leave the limit unchanged, so
        // each entry marks a change.
        if (limit < 0.0 || limit == last)
            continue;
        // Caps the list at 32 entries. The profiles built here give 30, so the cap is not reached.
        if (out.size() == 32)
            break;
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", limit);
        out.push_back({static_cast<int>(t), text});
        last = limit;
    }
    return out;
}

std::vector<Result> compositeOf(CChargingProfileV16& store) {
    timeval now{kNow, 0};
    cp__ChargingRateUnitType unit = ChargingRateUnitType_A;
    GetCompositeScheduleConfStruct_v16 out{};
    std::vector<Result> result;
    // A refused request gives an empty list, which the caller treats as a failure.
    if (store.getCompositeSchedule(&now, 1, kWindow, &unit, &out, kChargerMax, 0) !=
        OCPP_ERROR_v16::NONE)
        return result;
    for (int p = 0; p < out.periodCount; ++p)
        result.push_back({out.period[p].startPeriod, out.period[p].limit});
    return result;
}

std::string describe(const std::vector<Result>& r) {
    std::string text;
    for (const Result& p : r)
        text += std::to_string(p.start) + ":" + p.limit + " ";
    return text;
}

void BM_CompositeSchedule(benchmark::State& state) {
    SandboxRoot root;
    createDirFor("/mnt/config/ocpp/database/.bak/.");
    // Declared before the store, which receives its address, so it is destroyed after it.
    CountingTrace trace;
    CChargingProfileV16 store(1, "/mnt/config/ocpp/", 230.0, 3, nullptr, &trace);
    store.clearAllChargingProfile();
    const std::vector<Plain> all = profiles();
    for (const Plain& p : all)
        if (!install(store, p)) {
            state.SkipWithError("a profile was not installed");
            return;
        }
    const std::vector<Result> plain = plainMerge(all, kWindow);
    // Drops the points counted while installing, so the figure covers exactly one composite
    // schedule.
    trace.points = 0;
    const std::vector<Result> composite = compositeOf(store);
    const long points = trace.points;
    // The emptiness test is needed because two empty lists would compare equal. Nothing is timed
    // unless both methods agree.
    if (!(plain == composite) || composite.empty()) {
        const std::string why =
            "the results differ: composite " + describe(composite) + "; plain " + describe(plain);
        state.SkipWithError(why.c_str());
        return;
    }

    using Clock = std::chrono::steady_clock;
    double compositeUs = 0, plainUs = 0;
    // Both methods run back to back in each iteration, so changes in machine load affect both
    // sums. The library's own time per iteration therefore covers the two together; the separate
    // figures come from the counters.
    for (auto _ : state) {
        const auto a = Clock::now();
        benchmark::DoNotOptimize(compositeOf(store));
        const auto b = Clock::now();
        benchmark::DoNotOptimize(plainMerge(all, kWindow));
        const auto c = Clock::now();
        compositeUs += std::chrono::duration<double, std::micro>(b - a).count();
        plainUs += std::chrono::duration<double, std::micro>(c - b).count();
    }
    const double n = static_cast<double>(state.iterations());
    const double ratio = compositeUs / plainUs;
    state.counters["composite_us"] = compositeUs / n;
    state.counters["plain_us"] = plainUs / n;
    state.counters["ratio"] = ratio;
    state.counters["bound"] = kBound;
    // Exceeding the bound is only reported here; it does not make the benchmark fail.
    state.counters["within_bound"] = ratio <= kBound ? 1 : 0;
    state.counters["trace_points"] = static_cast<double>(points);
    std::printf(
        "Composite schedule of %zu profiles over 24 h (%zu periods): %.1f us; plain loop over "
        "the periods: %.1f us; ratio %.2f (bound %.0f): %s. Trace points passed: %ld (the daemon "
        "pauses %ld ms there)\n",
        all.size(), composite.size(), compositeUs / n, plainUs / n, ratio, kBound,
        ratio <= kBound ? "within" : "OVER", points, points * 2);
}
BENCHMARK(BM_CompositeSchedule)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
