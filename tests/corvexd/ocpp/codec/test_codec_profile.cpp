// Charging profile, schedule, period, authorization data and key value: parse codes in the
// order of checks, what the records hold, the builders, and schema checks of both ways.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "codec_test_util.h"
#include "messageserializev16.h"

namespace {

using E = OCPP_ERROR_v16;
using M = MessageSerializeV16;
using Payload = M::Payload;

// Gives whole seconds only, so tv_usec never shows up in a comparison. A null time prints "-",
// while a time that was allocated but never filled prints "0"; the "tomorrow" case below relies on
// that difference.
std::string when(const timeval* t) {
    return t ? std::to_string(t->tv_sec) : "-";
}

// Flattens a schedule into one line so that a test can compare the whole record in a single check.
// A null schedule gives "sched=-", which differs from an allocated but empty one, "sched{dur=-
// start=- unit=0 periods=[] min=-}".
std::string describe(const cp__ChargingSchedule* s) {
    if (!s)
        return "sched=-";
    std::string out = "sched{dur=" + num(s->duration) + " start=" + when(s->startSchedule) +
                      " unit=" + std::to_string(s->chargingRateUnit) + " periods=[";
    // The count alone is not enough to go by: the array is tested too, so a record with a count
    // but no array prints as an empty list.
    for (int i = 0; s->chargingSchedulePeriod && i < s->chargingSchedulePeriodCount; ++i) {
        const cp__ChargingSchedulePeriod& p = s->chargingSchedulePeriod[i];
        // A period prints as start:limit:phases. The limit is held as text, so a limit of 6.1 from
        // second 3600 on 3 phases reads 3600:'6.1':3, and a slot that was never filled reads
        // 0:-:-.
        out += (i ? " " : "") + std::to_string(p.startPeriod) + ":" + str(p.limit) + ":" +
               num(p.numberPhases);
    }
    return out + "] min=" + str(s->minChargingRate) + "}";
}

// Prints the profile's own fields and then its schedule. A null profile becomes "null", the result
// expected when the parse hands back no record at all.
std::string describe(const cp__ChargingProfile* p) {
    if (!p)
        return "null";
    // The plain members always print a number, so an id that was never reached and an id of 0 both
    // read "id=0". The members held by pointer print "-" when absent, which keeps a missing
    // transactionId apart from a zero one.
    return "id=" + std::to_string(p->chargingProfileId) + " tx=" + num(p->transactionId) +
           " stack=" + std::to_string(p->stackLevel) +
           " purpose=" + std::to_string(p->chargingProfilePurpose) +
           " kind=" + std::to_string(p->chargingProfileKind) + " rec=" + num(p->recurrencyKind) +
           " from=" + when(p->validFrom) + " to=" + when(p->validTo) + " " +
           describe(p->chargingSchedule);
}

// Parses a profile, describes it, releases it the way its holder does.
E parseProfile(const char* json, std::string* holds) {
    QJsonObject object = jsonObject(json);
    // Starts as UNKNOWN, a code that no case expects, so a parse that forgets to set the result
    // cannot pass for NONE.
    E result = E::UNKNOWN;
    cp__ChargingProfile* profile = M::ws_get__ChargingProfile(&object, &result);
    *holds = describe(profile);
    // The description has to be taken before this call, since it reads the members released here.
    // This frees only what the profile points to; the record itself goes with std::free below. For
    // "{}" the profile is null and both calls receive that null.
    M::ws_free__ChargingProfile(profile);
    std::free(profile);
    return result;
}

// Sets each optional field next to the required ones. The two periods differ on purpose: the first
// leaves out numberPhases and the second gives it, so both forms are seen in one array.
constexpr const char* kFullProfile =
    R"({"chargingProfileId":7,"transactionId":42,"stackLevel":2,)"
    R"("chargingProfilePurpose":"TxProfile","chargingProfileKind":"Recurring",)"
    R"("recurrencyKind":"Daily","validFrom":"2021-06-30T12:00:00Z",)"
    R"("validTo":"2099-12-31T23:59:59Z","chargingSchedule":{"duration":86400,)"
    R"("startSchedule":"2021-06-30T00:00:00Z","chargingRateUnit":"A",)"
    R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":32},)"
    R"({"startPeriod":3600,"limit":6.1,"numberPhases":3}],"minChargingRate":6}})";
// The numbers follow from the text above: validFrom is noon and startSchedule midnight of the same
// day, so they lie 43200 seconds apart, 1625054400 against 1625011200. The validTo value is above
// 2147483647 and so needs a time_t wider than 32 signed bits. JSON numbers turn into text with one
// decimal: 32 is held as '32.0'.
constexpr const char* kFullHolds =
    "id=7 tx=42 stack=2 purpose=2 kind=1 rec=0 from=1625054400 to=4102444799 "
    "sched{dur=86400 start=1625011200 unit=1 periods=[0:'32.0':- 3600:'6.1':3] min='6.0'}";

// A profile around a schedule text.
std::string withSchedule(const std::string& schedule) {
    // Pastes the schedule text in unquoted and unchecked, so a caller can pass any JSON value,
    // such as a quoted string where an object belongs. The fields around it are valid, which
    // leaves the schedule as the only possible cause of an error code.
    return R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxDefaultProfile",)"
           R"("chargingProfileKind":"Absolute","chargingSchedule":)" +
           schedule + "}";
}

// Runs each profile through two judges: the parser, with the record it fills, and the schema of
// the request that carries it. This keeps the test's own input honest, because a profile that only
// the parser accepts would fail the second check.
TEST(CodecProfile, ValidProfilesParseAndValidate) {
    // Holds just the required fields. Every optional one must then come out as "-", and the limit
    // 11000.5 must keep its half.
    const std::string minimal =
        withSchedule(R"({"chargingRateUnit":"W","chargingSchedulePeriod":[{"startPeriod":0,)"
                     R"("limit":11000.5}]})");
    const struct {
        std::string json;
        const char* holds;
    } cases[] = {
        {kFullProfile, kFullHolds},
        {minimal,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=0 periods=[0:'11000.5':-] min=-}"},
    };
    SchemaBatch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string holds;
        EXPECT_EQ(parseProfile(c.json.c_str(), &holds), E::NONE);
        EXPECT_EQ(holds, c.holds);
        // The schema describes the whole request, not a lone profile, so the profile is wrapped
        // together with a connector number.
        QJsonObject request;
        request.insert(QStringLiteral("connectorId"), 1);
        request.insert(QStringLiteral("csChargingProfiles"), jsonObject(c.json.c_str()));
        batch.add(c.json, "urn:SetChargingProfile.req", request);
    }
    // Stands after the loop so that one call covers both requests; the JSON text given to add
    // tells them apart.
    batch.expectAllValid();
}

