// Meter readings and their sampling on a service object with a device double: the entries of
// a reading, the measurands a message carries, when the timers' slots book MeterValues under
// an injected wall clock (periodic and clock-aligned during a session, the utility mode from
// the boot, a late timer, a changed interval), and the lifetime value files.
//
// The session's start time is kept by the sessions block; here a session start at T is the
// state it leaves: startMeterValuesTimer(true), then the sampling restarted at T (count 1,
// base T), which is what startMeterValuesTimer sets from a start time of T.
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "databasetransactionlistv16.h"
#include "ocppclockv16.h"
#include "ocpptypes_v16.h"
#include "service_fixture.h"
#include "storage_fixture.h"
#include "wait_until.h"

namespace {

using E = OCPP_ERROR_v16;

constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
constexpr const char* kTotalCharging = "/mnt/config/qv/etc/totalcharging";
constexpr const char* kTotalMeter = "/mnt/config/qv/etc/totalmeter";
// Midnight UTC, so a clock time is just added on, and interval boundaries counted from 1970 fall
// on round times: with 900 s they are :00, :15, :30 and :45.
constexpr int64_t kDay = 1767225600;  // 2026-01-01T00:00:00Z

// Milliseconds since 1970 of a time of that day, "HH:MM:SS" or "HH:MM:SS.mmm".
int64_t at(const char* clock) {
    // Fields that sscanf does not reach stay 0, so "10:15:00" has no milliseconds. The fraction is
    // read as a plain integer and needs three digits: ".400" is 400 ms, but ".4" would be 4 ms.
    // "10:15:00.400" becomes (kDay + 36900) * 1000 + 400.
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(clock, "%d:%d:%d.%d", &h, &m, &s, &ms);
    return (kDay + h * 3600 + m * 60 + s) * 1000 + ms;
}

// The reverse of at() for the time of day. gmtime_r keeps it in UTC, so the texts do not change
// with the time zone of the machine.
std::string clockText(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

timeval timevalOf(int64_t ms) {
    // The remainder is taken before the multiplication: 250 ms left over gives 250000
    // microseconds.
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline reports no empty part after a final separator, so it is added here: "a|b|" gives
    // "a", "b" and "". An empty text gives no parts at all.
    if (!text.empty() && text.back() == separator)
        parts.push_back("");
    return parts;
}

// The lines of a tool's output.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result = split(text, '\n');
    // The newline that ends the last line makes split() add an empty part, which is not a line.
    // One such part is dropped, so blank lines further up still show.
    if (!result.empty() && result.back().empty())
        result.pop_back();
    return result;
}

// One booked transaction_list row as the sqlite3 tool shows it.
struct Row {
    int operation = -1;
    std::string idTag, meterValue, timestamp;
    int transactionId = -1;
    // One number when all values agree, such as "4". Differing contexts come joined by commas, and
    // a row without values has an empty text here.
    std::string contexts;  // the distinct contexts of its sampled values
    int values = 0;
};

// Time in these tests stands still unless a test moves it. now_ is what the service reads as the
// wall clock, tick() moves it and calls the timer slots by hand, and each row that appears leaves
// its time in bookedAt_. bookings() then pairs those times with the rows in the database by
// position, so the queue and bookedAt_ must be emptied together.
class MeterSampling : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        root.linkProgram(kSqliteTool, "/usr/bin/sqlite3");
        now_ = at("09:00:00");
        // The clock reads a member of this fixture, so it has to be unset in TearDown, before the
        // object goes. now_ has its value before the service is made, so the service does not see
        // the time 0.
        OCPPClockV16::set([this] { return now_.load(); }, nullptr);
        makeService(true);
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        OCPPClockV16::set(nullptr, nullptr);
    }

    // A fresh service on the same files, with an empty queue.
    void remakeService() {
        // The service goes before the facade, and the pointer is nulled so that makeService does
        // not start from a deleted object. The databases stay, which is why configuration and
        // dynamic values carry over and why the queue must be cleared here.
        service.reset();
        delete facade;
        facade = nullptr;
        makeService(true);
        ASSERT_EQ(service->transactionList()->clear(), OCPP_ERROR_v16::NONE);
        // Cleared with the queue: bookings() matches the two by index, and one stale time would
        // shift every later pair.
        bookedAt_.clear();
    }
    void setNow(int64_t ms) { now_ = ms; }
    // Writes straight to the table, past the service's handling of a change, so no sampling is
    // restarted by it. Tests use it to set the scene before a boot or session; change() is for
    // changes that the service must react to.
    void configure(const char* name, const char* value) { store(kConfigurationTable, name, value); }

    // The two ways a value is changed: the central system's ChangeConfiguration, with OCPP
    // names and forms, and a local program's set-configuration request, with database keys
    // and stored forms, whose value the service thread stores later. Neither runs the main
    // thread's events meanwhile: the service's own timers would take samples besides tick's.
    enum class Via { CentralSystem, LocalProgram };
    void change(Via via, const char* name, const char* value) {
        if (via == Via::CentralSystem) {
            // Passes the value as given: "on" goes in as "on", and turning it into the stored "2"
            // is left to the service.
            EXPECT_EQ(service->setChargeConfiguration(name, value, nullptr), E::NONE) << name;
            return;
        }
        const struct {
            const char* name;
            const char* key;
        } keys[] = {
            {"MeterValueSampleInterval", "ocpp16_9117"},
            {"ClockAlignedDataInterval", "ocpp16_9105"},
            {"ClockAlignedUtilityMode", "clock_aligned_utility_mode"},
        };
        // A local program sends the stored form, so "on" becomes "2" and "off" becomes "1".
        // Interval values such as "300" are the same in both forms.
        const std::string stored = std::string(value) == "on"    ? "2"
                                   : std::string(value) == "off" ? "1"
                                                                 : value;
        // Zeroed first, so a key that is still empty after the loop means the name is not in the
        // table above. The assertion then stops the change instead of sending an entry without a
        // key.
        ConfigFieldStruct entry{};
        for (const auto& k : keys)
            if (std::string(k.name) == name)
                std::snprintf(entry.key, sizeof entry.key, "%s", k.key);
        ASSERT_NE(entry.key[0], '\0') << name;
        std::snprintf(entry.value, sizeof entry.value, "%s", stored.c_str());
        service->recvSetConfiguration(1, &entry);
        // The request returns before the value is stored, so the table is polled until it shows
        // the new text. A caller that ticked earlier could still sample under the old value.
        ASSERT_TRUE(waitUntil([&] { return text(kConfigurationTable, name) == stored; }, 10000))
            << name;
    }

    // A session that started at `start`: its idTag and transaction id, and the sampling as
    // its start leaves it.
    void startSession(int64_t start) {
        setNow(start);
        ASSERT_EQ(service->sendChargingRequest(static_cast<ChargingMode>(1), 1, "TAG1", 0),
                  E::NONE);
        // The id is written directly, as no central system answers here with one. Bookings of the
        // session then end in "TAG1/4711".
        store(kDynamicTable, "TransactionId", "4711");
        service->startMeterValuesTimer(true);
        service->restartSamplingInterval();
        // In utility mode the count and base set at the boot stay in force through a session, so
        // restarting them here would put the session on boundaries the service does not use.
        if (text(kConfigurationTable, "ClockAlignedUtilityMode") != "2")
            service->restartClockAlignedInterval();
    }
    // The utility mode counts its boundaries from this moment: a boot at 10:03:20 with 900 s has
    // its first one at 10:15:00.
    void boot(int64_t when) {
        setNow(when);
        service->startClockAlignedMeterValuesProcessing();
    }

    // Runs the timers' slots once a second from `from` to `to` as the main thread would:
    // the clock-aligned timer always (it runs from the boot on), the meter-values timer
    // during a session. Notes the time of each booking; stops at a runaway.
    void tick(int64_t from, int64_t to, bool session) {
        DatabaseTransactionListV16* list = service->transactionList();
        // Both ends are included, so a following stretch should begin one second later or the last
        // second is run twice. A fraction in `from` is kept throughout: 10:00:00.999 goes on to
        // 10:00:01.999 and never meets a whole second.
        for (int64_t t = from; t <= to; t += 1000) {
            setNow(t);
            // The count is taken before the slots run, and every row above it gets the current
            // time. Two rows booked in the same second therefore give two entries, with the
            // periodic one first because its slot runs first.
            const int before = list->count();
            if (session)
                service->sampleMeterData();
            service->sampleClockAlignedMeterData();
            for (int n = list->count(); n > before; --n)
                bookedAt_.push_back(t);
            // The limit counts all bookings since the service was last remade, not just those of
            // this call. It ends a test whose sampling fires on every tick before it fills the
            // database.
            if (bookedAt_.size() > 100) {
                ADD_FAILURE() << "sampling runs away at " << clockText(t);
                return;
            }
        }
    }

    std::vector<Row> rows() {
        // Ordered by seqNo, which is the order of booking that bookings() depends on. The two
        // inner selects gather the row's values; for a row without any, the contexts are NULL,
        // printed as an empty field, and the count is 0, so the line still has seven fields.
        const std::string out = sqliteTool(
            kTransactionFile, {"-separator", "|",
                               "SELECT operation, idTag, meterValue, timestamp, transactionID, "
                               "(SELECT group_concat(DISTINCT context) FROM sampledvalue_list "
                               "WHERE referenceID = seqNo), "
                               "(SELECT count(*) FROM sampledvalue_list WHERE referenceID = seqNo) "
                               "FROM transaction_list ORDER BY seqNo;"});
        std::vector<Row> result;
        for (const std::string& line : lines(out)) {
            const std::vector<std::string> f = split(line, '|');
            // A field that itself held the separator or a line break would change the number of
            // parts. Such a line is reported and left out, so its fields are not read from the
            // wrong places.
            if (f.size() != 7) {
                ADD_FAILURE() << "unexpected line: " << line;
                continue;
            }
            result.push_back({std::atoi(f[0].c_str()), f[1], f[2], f[3], std::atoi(f[4].c_str()),
                              f[5], std::atoi(f[6].c_str())});
        }
        return result;
    }

    // Each booking as "<taken> <kind>(<values>) dated <time> <idTag>/<transaction id>": the
    // kind from its values' context, their number from its list (7 sampled, 8 aligned by
    // default).
    std::vector<std::string> bookings() {
        const std::vector<Row> booked = rows();
        // A mismatch is reported but does not end the function, and the loop stops at the shorter
        // of the two. The caller's comparison then still shows the bookings that could be paired.
        EXPECT_EQ(booked.size(), bookedAt_.size());
        std::vector<std::string> lines;
        for (size_t i = 0; i < booked.size() && i < bookedAt_.size(); ++i) {
            const Row& r = booked[i];
            EXPECT_EQ(r.operation, 2);
            // A row that mixes contexts matches neither code and comes out as "context 3,4" or the
            // like, so it can't pass for a clean sample of one kind.
            const std::string kind = r.contexts == "3"   ? "Clock"
                                     : r.contexts == "4" ? "Periodic"
                                                         : "context " + r.contexts;
            // Takes the 12 characters of the time from an ISO text: "2026-01-01T10:15:00.250Z"
            // gives "10:15:00.250". Below 23 characters the cut would be incomplete or start past
            // the end, so "?" stands in.
            const std::string dated = r.timestamp.size() >= 23 ? r.timestamp.substr(11, 12) : "?";
            lines.push_back(clockText(bookedAt_[i]) + " " + kind + "(" + std::to_string(r.values) +
                            ") dated " + dated + " " + r.idTag + "/" +
                            std::to_string(r.transactionId));
        }
        return lines;
    }

    // The last booked row's sampled values as "measurand:phase:location:unit".
    std::vector<std::string> lastBookedValues() {
        // The rowid order is the order in which the values were inserted, so this shows the order
        // of entries as well as their content. In SQL a NULL part makes the whole joined text
        // NULL, so a missing column would show as an empty line.
        return lines(sqliteTool(kTransactionFile,
                                {"SELECT measurand||':'||phase||':'||location||':'||unit "
                                 "FROM sampledvalue_list WHERE referenceID = "
                                 "(SELECT max(seqNo) FROM transaction_list) ORDER BY rowid;"}));
    }

    // Moves the clock along with the timestamp handed in, so the two can't disagree. The record
    // comes back by value, and a later reading does not change one that a test has kept.
    MeterValueStruct_v16 reading(cs__ReadingContext context, int64_t when) {
        setNow(when);
        timeval t = timevalOf(when);
        service->getMeasureValues(&t, context);
        return service->lastReading();
    }

    // Atomic because the service's own threads and the sampler thread of a test may read the time
    // while the main thread sets it.
    std::atomic<int64_t> now_{0};
    // One entry for each row booked during tick(), in the order of booking, since the last
    // remakeService().
    std::vector<int64_t> bookedAt_;
};

