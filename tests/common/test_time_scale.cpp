// QV_TIME_SCALE: honoured only in a sandbox root, a positive number, anything else reads as 1.
#include <atomic>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "qv_time_scale.h"
#include "scoped_env.h"

namespace {

struct ScaleCase {
    const char* name;
    const char* root;   // QV_ROOT; null unset
    const char* scale;  // QV_TIME_SCALE; null unset
    double expected;
};

TEST(QvTimeScale, HonouredOnlyInASandboxAndOnlyAsAPositiveNumber) {
    // "60x" starts with a number, and "inf" and "nan" are texts that strtod accepts, so a plain
    // conversion without further checks would get these rows wrong.
    const ScaleCase cases[] = {
        {"sandbox, scale 60", "/tmp/qv-sandbox", "60", 60.0},
        {"sandbox, fraction", "/tmp/qv-sandbox", "2.5", 2.5},
        {"sandbox, unset", "/tmp/qv-sandbox", nullptr, 1.0},
        {"sandbox, empty", "/tmp/qv-sandbox", "", 1.0},
        {"sandbox, zero", "/tmp/qv-sandbox", "0", 1.0},
        {"sandbox, negative", "/tmp/qv-sandbox", "-60", 1.0},
        {"sandbox, word", "/tmp/qv-sandbox", "fast", 1.0},
        {"sandbox, trailing text", "/tmp/qv-sandbox", "60x", 1.0},
        {"sandbox, infinite", "/tmp/qv-sandbox", "inf", 1.0},
        {"sandbox, not a number", "/tmp/qv-sandbox", "nan", 1.0},
        {"board, scale 60", nullptr, "60", 1.0},
        {"board, empty root", "", "60", 1.0},
        {"board, root is /", "/", "60", 1.0},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv root("QV_ROOT", c.root);
        ScopedEnv scale("QV_TIME_SCALE", c.scale);
        // Exact comparison works here because 60, 2.5 and 1 have exact binary forms.
        EXPECT_EQ(qv_time_scale(), c.expected);
    }
}

// The wait is divided by the scale and rounded to the nearest millisecond: 60000 / 60 = 1000, 89 /
// 60 = 1.48 gives 1, 91 / 60 = 1.52 gives 2. 5 / 60 would round to 0 and is raised to 1.
TEST(QvTimeScale, ScalesOnlyTheWait) {
    ScopedEnv root("QV_ROOT", "/tmp/qv-sandbox");
    ScopedEnv scale("QV_TIME_SCALE", "60");
    EXPECT_EQ(qv_scaled_ms(60000), 1000);
    EXPECT_EQ(qv_scaled_ms(900000), 15000);
    EXPECT_EQ(qv_scaled_ms(89), 1);  // rounded
    EXPECT_EQ(qv_scaled_ms(91), 2);
    // A positive wait never becomes 0, which would spin a periodic timer.
    EXPECT_EQ(qv_scaled_ms(5), 1);
    // Zero and negative values come back unchanged, so a caller can still use them as special
    // values.
    EXPECT_EQ(qv_scaled_ms(0), 0);
    EXPECT_EQ(qv_scaled_ms(-5), -5);

    // A scale below 1 lengthens the wait: 1000 / 0.5 = 2000. Doubling INT64_MAX does not fit, so
    // the result stays at the maximum.
    ScopedEnv slower("QV_TIME_SCALE", "0.5");
    EXPECT_EQ(qv_scaled_ms(1000), 2000);
    EXPECT_EQ(qv_scaled_ms(INT64_MAX), INT64_MAX);
}

TEST(QvTimeScale, WithoutARootTheVariableHasNoEffect) {
    ScopedEnv root("QV_ROOT", nullptr);
    ScopedEnv scale("QV_TIME_SCALE", "60");
    for (const int64_t ms : {int64_t{1}, int64_t{5}, int64_t{60000}, int64_t{43200000}})
        EXPECT_EQ(qv_scaled_ms(ms), ms) << ms;
}

// A pause lasts its time, slice by slice, unless its stop flag is set.
TEST(QvTimeScale, PauseLastsItsTimeUnlessStopped) {
    // Without a root the scale is 1, so the 60 ms below are real time.
    ScopedEnv root("QV_ROOT", nullptr);
    std::atomic<bool> stop{false};
    const std::atomic<bool>* const flags[] = {nullptr, &stop};
    for (const std::atomic<bool>* flag : flags) {
        SCOPED_TRACE(flag ? "with a stop flag" : "without a stop flag");
        const auto start = std::chrono::steady_clock::now();
        // 7 does not divide 60: eight slices make 56 ms, and the remaining 4 ms must still be
        // waited for.
        EXPECT_TRUE(qv_scaled_pause(60, flag, 7));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    }
    stop = true;
    // A day's pause ends at once.
    EXPECT_FALSE(qv_scaled_pause(24 * 3600 * 1000, &stop, 50));
}

}  // namespace