// The rows follow the parser from field to field, each failing a little later than those before.
// The expected record shows where it stopped: what was read before the fault stays, what comes
// after keeps its empty value. Unknown properties are looked at last, so a row with an extra "x"
// still holds a completely filled level.
TEST(CodecProfile, ProfilesGiveTheirCodesInOrder) {
    const std::string period = R"({"startPeriod":0,"limit":16})";
    // Ends in a comma, so it only makes valid JSON when another member follows it inside the
    // braces.
    const std::string unitA = R"("chargingRateUnit":"A",)";
    // Similar faults do not share a code: a chargingProfileId of the wrong type gives
    // TYPE_CONSTRAINT_VIOLATION, a transactionId of the wrong type OCCURENCE_CONSTRAINT_VIOLATION.
    // For the enum fields an unknown name is an occurrence fault and a non-string a type fault.
    // Some refused values leave a trace: stackLevel -1 is stored, "Monthly" leaves rec=0 and
    // "tomorrow" leaves from=0. The period list gets its full length at once, so a fault in the
    // second of three periods still shows three slots, the last two blank. A limit of 6.04 is
    // rounded to '6.0'.
    const struct {
        std::string json;
        E result;
        const char* holds;
    } cases[] = {
        {"{}", E::FORMATION_VIOLATION, "null"},
        {R"({"stackLevel":0})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=0 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":"1"})", E::TYPE_CONSTRAINT_VIOLATION,
         "id=0 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1.5})", E::TYPE_CONSTRAINT_VIOLATION,
         "id=0 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"transactionId":"12"})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"transactionId":12.5})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":-1})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=-1 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":"1"})", E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"Max"})",
         E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":1})",
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=0 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxProfile",)"
         R"("chargingProfileKind":"Sometimes"})",
         E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=2 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxProfile",)"
         R"("chargingProfileKind":"Recurring","recurrencyKind":"Monthly"})",
         E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=2 kind=1 rec=0 from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxProfile",)"
         R"("chargingProfileKind":"Recurring","recurrencyKind":1})",
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=2 kind=1 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxProfile",)"
         R"("chargingProfileKind":"Absolute","validFrom":"tomorrow"})",
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=2 kind=0 rec=- from=0 to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxProfile",)"
         R"("chargingProfileKind":"Absolute","validTo":5})",
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=2 kind=0 rec=- from=- to=- sched=-"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxProfile",)"
         R"("chargingProfileKind":"Absolute"})",
         E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=2 kind=0 rec=- from=- to=- sched=-"},
        {withSchedule("{}"), E::FORMATION_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=0 periods=[] min=-}"},
        {withSchedule(R"("x")"), E::FORMATION_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=0 periods=[] min=-}"},
        {withSchedule(R"({"duration":1.5})"), E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=0 periods=[] min=-}"},
        {withSchedule(R"({"chargingRateUnit":"kW"})"), E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=0 periods=[] min=-}"},
        {withSchedule(R"({"chargingRateUnit":1})"), E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=0 periods=[] min=-}"},
        {withSchedule("{" + unitA +
                      R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":6.04}]})"),
         E::NONE,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:'6.0':-] min=-}"},
        {withSchedule("{" + unitA + R"("chargingSchedulePeriod":[]})"),
         E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[] min=-}"},
        {withSchedule("{" + unitA + R"("chargingSchedulePeriod":{}})"),
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[] min=-}"},
        {withSchedule("{" + unitA + R"("chargingSchedulePeriod":[)" + period +
                      R"(,"x",{"startPeriod":9,"limit":1}]})"),
         E::FORMATION_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:'16.0':- 0:-:- 0:-:-] min=-}"},
        {withSchedule("{" + unitA + R"("chargingSchedulePeriod":[{"startPeriod":0}]})"),
         E::OCCURENCE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:-:-] min=-}"},
        {withSchedule("{" + unitA +
                      R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":"16"}]})"),
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:-:-] min=-}"},
        {withSchedule("{" + unitA +
                      R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":1e13}]})"),
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:-:-] min=-}"},
        {withSchedule("{" + unitA + R"("chargingSchedulePeriod":[{"startPeriod":0.5,"limit":1}]})"),
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:-:-] min=-}"},
        {withSchedule("{" + unitA +
                      R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":1,"x":1}]})"),
         E::PROPERTY_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:'1.0':-] min=-}"},
        {withSchedule("{" + unitA + R"("chargingSchedulePeriod":[)" + period +
                      R"(],"minChargingRate":"6"})"),
         E::TYPE_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:'16.0':-] min=-}"},
        {withSchedule("{" + unitA + R"("chargingSchedulePeriod":[)" + period + R"(],"x":1})"),
         E::PROPERTY_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=1 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:'16.0':-] min=-}"},
        {R"({"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxProfile",)"
         R"("chargingProfileKind":"Absolute","chargingSchedule":{"chargingRateUnit":"A",)"
         R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":1}]},"x":1})",
         E::PROPERTY_CONSTRAINT_VIOLATION,
         "id=1 tx=- stack=0 purpose=2 kind=0 rec=- from=- to=- "
         "sched{dur=- start=- unit=1 periods=[0:'1.0':-] min=-}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string holds;
        // The record is described and released for failing parses as well, so each row also
        // exercises the release of a half-filled profile.
        EXPECT_EQ(parseProfile(c.json.c_str(), &holds), c.result);
        EXPECT_EQ(holds, c.holds);
    }
}