// ---- When samples are booked ----

struct Tick {
    const char* from;
    const char* to;
};

struct SamplingCase {
    const char* name;
    // Both intervals are in seconds, in the text form of the configuration table; "0" turns that
    // kind of sampling off.
    const char* sampleInterval;
    const char* alignedInterval;
    const char* utilityMode;  // stored form: "1" off, "2" on
    const char* bootAt;       // the end of the boot, or null
    const char* sessionAt;    // the session's start, or null for an idle station
    std::vector<Tick> ticks;
    std::vector<std::string> expected;
};

// A periodic sample falls due one interval after the session's start, a clock-aligned one at the
// next multiple of the interval. With 900 s and a start at 10:07:00 that is 10:22:00 for the first
// and 10:15:00 for the second. The utility mode dates a sample one interval back, so the one taken
// at 10:15:00.250 is dated 10:00:00.250.
TEST_F(MeterSampling, SamplesAreBookedAtTheirIntervals) {
    // In the late cases the ticks resume at 10:47:10 with 10:15, 10:30 and 10:45 all overdue. Each
    // tick makes up one of them, at :10, :11 and :12, with its own time and not the missed one;
    // after that the grid is back in step and the next sample comes at 11:00:00.
    const SamplingCase cases[] = {
        {"PeriodicFromTheSessionStart",
         "900",
         "0",
         "1",
         nullptr,
         "10:00:00",
         {{"10:00:00", "10:30:59"}},
         {"10:15:00.000 Periodic(7) dated 10:15:00.000 TAG1/4711",
          "10:30:00.000 Periodic(7) dated 10:30:00.000 TAG1/4711"}},
        {"PeriodicWithTheTimerOffTheSecond",
         "900",
         "0",
         "1",
         nullptr,
         "10:00:00",
         {{"10:00:00.999", "10:30:59"}},
         {"10:15:00.999 Periodic(7) dated 10:15:00.999 TAG1/4711",
          "10:30:00.999 Periodic(7) dated 10:30:00.999 TAG1/4711"}},
        {"ClockAlignedDuringASessionFrom1007",
         "0",
         "900",
         "1",
         "09:00:00",
         "10:07:00",
         {{"10:07:00.400", "10:30:59"}},
         {"10:15:00.400 Clock(8) dated 10:15:00.400 TAG1/4711",
          "10:30:00.400 Clock(8) dated 10:30:00.400 TAG1/4711"}},
        {"PeriodicAndClockAlignedSideBySide",
         "900",
         "900",
         "1",
         nullptr,
         "10:07:00",
         {{"10:07:00", "10:40:00"}},
         {"10:15:00.000 Clock(8) dated 10:15:00.000 TAG1/4711",
          "10:22:00.000 Periodic(7) dated 10:22:00.000 TAG1/4711",
          "10:30:00.000 Clock(8) dated 10:30:00.000 TAG1/4711",
          "10:37:00.000 Periodic(7) dated 10:37:00.000 TAG1/4711"}},
        {"UtilityModeFromTheBootWhileIdle",
         "900",
         "900",
         "2",
         "10:03:20",
         nullptr,
         {{"10:03:20.250", "10:30:59"}},
         {"10:15:00.250 Clock(8) dated 10:00:00.250 /0",
          "10:30:00.250 Clock(8) dated 10:15:00.250 /0"}},
        {"UtilityModeKeepsTheBootsBoundariesThroughASession",
         "0",
         "900",
         "2",
         "10:03:20",
         "10:07:00",
         {{"10:07:00", "10:30:59"}},
         {"10:15:00.000 Clock(8) dated 10:00:00.000 TAG1/4711",
          "10:30:00.000 Clock(8) dated 10:15:00.000 TAG1/4711"}},
        {"LatePeriodicTimerCatchesUpOneIntervalPerSecond",
         "900",
         "0",
         "1",
         nullptr,
         "10:00:00",
         {{"10:00:00", "10:00:05"}, {"10:47:10", "11:00:00"}},
         {"10:47:10.000 Periodic(7) dated 10:47:10.000 TAG1/4711",
          "10:47:11.000 Periodic(7) dated 10:47:11.000 TAG1/4711",
          "10:47:12.000 Periodic(7) dated 10:47:12.000 TAG1/4711",
          "11:00:00.000 Periodic(7) dated 11:00:00.000 TAG1/4711"}},
        {"LateUtilityTimerCatchesUpOneIntervalPerSecond",
         "0",
         "900",
         "2",
         "10:03:20",
         nullptr,
         {{"10:47:10", "11:00:00"}},
         {"10:47:10.000 Clock(8) dated 10:32:10.000 /0",
          "10:47:11.000 Clock(8) dated 10:32:11.000 /0",
          "10:47:12.000 Clock(8) dated 10:32:12.000 /0",
          "11:00:00.000 Clock(8) dated 10:45:00.000 /0"}},
        {"ZeroIntervalsSampleNothing",
         "0",
         "0",
         "1",
         "10:00:00",
         "10:00:00",
         {{"10:00:00", "10:30:00"}},
         {}},
        {"ZeroIntervalInUtilityModeSamplesNothing",
         "0",
         "0",
         "2",
         "10:00:00",
         nullptr,
         {{"10:00:00", "10:30:00"}},
         {}},
    };
    for (const SamplingCase& c : cases) {
        SCOPED_TRACE(c.name);
        remakeService();
        // The database outlives the remade service, and an earlier case may have left 4711 in it.
        // The idle cases expect transaction 0.
        store(kDynamicTable, "TransactionId", "");
        configure("MeterValueSampleInterval", c.sampleInterval);
        configure("ClockAlignedDataInterval", c.alignedInterval);
        configure("ClockAlignedUtilityMode", c.utilityMode);
        // The boot comes before the session as on a real station. In utility mode the session
        // builds on the base that the boot has set.
        if (c.bootAt)
            boot(at(c.bootAt));
        if (c.sessionAt)
            startSession(at(c.sessionAt));
        for (const Tick& t : c.ticks)
            tick(at(t.from), at(t.to), c.sessionAt != nullptr);
        EXPECT_EQ(bookings(), c.expected);
    }
}

