/*
 * Checks the enumeration tables and the time conversions of the OCPP types in both directions. The
 * enumeration tests walk status_strings_v16, look each member up by value and by text, and then
 * try items, values and texts that have no match. The time tests turn a timeval into counts and
 * into text, and read text back through two parsers: a lenient one for the station's own texts and
 * a strict one for the central system's. The tests on time texts take a zone name as parameter,
 * because the results must not depend on the local zone.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "ocpptypes_v16.h"

namespace {

// A text listed twice with different values, or a value listed twice with different texts, also
// fails here, because a lookup can return only one of the two.
TEST(OcppEnumerations, EveryMemberRoundTrips) {
    // The expected counts are written out by hand, indexed by item number, so a member added to or
    // dropped from a table fails until this list is changed with it.
    const int counts[35] = {5,  3, 2,  2, 16, 9, 3, 3, 3, 2, 2, 2, 4,  4, 4, 7, 2, 5,
                            22, 6, 10, 8, 11, 2, 3, 2, 5, 2, 2, 3, 16, 3, 4, 2, 2};
    for (int item = 0; item < 35; ++item) {
        SCOPED_TRACE(item);
        const OcppTypeList_v16& list = status_strings_v16[item];
        // The position in the table must equal the item number, since this test picks the list by
        // index.
        EXPECT_EQ(list.item, item);
        // Stops the test on a mismatch, because the count is the bound for reading the members
        // below.
        ASSERT_EQ(list.count, counts[item]);
        for (int i = 0; i < list.count; ++i) {
            const OcppTypeMember_v16& member = list.members[i];
            // Strictly less, so that the terminator fits as well and no listed text is cut in a
            // buffer of this size.
            ASSERT_LT(std::strlen(member.text), static_cast<size_t>(OCPP_ENUM_TEXT_SIZE));
            char text[OCPP_ENUM_TEXT_SIZE] = {};
            ASSERT_EQ(status_to_string_v16(static_cast<OcppTypeItem>(item), member.value, text,
                                           sizeof(text)),
                      0);
            EXPECT_STREQ(text, member.text);
            // Starts at -1 so that a lookup which reports success without storing a value does not
            // pass by chance.
            int value = -1;
            ASSERT_EQ(string_to_status_v16(static_cast<OcppTypeItem>(item), member.text, &value),
                      0);
            EXPECT_EQ(value, member.value);
        }
    }
}

// Covers lookups that must fail as well as fixed pairs of number and text. Item 35 is one past the
// last table index, 34, and item -1 lies before the first; both must be refused in either
// direction.
TEST(OcppEnumerations, LooksUpByValueAndExactText) {
    struct Case {
        const char* name;
        OcppTypeItem item;
        const char* text;  // looked up; null: look up value instead
        int value;
        int result;
        const char* expected;  // text for value lookups
    } cases[] = {
        {"NotSupported is 1", OCPP_ConfigurationStatus, nullptr, 1, 0, "NotSupported"},
        {"Rejected is 3", OCPP_ConfigurationStatus, "Rejected", 3, 0, nullptr},
        {"DeAuthorized last", OCPP_Reason, nullptr, 10, 0, "DeAuthorized"},
        {"Energy register", OCPP_Measurand, nullptr, 4, 0, "Energy.Active.Import.Register"},
        {"Celsius", OCPP_UnitOfMeasure, "Celsius", 12, 0, nullptr},
        {"case-sensitive", OCPP_AuthorizationStatus, "accepted", 0, -1, nullptr},
        {"empty text", OCPP_AuthorizationStatus, "", 0, -1, nullptr},
        {"item 35 by text", OCPP_TypeItemNone, "Accepted", 0, -1, nullptr},
        {"item 35 by value", OCPP_TypeItemNone, nullptr, 0, -1, nullptr},
        {"negative item", static_cast<OcppTypeItem>(-1), nullptr, 0, -1, nullptr},
        {"unlisted value", OCPP_UnitOfMeasure, nullptr, 99, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text) {
            // A failed lookup must leave the caller's value alone, so it starts at a number that
            // no row expects.
            int value = 1234;
            EXPECT_EQ(string_to_status_v16(c.item, c.text, &value), c.result);
            EXPECT_EQ(value, c.result == 0 ? c.value : 1234);
        } else {
            // The same rule for the text direction: on failure the buffer keeps its earlier
            // content and is not emptied.
            char text[OCPP_ENUM_TEXT_SIZE] = "untouched";
            EXPECT_EQ(status_to_string_v16(c.item, c.value, text, sizeof(text)), c.result);
            EXPECT_STREQ(text, c.result == 0 ? c.expected : "untouched");
        }
    }
}

// Five bytes hold four characters and the terminator, so "Voltage" becomes "Volt". The call still
// returns 0, so the result does not tell a caller that the text was cut.
TEST(OcppEnumerations, CutsToTheCallersBuffer) {
    char text[5] = {};
    EXPECT_EQ(status_to_string_v16(OCPP_Measurand, 21, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "Volt");
}

TEST(OcppTimeValues, ConvertToSecondsAndMilliseconds) {
    int64_t seconds = 0;
    // Microseconds beyond one second are carried over: 2500000 adds 2 to the 10 seconds, and the
    // remaining half second is dropped, not rounded.
    EXPECT_EQ(time_to_sec_v16({10, 2500000}, &seconds), 12);
    EXPECT_EQ(seconds, 12);
    uint64_t ms = 0;
    // 10 seconds give 10000 ms and 2500 microseconds give 2.5 ms, which is cut to 2.
    EXPECT_EQ(time_to_msec_v16({10, 2500}, &ms), 10002u);
    EXPECT_EQ(ms, 10002u);
    // Past 2038: no 32-bit overflow.
    EXPECT_EQ(time_to_msec_v16({4102444799, 999000}, nullptr), 4102444799999u);
    // The output pointer may be null; the result is also the return value.
    EXPECT_EQ(time_to_sec_v16({4102444799, 0}, nullptr), 4102444799);
}

using OcppTimeText = ZoneTest;

TEST_P(OcppTimeText, FormatsUtcWithMilliseconds) {
    // Milliseconds are cut, so 999999 gives .999 and never rolls into the next second. A fraction
    // outside one second is carried or borrowed: {10, -1000} becomes 9.999. Negative seconds are
    // raised to 0 with the fraction kept. In the last row "%H%%%%%%03u" first becomes "00%%%03u"
    // and then, with the milliseconds filled in, "00%000". The 2100 row falls on 1 March, 59 days
    // into a year without a leap day.
    struct Case {
        timeval t;
        const char* format;
        const char* expected;
    } cases[] = {
        {{0, 999999}, OCPP_TIME_FORMAT_PAYLOAD, "1970-01-01T00:00:00.999Z"},
        {{1625054400, 5000}, OCPP_TIME_FORMAT_PAYLOAD, "2021-06-30T12:00:00.005Z"},
        {{4102444799, 0}, OCPP_TIME_FORMAT_PAYLOAD, "2099-12-31T23:59:59.000Z"},
        {{4107542400, 0}, OCPP_TIME_FORMAT_PAYLOAD, "2100-03-01T00:00:00.000Z"},
        {{10, 2500000}, OCPP_TIME_FORMAT_PAYLOAD, "1970-01-01T00:00:12.500Z"},
        {{10, -1000}, OCPP_TIME_FORMAT_PAYLOAD, "1970-01-01T00:00:09.999Z"},
        {{-5, 123000}, OCPP_TIME_FORMAT_PAYLOAD, "1970-01-01T00:00:00.123Z"},
        {{0, 999999}, OCPP_TIME_FORMAT_LOG, "1970-01-01T00:00:00.999"},
        {{0, 0}, "%H%%%%%%03u", "00%000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        char out[OCPP_TIME_TEXT_SIZE] = {};
        // The return value is the text length without the terminator.
        EXPECT_EQ(time_to_string_v16(&c.t, c.format, sizeof(out), out),
                  static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(out, c.expected);
    }
    // Ten characters and the terminator fill this buffer exactly, with a format that has no
    // milliseconds.
    char small[11] = {};
    const timeval t{0, 0};
    EXPECT_EQ(time_to_string_v16(&t, "%Y-%m-%d", sizeof(small), small), 10);
    EXPECT_STREQ(small, "1970-01-01");
    // A text with milliseconds that just fits its field is written whole; one byte less
    // writes nothing.
    char exact[25] = {};
    EXPECT_EQ(time_to_string_v16(&t, OCPP_TIME_FORMAT_PAYLOAD, sizeof(exact), exact), 24);
    EXPECT_STREQ(exact, "1970-01-01T00:00:00.000Z");
    char shorter[24] = {};
    // The payload text has 24 characters and needs 25 bytes. A time is not cut as an enumeration
    // text is: a shortened one could still look like a valid time.
    EXPECT_EQ(time_to_string_v16(&t, OCPP_TIME_FORMAT_PAYLOAD, sizeof(shorter), shorter), 0);
    EXPECT_STREQ(shorter, "");
}

constexpr int64_t kNoon = 1625054400;        // 2021-06-30T12:00:00Z
// Berlin is two hours ahead of UTC in June and one hour in January, so the two noons would show a
// local-time conversion with or without summer time.
constexpr int64_t kWinterNoon = 1610712000;  // 2021-01-15T12:00:00Z
constexpr int64_t kNewYear1999 = 915148800;  // 1999-01-01T00:00:00Z

// Shared by both parser tests. A result of 1 means the text was read and 0 that it was refused,
// the reverse of the enumeration lookups, where 0 is success.
struct TimeCase {
    const char* text;
    int result;
    int64_t seconds;
    long usec;
};

// The station's own texts: the same seconds in every zone of the process.
TEST_P(OcppTimeText, ReadsTheStationsOwnTextsAsUtc) {
    // The offset is subtracted to reach UTC: 14:00 at +02 is 12:00, and 07:30 at -0430 is also
    // 12:00. This reader accepts forms that the strict one refuses: no zone, a space for the T, a
    // comma before the fraction, a bare dot, and offsets without a colon or minutes.
    const TimeCase cases[] = {
        {"2021-06-30T12:00:00Z", 1, kNoon, 0},
        {"2021-06-30T12:00:00.5Z", 1, kNoon, 500000},
        {"2021-06-30T12:00:00,25Z", 1, kNoon, 250000},
        {"2021-06-30T12:00:00.1234567Z", 1, kNoon, 123456},
        {"2099-12-31T23:59:59.000Z", 1, 4102444799, 0},
        {"2021-06-30T13:00:00+01:00", 1, kNoon, 0},
        {"2021-06-30T14:00:00.750+02:00", 1, kNoon, 750000},
        {"2021-06-30T07:30:00-0430", 1, kNoon, 0},
        {"2021-06-30T14:00:00+02", 1, kNoon, 0},
        // As the databases and the log keep them: UTC without a zone.
        {"2021-06-30T12:00:00", 1, kNoon, 0},
        {"2021-06-30T12:00:00.250", 1, kNoon, 250000},
        {"2021-06-30T12:00:00.Z", 1, kNoon, 0},
        {"2021-06-30 12:00:00", 1, kNoon, 0},
        {"2021-01-15T12:00:00", 1, kWinterNoon, 0},
        {"2024-02-29T00:00:00", 1, 1709164800, 0},
        {"2030-02-30T00:00:00", 0, 0, 0},
        {"2023-02-29T00:00:00", 0, 0, 0},
        {"2021-06-30T12:00", 0, 0, 0},
        {"2021-06-30T12:00:00+25:00", 0, 0, 0},
        {"2021-06-30T12:00:00+99:99", 0, 0, 0},
        {"2021-06-30T12:00:00+1", 0, 0, 0},
        {"2021-13-01T00:00:00Z", 0, 0, 0},
        {"12:00:00", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A refused text must leave the seconds at 77, a value that no row expects.
        timeval out{77, 0};
        ASSERT_EQ(string_to_time_v16(c.text, &out), c.result);
        EXPECT_EQ(out.tv_sec, c.result == 1 ? c.seconds : 77);
        EXPECT_EQ(out.tv_usec, c.usec);
    }
}

// Date-times from the central system: only what the schema's "date-time" format allows.
TEST_P(OcppTimeText, ReadsCentralSystemDateTimesStrictly) {
    // Offsets can change the date: 11:59 on 1 July at +23:59 is noon on 30 June. The leap second
    // is judged after the offset is applied, so 15:59:60-08:00 is accepted as 23:59:60 UTC, while
    // 23:59:60+01:00 is 22:59:60 UTC and refused. A space before or after the text is refused too,
    // so the whole input has to match.
    const TimeCase cases[] = {
        {"2021-06-30T12:00:00Z", 1, kNoon, 0},
        {"2021-06-30t12:00:00z", 1, kNoon, 0},
        {"2021-01-15T12:00:00Z", 1, kWinterNoon, 0},
        {"1970-01-01T00:00:00Z", 1, 0, 0},
        {"2099-12-31T23:59:59.000Z", 1, 4102444799, 0},
        // Fractions of any length; digits past the microsecond are dropped.
        {"2021-06-30T12:00:00.5Z", 1, kNoon, 500000},
        {"2021-06-30T12:00:00.000001Z", 1, kNoon, 1},
        {"2021-06-30T12:00:00.123456789012Z", 1, kNoon, 123456},
        // Offsets are applied, up to 23:59 either way.
        {"2021-06-30T13:00:00+01:00", 1, kNoon, 0},
        {"2021-06-30T14:00:00.750+02:00", 1, kNoon, 750000},
        {"2021-06-30T07:30:00-04:30", 1, kNoon, 0},
        {"2021-07-01T11:59:00+23:59", 1, kNoon, 0},
        {"2021-06-29T12:01:00-23:59", 1, kNoon, 0},
        {"2021-06-30T12:00:00+00:00", 1, kNoon, 0},
        {"2021-06-30T12:00:00-00:00", 1, kNoon, 0},
        // Leap years: every fourth, but not a century unless it divides by 400.
        {"2000-02-29T00:00:00Z", 1, 951782400, 0},
        {"2024-02-29T00:00:00Z", 1, 1709164800, 0},
        {"2100-02-29T00:00:00Z", 0, 0, 0},
        {"2023-02-29T00:00:00Z", 0, 0, 0},
        {"2030-02-30T00:00:00Z", 0, 0, 0},
        {"2021-04-30T00:00:00Z", 1, 1619740800, 0},
        {"2021-04-31T00:00:00Z", 0, 0, 0},
        {"2021-12-31T23:59:59Z", 1, 1640995199, 0},
        {"2021-12-32T00:00:00Z", 0, 0, 0},
        {"2021-00-10T00:00:00Z", 0, 0, 0},
        {"2021-13-01T00:00:00Z", 0, 0, 0},
        {"2021-06-00T00:00:00Z", 0, 0, 0},
        // Time fields.
        {"2021-06-30T24:00:00Z", 0, 0, 0},
        {"2021-06-30T12:60:00Z", 0, 0, 0},
        {"2021-06-30T12:00:61Z", 0, 0, 0},
        // A leap second only as 23:59:60 UTC, read as the next second.
        {"1998-12-31T23:59:60Z", 1, kNewYear1999, 0},
        {"1998-12-31T23:59:60.5Z", 1, kNewYear1999, 500000},
        {"1998-12-31T15:59:60-08:00", 1, kNewYear1999, 0},
        {"1999-01-01T00:59:60+01:00", 1, kNewYear1999, 0},
        {"1998-12-31T23:58:60Z", 0, 0, 0},
        {"1998-12-31T22:59:60Z", 0, 0, 0},
        {"1998-12-31T23:59:60+01:00", 0, 0, 0},
        // Offsets: hh:mm with a colon, in range.
        {"2030-01-02T03:04:05+99:99", 0, 0, 0},
        {"2021-06-30T12:00:00+24:00", 0, 0, 0},
        {"2021-06-30T12:00:00+01:60", 0, 0, 0},
        {"2021-06-30T12:00:00+0100", 0, 0, 0},
        {"2021-06-30T12:00:00+01", 0, 0, 0},
        {"2021-06-30T12:00:00+1:00", 0, 0, 0},
        // No zone, no local time.
        {"2030-01-02T03:04:05", 0, 0, 0},
        {"2021-06-30T12:00:00.5", 0, 0, 0},
        // Anything else the format does not have.
        {"2021-06-30 12:00:00Z", 0, 0, 0},
        {"2021-06-30T12:00:00.Z", 0, 0, 0},
        {"2021-06-30T12:00:00,5Z", 0, 0, 0},
        {"2021-06-30T12:00Z", 0, 0, 0},
        {"2021-6-30T12:00:00Z", 0, 0, 0},
        {"21-06-30T12:00:00Z", 0, 0, 0},
        {" 2021-06-30T12:00:00Z", 0, 0, 0},
        {"2021-06-30T12:00:00Z ", 0, 0, 0},
        {"2021-06-30T12:00:00Zjunk", 0, 0, 0},
        {"2021-06-30T12:00:00ZZ", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both members start with values that no row expects, so a refused text must leave the
        // whole timeval untouched, not only the seconds.
        timeval out{77, 88};
        ASSERT_EQ(string_to_datetime_v16(c.text, &out), c.result);
        EXPECT_EQ(out.tv_sec, c.result == 1 ? c.seconds : 77);
        EXPECT_EQ(out.tv_usec, c.result == 1 ? c.usec : 88);
    }
}

TEST_P(OcppTimeText, RoundTripsThroughThePayloadFormat) {
    // The fractions are whole milliseconds because the payload text carries three digits; 123456
    // would come back as 123000.
    const timeval times[] = {{0, 0}, {1625054400, 123000}, {4102444799, 999000}};
    for (const timeval& t : times) {
        char text[OCPP_TIME_TEXT_SIZE] = {};
        time_to_string_v16(&t, OCPP_TIME_FORMAT_PAYLOAD, sizeof(text), text);
        SCOPED_TRACE(text);
        timeval back{};
        ASSERT_EQ(string_to_time_v16(text, &back), 1);
        EXPECT_EQ(back.tv_sec, t.tv_sec);
        EXPECT_EQ(back.tv_usec, t.tv_usec);
        timeval strict{};
        // The payload format ends in Z, so the strict parser must accept the station's own output
        // as well.
        ASSERT_EQ(string_to_datetime_v16(text, &strict), 1);
        EXPECT_EQ(strict.tv_sec, t.tv_sec);
        EXPECT_EQ(strict.tv_usec, t.tv_usec);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, OcppTimeText, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // slash in "Europe/Berlin" rules out using the parameter itself.
                             // Building a std::string makes the comparison go by content even if
                             // the parameter is a char pointer. Any zone added to the list would
                             // also be named Berlin here, and duplicate names are refused, so
                             // extend this mapping with it.
                             return std::string(info.param) == "UTC" ? "Utc" : "Berlin";
                         });

}  // namespace
