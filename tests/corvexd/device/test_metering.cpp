// The built-in meter: the energy it adds for a table of counter readings, its value
// file, its measurand values and the meter front.
#include <fcntl.h>
#include <unistd.h>
#include <QMetaObject>
#include <filesystem>

#include "board_fixture.h"
#include "meteringdevice.h"
#include "outletbuiltinmetering.h"
#include "outletbuiltinmeteringprivate.h"
#include "qt_test_app.h"

namespace {

constexpr uint16_t frac(int thirtySeconds) {
    return static_cast<uint16_t>(thirtySeconds << 11);
}

class MeteringTest : public BoardTest {
protected:
    void refresh(OutletBuiltinMetering& meter) {
        ASSERT_TRUE(
            QMetaObject::invokeMethod(meter.privatePart(), "refreshData", Qt::DirectConnection));
    }
    void reading(int ready, uint32_t energy, uint16_t fraction) {
        board("cb_ready", ready);
        board("act_energy", energy);
        board("debug6", fraction);
    }
    std::string totalText(const OutletBuiltinMetering& meter) { return meter.meterValues(4).value; }
    // The file's first line: the total as every reader takes it.
    std::string savedTotal() {
        if (!root.exists(BUILTIN_METER_VALUE_FILE))
            return "none";
        const std::string text = root.readFile(BUILTIN_METER_VALUE_FILE);
        return text.substr(0, text.find('\n'));
    }
};

TEST_F(MeteringTest, EnergyAddedForATableOfCounterReadings) {
    struct Step {
        int ready;
        uint32_t energy;
        uint16_t fraction;
        const char* total;  // after the step, as the value and the file show it
        const char* saved;  // the first reading's counter is kept at once
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"BaselineThenCounterAndFraction",
         {{1, 5000, 0, "0.0", "0.0"}, {1, 5002, frac(16), "2.5", "2.5"}}},
        {"CounterFallsBack",
         {{1, 5002, 0, "0.0", "0.0"}, {1, 10, 0, "0.0", "0.0"}, {1, 11, 0, "1.0", "1.0"}}},
        {"FractionAloneCounts",
         {{1, 100, 0, "0.0", "0.0"},
          {1, 100, frac(8), "0.2", "0.2"},
          {1, 100, frac(16), "0.5", "0.5"}}},
        {"LowBitsOfTheFractionWordAreIgnored",
         {{1, 100, 0, "0.0", "0.0"}, {1, 100, 0x07FF, "0.0", "0.0"}}},
        {"FractionFallsUnderTheSameCounter",
         {{1, 100, frac(16), "0.0", "0.0"},
          {1, 100, frac(8), "0.0", "0.0"},
          {1, 101, frac(8), "1.0", "1.0"}}},
        {"InactiveBoardIsNotRead",
         {{1, 100, 0, "0.0", "0.0"}, {0, 300, 0, "0.0", "0.0"}, {1, 300, 0, "200.0", "200.0"}}},
        {"CounterBeyondSinglePrecision",
         {{1, 20000000, 0, "0.0", "0.0"}, {1, 20000001, frac(16), "1.5", "1.5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(root.real(BUILTIN_METER_VALUE_FILE).c_str());
        OutletBuiltinMetering meter(1, nullptr);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            reading(s.ready, s.energy, s.fraction);
            refresh(meter);
            EXPECT_EQ(meter.state(), s.ready ? READY : FAILED);
            if (s.ready) {
                EXPECT_EQ(totalText(meter), s.total);
            }
            EXPECT_EQ(savedTotal(), s.saved);
        }
    }
}

TEST_F(MeteringTest, TheTotalSurvivesARestart) {
    root.writeFile(BUILTIN_METER_VALUE_FILE, "12345.6");
    {
        OutletBuiltinMetering meter(1, nullptr);
        reading(1, 5000, 0);
        refresh(meter);
        EXPECT_EQ(totalText(meter), "12345.6");
        reading(1, 5002, frac(16));
        refresh(meter);
        EXPECT_EQ(savedTotal(), "12348.1");
    }
    // The board's counter restarted meanwhile: the total goes on from the file.
    OutletBuiltinMetering meter(1, nullptr);
    reading(1, 3, 0);
    refresh(meter);
    reading(1, 4, 0);
    refresh(meter);
    EXPECT_EQ(savedTotal(), "12349.1");
    meter.clearMeterValues();
    EXPECT_EQ(savedTotal(), "0.0");
}

// The counter as last counted is kept beside the total: what the board counted while no
// meter ran is added at the first refresh, under the rule of a falling counter.
TEST_F(MeteringTest, TheCounterKeptInTheFileIsTheBaselineOfTheNextStart) {
    {
        ::unlink(root.real(BUILTIN_METER_VALUE_FILE).c_str());
        OutletBuiltinMetering meter(1, nullptr);
        reading(1, 5000, 0);
        refresh(meter);
        // The first counter is kept at once: what the board counts before it changes is not
        // lost to a restart.
        EXPECT_EQ(root.readFile(BUILTIN_METER_VALUE_FILE), "0.0\n5000 0");
        reading(1, 5002, frac(16));
        refresh(meter);
    }
    // Written by the meter itself: read back by the next one.
    EXPECT_EQ(root.readFile(BUILTIN_METER_VALUE_FILE),
              "2.5\n5002 " + std::to_string(frac(16)));
    struct Case {
        const char* name;
        std::string file;
        uint32_t energy;  // the live counter at the first refresh, then one Wh more
        uint16_t fraction;
        const char* first;  // the total after the first refresh
        const char* next;
    };
    const Case cases[] = {
        {"CountedWhileDown", "2.5\n5002 " + std::to_string(frac(16)), 5010, frac(20), "10.6",
         "11.6"},
        {"SameCounter", "2.5\n5002 " + std::to_string(frac(16)), 5002, frac(16), "2.5", "3.5"},
        {"CounterBelowTheKeptOne", "2.5\n5002 0", 40, 0, "2.5", "3.5"},
        {"OlderBuildsFileHasTheTotalOnly", "2.5", 5010, 0, "2.5", "3.5"},
        {"CounterLineNoNumbers", "2.5\nabc def", 5010, 0, "2.5", "3.5"},
        {"CounterBeyond32Bits", "2.5\n4294967296 0", 5010, 0, "2.5", "3.5"},
        {"CounterNearTheTop", "0.0\n4294967290 0", 4294967294u, 0, "4.0", "5.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(BUILTIN_METER_VALUE_FILE, c.file);
        OutletBuiltinMetering meter(1, nullptr);
        reading(1, c.energy, c.fraction);
        refresh(meter);
        EXPECT_EQ(totalText(meter), c.first);
        reading(1, c.energy + 1, c.fraction);
        refresh(meter);
        EXPECT_EQ(totalText(meter), c.next);
        EXPECT_EQ(root.readFile(BUILTIN_METER_VALUE_FILE),
                  std::string(c.next) + "\n" + std::to_string(c.energy + 1) + " " +
                      std::to_string(c.fraction));
    }
}

TEST_F(MeteringTest, AnUnusableValueFileStartsTheTotalAtZero) {
    for (const char* text : {"abc", "-5", "nan", "inf", ""}) {
        SCOPED_TRACE(text);
        root.writeFile(BUILTIN_METER_VALUE_FILE, text);
        OutletBuiltinMeteringPrivate meter(1, nullptr);
        EXPECT_EQ(meter.accumulatedEnergy(), 0.0);
    }
    root.writeFile(BUILTIN_METER_VALUE_FILE, "77.5\ntrailing");
    OutletBuiltinMeteringPrivate meter(1, nullptr);
    EXPECT_EQ(meter.accumulatedEnergy(), 77.5);
}

TEST_F(MeteringTest, TheValueFileIsReplacedWholeNeverRewrittenInPlace) {
    root.writeFile(BUILTIN_METER_VALUE_FILE, "100.0");
    // A reader that opened the file before the save (or a power cut during it) still
    // sees the whole old total.
    const int fd = ::open(root.real(BUILTIN_METER_VALUE_FILE).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    OutletBuiltinMetering meter(1, nullptr);
    reading(1, 10, 0);
    refresh(meter);
    reading(1, 15, 0);
    refresh(meter);
    char old[16] = {};
    ASSERT_EQ(::pread(fd, old, sizeof old - 1, 0), 5);
    ::close(fd);
    EXPECT_STREQ(old, "100.0");
    EXPECT_EQ(savedTotal(), "105.0");
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.real("/mnt/config/qv/etc"))) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(MeteringTest, MeasurandValuesOfTheBuiltInMeter) {
    OutletBuiltinMetering meter(1, nullptr);
    EXPECT_EQ(meter.meterName(), "Built-in meter");
    EXPECT_EQ(meter.meterSerialNumber(), "");
    EXPECT_EQ(meter.state(), UNKNOWN);
    board("act_power", 3680);
    reading(1, 10, 0);
    refresh(meter);
    MeterValue power = meter.meterValues(0);
    EXPECT_EQ(power.present, 1);
    EXPECT_EQ(power.unit, 4);
    EXPECT_STREQ(power.value, "3680.000000");
    const MeterValue energy = meter.meterValues(4);
    EXPECT_EQ(energy.present, 1);
    EXPECT_EQ(energy.unit, 0);
    for (int item : {1, 2, 3, 5, 6, 7, 8, -1}) {
        SCOPED_TRACE(item);
        const MeterValue v = meter.meterValues(item);
        EXPECT_EQ(v.present, 0);
        EXPECT_EQ(v.unit, 0);
        EXPECT_STREQ(v.value, "");
    }
    board("act_power", -50);
    refresh(meter);
    EXPECT_STREQ(meter.meterValues(0).value, "0.000000");
}

TEST_F(MeteringTest, StoredValuesAreCutToTheirFieldAndUnknownItemsSkipped) {
    OutletBuiltinMetering meter(1, nullptr);
    MeterValueEntry entry{};
    entry.item = 2;
    entry.value.present = 1;
    entry.value.unit = 4;
    std::memset(entry.value.value, 'x', sizeof entry.value.value);  // no terminating zero
    MeterValueEntry none{};
    none.item = 8;
    meter.changeMeterValues(MeterValueList{entry, none});
    const MeterValue stored = meter.meterValues(2);
    EXPECT_EQ(std::string(stored.value), std::string(128, 'x'));
    EXPECT_EQ(stored.present, 1);
}

TEST_F(MeteringTest, TheFrontBuildsTheBuiltInMeterAndRelaysItsState) {
    MeteringDevice front(1, nullptr);
    EXPECT_EQ(front.meterName(), QString());
    EXPECT_EQ(front.meterValues(4).present, 0);
    CallLog log;
    QObject context;
    QObject::connect(&front, &MeteringDevice::stateChanged, &context,
                     [&log](MeterState s) { log.add(fmt("stateChanged(%.0f)", s)); });
    reading(1, 10, 0);
    front.startService();
    EXPECT_EQ(front.meterName(), "Built-in meter");
    EXPECT_EQ(front.meterSerialNumber(), "");
    ASSERT_TRUE(processEventsUntil([&] { return !log.all().empty(); }, 5000));
    EXPECT_EQ(log.all(), std::vector<std::string>{"stateChanged(0)"});
    EXPECT_STREQ(front.meterValues(4).value, "0.0");
}

}  // namespace