TEST_F(MeterSampling, IntervalChangesRestartTheirSampling) {
    for (const Via via : {Via::CentralSystem, Via::LocalProgram}) {
        SCOPED_TRACE(via == Via::CentralSystem ? "ChangeConfiguration" : "local request");
        remakeService();
        // A failed assertion inside a helper leaves only that helper, so the test has to ask for
        // it before going on.
        ASSERT_FALSE(HasFatalFailure());
        configure("MeterValueSampleInterval", "900");
        configure("ClockAlignedDataInterval", "900");
        startSession(at("10:07:00"));
        tick(at("10:07:00"), at("10:20:29"), true);

        // Each change counts from now: the next periodic sample one new interval on, the
        // next clock-aligned one at the first boundary of the new interval after now.
        setNow(at("10:20:30"));
        // Under the old interval the next periodic sample was due at 10:22:00. The ticks run on
        // past that time to show that nothing is booked there: the new count runs from 10:20:30,
        // giving 10:25:30 and then 10:30:30.
        change(via, "MeterValueSampleInterval", "300");
        tick(at("10:20:30"), at("10:22:29"), true);
        setNow(at("10:22:30"));
        // The first multiple of 600 s after 10:22:30 is 10:30:00, and the next, 10:40:00, lies
        // beyond the last tick. The periodic sample at 10:30:30 shows that this change leaves the
        // other count alone.
        change(via, "ClockAlignedDataInterval", "600");
        tick(at("10:22:30"), at("10:31:00"), true);

        EXPECT_EQ(bookings(), (std::vector<std::string>{
                                  "10:15:00.000 Clock(8) dated 10:15:00.000 TAG1/4711",
                                  "10:25:30.000 Periodic(7) dated 10:25:30.000 TAG1/4711",
                                  "10:30:00.000 Clock(8) dated 10:30:00.000 TAG1/4711",
                                  "10:30:30.000 Periodic(7) dated 10:30:30.000 TAG1/4711",
                              }));
    }
}

