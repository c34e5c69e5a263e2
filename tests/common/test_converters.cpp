/*
 * Checks number formatting, checked parsing, conversion between power and current, and the text
 * validators, mostly through tables of inputs and expected results. A formatter returns the length
 * it wrote, or -1 with an empty text when the number does not fit. The parser fails only on range,
 * whereas the validators judge the form of the whole text. The tests share no state and may run in
 * any order.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "converters.h"

namespace {

TEST(Converters, WriteTheNumberAndItsLength) {
    char buf[64];
    EXPECT_EQ(itostr(-5, buf), 2);
    EXPECT_STREQ(buf, "-5");
    // The smallest int has no positive counterpart, so a conversion that negates first would
    // overflow.
    EXPECT_EQ(itostr(std::numeric_limits<int>::min(), buf), 11);
    EXPECT_STREQ(buf, "-2147483648");
    EXPECT_EQ(ltostr(1234567890123L, buf), 13);
    EXPECT_STREQ(buf, "1234567890123");
    EXPECT_EQ(lltostr(std::numeric_limits<long long>::min(), buf), 20);
    EXPECT_STREQ(buf, "-9223372036854775808");
    EXPECT_EQ(ftostr(32.0f, buf), 4);
    EXPECT_STREQ(buf, "32.0");
    // One decimal is kept. -0.25 is exact in binary and lies halfway, and the tie goes to the even
    // digit, giving -0.2.
    EXPECT_EQ(ftostr(-0.25f, buf), 4);
    EXPECT_STREQ(buf, "-0.2");
}

TEST(Converters, NeverWritePastTheBuffer) {
    // A guard byte after the destination must survive every conversion.
    struct Guarded {
        // Room for seven characters and the terminator, too little for the ten characters of
        // -123456789.
        char dst[8];
        char guard;
    };
    struct Case {
        const char* name;
        int (*convert)(char*, size_t);
    } cases[] = {
        {"int", [](char* d, size_t n) { return itostr(-123456789, d, n); }},
        {"long", [](char* d, size_t n) { return ltostr(-1234567890L, d, n); }},
        {"long long", [](char* d, size_t n) { return lltostr(1LL << 60, d, n); }},
        {"huge float",
         [](char* d, size_t n) { return ftostr(std::numeric_limits<float>::max(), d, n); }},
        {"infinity",
         [](char* d, size_t n) { return ftostr(-std::numeric_limits<float>::infinity(), d, n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded g;
        // Gives the guard a known value and leaves no zero byte that could hide a missing
        // terminator.
        std::memset(&g, 'Z', sizeof g);
        const int n = c.convert(g.dst, sizeof g.dst);
        EXPECT_EQ(g.guard, 'Z');
        // Both outcomes are allowed, because a short text such as that of an infinity may fit.
        if (n < 0) {
            EXPECT_STREQ(g.dst, "") << "a cut number is not returned";
        } else {
            EXPECT_EQ(std::strlen(g.dst), static_cast<size_t>(n));
        }
    }
    // "-5" fills the three bytes with its terminator, while "-50" would need four. The array
    // overload takes the size from the type.
    char exact[3];
    EXPECT_EQ(itostr(-5, exact), 2);
    EXPECT_STREQ(exact, "-5");
    EXPECT_EQ(itostr(-50, exact), -1);
    EXPECT_STREQ(exact, "");
    // With size 0 there is no room even for the terminator, so the null pointer must not be
    // written to.
    EXPECT_EQ(itostr(1, nullptr, 0), -1);
}

TEST(Converters, LeadingNumberWithinTheRangeOfInt) {
    // Text without a leading number gives 0 and still succeeds; only a number outside int fails.
    // 4294967296 would turn into 0 if cut to 32 bits, and the twenty-digit values exceed 64 bits
    // as well.
    const struct {
        const char* text;
        bool ok;
        int value;  // when ok
    } cases[] = {
        {"80", true, 80},
        {"  -5", true, -5},
        {"+7", true, 7},
        {"12abc", true, 12},
        {"abc", true, 0},
        {"", true, 0},
        {"-", true, 0},
        {"0x10", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int>::min()},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
        {"-99999999999999999999", false, 0},
        {"99999999999999999999abc", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker value that shows the output is left unchanged on failure.
        int value = 12345;
        EXPECT_EQ(atoi_checked(c.text, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345);
    }
    int value = 1;
    EXPECT_TRUE(atoi_checked(nullptr, &value));
    EXPECT_EQ(value, 0);
}

TEST(Converters, WattsBecomeAmperesPerPhase) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Amperes are watts / (volts * phases): 22080 / (230 * 3) = 32. A voltage or phase count that
    // is not positive, or a voltage that is NaN, gives 0 instead of a division.
    const struct {
        const char* name;
        double watts, volts;
        int phases;
        double amperes;
    } cases[] = {
        {"one phase", 7360.0, 230.0, 1, 32.0},
        {"three phases", 22080.0, 230.0, 3, 32.0},
        {"three phases, measured voltage", 11000.0, 229.5, 3, 11000.0 / (229.5 * 3)},
        {"two phases", 4600.0, 230.0, 2, 10.0},
        {"no power", 0.0, 230.0, 3, 0.0},
        {"no voltage", 7360.0, 0.0, 1, 0.0},
        {"negative voltage", 7360.0, -230.0, 1, 0.0},
        {"voltage not a number", 7360.0, nan, 1, 0.0},
        {"no phases", 7360.0, 230.0, 0, 0.0},
        {"negative phases", 7360.0, 230.0, -3, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(watts_to_amperes(c.watts, c.volts, c.phases), c.amperes);
        // Back again, wherever the conversion is defined.
        if (c.amperes != 0.0) {
            // The zero-power row takes neither branch: its voltage and phases are valid, so 32 A
            // would rightly give 22080 W and not 0.
            EXPECT_NEAR(amperes_to_watts(c.amperes, c.volts, c.phases), c.watts, 1e-9);
        } else if (c.watts != 0.0) {
            EXPECT_EQ(amperes_to_watts(32.0, c.volts, c.phases), 0.0);
        }
    }
}

struct ValidatorCase {
    const char* text;
    int integer, real, hex;
};

TEST(Validators, CheckTheWholeText) {
    // Hex takes a sign but no 0x prefix, so "1e5" is both a float and hex while "0x1F" is neither.
    // Spaces are refused at either end.
    const ValidatorCase cases[] = {
        // text        int float hex
        {"0", 1, 1, 1},    {"-0042", 1, 1, 1}, {"+7", 1, 1, 1},    {"+", 0, 0, 0},
        {"-", 0, 0, 0},    {"", 0, 0, 0},      {"12a", 0, 0, 1},   {" 1", 0, 0, 0},
        {"1 ", 0, 0, 0},   {"-1aF", 0, 0, 1},  {"0x1F", 0, 0, 0},  {"1.", 0, 1, 0},
        {"+1.5", 0, 1, 0}, {"1.e5", 0, 1, 0},  {"1e5", 0, 1, 1},   {"1.5E+3", 0, 1, 0},
        {".5", 0, 1, 0},   {"-.5", 0, 1, 0},   {".5e-3", 0, 1, 0}, {".", 0, 0, 0},
        {"1..2", 0, 0, 0}, {"1.2.3", 0, 0, 0}, {"1e", 0, 0, 1},    {"e5", 0, 0, 1},
        {".e5", 0, 0, 0},  {"1e5.0", 0, 0, 0}, {".5.", 0, 0, 0},   {"+-1", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(IsValidInteger(c.text), c.integer);
        EXPECT_EQ(IsValidFloat(c.text), c.real);
        EXPECT_EQ(IsValidHex(c.text), c.hex);
    }
    EXPECT_EQ(IsValidInteger(nullptr), 0);
    EXPECT_EQ(IsValidFloat(nullptr), 0);
    EXPECT_EQ(IsValidHex(nullptr), 0);

    // Long texts are judged whole, past any fixed window.
    const std::string digits(100, '7');
    // A hundred digits are far outside int, yet valid: only the form is judged, not the range.
    EXPECT_EQ(IsValidInteger(digits.c_str()), 1);
    EXPECT_EQ(IsValidInteger((digits + "x").c_str()), 0);
    EXPECT_EQ(IsValidFloat((digits + "." + digits).c_str()), 1);
    EXPECT_EQ(IsValidFloat((digits + "." + digits + ".").c_str()), 0);
}

TEST(Validators, IntegerListOfOneOrThree) {
    const std::string longPiece(70, '1');
    struct Case {
        std::string text;
        int valid;
    } cases[] = {
        {"16", 1},
        {"16,16,32", 1},
        {"16,32", 0},
        {"1,2,3,4", 0},
        {"1,,2,3", 1},
        {",16,", 1},
        {",", 0},
        {"", 0},
        {"1,a,3", 0},
        {"1, 2,3", 0},
        {"-1,+2,3", 1},
        // Pieces past the 64th character count too.
        {"1,2," + longPiece, 1},
        {"1,2," + longPiece + "x", 0},
        {"1,2," + longPiece + ",4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(IsValidIntegerList(c.text.c_str()), c.valid);
    }
    EXPECT_EQ(IsValidIntegerList(nullptr), 0);
}

}  // namespace