// Takes a schedule from JSON to the record and back, then puts the result into an answer for the
// schema. A second schedule, built by hand, covers decimals that the full profile does not have.
TEST(CodecProfile, ScheduleRoundTripsIntoAValidAnswer) {
    QJsonObject object = jsonObject(kFullProfile);
    E result = E::UNKNOWN;
    cp__ChargingProfile* profile = M::ws_get__ChargingProfile(&object, &result);
    // Has to be an ASSERT: the next statement dereferences the profile, which is null for some
    // failures.
    ASSERT_EQ(result, E::NONE);
    // Starts false, so the true expected below must have been written by the builder.
    bool complete = false;
    const Payload schedule =
        M::ws_serialize__ChargingSchedule(profile->chargingSchedule, &complete);
    EXPECT_TRUE(complete);
    // The text is not a copy of the input: keys come out in alphabetical order, the start time
    // gains milliseconds, and the held text '32.0' turns back into the number 32.
    EXPECT_EQ(jsonText(schedule),
              R"({"chargingRateUnit":"A","chargingSchedulePeriod":[{"limit":32,"startPeriod":0},)"
              R"({"limit":6.1,"numberPhases":3,"startPeriod":3600}],"duration":86400,)"
              R"("minChargingRate":6,"startSchedule":"2021-06-30T00:00:00.000Z"})");

    // Tenths that binary floating point cannot hold exactly still pass the schema.
    cp__ChargingSchedulePeriod tenths[] = {{0, const_cast<char*>("0.3"), nullptr},
                                           {60, const_cast<char*>("7.7"), nullptr}};
    // Lives on the stack and points at string literals, so it must never be passed to the ws_free
    // functions. In order, the values are no duration, no start, watts, two periods, the array and
    // the minimum rate.
    cp__ChargingSchedule decimal{nullptr, nullptr, ChargingRateUnitType_W,
                                 2,       tenths,  const_cast<char*>("0.1")};
    const Payload decimalMap = M::ws_serialize__ChargingSchedule(&decimal, &complete);
    EXPECT_TRUE(complete);

    SchemaBatch batch;
    // Both schedules go through the same GetCompositeSchedule answer, since the schema knows a
    // schedule only as part of a message.
    for (const Payload* built : {&schedule, &decimalMap}) {
        Payload answer;
        answer.insert(QStringLiteral("status"), QStringLiteral("Accepted"));
        answer.insert(QStringLiteral("chargingSchedule"), *built);
        batch.add(jsonText(answer), "urn:GetCompositeSchedule.conf", answer);
    }
    batch.expectAllValid();
    // Releases the members but leaves the record allocated. That is why the record can be passed
    // in again, and why std::free must come last.
    M::ws_free__ChargingProfile(profile);
    M::ws_free__ChargingProfile(profile);  // members end null: a second free is harmless
    std::free(profile);
}