TEST_F(MeterSampling, UtilityModeRestartsOnlyWhenItTurnsOn) {
    for (const Via via : {Via::CentralSystem, Via::LocalProgram}) {
        SCOPED_TRACE(via == Via::CentralSystem ? "ChangeConfiguration" : "local request");
        remakeService();
        ASSERT_FALSE(HasFatalFailure());
        store(kDynamicTable, "TransactionId", "");
        // Periodic sampling is off, so every booking in this test comes from the clock-aligned
        // slot, also during the session further down.
        configure("MeterValueSampleInterval", "0");
        configure("ClockAlignedDataInterval", "900");
        configure("ClockAlignedUtilityMode", "1");
        boot(at("10:03:20"));
        tick(at("10:03:20"), at("10:22:29"), false);  // off: nothing

        // Turned on at 10:22:30: the boundary of 10:15 that passed while it was off is not
        // booked; the first one is the next after now.
        setNow(at("10:22:30"));
        // From here the first boundary is 10:30:00, and its sample is dated one interval back,
        // 10:15:00.
        change(via, "ClockAlignedUtilityMode", "on");
        EXPECT_EQ(text(kConfigurationTable, "ClockAlignedUtilityMode"), "2");
        tick(at("10:22:30"), at("10:44:59"), false);

        // "on" while on keeps the count: the boundary due at 10:45 is still booked.
        setNow(at("10:45:00"));
        // The change is made at the very second the boundary falls due and before the slot runs. A
        // restart at this point would move the next boundary to 11:00:00 and the sample of
        // 10:45:00 would be lost.
        change(via, "ClockAlignedUtilityMode", "on");
        tick(at("10:45:00"), at("10:50:00"), false);

        // "off" keeps it too: the session's own clock-aligned sampling, on the same count and
        // base, books the boundary due at 11:00.
        startSession(at("10:50:01"));
        tick(at("10:50:01"), at("10:59:59"), true);
        setNow(at("11:00:00"));
        // Again the change comes in the due second, ahead of the tick. The sample is dated
        // 11:00:00 and not 10:45:00, because the dating one interval back belongs to the utility
        // mode, which is off by the time the slot runs.
        change(via, "ClockAlignedUtilityMode", "off");
        EXPECT_EQ(text(kConfigurationTable, "ClockAlignedUtilityMode"), "1");
        tick(at("11:00:00"), at("11:00:05"), true);

        EXPECT_EQ(bookings(), (std::vector<std::string>{
                                  "10:30:00.000 Clock(8) dated 10:15:00.000 /0",
                                  "10:45:00.000 Clock(8) dated 10:30:00.000 /0",
                                  "11:00:00.000 Clock(8) dated 11:00:00.000 TAG1/4711",
                              }));
    }
}

