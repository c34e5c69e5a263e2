// Parsers of the central system's answers and of the nested types: result codes in the order
// of checks, what each record holds afterwards, and schema-valid answers parsing to 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "messageserializev16.h"

namespace {

using E = OCPP_ERROR_v16;
using M = MessageSerializeV16;

// Renders an IdTagInfo as one line so that a test can compare the whole record at once. A null
// pointer gives "info=-", which keeps an answer without idTagInfo apart from one whose record
// exists but still holds its defaults.
std::string describe(const cs__IdTagInfo* info) {
    if (!info)
        return "info=-";
    // The expected texts rely on two different empty values: "expiry=-" where there is no expiry,
    // and "expiry=0.000000" where a time exists but was refused. The status is printed as its
    // number, so changing the enum's order changes the expected texts.
    return "info{status=" + std::to_string(info->status) + " expiry=" + timeText(info->expiryDate) +
           " parent=" + str(info->parentIdTag) + "}";
}


// Release step for the answers whose printed fields are plain values or that print none. Taking
// void* lets one function serve several record types, since any object pointer converts to it.
void noFree(void*) {}

// Maps an action name to a callable that takes a payload and a text to fill, and returns the
// result code. Each entry joins four steps for one record type: set defaults, parse, describe,
// release. The casts in the DataTransfer entry spell out the exact signature, which picks one
// function if the name is overloaded. A new answer needs an entry here before a table row can name
// it, because the tests look it up with at(), which throws on an unknown name.
const std::map<std::string, Parse>& answerParsers() {
    // Built on the first call and then shared by all tests; the entries are const, so no test can
    // alter them for another.
    static const std::map<std::string, Parse> parsers = {
        {"Authorize", parser<cs__AuthorizeResponseV16>(
                          M::ws_default__AuthorizeResponse, M::ws_get__AuthorizeResponse,
                          [](const cs__AuthorizeResponseV16& r) { return describe(r.idTagInfo); },
                          M::ws_free__AuthorizeResponse)},
        {"BootNotification",
         parser<cs__BootNotificationResponseV16>(
             M::ws_default__BootNotificationResponse, M::ws_get__BootNotificationResponse,
             [](const cs__BootNotificationResponseV16& r) {
                 // currentTime is part of the record and not a pointer, so an unread time shows as
                 // 0.000000 and never as "-".
                 return "status=" + std::to_string(r.status) + " time=" + timeText(&r.currentTime) +
                        " interval=" + std::to_string(r.interval);
             },
             noFree)},
        {"DataTransfer",
         parser<cs__DataTransferResponse>(
             static_cast<void (*)(cs__DataTransferResponse*)>(M::ws_default__DataTransferResponse),
             M::ws_get__DataTransferResponse,
             [](const cs__DataTransferResponse& r) {
                 // In the expected texts data=- means no data was stored, while data='' means an
                 // empty text was stored, as happens when data is a JSON object.
                 return "status=" + std::to_string(r.status) + " data=" + str(r.data);
             },
             static_cast<void (*)(cs__DataTransferResponse*)>(M::ws_free__DataTransferResponse))},
        {"Heartbeat",
         parser<cs__HeartbeatResponse>(
             M::ws_default__HeartbeatResponse, M::ws_get__HeartbeatResponse,
             [](const cs__HeartbeatResponse& r) { return "time=" + timeText(&r.currentTime); },
             noFree)},
        {"StartTransaction",
         parser<cs__StartTransactionResponse>(
             M::ws_default__StartTransactionResponse, M::ws_get__StartTransactionResponse,
             [](const cs__StartTransactionResponse& r) {
                 // Both parts are printed even after a failure, which shows how far the parser
                 // got: "tx=0 info{status=0 ...}" means idTagInfo was stored and transactionId was
                 // not.
                 return "tx=" + std::to_string(r.transactionId) + " " + describe(r.idTagInfo);
             },
             M::ws_free__StartTransactionResponse)},
        {"StopTransaction",
         parser<cs__StopTransactionResponse>(
             M::ws_default__StopTransactionResponse, M::ws_get__StopTransactionResponse,
             [](const cs__StopTransactionResponse& r) { return describe(r.idTagInfo); },
             M::ws_free__StopTransactionResponse)},
        {"DiagnosticsStatusNotification",
         parser<cs__DiagnosticsStatusNotificationResponse>(
             M::ws_default__DiagnosticsStatusNotificationResponse,
             M::ws_get__DiagnosticsStatusNotificationResponse,
             [](const auto&) { return std::string("{}"); }, noFree)},
        {"FirmwareStatusNotification", parser<cs__FirmwareStatusNotificationResponse>(
                                           M::ws_default__FirmwareStatusNotificationResponse,
                                           M::ws_get__FirmwareStatusNotificationResponse,
                                           [](const auto&) { return std::string("{}"); }, noFree)},
        {"MeterValues", parser<cs__MeterValuesResponse>(
                            M::ws_default__MeterValuesResponse, M::ws_get__MeterValuesResponse,
                            [](const auto&) { return std::string("{}"); }, noFree)},
        {"StatusNotification",
         parser<cs__StatusNotificationResponse>(
             M::ws_default__StatusNotificationResponse, M::ws_get__StatusNotificationResponse,
             [](const auto&) { return std::string("{}"); }, noFree)},
    };
    return parsers;
}

// One table row: an answer, the code its parser must return, and the text its record must give
// afterwards. The text is compared on failures too, so the rows also fix what a half-read record
// contains.
struct AnswerCase {
    // Key into answerParsers(); the valid table also builds the schema name from it.
    const char* action;
    const char* json;
    E result;
    const char* holds;
};

// A record that exists but was not filled. Its status 3 differs from the numbers the valid rows
// give for Accepted (0), Blocked (1), Expired (2) and ConcurrentTx (4), so an unread status cannot
// pass for one of these.
constexpr const char* kInfoNone = "info{status=3 expiry=- parent=-}";

using CodecParse = ZoneTest;

// Schema-valid answers (each checked by the script) parse to 0.
TEST_P(CodecParse, ValidAnswersParse) {
    const AnswerCase cases[] = {
        {"Authorize",
         R"({"idTagInfo":{"status":"Accepted","expiryDate":"2099-12-31T23:59:59.000Z",)"
         R"("parentIdTag":"PARENT"}})",
         E::NONE, "info{status=0 expiry=4102444799.000000 parent='PARENT'}"},
        {"Authorize", R"({"idTagInfo":{"status":"ConcurrentTx"}})", E::NONE,
         "info{status=4 expiry=- parent=-}"},
        {"Authorize", R"({"idTagInfo":{"status":"Blocked","parentIdTag":"J\u00fcrgen\u20ac"}})",
         E::NONE, "info{status=1 expiry=- parent='J\xC3\xBCrgen\xE2\x82\xAC'}"},
        {"BootNotification",
         R"({"currentTime":"2021-06-30T12:00:00.123Z","interval":300,"status":"Accepted"})",
         E::NONE, "status=0 time=1625054400.123000 interval=300"},
        {"BootNotification",
         R"({"currentTime":"2021-06-30T14:00:00+02:00","interval":0,"status":"Pending"})", E::NONE,
         "status=1 time=1625054400.000000 interval=0"},
        {"DataTransfer", R"({"status":"Accepted","data":"x"})", E::NONE, "status=0 data='x'"},
        {"DataTransfer", R"({"status":"UnknownVendorId"})", E::NONE, "status=3 data=-"},
        {"Heartbeat", R"({"currentTime":"2099-12-31T23:59:59Z"})", E::NONE,
         "time=4102444799.000000"},
        {"StartTransaction", R"({"idTagInfo":{"status":"Accepted"},"transactionId":42})", E::NONE,
         "tx=42 info{status=0 expiry=- parent=-}"},
        {"StopTransaction", R"({})", E::NONE, "info=-"},
        {"StopTransaction", R"({"idTagInfo":{"status":"Expired"}})", E::NONE,
         "info{status=2 expiry=- parent=-}"},
        {"DiagnosticsStatusNotification", R"({})", E::NONE, "{}"},
        {"FirmwareStatusNotification", R"({})", E::NONE, "{}"},
        {"MeterValues", R"({})", E::NONE, "{}"},
        {"StatusNotification", R"({})", E::NONE, "{}"},
    };
    SchemaBatch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.json);
        // Parsed once and used twice, so the parser under test and the schema judge the same
        // object.
        const QJsonObject payload = jsonObject(c.json);
        std::string holds;
        // This call fills holds, so it must come before the comparison below. EXPECT lets the
        // remaining rows run after a mismatch.
        EXPECT_EQ(answerParsers().at(c.action)(payload, &holds), c.result);
        EXPECT_EQ(holds, c.holds);
        // The schema is chosen by name, for example "urn:Authorize.conf" for Authorize.
        batch.add(c.json, std::string("urn:") + c.action + ".conf", payload);
    }
    // The verdict on the gathered payloads is asked for once, after the loop, so a row wrongly
    // listed as valid fails here even if the parser accepts it.
    batch.expectAllValid();
}