// Checks that a builder clears the flag when a required part is missing, and which parts it still
// writes. Callers therefore have to look at the flag, because the payload may well be non-empty.
TEST(CodecProfile, IncompleteSchedulesAndPeriodsAreReported) {
    int duration = 60;
    timeval start{1625054400, 0};
    // The first period is complete and the second lacks its limit. A count of 1 therefore gives a
    // sound list and a count of 2 a broken one.
    cp__ChargingSchedulePeriod periods[] = {{0, const_cast<char*>("16.0"), nullptr},
                                            {30, nullptr, nullptr}};
    // With a unit of 2 the periods are left out too, although the one counted is sound, while
    // duration and start are kept. One bad period drops the whole list: the good first period does
    // not appear in the last row either. An empty list is reported whether the count is 0 or the
    // array is null.
    const struct {
        const char* name;
        cp__ChargingSchedule schedule;
        const char* expected;
    } cases[] = {
        {"unit 2",
         {&duration, &start, static_cast<cp__ChargingRateUnitType>(2), 1, periods},
         R"({"duration":60,"startSchedule":"2021-06-30T12:00:00.000Z"})"},
        {"no periods",
         {nullptr, nullptr, ChargingRateUnitType_A, 0, periods},
         R"({"chargingRateUnit":"A"})"},
        {"null period array",
         {nullptr, nullptr, ChargingRateUnitType_A, 2, nullptr},
         R"({"chargingRateUnit":"A"})"},
        {"period without limit",
         {nullptr, nullptr, ChargingRateUnitType_W, 2, periods},
         R"({"chargingRateUnit":"W"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts true, the opposite of what is expected, so the builder must clear it itself.
        bool complete = true;
        // The table is const, so the builder is given the address of a copy.
        cp__ChargingSchedule schedule = c.schedule;
        EXPECT_EQ(jsonText(M::ws_serialize__ChargingSchedule(&schedule, &complete)), c.expected);
        EXPECT_FALSE(complete);
    }
    bool complete = true;
    // Built alone, the same period still yields its startPeriod next to the cleared flag; it is
    // the schedule that leaves the unfinished list out.
    EXPECT_EQ(jsonText(M::ws_serialize__ChargingSchedulePeriod(&periods[1], &complete)),
              R"({"startPeriod":30})");
    EXPECT_FALSE(complete);
    // A null schedule gives an empty payload instead of a crash.
    EXPECT_TRUE(M::ws_serialize__ChargingSchedule(nullptr, &complete).isEmpty());
}

// Shows how the builder treats required and optional members differently. A missing or overlong
// key makes the entry incomplete, whereas an overlong value is left out and the entry still counts
// as complete. Any non-zero readonly becomes true, as the 7 shows.
TEST(CodecProfile, KeyValuesBuildWithinTheSchema) {
    // One character above the 50 that OCPP 1.6 allows for a key; the value below is likewise one
    // above its 500. Both strings must outlive the table, which keeps only their c_str pointers.
    const std::string longKey(51, 'k');
    const std::string longValue(501, 'v');
    const struct {
        const char* name;
        cp__KeyValue keyValue;
        bool complete;
        const char* expected;
    } cases[] = {
        {"full",
         {const_cast<char*>("HeartbeatInterval"), 0, const_cast<char*>("300")},
         true,
         R"({"key":"HeartbeatInterval","readonly":false,"value":"300"})"},
        {"read-only without value",
         {const_cast<char*>("NumberOfConnectors"), 7, nullptr},
         true,
         R"({"key":"NumberOfConnectors","readonly":true})"},
        {"no key", {nullptr, 1, const_cast<char*>("x")}, false, R"({"readonly":true,"value":"x"})"},
        {"key too long",
         {const_cast<char*>(longKey.c_str()), 0, nullptr},
         false,
         R"({"readonly":false})"},
        {"value too long",
         {const_cast<char*>("AuthorizationKey"), 0, const_cast<char*>(longValue.c_str())},
         true,
         R"({"key":"AuthorizationKey","readonly":false})"},
    };
    SchemaBatch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set to the opposite of the expected flag, so that either outcome has to be written by
        // the builder.
        bool complete = !c.complete;
        cp__KeyValue keyValue = c.keyValue;
        const Payload map = M::ws_serialize_cp__KeyValue(&keyValue, &complete);
        EXPECT_EQ(jsonText(map), c.expected);
        EXPECT_EQ(complete, c.complete);
        // Incomplete entries lack the required key and would fail the schema, so only the three
        // complete ones go in.
        if (complete) {
            Payload answer;
            answer.insert(QStringLiteral("configurationKey"), QVariantList{map});
            batch.add(c.name, "urn:GetConfiguration.conf", answer);
        }
    }
    batch.expectAllValid();
}