// ---- The readings ----

struct EntryCase {
    const char* value;
    int measurand;
    int phase;
    int location;
    int unit;
};

TEST_F(MeterSampling, ReadingFillsEveryEntryAsTabled) {
    // The array index is the entry's fixed place in the record, which the other tests use too. The
    // last power is a tie when rounded: 16.50 x 230.25 is exactly 3799.125, and printing with two
    // decimals rounds it to the even digit, 3799.12.
    const EntryCase expected[METER_VALUE_SLOTS_V16] = {
        {"1234.5", 4, 0, 4, 0},    // Energy.Active.Import.Register, L1, Outlet, Wh
        {"16.50", 1, 0, 4, 10},    // Current.Import, A
        {"230.25", 21, 0, 4, 11},  // Voltage, V
        {"35", 20, -1, 0, 12},     // Temperature, no phase, Body, Celsius
        {" 0.0000", 8, 0, 4, 0},   // Energy.Active.Import.Interval, the first: 0
        {"5.00", 2, 0, 4, 10},     // Current.Offered: pilot 53 / 10
        {"1200.00", 15, 0, 4, 4},  // Power.Offered: 240 V x 5 A
        {"3799.12", 13, 0, 4, 4},  // Power.Active.Import: 16.50 A x 230.25 V
    };
    const MeterValueStruct_v16 record =
        reading(ReadingContext_TransactionBegin, at("10:00:00.250"));
    // The milliseconds must survive into the record: 10:00:00.250 is checked as whole seconds and
    // 250000 microseconds.
    EXPECT_EQ(record.timestamp.tv_sec, at("10:00:00") / 1000);
    EXPECT_EQ(record.timestamp.tv_usec, 250000);
    for (int i = 0; i < METER_VALUE_SLOTS_V16; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const SampledValueStruct_v16& v = record.sampledValue[i];
        EXPECT_STREQ(v.value, expected[i].value);
        EXPECT_EQ(v.context, ReadingContext_TransactionBegin);
        EXPECT_EQ(v.format, 0);
        EXPECT_EQ(v.measurand, expected[i].measurand);
        EXPECT_EQ(v.phase, expected[i].phase);
        EXPECT_EQ(v.location, expected[i].location);
        EXPECT_EQ(v.unit, expected[i].unit);
    }
}

// The steps build on one another: the energy base left by one reading is what the next one counts
// from, so their order can't be changed without new expected values.
struct IntervalStep {
    cs__ReadingContext context;
    const char* meter;
    const char* interval;  // entry 4 after the reading
};

// The clock reading at 1240.0 gives 1240.0 - 1234.5 = 5.5 and moves the base to 1240.0. Periodic
// and triggered readings neither compute nor move anything, so the end at 1250.25 gives 10.25 even
// though 1250.25 was read twice before. The text has four decimals and is padded to seven
// characters, hence the space in " 5.5000".
TEST_F(MeterSampling, IntervalEnergyIsSinceThePreviousBeginEndOrClockReading) {
    const IntervalStep steps[] = {
        {ReadingContext_TransactionBegin, "1234.5", " 0.0000"},  // the first reading
        {ReadingContext_SamplePeriodic, "1240.0", " 0.0000"},    // keeps the last text
        {ReadingContext_SampleClock, "1240.0", " 5.5000"},
        {ReadingContext_SamplePeriodic, "1250.25", " 5.5000"},
        {ReadingContext_Trigger, "1250.25", " 5.5000"},
        {ReadingContext_TransactionEnd, "1250.25", "10.2500"},
        {ReadingContext_TransactionBegin, "1250.25", " 0.0000"},
        {ReadingContext_TransactionBegin, "123456.5", "122206.2500"},
    };
    int64_t when = at("10:00:00");
    for (const IntervalStep& s : steps) {
        SCOPED_TRACE(std::string("context ") + std::to_string(s.context) + " at " + s.meter);
        device->setMeterText(s.meter);
        // Each reading is one minute after the one before, so the wall clock moves forward as it
        // would on a station.
        const MeterValueStruct_v16 r = reading(s.context, when += 60000);
        EXPECT_STREQ(r.sampledValue[4].value, s.interval);
        // The context is rewritten on every reading, also where the value keeps its old text.
        EXPECT_EQ(r.sampledValue[4].context, s.context);
        EXPECT_STREQ(r.sampledValue[0].value, s.meter);
    }
}