// Pins the order of checks by giving some answers two faults, where the first one checked decides
// the code. It also holds rows that expect NONE, such as a missing interval or transactionId read
// as 0, or 3.0 read as the integer 3. These payloads are not run against the schema.
TEST_P(CodecParse, InvalidAnswersGiveTheirCodes) {
    // With a bad expiryDate or parentIdTag the status stays 3 although the JSON says "Accepted":
    // it reaches the record only once those fields have passed, but before foreign keys are looked
    // for. BootNotification stores as it goes, so a bad interval leaves status=0 and the time in
    // place. For DataTransfer 0 is both the default and Accepted, so only the result code tells a
    // failure. The 21-character parentIdTag is one over the limit of 20, and 4294967296 is 2^32,
    // one more than 32 bits can hold.
    const AnswerCase cases[] = {
        // IdTagInfo: an empty object, then the missing status before a foreign key.
        {"Authorize", R"({})", E::OCCURENCE_CONSTRAINT_VIOLATION, "info=-"},
        {"Authorize", R"({"idTagInfo":{}})", E::FORMATION_VIOLATION, kInfoNone},
        {"Authorize", R"({"idTagInfo":5})", E::FORMATION_VIOLATION, kInfoNone},
        {"Authorize", R"({"idTagInfo":{"x":1}})", E::OCCURENCE_CONSTRAINT_VIOLATION, kInfoNone},
        {"Authorize", R"({"idTagInfo":{"status":"Accepted","x":1}})",
         E::PROPERTY_CONSTRAINT_VIOLATION, "info{status=0 expiry=- parent=-}"},
        {"Authorize", R"({"idTagInfo":{"status":5}})", E::TYPE_CONSTRAINT_VIOLATION, kInfoNone},
        {"Authorize", R"({"idTagInfo":{"status":"accepted"}})", E::TYPE_CONSTRAINT_VIOLATION,
         kInfoNone},
        {"Authorize", R"({"idTagInfo":{"status":"Accepted","parentIdTag":7}})",
         E::TYPE_CONSTRAINT_VIOLATION, kInfoNone},
        {"Authorize",
         R"({"idTagInfo":{"status":"Accepted","parentIdTag":"123456789012345678901"}})",
         E::TYPE_CONSTRAINT_VIOLATION, kInfoNone},
        {"Authorize", R"({"idTagInfo":{"status":"Accepted","expiryDate":"2021-06-30"}})",
         E::TYPE_CONSTRAINT_VIOLATION, "info{status=3 expiry=0.000000 parent=-}"},
        {"Authorize", R"({"idTagInfo":{"status":"Accepted"},"x":1})",
         E::PROPERTY_CONSTRAINT_VIOLATION, "info{status=0 expiry=- parent=-}"},
        // BootNotification: currentTime, status, interval, then foreign keys.
        {"BootNotification", R"({"currentTime":"2021-06-30T12:00:00Z","status":"Accepted"})",
         E::NONE, "status=0 time=1625054400.000000 interval=0"},
        {"BootNotification", R"({"status":"Accepted","interval":60})",
         E::OCCURENCE_CONSTRAINT_VIOLATION, "status=2 time=0.000000 interval=0"},
        {"BootNotification", R"({"currentTime":"soon","status":"Accepted","x":1})",
         E::TYPE_CONSTRAINT_VIOLATION, "status=2 time=0.000000 interval=0"},
        {"BootNotification", R"({"currentTime":"2021-06-30T12:00:00Z"})",
         E::OCCURENCE_CONSTRAINT_VIOLATION, "status=2 time=1625054400.000000 interval=0"},
        {"BootNotification", R"({"currentTime":"2021-06-30T12:00:00Z","status":"Unknown"})",
         E::TYPE_CONSTRAINT_VIOLATION, "status=2 time=1625054400.000000 interval=0"},
        {"BootNotification",
         R"({"currentTime":"2021-06-30T12:00:00Z","status":"Accepted","interval":"300"})",
         E::TYPE_CONSTRAINT_VIOLATION, "status=0 time=1625054400.000000 interval=0"},
        {"BootNotification",
         R"({"currentTime":"2021-06-30T12:00:00Z","status":"Accepted","interval":1.5})",
         E::TYPE_CONSTRAINT_VIOLATION, "status=0 time=1625054400.000000 interval=0"},
        {"BootNotification",
         R"({"currentTime":"2021-06-30T12:00:00Z","status":"Accepted","interval":4294967296})",
         E::TYPE_CONSTRAINT_VIOLATION, "status=0 time=1625054400.000000 interval=0"},
        {"BootNotification",
         R"({"currentTime":"2021-06-30T12:00:00Z","status":"Accepted","interval":3.0})", E::NONE,
         "status=0 time=1625054400.000000 interval=3"},
        {"BootNotification",
         R"({"currentTime":"2021-06-30T12:00:00Z","status":"Accepted","interval":1,"x":1})",
         E::PROPERTY_CONSTRAINT_VIOLATION, "status=0 time=1625054400.000000 interval=1"},
        // DataTransfer: data of any type reads as text.
        {"DataTransfer", R"({"data":"x"})", E::OCCURENCE_CONSTRAINT_VIOLATION, "status=0 data=-"},
        {"DataTransfer", R"({"status":"accepted"})", E::TYPE_CONSTRAINT_VIOLATION,
         "status=0 data=-"},
        {"DataTransfer", R"({"status":"Rejected","data":{"a":1}})", E::NONE, "status=1 data=''"},
        {"DataTransfer", R"({"status":"Rejected","data":"d","x":1})",
         E::PROPERTY_CONSTRAINT_VIOLATION, "status=1 data='d'"},
        // Heartbeat: the time is stored before the foreign key is seen.
        {"Heartbeat", R"({})", E::OCCURENCE_CONSTRAINT_VIOLATION, "time=0.000000"},
        {"Heartbeat", R"({"currentTime":"2021-06-30T12:00:00Z","x":1})",
         E::PROPERTY_CONSTRAINT_VIOLATION, "time=1625054400.000000"},
        {"Heartbeat", R"({"currentTime":12})", E::TYPE_CONSTRAINT_VIOLATION, "time=0.000000"},
        // StartTransaction: idTagInfo first, then transactionId.
        {"StartTransaction", R"({"transactionId":1})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "tx=0 info=-"},
        {"StartTransaction", R"({"idTagInfo":{"status":"Accepted"}})", E::NONE,
         "tx=0 info{status=0 expiry=- parent=-}"},
        {"StartTransaction", R"({"idTagInfo":{},"transactionId":1})", E::FORMATION_VIOLATION,
         "tx=0 info{status=3 expiry=- parent=-}"},
        {"StartTransaction", R"({"idTagInfo":{"status":"Accepted"},"transactionId":1.5})",
         E::TYPE_CONSTRAINT_VIOLATION, "tx=0 info{status=0 expiry=- parent=-}"},
        {"StartTransaction", R"({"idTagInfo":{"status":"Accepted"},"transactionId":"12"})",
         E::TYPE_CONSTRAINT_VIOLATION, "tx=0 info{status=0 expiry=- parent=-}"},
        {"StartTransaction", R"({"idTagInfo":{"status":"Accepted"},"transactionId":2,"x":1})",
         E::PROPERTY_CONSTRAINT_VIOLATION, "tx=2 info{status=0 expiry=- parent=-}"},
        // StopTransaction: nothing required.
        {"StopTransaction", R"({"idTagInfo":{}})", E::FORMATION_VIOLATION, kInfoNone},
        {"StopTransaction", R"({"x":1})", E::PROPERTY_CONSTRAINT_VIOLATION, "info=-"},
        // Answers without keys in the schema accept anything.
        {"MeterValues", R"({"x":1})", E::NONE, "{}"},
        {"StatusNotification", R"({"x":[1]})", E::NONE, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.json);
        std::string holds;
        EXPECT_EQ(answerParsers().at(c.action)(jsonObject(c.json), &holds), c.result);
        EXPECT_EQ(holds, c.holds);
    }
}

// Every date-time an answer carries is read strictly: a text the schema's "date-time" format
// refuses makes the answer a format error and leaves the time at 0 (a 2030 time would show
// as 189xxxxxxx seconds), so it can reach neither the clock nor a stored record.
TEST_P(CodecParse, EveryDateTimeIsReadStrictly) {
    // Each text breaks one thing: a day that does not exist, an impossible offset, no zone, an
    // offset without its colon, hour 24, a space for the T, and text after a NUL. The last doubles
    // its backslash so that the JSON parser creates the NUL; a real one would end the C string
    // early.
    const char* const refused[] = {
        "2030-02-30T00:00:00Z",
        "2030-01-02T03:04:05+99:99",
        "2030-01-02T03:04:05",
        "2030-01-02T03:04:05+0100",
        "2030-01-02T24:00:00Z",
        "2030-01-02 03:04:05Z",
        "2030-01-02T03:04:05Z\\u0000junk",
    };
    const struct {
        const char* action;
        const char* json;  // "@" stands for the date-time
        // The record after a refusal, the same for every refused text. BootNotification reads its
        // time first, so its status and interval keep their defaults.
        const char* holds;
    } places[] = {
        {"BootNotification", R"({"currentTime":"@","interval":300,"status":"Accepted"})",
         "status=2 time=0.000000 interval=0"},
        {"Heartbeat", R"({"currentTime":"@"})", "time=0.000000"},
        {"Authorize", R"({"idTagInfo":{"status":"Accepted","expiryDate":"@"}})",
         "info{status=3 expiry=0.000000 parent=-}"},
        {"StartTransaction", R"({"idTagInfo":{"status":"Accepted","expiryDate":"@"}})",
         "tx=0 info{status=3 expiry=0.000000 parent=-}"},
        {"StopTransaction", R"({"idTagInfo":{"status":"Accepted","expiryDate":"@"}})",
         "info{status=3 expiry=0.000000 parent=-}"},
    };
    for (const auto& place : places) {
        std::string json = place.json;
        // A good time goes in first. It proves that the rest of the template is accepted, so the
        // failures below come from the time alone.
        json.replace(json.find('@'), 1, "2030-01-02T03:04:05Z");
        std::string holds;
        SCOPED_TRACE(json);
        // ASSERT ends the test here, since the refusals would prove nothing if the template itself
        // did not parse.
        ASSERT_EQ(answerParsers().at(place.action)(jsonObject(json.c_str()), &holds), E::NONE);
        // 2030-01-02T00:00:00Z is 1893542400, and 03:04:05 adds 11045 seconds. A search is enough
        // because the text around the time differs from place to place.
        EXPECT_NE(holds.find("1893553445.000000"), std::string::npos) << holds;
        for (const char* time : refused) {
            // Start again from the template: the previous replace used up the "@", and replacing
            // at a position that was not found would throw.
            json = place.json;
            json.replace(json.find('@'), 1, time);
            SCOPED_TRACE(json);
            EXPECT_EQ(answerParsers().at(place.action)(jsonObject(json.c_str()), &holds),
                      E::TYPE_CONSTRAINT_VIOLATION);
            // holds still had the text of the previous parse, so this exact match also requires
            // the parser to overwrite it and not append.
            EXPECT_EQ(holds, place.holds);
        }
    }
}

// A text holding U+0000 makes the answer a format error; nothing of it is stored.
TEST(CodecParseTexts, TextsHoldingNulAreRefused) {
    // A NUL in a plain text gives this code, whereas one inside a date-time gives
    // TYPE_CONSTRAINT_VIOLATION, as does a parentIdTag that is too long.
    constexpr E kRefused = E::PROPERTY_CONSTRAINT_VIOLATION;
    // The NUL stands in the middle, alone and at the end, so cutting the text at the NUL would not
    // satisfy any row. The status stays at its default too, which for DataTransfer is 0.
    const AnswerCase cases[] = {
        {"Authorize", R"({"idTagInfo":{"status":"Accepted","parentIdTag":"P\u0000x"}})", kRefused,
         kInfoNone},
        {"StartTransaction",
         R"({"idTagInfo":{"status":"Accepted","parentIdTag":"\u0000"},"transactionId":1})",
         kRefused, "tx=0 info{status=3 expiry=- parent=-}"},
        {"StopTransaction", R"({"idTagInfo":{"status":"Accepted","parentIdTag":"P\u0000"}})",
         kRefused, kInfoNone},
        {"DataTransfer", R"({"status":"Accepted","data":"ok\u0000junk"})", kRefused,
         "status=0 data=-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.json);
        std::string holds;
        EXPECT_EQ(answerParsers().at(c.action)(jsonObject(c.json), &holds), c.result);
        EXPECT_EQ(holds, c.holds);
    }
}

// Runs each CodecParse test once per zone. Reading a UTC time as local time would go unnoticed
// under UTC, but in Berlin 2021-06-30T12:00:00Z would come out 7200 seconds too low.
INSTANTIATE_TEST_SUITE_P(Zones, CodecParse, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "Europe/Berlin" cannot be used as it is. Anything but UTC is named
                             // Berlin, so a third zone needs its own name here, as names must be
                             // unique.
                             return std::string(info.param) == "UTC" ? "Utc" : "Berlin";
                         });

// ws_get__dateTime returns an allocated timeval on failure as well as on success, and the caller
// must release it with std::free in both cases.
TEST(CodecParseShared, DateTimeValueIsOwnedByTheCaller) {
    E result = E::NONE;
    // This text has neither seconds nor a zone. The result starts as NONE, so the error code must
    // come from this call.
    timeval* bad = M::ws_get__dateTime(QStringLiteral("2021-06-30T12:00"), &result);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(result, E::TYPE_CONSTRAINT_VIOLATION);
    EXPECT_EQ(bad->tv_sec, 0);
    std::free(bad);
    timeval* good = M::ws_get__dateTime(QStringLiteral("2021-06-30T12:00:00.5Z"), &result);
    ASSERT_NE(good, nullptr);
    // The result still held the error from the first call, so success has to write NONE and not
    // just leave the variable alone.
    EXPECT_EQ(result, E::NONE);
    EXPECT_EQ(good->tv_sec, 1625054400);
    // The fraction .5 is half a second, stored as 500000 microseconds.
    EXPECT_EQ(good->tv_usec, 500000);
    // Resets the value in place without releasing it, so the free below is still needed.
    M::ws_default__dateTime(good);
    EXPECT_EQ(good->tv_sec, 0);
    std::free(good);
}

// Releasing a response clears its pointer, which makes a second release, or one by a holder that
// frees the record itself, act on null.
TEST(CodecParseShared, FreeingTwiceIsHarmless) {
    cs__StartTransactionResponse response;
    // Must run before parsing or freeing: the local struct starts uninitialised, and the free
    // function would otherwise see a stray pointer.
    M::ws_default__StartTransactionResponse(&response);
    // Starts as UNKNOWN so that the NONE checked below can only come from the parser.
    E result = E::UNKNOWN;
    M::ws_get__StartTransactionResponse(
        jsonObject(R"({"idTagInfo":{"status":"Accepted","expiryDate":"2099-01-01T00:00:00Z",)"
                   R"("parentIdTag":"P"}})"),
        &response, &result);
    EXPECT_EQ(result, E::NONE);
    M::ws_free__StartTransactionResponse(&response);
    // The response itself lives on the stack; only what it points to is released. Without this
    // reset the next two calls would free the same memory again.
    EXPECT_EQ(response.idTagInfo, nullptr);
    // A holder that still frees the record itself, as before, frees null.
    std::free(response.idTagInfo);
    // Covers a response whose pointer is already null; the two calls after it cover a null
    // response and a null record.
    M::ws_free__StartTransactionResponse(&response);
    M::ws_free__StartTransactionResponse(nullptr);
    M::ws_free__IdTagInfo(nullptr);
}

}  // namespace