TEST(CodecAuthorizationData, ParsesEntriesOfTheLocalList) {
    const struct {
        const char* json;
        E result;
        const char* holds;
        bool valid;  // schema-valid: checked by the script as a SendLocalList entry
    } cases[] = {
        {R"({"idTag":"A"})", E::NONE, "'A' info=-", true},
        {R"({"idTag":"B","idTagInfo":{"status":"Blocked","expiryDate":"2099-12-31T23:59:59Z",)"
         R"("parentIdTag":"P"}})",
         E::NONE, "'B' info=1/4102444799/'P'", true},
        {R"({"idTag":"\u00c4rger\u20ac"})", E::NONE, "'\xC3\x84rger\xE2\x82\xAC' info=-", true},
        {R"({})", E::FORMATION_VIOLATION, "- info=-", false},
        {R"({"idTag":"A","idTagInfo":{}})", E::FORMATION_VIOLATION, "'A' info=3/-/-", false},
        {R"({"idTag":"A","idTagInfo":"x"})", E::FORMATION_VIOLATION, "'A' info=3/-/-", false},
        {R"({"idTag":"A","x":1})", E::PROPERTY_CONSTRAINT_VIOLATION, "'A' info=-", false},
        {R"({"idTagInfo":{"status":"Accepted"},"x":1})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "- info=-", false},
        {R"({"idTag":5})", E::TYPE_CONSTRAINT_VIOLATION, "- info=-", false},
        {R"({"idTag":"123456789012345678901"})", E::TYPE_CONSTRAINT_VIOLATION, "- info=-", false},
        {R"({"idTag":"A","idTagInfo":{"status":"Gone"}})", E::TYPE_CONSTRAINT_VIOLATION,
         "'A' info=3/-/-", false},
    };
    SchemaBatch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        QJsonObject object = jsonObject(c.json);
        cp__AuthorizationData data;
        data.idTag = reinterpret_cast<char*>(0x1);  // the parse clears both fields itself
        data.idTagInfo = reinterpret_cast<cp__IdTagInfo*>(0x1);
        E result = E::UNKNOWN;
        // If the parse left either 0x1 in place, the lines below would read and free an invalid
        // address.
        M::ws_get__AuthorizationData(&data, &object, &result);
        EXPECT_EQ(result, c.result);
        std::string holds = str(data.idTag) + " info=";
        if (data.idTagInfo) {
            holds += std::to_string(data.idTagInfo->status) + "/" +
                     when(data.idTagInfo->expiryDate) + "/" + str(data.idTagInfo->parentIdTag);
        } else {
            holds += "-";
        }
        EXPECT_EQ(holds, c.holds);
        // Only the members are released, as the entry itself is on the stack. Both pointers must
        // end null, so that the entry never refers to freed memory.
        M::ws_free__AuthorizationData(&data);
        EXPECT_EQ(data.idTag, nullptr);
        EXPECT_EQ(data.idTagInfo, nullptr);
        if (c.valid) {
            // The schema is for the whole request, so the entry travels as the only element of a
            // full list.
            QJsonObject request;
            request.insert(QStringLiteral("listVersion"), 1);
            request.insert(QStringLiteral("updateType"), QStringLiteral("Full"));
            request.insert(QStringLiteral("localAuthorizationList"), QJsonArray{object});
            batch.add(c.json, "urn:SendLocalList.req", request);
        }
    }
    batch.expectAllValid();

    E result = E::UNKNOWN;
    // With neither a record nor an object to work on, the parse must report MOREMEMORY without
    // touching either.
    M::ws_get__AuthorizationData(nullptr, nullptr, &result);
    EXPECT_EQ(result, E::MOREMEMORY);
    // The address was never allocated, so the default function must overwrite the pointer and not
    // free it.
    cp__AuthorizationData cleared{reinterpret_cast<char*>(0x1), nullptr};
    M::ws_default__AuthorizationData(&cleared);
    EXPECT_EQ(cleared.idTag, nullptr);
}

}  // namespace