TEST_F(MeterSampling, IntervalEnergyCountsFromTheFirstReadingOfAnyKind) {
    // A periodic reading does not normally move the energy base, but the first reading of all sets
    // it, whatever its kind. The begin reading therefore gives 1240.0 - 1234.5 = 5.5 and not 0.
    reading(ReadingContext_SamplePeriodic, at("10:00:00"));  // 1234.5
    device->setMeterText("1240.0");
    EXPECT_STREQ(reading(ReadingContext_TransactionBegin, at("10:01:00")).sampledValue[4].value,
                 " 5.5000");
}

struct OfferedCase {
    const char* name;
    double volts;
    // Divided as an integer, so the tenths are lost: 53 gives 5 A and 169 gives 16 A.
    quint16 pilot;        // 0.1 A
    const char* rating;   // the service's current in A, or null for none
    const char* current;  // entry 5
    const char* power;    // entry 6
};

// The offered power uses a nominal voltage and not the measured one: 208 V below 224 V, and 240 V
// from there on. At 223.9 V, 5 A gives 1040 W; at 230.25 V, 16 A gives 3840 W. The service's own
// current counts only when the pilot is 0, and it loses its fraction as well, so 24.5 A gives 24 A
// and 5760 W.
TEST_F(MeterSampling, OfferedCurrentAndPower) {
    const OfferedCase cases[] = {
        {"Below224VUses208V", 223.9, 53, nullptr, "5.00", "1040.00"},
        {"At224VUses240V", 224.0, 53, nullptr, "5.00", "1200.00"},
        {"PilotRemainderDropped", 230.25, 169, nullptr, "16.00", "3840.00"},
        {"NoPilotTakesTheServicesCurrent", 230.25, 0, "24.5", "24.00", "5760.00"},
        {"NoPilotAndNoCurrent", 230.25, 0, nullptr, "0.00", "0.00"},
    };
    int64_t when = at("10:00:00");
    for (const OfferedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one service, so a case without a rating has to write "0" over what an
        // earlier one may have left.
        const char* rating = c.rating ? c.rating : "0";
        store(kStaticTable, "MaxAmperageConnector", rating);
        store(kParameterTable, "MaxAmperageHWSetting", rating);
        store(kConfigurationTable, "MaxAmperageFWSetting", rating);
        // The service holds a computed current, so the new ratings take effect through these two
        // calls, made after the three values are stored and before the reading.
        service->CalculateMaxAmpere(-1);
        service->SetNowAmpere(false);
        device->setRMSVoltage(c.volts);
        device->setDutyCycle(c.pilot);
        const MeterValueStruct_v16 r = reading(ReadingContext_SamplePeriodic, when += 1000);
        EXPECT_STREQ(r.sampledValue[5].value, c.current);
        EXPECT_STREQ(r.sampledValue[6].value, c.power);
    }
}

// Each reader renews its own entry and the timestamp of the whole record. Meter and voltage are
// both changed before the call, so a reader that touched a neighbouring entry would leave a
// different text or context there.
TEST_F(MeterSampling, OneEntryReadingsFillOnlyTheirEntry) {
    using Reader = void (OCPPServiceV16::*)(timeval*, cs__ReadingContext);
    struct Case {
        const char* name;
        Reader read;
        int entry;
        // Worked from the changed inputs: the interval is 2000.5 - 1234.5 = 766, and the offered
        // power is 208 V x 5 A = 1040 W, because 223.9 V lies below the 224 V limit. The
        // interval's own reader computes even with the Trigger context, where a full reading would
        // keep the old text.
        const char* value;
    };
    const Case cases[] = {
        {"Energy", &OCPPServiceV16::getMeterValues, 0, "2000.5"},
        {"Current", &OCPPServiceV16::getCurrentValue, 1, "16.50"},
        {"Voltage", &OCPPServiceV16::getVoltageValue, 2, "223.90"},
        {"Temperature", &OCPPServiceV16::getTemperatureValue, 3, "35"},
        {"Interval", &OCPPServiceV16::getMeterValuesPerPeriod, 4, "766.0000"},
        {"CurrentOffered", &OCPPServiceV16::getCurrentOfferedValue, 5, "5.00"},
        {"PowerOffered", &OCPPServiceV16::getPowerOfferedValue, 6, "1040.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Meter and voltage go back to their first values for every case, and the begin reading
        // moves the energy base back to 1234.5. Without this the result of a case would depend on
        // the ones before it.
        device->setMeterText("1234.5");
        device->setRMSVoltage(230.25);
        const MeterValueStruct_v16 before =
            reading(ReadingContext_TransactionBegin, at("10:00:00"));
        device->setMeterText("2000.5");
        device->setRMSVoltage(223.9);
        timeval t = timevalOf(at("10:05:00"));
        (service.get()->*c.read)(&t, ReadingContext_Trigger);
        const MeterValueStruct_v16 after = service->lastReading();
        EXPECT_EQ(after.timestamp.tv_sec, t.tv_sec);
        for (int i = 0; i < METER_VALUE_SLOTS_V16; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            if (i == c.entry) {
                EXPECT_STREQ(after.sampledValue[i].value, c.value);
                EXPECT_EQ(after.sampledValue[i].context, ReadingContext_Trigger);
            } else {
                EXPECT_STREQ(after.sampledValue[i].value, before.sampledValue[i].value);
                EXPECT_EQ(after.sampledValue[i].context, ReadingContext_TransactionBegin);
            }
        }
    }
    timeval t = timevalOf(at("10:06:00"));
    // This entry is given its watts by the caller, so it shows 7000.50 and not the product of
    // current and voltage.
    service->setPowerValue(&t, ReadingContext_SamplePeriodic, 7000.5);
    const MeterValueStruct_v16 r = service->lastReading();
    EXPECT_STREQ(r.sampledValue[7].value, "7000.50");
    EXPECT_EQ(r.sampledValue[7].context, ReadingContext_SamplePeriodic);
    EXPECT_EQ(r.sampledValue[7].measurand, 13);
    EXPECT_EQ(r.timestamp.tv_sec, t.tv_sec);
}

// A meter that gives no value and one that gives an empty text must both read as 0, in the record
// and in the booked row.
TEST_F(MeterSampling, MeterWithoutEnergyReadsZero) {
    const struct {
        const char* name;
        const char* text;
        bool present;
    } cases[] = {{"NoValue", "", false}, {"EmptyText", "", true}};
    configure("MeterValueSampleInterval", "900");
    int64_t start = at("10:00:00");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->setMeterText(c.text, c.present);
        startSession(start);
        // A single tick at the second when the first sample falls due, 900 s after the start, is
        // enough; the seconds between would book nothing.
        tick(start + 900000, start + 900000, true);
        EXPECT_STREQ(service->lastReading().sampledValue[0].value, "0.00");
        const std::vector<Row> booked = rows();
        ASSERT_FALSE(booked.empty());
        // atof also returns 0 for an empty text, so the check that follows is needed to show that
        // a real zero was booked.
        EXPECT_EQ(std::atof(booked.back().meterValue.c_str()), 0.0);
        EXPECT_FALSE(booked.back().meterValue.empty());
        start += 3600000;
    }
}

// ---- The measurands a message carries ----

struct FillCase {
    const char* name;
    const char* measurands;  // null: no list
    // The expected places in the record, in rising order whatever the order of the names in the
    // list.
    std::vector<int> entries;
};

// Names are looked for anywhere in the text, with no regard to commas, so
// "xPower.Offered;Temperaturey" still finds entries 3 and 6. The name must be there in full,
// though: "Energy.Active.Import" is only the start of one and finds nothing.
TEST_F(MeterSampling, FillMeterValuePicksListedEntriesInEntryOrder) {
    const FillCase cases[] = {
        {"EnergyAndVoltage", "Energy.Active.Import.Register,Voltage", {0, 2}},
        {"VoltageAndEnergy", "Voltage,Energy.Active.Import.Register", {0, 2}},
        {"TemperatureWithoutPhase", "Temperature", {3}},
        {"CurrentOffered", "Current.Offered", {5}},
        {"AnyTextAroundTheNames", "xPower.Offered;Temperaturey", {3, 6}},
        {"DefaultAlignedList",
         "Current.Import,Current.Offered,Energy.Active.Import.Register,"
         "Energy.Active.Import.Interval,Power.Active.Import,Power.Offered,Temperature,Voltage",
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"DefaultSampledList",
         "Current.Import,Current.Offered,Energy.Active.Import.Register,Power.Active.Import,"
         "Power.Offered,Temperature,Voltage",
         {0, 1, 2, 3, 5, 6, 7}},
        {"PartOfANameIsNoName", "Energy.Active.Import", {}},
        {"EmptyList", "", {}},
        {"NullList", nullptr, {}},
    };
    MeterValueStruct_v16 record = reading(ReadingContext_TransactionEnd, at("10:00:00"));
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed anew for each case, so the check at the end can tell the places that were left
        // alone from those that were filled.
        cs__SampledValue out[METER_VALUE_SLOTS_V16] = {};
        ASSERT_EQ(service->fillMeterValue(c.measurands, out, record),
                  static_cast<int>(c.entries.size()));
        for (size_t k = 0; k < c.entries.size(); ++k) {
            SampledValueStruct_v16& v = record.sampledValue[c.entries[k]];
            SCOPED_TRACE("entry " + std::to_string(c.entries[k]));
            // These compare addresses, not contents: the message points into the record instead of
            // copying it. The record must therefore outlive the message and stay unchanged while
            // it is in use.
            EXPECT_EQ(out[k].value, v.value);
            EXPECT_EQ(out[k].context, &v.context);
            EXPECT_EQ(out[k].format, &v.format);
            EXPECT_EQ(out[k].measurand, &v.measurand);
            // Entry 3, the temperature, has no phase, and in the message this is a null pointer.
            // In the record itself the phase is -1.
            EXPECT_EQ(out[k].phase, c.entries[k] == 3 ? nullptr : &v.phase);
            EXPECT_EQ(out[k].location, &v.location);
            EXPECT_EQ(out[k].unit, &v.unit);
        }
        for (size_t k = c.entries.size(); k < METER_VALUE_SLOTS_V16; ++k)
            EXPECT_EQ(out[k].value, nullptr);
    }
}

// The booked values follow the entry order as well: "Temperature,Voltage" is stored with the
// voltage first. A list that names none of the entries still books its row, just without values.
TEST_F(MeterSampling, BookedSampleCarriesTheListedMeasurands) {
    const struct {
        const char* name;
        const char* list;
        std::vector<std::string> values;  // measurand:phase:location:unit
    } cases[] = {
        {"EnergyAndOfferedCurrent",
         "Energy.Active.Import.Register,Current.Offered",
         {"4:0:4:0", "2:0:4:10"}},
        {"TemperatureBookedWithoutPhase", "Temperature,Voltage", {"21:0:4:11", "20:-1:0:12"}},
        {"NoTemperatureWhenNotListed", "Current.Import", {"1:0:4:10"}},
        {"NoEntryListedBooksNoValues", "Frequency,SoC", {}},
    };
    configure("MeterValueSampleInterval", "900");
    int64_t start = at("10:00:00");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure("MeterValuesSampledData", c.list);
        startSession(start);
        tick(start + 900000, start + 900000, true);
        EXPECT_EQ(lastBookedValues(), c.values);
        // Each session starts an hour after the one before, well past its sample at 15 minutes, so
        // the clock does not go back between cases.
        start += 3600000;
    }
    // The service is not remade between cases, so the rows add up. One row per case shows that the
    // sample without values was booked too and that starting a session books nothing in this
    // queue.
    EXPECT_EQ(rows().size(), std::size(cases));
}

// ---- The value files ----

// The stop takes its ten end readings over 2 s while the main thread may take periodic
// ones: the StopTransaction carries the end readings all the same.
TEST_F(MeterSampling, StopBooksItsOwnEndReadings) {
    startSession(at("09:00:00"));
    ASSERT_FALSE(HasFatalFailure());
    // True while the sampler is to keep going; it is cleared once the stop has returned.
    std::atomic<bool> stopping{true};
    std::thread sampler([&] {
        while (stopping) {
            timeval t = timevalOf(now_);
            // Taken every 5 ms, so many periodic readings land between the end readings of the
            // stop and would show if the booking used whichever reading came last.
            service->takeReading(&t, ReadingContext_SamplePeriodic);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    service->chargingResponse(static_cast<ChargingMode>(0), 1, true, false);
    // The thread is ended before the first assertion that can leave the test: destroying a
    // std::thread that has not been joined ends the whole process.
    stopping = false;
    sampler.join();
    const std::vector<Row> booked = rows();
    ASSERT_FALSE(booked.empty());
    EXPECT_EQ(booked.back().operation, 0);
    // A single periodic value in the list would turn this into two contexts joined by a comma.
    EXPECT_EQ(booked.back().contexts, "6");  // Transaction.End only
    EXPECT_EQ(booked.back().values, 7);
}

TEST_F(MeterSampling, ValueFilesRoundTrip) {
    // Before anything is saved both getters give -1. A saved 0 has to come back as 0, so that it
    // can be told from having no value.
    EXPECT_EQ(service->GetPersistValue(kTotalCharging), -1);
    EXPECT_EQ(service->GetMeterValue(kTotalMeter), -1.0);

    // The order matters: "0" is written over the longer "3600", so digits left behind from the old
    // text would show. The last case holds the largest 32-bit int, and an energy with more digits
    // than the six that default formatting keeps.
    const struct {
        int seconds;
        double energy;
        const char* chargingText;
        const char* meterText;
    } cases[] = {
        {3600, 12345.0, "3600", "12345.0"},
        {0, 0.0, "0", "0.0"},
        {2147483647, 987654321.0, "2147483647", "987654321.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chargingText);
        service->SavePersistValue(kTotalCharging, c.seconds);
        service->SaveMeterValue(kTotalMeter, c.energy);
        EXPECT_EQ(root.readFile(kTotalCharging), c.chargingText);
        EXPECT_EQ(root.readFile(kTotalMeter), c.meterText);
        EXPECT_EQ(service->GetPersistValue(kTotalCharging), c.seconds);
        EXPECT_EQ(service->GetMeterValue(kTotalMeter), c.energy);
    }
}

// The two values that take turns have texts of very different length, so a file caught empty or
// half written would give a number that is neither of them.
TEST_F(MeterSampling, ValueFilesAreReplacedWhole) {
    // Saved once before the writer starts, so the first read can't meet a missing file and count
    // its -1 as torn.
    service->SavePersistValue(kTotalCharging, 111111);
    service->SaveMeterValue(kTotalMeter, 1111111.0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            service->SavePersistValue(kTotalCharging, i % 2 ? 111111 : 2);
            service->SaveMeterValue(kTotalMeter, i % 2 ? 1111111.0 : 2.0);
        }
        done = true;
    });
    int reads = 0, torn = 0;
    // The second condition makes sure of at least one read even if the writer is done before the
    // loop begins; with none, the zero below would mean nothing.
    while (!done || reads == 0) {
        const int seconds = service->GetPersistValue(kTotalCharging);
        const double energy = service->GetMeterValue(kTotalMeter);
        // Adds at most 1 per round, even when both values are wrong. Comparing the doubles exactly
        // is fine here, since 2.0 and 1111111.0 have exact binary forms.
        torn += !(seconds == 111111 || seconds == 2) || !(energy == 1111111.0 || energy == 2.0);
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
