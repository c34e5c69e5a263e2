// The central system's nineteen calls: request parsers (codes in the order of checks, what
// the records hold, schema-valid requests parsing to 0) and answer builders (every status
// each answer allows, checked against the OCPP 1.6 schemas).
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
using Payload = M::Payload;

// Renders an optional profile as one token that a test can compare: "-" for a null pointer,
// otherwise for example "profile{id=7 stack=1 sched=yes}". Of the schedule only its presence is
// shown, and validFrom and validTo are left out, so a test about these has to look at the parse
// result instead.
std::string profile(const cp__ChargingProfile* p) {
    if (!p)
        return "-";
    return "profile{id=" + std::to_string(p->chargingProfileId) +
           " stack=" + std::to_string(p->stackLevel) +
           " sched=" + (p->chargingSchedule ? "yes" : "-") + "}";
}

// Renders the optional idTagInfo of a local list entry as status number, expiry and parent tag. A
// blocked tag with parent P and no expiry gives "{1 - 'P'}". A null pointer gives a lone "-",
// which keeps a missing info apart from an info whose own members are empty.
std::string info(const cp__IdTagInfo* i) {
    if (!i)
        return "-";
    return "{" + std::to_string(i->status) + " " + timeText(i->expiryDate) + " " +
           str(i->parentIdTag) + "}";
}


// Stands in as the free function for records whose parsed members are plain values. The parser
// helper takes a free function in each row, and such records own no heap memory that would have to
// be released.
template <typename Record>
void noFree(Record*) {}

// One row per action.
const std::map<std::string, Parse>& requestParsers() {
    // Built on the first call and shared by the tests after that. Each row hands parser<> the
    // record's default, get and free functions and a lambda that turns the record into text. The
    // tests look actions up with at(), so a case naming an unknown action throws instead of being
    // skipped. The number of rows also serves as the completeness check in ValidRequestsParse.
    static const std::map<std::string, Parse> parsers = {
        {"Reset", parser<cp__ResetRequestV16>(
                      M::ws_default__ResetRequest, M::ws_get__ResetRequest,
                      [](const auto& r) { return "type=" + std::to_string(r.type); },
                      noFree<cp__ResetRequestV16>)},
        {"ChangeAvailability",
         parser<cp__ChangeAvailabilityRequest>(
             M::ws_default__ChangeAvailabilityRequest, M::ws_get__ChangeAvailabilityRequest,
             [](const auto& r) {
                 // Enumerations are printed by their number, so the expected texts depend on the
                 // numeric values of the enum: here 0 is Inoperative and 1 is Operative.
                 // Renumbering the enum breaks the tables below even when parsing still works.
                 return "conn=" + std::to_string(r.connectorId) + " type=" + std::to_string(r.type);
             },
             noFree<cp__ChangeAvailabilityRequest>)},
        {"ChangeConfiguration",
         parser<cp__ChangeConfigurationRequest>(
             M::ws_default__ChangeConfigurationRequest, M::ws_get__ChangeConfigurationRequest,
             [](const auto& r) { return "key=" + str(r.key) + " value=" + str(r.value); },
             M::ws_free__ChangeConfigurationRequest)},
        {"ClearCache",
         parser<cp__ClearCacheRequest>(
             M::ws_default__ClearCacheRequest, M::ws_get__ClearCacheRequest,
             [](const auto&) { return std::string("{}"); }, noFree<cp__ClearCacheRequest>)},
        {"DataTransfer", parser<cp__DataTransferRequest>(
                             M::ws_default__DataTransferRequest, M::ws_get__DataTransferRequest,
                             [](const auto& r) {
                                 // The three texts are printed separately because each may be null
                                 // on its own. A request with only a vendor prints
                                 // "vendor='com.quovant' msg=- data=-", where the quotes tell a
                                 // stored text from an absent one.
                                 return "vendor=" + str(r.vendorId) + " msg=" + str(r.messageId) +
                                        " data=" + str(r.data);
                             },
                             M::ws_free__DataTransferRequest)},
        {"GetConfiguration",
         parser<cp__GetConfigurationRequest>(
             M::ws_default__GetConfigurationRequest, M::ws_get__GetConfigurationRequest,
             [](const auto& r) {
                 // Prints the count apart from the entries, so that a count which does not match
                 // the array becomes visible. "keys(2)=['A' -]" means two slots were allocated and
                 // the second is null.
                 std::string out = "keys(" + std::to_string(r.keyCount) + ")=[";
                 // The null test comes first: without it a record with a count but no array would
                 // be read through a null pointer. Null entries inside the array are fine, since
                 // str prints them as "-".
                 for (int i = 0; r.key && i < r.keyCount; ++i)
                     out += (i ? " " : "") + str(r.key[i]);
                 // A null array closes with "-]" and an allocated one with "]". So "keys(0)=[-]"
                 // states that no array exists, which is what both a missing key and an empty JSON
                 // array are expected to give.
                 return out + (r.key ? "]" : "-]");
             },
             M::ws_free__GetConfigurationRequest)},
        {"RemoteStartTransaction",
         parser<cp__RemoteStartTransactionRequest>(
             M::ws_default__RemoteStartTransactionRequest, M::ws_get__RemoteStartTransactionRequest,
             [](const auto& r) {
                 // connectorId is a pointer here, unlike in UnlockConnector, because the request
                 // may omit it. It prints "-" when absent, so a missing connector cannot be
                 // mistaken for connector 0.
                 return "conn=" + num(r.connectorId) + " idTag=" + str(r.idTag) + " " +
                        profile(r.chargingProfile);
             },
             M::ws_free__RemoteStartTransactionRequest)},
        {"RemoteStopTransaction",
         parser<cp__RemoteStopTransactionRequest>(
             M::ws_default__RemoteStopTransactionRequest, M::ws_get__RequestStopTransactionRequest,
             [](const auto& r) { return "tx=" + std::to_string(r.transactionId); },
             noFree<cp__RemoteStopTransactionRequest>)},
        {"UnlockConnector",
         parser<cp__UnlockConnectorRequest>(
             M::ws_default__UnlockConnectorRequest, M::ws_get__UnlockConnectorRequest,
             [](const auto& r) { return "conn=" + std::to_string(r.connectorId); },
             noFree<cp__UnlockConnectorRequest>)},
        {"GetDiagnostics",
         parser<cp__GetDiagnosticsRequest>(
             M::ws_default__GetDiagnosticsRequest, M::ws_get__GetDiagnosticsRequest,
             [](const auto& r) {
                 // The two times are pointers and print "-" when they were not in the request. A
                 // time that was present but refused prints "0.000000" instead, because the field
                 // is allocated before its text is read; the "yesterday" row below relies on this
                 // difference.
                 return "loc=" + str(r.location) + " retries=" + num(r.retries) +
                        " interval=" + num(r.retryInterval) + " start=" + timeText(r.startTime) +
                        " stop=" + timeText(r.stopTime);
             },
             M::ws_free__GetDiagnosticsRequest)},
        {"UpdateFirmware",
         parser<cp__UpdateFirmwareRequest>(
             M::ws_default__UpdateFirmwareRequest, M::ws_get__UpdateFirmwareRequest,
             [](const auto& r) {
                 // retrieveDate is held by value, so its address is passed and "-" cannot appear
                 // for it. A missing date and a refused one both print "retrieve=0.000000", and
                 // only the result code tells them apart.
                 return "loc=" + str(r.location) + " retries=" + num(r.retries) +
                        " interval=" + num(r.retryInterval) +
                        " retrieve=" + timeText(&r.retrieveDate);
             },
             M::ws_free__UpdateFirmwareRequest)},
        {"GetLocalListVersion",
         parser<cp__GetLocalListVersionRequest>(
             M::ws_default__GetLocalListVersionRequest, M::ws_get__GetLocalListVersionRequest,
             [](const auto&) { return std::string("{}"); },
             noFree<cp__GetLocalListVersionRequest>)},
        {"SendLocalList",
         parser<cp__SendLocalListRequest>(
             M::ws_default__SendLocalListRequest, M::ws_get__SendLocalListRequest,
             [](const auto& r) {
                 // updateType is printed as a number, 0 for Differential and 1 for Full. The
                 // default is Full, so "type=1" also appears in rows where parsing stopped before
                 // updateType was read.
                 std::string out = "version=" + std::to_string(r.listVersion) +
                                   " type=" + std::to_string(r.updateType) + " list(" +
                                   std::to_string(r.localAuthorizationListCount) + ")=[";
                 // The loop is bounded by the count and guarded against a null array, as for
                 // GetConfiguration. Entries after a refused one are printed too, which shows that
                 // they were left blank.
                 for (int i = 0; r.localAuthorizationList && i < r.localAuthorizationListCount;
                      ++i) {
                     const cp__AuthorizationData& d = r.localAuthorizationList[i];
                     // Tag and info are joined without a space. An entry with a tag only prints
                     // "'A'-", and an untouched entry prints "--", one dash for the null tag and
                     // one for the null info.
                     out += (i ? " " : "") + str(d.idTag) + info(d.idTagInfo);
                 }
                 return out + (r.localAuthorizationList ? "]" : "-]");
             },
             M::ws_free__SendLocalListRequest)},
        {"CancelReservation",
         parser<cp__CancelReservationRequest>(
             M::ws_default__CancelReservationRequest, M::ws_get__CancelReservationRequest,
             [](const auto& r) { return "id=" + std::to_string(r.reservationId); },
             noFree<cp__CancelReservationRequest>)},
        {"ReserveNow", parser<cp__ReserveNowRequestV16>(
                           M::ws_default__ReserveNowRequest, M::ws_get__ReserveNowRequest,
                           [](const auto& r) {
                               // expiryDate is stored by value and shows as 0.000000 until it is
                               // parsed. The fields are printed in the order in which the parser
                               // is expected to fill them, not in the order of the JSON keys, so a
                               // failure shows how far it came.
                               return "conn=" + std::to_string(r.connectorId) +
                                      " expiry=" + timeText(&r.expiryDate) +
                                      " id=" + std::to_string(r.reservationId) +
                                      " idTag=" + str(r.idTag) + " parent=" + str(r.parentIdTag);
                           },
                           M::ws_free__ReserveNowRequest)},
        {"ClearChargingProfile",
         parser<cp__ClearChargingProfileRequest>(
             M::ws_default__ClearChargingProfileRequest, M::ws_get__ClearChargingProfileRequest,
             [](const auto& r) {
                 // The four filters are optional, so each is a pointer and prints "-" when absent.
                 // The purpose points to an enum, while num is given int pointers for the other
                 // members; the cast lets it go through the same helper and needs the enum to be
                 // stored like an int.
                 return "id=" + num(r.id) + " conn=" + num(r.connectorId) +
                        " purpose=" + num(reinterpret_cast<const int*>(r.chargingProfilePurpose)) +
                        " stack=" + num(r.stackLevel);
             },
             M::ws_free__ClearChargingProfileRequest)},
        {"GetCompositeSchedule",
         parser<cp__GetCompositeScheduleRequest>(
             M::ws_default__GetCompositeScheduleRequest, M::ws_get__GetCompositeScheduleRequest,
             [](const auto& r) {
                 // connectorId and duration are plain values, so an absent one shows as 0. Only
                 // the unit is a pointer and can show as "-"; a unit of W prints as 0, which is
                 // why the absent case needs its own mark.
                 return "conn=" + std::to_string(r.connectorId) +
                        " duration=" + std::to_string(r.duration) +
                        " unit=" + num(reinterpret_cast<const int*>(r.chargingRateUnit));
             },
             M::ws_free__GetCompositeScheduleRequest)},
        {"SetChargingProfile",
         parser<cp__SetChargingProfileRequest>(
             M::ws_default__SetChargingProfileRequest, M::ws_get__SetChargingProfileRequest,
             [](const auto& r) {
                 // The profile is a pointer even though the request requires it, so a parse that
                 // fails early, or an empty profile object, leaves "-" here.
                 return "conn=" + std::to_string(r.connectorId) + " " +
                        profile(r.csChargingProfiles);
             },
             M::ws_free__SetChargingProfileRequest)},
        {"TriggerMessage",
         parser<cp__TriggerMessageRequest>(
             M::ws_default__TriggerMessageRequest, M::ws_get__TriggerMessageRequest,
             [](const auto& r) {
                 // The message is a plain enum that starts at 0, so "msg=0" can also mean that it
                 // was not read. The optional connector is a pointer and shows "-" when it is
                 // absent or was refused.
                 return "msg=" + std::to_string(r.requestedMessage) + " conn=" + num(r.connectorId);
             },
             M::ws_free__TriggerMessageRequest)},
    };
    return parsers;
}

// One row of the request tables. It holds bare pointers, so a JSON text put together at run time
// must live in a string that outlasts the table.
struct RequestCase {
    // The key into requestParsers(). With "urn:" before it and ".req" after it, it also names the
    // schema, so it has to match the OCPP action name exactly.
    const char* action;
    const char* json;
    // The code of the first check that fails. Where a payload breaks several rules, the value
    // depends on the order in which the parser reads the keys.
    E result;
    // The whole record as text after the call. It is compared for refused requests as well, which
    // pins down what was already stored when parsing stopped.
    const char* holds;
};

// A profile with the required keys, among them a schedule with one period. Its id 7 and stack
// level 1 are the values that return in the expected texts, so a change here has to be carried
// over to those rows.
constexpr const char* kProfile =
    R"({"chargingProfileId":7,"stackLevel":1,"chargingProfilePurpose":"TxProfile",)"
    R"("chargingProfileKind":"Absolute","chargingSchedule":{"chargingRateUnit":"A",)"
    R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":16}]}})";

// Puts the profile between an opening text that ends in a key and colon and the closing brace of
// the request. Both parts have to add up to a complete JSON object, since nothing is checked here.
std::string with(const char* before, const char* after) {
    return std::string(before) + kProfile + after;
}

using CodecRequests = ZoneTest;

// Schema-valid requests (each checked by the script in the same run) parse to 0.
TEST_P(CodecRequests, ValidRequestsParse) {
    // The cases keep only c_str() pointers, so these strings must stay alive and unchanged while
    // the table is in use. Being static, they are built once and shared by the runs for both
    // zones.
    static const std::string start =
        with(R"({"connectorId":1,"idTag":"TAG1","chargingProfile":)", "}");
    static const std::string set = with(R"({"connectorId":1,"csChargingProfiles":)", "}");
    // The expected texts also fix the units: 2021-06-30T12:00:00Z is 1625054400 seconds, and
    // 13:00:00.5Z is 3600.5 seconds later, printed as 1625058000.500000. The same numbers must
    // come out in each zone of the suite. An empty list is expected to leave the same null array
    // as a missing list, both for keys and for the local list.
    const RequestCase cases[] = {
        {"Reset", R"({"type":"Hard"})", E::NONE, "type=0"},
        {"Reset", R"({"type":"Soft"})", E::NONE, "type=1"},
        {"ChangeAvailability", R"({"connectorId":0,"type":"Inoperative"})", E::NONE,
         "conn=0 type=0"},
        {"ChangeAvailability", R"({"connectorId":1,"type":"Operative"})", E::NONE, "conn=1 type=1"},
        {"ChangeConfiguration", R"({"key":"HeartbeatInterval","value":"300"})", E::NONE,
         "key='HeartbeatInterval' value='300'"},
        {"ClearCache", R"({})", E::NONE, "{}"},
        {"DataTransfer", R"({"vendorId":"com.quovant"})", E::NONE,
         "vendor='com.quovant' msg=- data=-"},
        {"DataTransfer", R"({"vendorId":"com.quovant","messageId":"status","data":"x"})", E::NONE,
         "vendor='com.quovant' msg='status' data='x'"},
        {"GetConfiguration", R"({})", E::NONE, "keys(0)=[-]"},
        {"GetConfiguration", R"({"key":[]})", E::NONE, "keys(0)=[-]"},
        {"GetConfiguration", R"({"key":["HeartbeatInterval","MeterValueSampleInterval"]})", E::NONE,
         "keys(2)=['HeartbeatInterval' 'MeterValueSampleInterval']"},
        {"RemoteStartTransaction", R"({"idTag":"12345678901234567890"})", E::NONE,
         "conn=- idTag='12345678901234567890' -"},
        {"RemoteStartTransaction", start.c_str(), E::NONE,
         "conn=1 idTag='TAG1' profile{id=7 stack=1 sched=yes}"},
        {"RemoteStopTransaction", R"({"transactionId":42})", E::NONE, "tx=42"},
        {"UnlockConnector", R"({"connectorId":1})", E::NONE, "conn=1"},
        {"GetDiagnostics", R"({"location":"ftp://diag.example/up"})", E::NONE,
         "loc='ftp://diag.example/up' retries=- interval=- start=- stop=-"},
        {"GetDiagnostics",
         R"({"location":"ftp://d/","retries":3,"retryInterval":60,)"
         R"("startTime":"2021-06-30T12:00:00Z","stopTime":"2021-06-30T13:00:00.5Z"})",
         E::NONE,
         "loc='ftp://d/' retries=3 interval=60 start=1625054400.000000 stop=1625058000.500000"},
        {"UpdateFirmware",
         R"({"location":"http://fw/x.tgz","retrieveDate":"2021-06-30T12:00:00Z"})", E::NONE,
         "loc='http://fw/x.tgz' retries=- interval=- retrieve=1625054400.000000"},
        {"UpdateFirmware",
         R"({"location":"http://fw/x.tgz","retries":2,"retryInterval":30,)"
         R"("retrieveDate":"2021-06-30T12:00:00Z"})",
         E::NONE, "loc='http://fw/x.tgz' retries=2 interval=30 retrieve=1625054400.000000"},
        {"GetLocalListVersion", R"({})", E::NONE, "{}"},
        {"SendLocalList", R"({"listVersion":0,"updateType":"Full"})", E::NONE,
         "version=0 type=1 list(0)=[-]"},
        {"SendLocalList",
         R"({"listVersion":3,"localAuthorizationList":[],"updateType":"Differential"})", E::NONE,
         "version=3 type=0 list(0)=[-]"},
        {"SendLocalList",
         R"({"listVersion":4,"localAuthorizationList":[{"idTag":"A"},)"
         R"({"idTag":"B","idTagInfo":{"status":"Blocked","parentIdTag":"P"}}],)"
         R"("updateType":"Differential"})",
         E::NONE, "version=4 type=0 list(2)=['A'- 'B'{1 - 'P'}]"},
        // Version 0 beside a text holding "listVersion" and a point is still version 0.
        {"SendLocalList",
         R"({"listVersion":0,"localAuthorizationList":[{"idTag":"listVersion.1"}],)"
         R"("updateType":"Full"})",
         E::NONE, "version=0 type=1 list(1)=['listVersion.1'-]"},
        {"CancelReservation", R"({"reservationId":5})", E::NONE, "id=5"},
        {"ReserveNow",
         R"({"connectorId":1,"expiryDate":"2021-06-30T12:00:00Z","idTag":"TAG1",)"
         R"("reservationId":9})",
         E::NONE, "conn=1 expiry=1625054400.000000 id=9 idTag='TAG1' parent=-"},
        {"ReserveNow",
         R"({"connectorId":1,"expiryDate":"2021-06-30T12:00:00Z","idTag":"TAG1",)"
         R"("parentIdTag":"PARENT","reservationId":9})",
         E::NONE, "conn=1 expiry=1625054400.000000 id=9 idTag='TAG1' parent='PARENT'"},
        {"ClearChargingProfile", R"({})", E::NONE, "id=- conn=- purpose=- stack=-"},
        {"ClearChargingProfile",
         R"({"id":7,"connectorId":1,"chargingProfilePurpose":"TxDefaultProfile",)"
         R"("stackLevel":2})",
         E::NONE, "id=7 conn=1 purpose=1 stack=2"},
        {"GetCompositeSchedule", R"({"connectorId":1,"duration":3600})", E::NONE,
         "conn=1 duration=3600 unit=-"},
        {"GetCompositeSchedule", R"({"connectorId":0,"duration":60,"chargingRateUnit":"W"})",
         E::NONE, "conn=0 duration=60 unit=0"},
        {"SetChargingProfile", set.c_str(), E::NONE, "conn=1 profile{id=7 stack=1 sched=yes}"},
        {"TriggerMessage", R"({"requestedMessage":"Heartbeat"})", E::NONE, "msg=3 conn=-"},
        {"TriggerMessage", R"({"requestedMessage":"StatusNotification","connectorId":1})", E::NONE,
         "msg=5 conn=1"},
    };
    // Payloads are gathered here and checked against the schemas together after the loop. A row
    // that is not schema-valid therefore fails at the end of the test, under the label it was
    // added with, and not inside the loop.
    SchemaBatch batch;
    std::map<std::string, int> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.json);
        const QJsonObject payload = jsonObject(c.json);
        std::string holds;
        // The parser returns the code and writes the rendered record through the pointer. Both are
        // checked with EXPECT, so one wrong row does not hide the results of the rows after it.
        EXPECT_EQ(requestParsers().at(c.action)(payload, &holds), c.result);
        EXPECT_EQ(holds, c.holds);
        // The label repeats action and JSON because the schema check runs after the loop, when the
        // SCOPED_TRACE of the row is gone.
        batch.add(std::string(c.action) + " " + c.json, std::string("urn:") + c.action + ".req",
                  payload);
        ++seen[c.action];
    }
    // at() throws for an action without a parser, so the keys in seen form a subset of those in
    // the parser map. Equal sizes then mean equal sets. A parser added without a valid request
    // here fails this line.
    EXPECT_EQ(seen.size(), requestParsers().size()) << "an action without a valid request";
    batch.expectAllValid();
}

// Mixes refused requests with a few that the parser accepts although they are unusual, such as
// ClearCache with a foreign key. Order decides the code: SetChargingProfile with an empty profile
// is a formation violation, but without connectorId the same profile gives an occurrence
// violation, because connectorId is checked first.
TEST_P(CodecRequests, InvalidRequestsGiveTheirCodes) {
    // Each text is one character longer than its OCPP limit: 51 against 50 for a key, 501 against
    // 500 for a value, and 256 against 255 for a vendor id. A check that is off by one would let
    // them through.
    const std::string longKey(51, 'k');
    const std::string longValue(501, 'v');
    const std::string tooLongKey = R"({"key":")" + longKey + R"(","value":"1"})";
    const std::string tooLongValue = R"({"key":"K","value":")" + longValue + R"("})";
    const std::string tooLongVendor = R"({"vendorId":")" + std::string(256, 'v') + R"("})";
    // The refused key stands in the middle to show both sides of it: "A" is kept, the long key
    // stays null, and the valid "B" after it is not read. The count is still 3, giving
    // "keys(3)=['A' - -]".
    const std::string tooLongListKey = R"({"key":["A",")" + longKey + R"(","B"]})";
    // The holds column shows the reading order as well. A ReserveNow without expiryDate has id=0
    // although the JSON carries reservationId 1, so the date is checked before the id.
    // TriggerMessage with connectorId 1.5 has msg=0 although Heartbeat is 3, so the connector is
    // read before the message.
    const RequestCase cases[] = {
        // Enumerations compare exactly; the key is required.
        {"Reset", R"({"type":"hard"})", E::TYPE_CONSTRAINT_VIOLATION, "type=0"},
        {"Reset", R"({"type":1})", E::TYPE_CONSTRAINT_VIOLATION, "type=0"},
        {"Reset", R"({})", E::OCCURENCE_CONSTRAINT_VIOLATION, "type=0"},
        {"Reset", R"({"type":"Soft","x":1})", E::PROPERTY_CONSTRAINT_VIOLATION, "type=1"},
        // A number that is not whole is refused, not read as 0.
        {"ChangeAvailability", R"({"connectorId":1.5,"type":"Operative"})",
         E::TYPE_CONSTRAINT_VIOLATION, "conn=0 type=0"},
        {"ChangeAvailability", R"({"connectorId":"1","type":"Operative"})",
         E::TYPE_CONSTRAINT_VIOLATION, "conn=0 type=0"},
        {"ChangeAvailability", R"({"type":"Operative"})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "conn=0 type=0"},
        {"ChangeAvailability", R"({"connectorId":1,"type":"Available"})",
         E::TYPE_CONSTRAINT_VIOLATION, "conn=1 type=0"},
        // Texts bounded by the schema where they enter.
        {"ChangeConfiguration", R"({"key":"K"})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "key='K' value=-"},
        {"ChangeConfiguration", R"({"key":1,"value":"1"})", E::TYPE_CONSTRAINT_VIOLATION,
         "key=- value=-"},
        {"ChangeConfiguration", tooLongKey.c_str(), E::TYPE_CONSTRAINT_VIOLATION, "key=- value=-"},
        {"ChangeConfiguration", tooLongValue.c_str(), E::TYPE_CONSTRAINT_VIOLATION,
         "key='K' value=-"},
        {"ClearCache", R"({"x":1})", E::NONE, "{}"},
        {"GetLocalListVersion", R"({"x":1})", E::NONE, "{}"},
        {"DataTransfer", R"({"messageId":"m"})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "vendor=- msg=- data=-"},
        {"DataTransfer", tooLongVendor.c_str(), E::TYPE_CONSTRAINT_VIOLATION,
         "vendor=- msg=- data=-"},
        {"DataTransfer", R"({"vendorId":"v","data":{"a":1}})", E::TYPE_CONSTRAINT_VIOLATION,
         "vendor='v' msg=- data=-"},
        {"DataTransfer", R"({"vendorId":"v","x":1})", E::PROPERTY_CONSTRAINT_VIOLATION,
         "vendor='v' msg=- data=-"},
        // GetConfiguration: the entries after a refused one stay null.
        {"GetConfiguration", R"({"key":"A"})", E::TYPE_CONSTRAINT_VIOLATION, "keys(0)=[-]"},
        {"GetConfiguration", R"({"key":["A",1]})", E::TYPE_CONSTRAINT_VIOLATION, "keys(2)=['A' -]"},
        {"GetConfiguration", tooLongListKey.c_str(), E::TYPE_CONSTRAINT_VIOLATION,
         "keys(3)=['A' - -]"},
        {"GetConfiguration", R"({"keys":[]})", E::PROPERTY_CONSTRAINT_VIOLATION, "keys(0)=[-]"},
        // RemoteStartTransaction: an idTag past 20 characters is 34 and not stored.
        {"RemoteStartTransaction", R"({"idTag":"123456789012345678901"})",
         E::OCCURENCE_CONSTRAINT_VIOLATION, "conn=- idTag=- -"},
        {"RemoteStartTransaction", R"({"connectorId":1})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "conn=1 idTag=- -"},
        {"RemoteStartTransaction", R"({"idTag":"T","chargingProfile":{}})", E::FORMATION_VIOLATION,
         "conn=- idTag='T' -"},
        {"RemoteStartTransaction", R"({"idTag":"T","chargingProfile":{"chargingProfileId":1}})",
         E::OCCURENCE_CONSTRAINT_VIOLATION, "conn=- idTag='T' profile{id=1 stack=0 sched=-}"},
        {"RemoteStartTransaction", R"({"idTag":"T","x":1})", E::NONE, "conn=- idTag='T' -"},
        {"RemoteStopTransaction", R"({})", E::OCCURENCE_CONSTRAINT_VIOLATION, "tx=0"},
        {"RemoteStopTransaction", R"({"transactionId":"1"})", E::TYPE_CONSTRAINT_VIOLATION, "tx=0"},
        {"RemoteStopTransaction", R"({"transactionId":1,"x":1})", E::NONE, "tx=1"},
        {"UnlockConnector", R"({"connectorId":true})", E::TYPE_CONSTRAINT_VIOLATION, "conn=0"},
        // GetDiagnostics: keys in the order location, retries, retryInterval, times.
        {"GetDiagnostics", R"({"retries":1})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "loc=- retries=- interval=- start=- stop=-"},
        {"GetDiagnostics", R"({"location":"l","retries":"1"})", E::TYPE_CONSTRAINT_VIOLATION,
         "loc='l' retries=- interval=- start=- stop=-"},
        {"GetDiagnostics", R"({"location":"l","retries":1,"startTime":"yesterday"})",
         E::TYPE_CONSTRAINT_VIOLATION, "loc='l' retries=1 interval=- start=0.000000 stop=-"},
        {"UpdateFirmware", R"({"location":"l"})", E::NONE,
         "loc='l' retries=- interval=- retrieve=0.000000"},
        {"UpdateFirmware", R"({"location":"l","retrieveDate":"soon"})",
         E::TYPE_CONSTRAINT_VIOLATION, "loc='l' retries=- interval=- retrieve=0.000000"},
        {"UpdateFirmware", R"({"retrieveDate":"2021-06-30T12:00:00Z"})",
         E::OCCURENCE_CONSTRAINT_VIOLATION, "loc=- retries=- interval=- retrieve=0.000000"},
        // SendLocalList: listVersion is read as a value, whatever the text around it.
        {"SendLocalList", R"({"listVersion":1.5,"updateType":"Full"})",
         E::TYPE_CONSTRAINT_VIOLATION, "version=0 type=1 list(0)=[-]"},
        {"SendLocalList", R"({"listVersion":0.5,"updateType":"Full"})",
         E::TYPE_CONSTRAINT_VIOLATION, "version=0 type=1 list(0)=[-]"},
        {"SendLocalList", R"({"listVersion":7,"updateType":"Full","x":"1.5,listVersion"})",
         E::PROPERTY_CONSTRAINT_VIOLATION, "version=7 type=1 list(0)=[-]"},
        {"SendLocalList",
         R"({"listVersion":7,"localAuthorizationList":[{"idTag":"A.B"}],"updateType":"Full"})",
         E::NONE, "version=7 type=1 list(1)=['A.B'-]"},
        {"SendLocalList", R"({"listVersion":"3","updateType":"Full"})",
         E::TYPE_CONSTRAINT_VIOLATION, "version=0 type=1 list(0)=[-]"},
        {"SendLocalList", R"({"listVersion":3})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "version=3 type=1 list(0)=[-]"},
        {"SendLocalList", R"({"listVersion":3,"updateType":"full"})", E::TYPE_CONSTRAINT_VIOLATION,
         "version=3 type=1 list(0)=[-]"},
        {"SendLocalList", R"({"listVersion":3,"localAuthorizationList":[{}],"updateType":"Full"})",
         E::FORMATION_VIOLATION, "version=3 type=1 list(1)=[--]"},
        {"SendLocalList",
         R"({"listVersion":3,"localAuthorizationList":[{"idTag":"A"},"x",{"idTag":"C"}],)"
         R"("updateType":"Full"})",
         E::FORMATION_VIOLATION, "version=3 type=1 list(3)=['A'- -- --]"},
        {"SendLocalList", R"({"listVersion":3,"localAuthorizationList":{},"updateType":"Full"})",
         E::TYPE_CONSTRAINT_VIOLATION, "version=3 type=1 list(0)=[-]"},
        {"CancelReservation", R"({"reservationId":1,"x":1})", E::PROPERTY_CONSTRAINT_VIOLATION,
         "id=1"},
        // ReserveNow: its idTags are bounded as the schema's IdToken.
        {"ReserveNow", R"({"connectorId":1,"idTag":"T","reservationId":1})",
         E::OCCURENCE_CONSTRAINT_VIOLATION, "conn=1 expiry=0.000000 id=0 idTag=- parent=-"},
        {"ReserveNow",
         R"({"connectorId":1,"expiryDate":"2021-06-30T12:00:00Z","idTag":)"
         R"("123456789012345678901","reservationId":1})",
         E::TYPE_CONSTRAINT_VIOLATION, "conn=1 expiry=1625054400.000000 id=1 idTag=- parent=-"},
        {"ReserveNow",
         R"({"connectorId":1,"expiryDate":"2021-06-30T12:00:00Z","idTag":"T",)"
         R"("parentIdTag":"123456789012345678901","reservationId":1})",
         E::TYPE_CONSTRAINT_VIOLATION, "conn=1 expiry=1625054400.000000 id=1 idTag='T' parent=-"},
        // ClearChargingProfile: foreign keys count only beside one of its own.
        {"ClearChargingProfile", R"({"x":1})", E::NONE, "id=- conn=- purpose=- stack=-"},
        {"ClearChargingProfile", R"({"id":1,"x":1})", E::PROPERTY_CONSTRAINT_VIOLATION,
         "id=1 conn=- purpose=- stack=-"},
        {"ClearChargingProfile", R"({"id":"7","connectorId":1})", E::TYPE_CONSTRAINT_VIOLATION,
         "id=- conn=- purpose=- stack=-"},
        {"ClearChargingProfile", R"({"chargingProfilePurpose":"Tx"})", E::TYPE_CONSTRAINT_VIOLATION,
         "id=- conn=- purpose=- stack=-"},
        {"GetCompositeSchedule", R"({"duration":60})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "conn=0 duration=0 unit=-"},
        {"GetCompositeSchedule", R"({"connectorId":"1","duration":60})",
         E::TYPE_CONSTRAINT_VIOLATION, "conn=0 duration=0 unit=-"},
        {"GetCompositeSchedule", R"({"connectorId":1})", E::NONE, "conn=1 duration=0 unit=-"},
        {"GetCompositeSchedule", R"({"connectorId":1,"chargingRateUnit":"kW"})",
         E::TYPE_CONSTRAINT_VIOLATION, "conn=1 duration=0 unit=-"},
        {"SetChargingProfile", R"({"connectorId":1})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "conn=1 -"},
        {"SetChargingProfile", R"({"connectorId":1,"csChargingProfiles":{}})",
         E::FORMATION_VIOLATION, "conn=1 -"},
        {"SetChargingProfile", R"({"csChargingProfiles":{}})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "conn=0 -"},
        {"TriggerMessage", R"({"connectorId":1})", E::OCCURENCE_CONSTRAINT_VIOLATION,
         "msg=0 conn=1"},
        {"TriggerMessage", R"({"requestedMessage":"Authorize"})", E::TYPE_CONSTRAINT_VIOLATION,
         "msg=0 conn=-"},
        {"TriggerMessage", R"({"requestedMessage":"Heartbeat","connectorId":1.5})",
         E::TYPE_CONSTRAINT_VIOLATION, "msg=0 conn=-"},
    };
    // Every refused payload is one the OCPP 1.6 schema refuses too.
    SchemaBatch refused;
    // Counts every row from 0, including the accepted ones, so the number in a schema failure is
    // the index into cases. It has to be raised at the end of each pass, outside the branch for
    // refused rows.
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.json);
        std::string holds;
        const QJsonObject payload = jsonObject(c.json);
        EXPECT_EQ(requestParsers().at(c.action)(payload, &holds), c.result);
        EXPECT_EQ(holds, c.holds);
        // Accepted rows are kept out of the batch. Some of them break the schema, such as
        // RemoteStartTransaction with a foreign key, so they say nothing about whether the
        // refusals are justified.
        if (c.result != E::NONE) {
            refused.add(std::string(c.action) + " row " + std::to_string(row),
                        std::string("urn:") + c.action + ".req", payload);
        }
        ++row;
    }
    // The check runs in one direction only: what the parser refuses, the schema must refuse too. A
    // parser that becomes stricter than the schema fails here, while one that is more lenient
    // shows up only in the result column.
    refused.expectAllInvalid();
}

// A text holding U+0000 is refused whole, wherever it stands: a C text would end there.
TEST(CodecRequestTexts, TextsHoldingNulAreRefused) {
    // Such a text has its own code, apart from the type violation given for a text that is too
    // long. The two have to stay distinct, since several rows differ from those of the previous
    // test only in the kind of bad text.
    constexpr E kRefused = E::PROPERTY_CONSTRAINT_VIOLATION;
    const RequestCase cases[] = {
        {"ChangeConfiguration", R"({"key":"HeartbeatInterval\u0000junk","value":"7"})", kRefused,
         "key=- value=-"},
        {"ChangeConfiguration", R"({"key":"HeartbeatInterval","value":"77\u0000junk"})", kRefused,
         "key='HeartbeatInterval' value=-"},
        {"ChangeConfiguration", R"({"key":"\u0000","value":"1"})", kRefused, "key=- value=-"},
        {"GetConfiguration", R"({"key":["HeartbeatInterval\u0000x"]})", kRefused, "keys(1)=[-]"},
        {"GetConfiguration", R"({"key":["A","B\u0000","C"]})", kRefused, "keys(3)=['A' - -]"},
        {"DataTransfer", R"({"vendorId":"com.quovant\u0000"})", kRefused, "vendor=- msg=- data=-"},
        {"DataTransfer", R"({"vendorId":"v","messageId":"m\u0000x"})", kRefused,
         "vendor='v' msg=- data=-"},
        {"DataTransfer", R"({"vendorId":"v","data":"a\u0000b"})", kRefused,
         "vendor='v' msg=- data=-"},
        {"RemoteStartTransaction", R"({"idTag":"TAG\u00001"})", kRefused, "conn=- idTag=- -"},
        {"GetDiagnostics", R"({"location":"ftp://d/\u0000/etc"})", kRefused,
         "loc=- retries=- interval=- start=- stop=-"},
        {"UpdateFirmware", R"({"location":"http://fw/x.tgz\u0000.sig"})", kRefused,
         "loc=- retries=- interval=- retrieve=0.000000"},
        {"ReserveNow",
         R"({"connectorId":1,"expiryDate":"2021-06-30T12:00:00Z","idTag":"T\u0000",)"
         R"("reservationId":1})",
         kRefused, "conn=1 expiry=1625054400.000000 id=1 idTag=- parent=-"},
        {"ReserveNow",
         R"({"connectorId":1,"expiryDate":"2021-06-30T12:00:00Z","idTag":"T",)"
         R"("parentIdTag":"P\u0000","reservationId":1})",
         kRefused, "conn=1 expiry=1625054400.000000 id=1 idTag='T' parent=-"},
        {"SendLocalList",
         R"({"listVersion":1,"localAuthorizationList":[{"idTag":"A\u0000B"}],)"
         R"("updateType":"Full"})",
         kRefused, "version=1 type=1 list(1)=[--]"},
        {"SendLocalList",
         R"({"listVersion":1,"localAuthorizationList":[{"idTag":"A","idTagInfo":)"
         R"({"status":"Accepted","parentIdTag":"P\u0000"}}],"updateType":"Full"})",
         kRefused, "version=1 type=1 list(1)=['A'{3 - -}]"},
    };
    // The payloads are not collected for a schema check as in the tests above; this rule comes
    // from holding the texts as C strings, and the rows compare the parser's code and record only.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.json);
        const QJsonObject payload = jsonObject(c.json);
        std::string holds;
        // The record is compared along with the code, because a text cut at the zero character,
        // such as "HeartbeatInterval" from the first row, would look like a proper key. The field
        // must be null instead.
        EXPECT_EQ(requestParsers().at(c.action)(payload, &holds), c.result);
        EXPECT_EQ(holds, c.holds);
    }
}

// The date-time texts that the schema's "date-time" format refuses: a day that does not
// exist, an offset out of range, no zone, an hour 24, a text cut by U+0000 (JSON escapes).
const char* const kRefusedDateTimes[] = {
    "2030-02-30T00:00:00Z", "2030-01-02T03:04:05+99:99",       "2030-01-02T03:04:05",
    "2030-01-02T24:00:00Z", "2030-01-02T03:04:05Z\\u0000junk",
};
// The accepted counterpart of the refused texts, and close to them in time. A lenient reading of
// one would land near this value: hour 24 rolled over to the next day gives 1893628800, and
// February 30 taken as March 2 gives 1898640000. Both start with 189.
constexpr const char* kGoodDateTime = "2030-01-02T03:04:05Z";  // 1893553445

// The payload with "@" replaced by the date-time text.
std::string withTime(const char* json, const char* time) {
    // Works on a copy, so one template can serve for each date-time. The time is inserted as JSON
    // source, which is why the text with U+0000 in the list is written with a doubled backslash:
    // the escape has to survive until the JSON parser reads it.
    std::string out = json;
    // Only the first "@" is replaced, so a template must hold exactly one. With none, find returns
    // npos and replace throws std::out_of_range, which makes a broken template fail loudly instead
    // of testing nothing.
    out.replace(out.find('@'), 1, time);
    return out;
}

// Every date-time a request carries is read strictly: a refused text fails the parse with
// 35 and leaves the field at 0, never a misread 2030 time (all 189xxxxxxx seconds).
TEST_P(CodecRequests, EveryDateTimeIsReadStrictly) {
    // The opening of a profile, left unclosed and ending in a comma. The date under test goes
    // between this part and the periods below, so the three variants differ only in where their
    // date stands.
    const std::string head =
        R"({"chargingProfileId":7,"stackLevel":1,)"
        R"("chargingProfilePurpose":"TxProfile","chargingProfileKind":"Absolute",)";
    // Continues inside an already opened chargingSchedule. The closing part ends the period, the
    // array, the schedule and the profile, so nothing may be appended except what belongs to the
    // enclosing request.
    const std::string periods =
        R"("chargingRateUnit":"A","chargingSchedulePeriod":[{"startPeriod":0,"limit":16}]}})";
    const std::string validFrom = head + R"("validFrom":"@","chargingSchedule":{)" + periods;
    const std::string validTo = head + R"("validTo":"@","chargingSchedule":{)" + periods;
    // Here the date belongs to the schedule and not to the profile, so chargingSchedule is opened
    // before it. This reaches the date one level deeper than validFrom and validTo do.
    const std::string startSchedule =
        head + R"("chargingSchedule":{"startSchedule":"@",)" + periods;
    // The added brace closes the request around the finished profile. These strings have to stay
    // alive until the loop is done, because places keeps only pointers to them.
    const std::string setFrom = R"({"connectorId":1,"csChargingProfiles":)" + validFrom + "}";
    const std::string setTo = R"({"connectorId":1,"csChargingProfiles":)" + validTo + "}";
    const std::string setStart = R"({"connectorId":1,"csChargingProfiles":)" + startSchedule + "}";
    const std::string remoteStart = R"({"idTag":"T","chargingProfile":)" + validFrom + "}";
    // One row for each place where a request can carry a date-time. A request that gains such a
    // field needs a row here, since no count checks this table for completeness.
    const struct {
        const char* action;
        const char* json;  // "@" stands for the date-time
    } places[] = {
        {"ReserveNow", R"({"connectorId":1,"expiryDate":"@","idTag":"T","reservationId":1})"},
        {"GetDiagnostics", R"({"location":"l","startTime":"@"})"},
        {"GetDiagnostics", R"({"location":"l","stopTime":"@"})"},
        {"UpdateFirmware", R"({"location":"l","retrieveDate":"@"})"},
        {"SendLocalList", R"({"listVersion":1,"localAuthorizationList":[{"idTag":"A","idTagInfo":)"
                          R"({"status":"Accepted","expiryDate":"@"}}],"updateType":"Full"})"},
        {"SetChargingProfile", setFrom.c_str()},
        {"SetChargingProfile", setTo.c_str()},
        {"SetChargingProfile", setStart.c_str()},
        {"RemoteStartTransaction", remoteStart.c_str()},
    };
    for (const auto& place : places) {
        // Reused for the good text and the refused ones. The search for "189" further down needs
        // each call to replace the content, because the good parse may have left 1893553445 in it.
        std::string holds;
        // The good text goes first to show that the template itself is valid. Only then can the
        // failures that follow be put down to the date and not to some other flaw in the request.
        const std::string good = withTime(place.json, kGoodDateTime);
        SCOPED_TRACE(good);
        // ASSERT rather than EXPECT: if the good request is refused, the checks for the bad times
        // would pass for the wrong reason, so the test stops here.
        ASSERT_EQ(requestParsers().at(place.action)(jsonObject(good.c_str()), &holds), E::NONE);
        for (const char* time : kRefusedDateTimes) {
            const std::string json = withTime(place.json, time);
            SCOPED_TRACE(json);
            EXPECT_EQ(requestParsers().at(place.action)(jsonObject(json.c_str()), &holds),
                      E::TYPE_CONSTRAINT_VIOLATION);
            // The code alone would not show a date that was misread and left in the record. An
            // offset of +99:99 applied as 100 hours and 39 minutes would give 1893191105, which
            // this search finds just like the other misreadings.
            EXPECT_EQ(holds.find("189"), std::string::npos) << holds;
        }
    }
}

// Runs each TEST_P of the suite once for each zone. In Berlin, June is two hours ahead of UTC, so
// reading 12:00:00Z as local time would give 1625047200 instead of 1625054400. The expected values
// hold in both runs only if the zone has no influence.
INSTANTIATE_TEST_SUITE_P(Zones, CodecRequests, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // slash in "Europe/Berlin" has to go. Any parameter other than UTC
                             // becomes "Berlin", so a third zone would need a name of its own here
                             // to avoid a duplicate.
                             return std::string(info.param) == "UTC" ? "Utc" : "Berlin";
                         });

// Checks the life cycle of a record by hand, without the parser helper. The request is chosen so
// that its three members are set, which gives the free function a number, a text and a nested
// record to release and reset.
TEST(CodecRequestRecords, FreedRecordsEndEmptyAndCanBeFreedAgain) {
    cp__RemoteStartTransactionRequest start;
    M::ws_default__RemoteStartTransactionRequest(&start);
    // Starts as UNKNOWN so that the NONE asserted below must have been written by the parser. The
    // temporary string from with() lives until the end of the full call, long enough for
    // jsonObject to read it.
    E result = E::UNKNOWN;
    M::ws_get__RemoteStartTransactionRequest(
        jsonObject(with(R"({"connectorId":2,"idTag":"T","chargingProfile":)", "}").c_str()), &start,
        &result);
    ASSERT_EQ(result, E::NONE);
    M::ws_free__RemoteStartTransactionRequest(&start);
    EXPECT_EQ(start.connectorId, nullptr);
    EXPECT_EQ(start.idTag, nullptr);
    EXPECT_EQ(start.chargingProfile, nullptr);
    // The second call must find nothing left to release. That works only because the first one set
    // the pointers to null; freeing without resetting them would be a double free here.
    M::ws_free__RemoteStartTransactionRequest(&start);

    // A record that was only initialised may be freed; null records are left alone.
    cp__SendLocalListRequest list;
    M::ws_default__SendLocalListRequest(&list);
    // The default is Full and not the enum's zero value. The request tables depend on it: a
    // SendLocalList without updateType still prints "type=1".
    EXPECT_EQ(list.updateType, UpdateType_Full);
    M::ws_free__SendLocalListRequest(&list);
    M::ws_free__SendLocalListRequest(nullptr);
    M::ws_default__ResetRequest(nullptr);
    M::ws_get__ResetRequest(jsonObject("{}"), nullptr, &result);
    // result held NONE from the parse above, so this shows that a null record still gets a code
    // written. It is the same code that an empty Reset request gives with a real record.
    EXPECT_EQ(result, E::OCCURENCE_CONSTRAINT_VIOLATION);
}

// ---- Answers ----

// Every member of a list, built through the answer's builder.
template <typename Answer>
void everyStatus(SchemaBatch* batch, const char* action, OcppTypeItem item,
                 Payload (*build)(Answer*)) {
    // The item must name the list that belongs to the answer's builder; the compiler cannot check
    // this pairing. The record type is deduced from the builder, so a caller does not have to name
    // it. A status added to the list is covered here without a new test line.
    const OcppTypeList_v16& list = status_strings_v16[item];
    for (int i = 0; i < list.count; ++i) {
        // Value-initialised, so optional members such as the data of DataTransfer are null and are
        // left out. That is why the expected text can be the same single status object for each
        // type of answer.
        Answer answer{};
        answer.status = list.members[i].value;
        const Payload payload = build(&answer);
        EXPECT_EQ(jsonText(payload), std::string(R"({"status":")") + list.members[i].text + "\"}")
            << action;
        // The schema check comes on top of the text comparison: the text shows that the builder
        // agrees with the list, and the schema shows that the list agrees with OCPP. A misspelt
        // list entry would pass the first check and fail the second.
        batch->add(std::string(action) + " " + list.members[i].text,
                   std::string("urn:") + action + ".conf", payload);
    }
}

// Fifteen actions answer with a status and go through everyStatus. The other four, GetDiagnostics,
// UpdateFirmware, GetLocalListVersion and GetConfiguration, have none and are built by hand
// further down. They share one batch, which is checked at the very end.
TEST(CodecAnswers, EveryStatusOfEveryAnswerIsSchemaValid) {
    SchemaBatch batch;
    everyStatus(&batch, "Reset", OCPP_ResetStatus, M::ws_serialize__ResetResponse);
    everyStatus(&batch, "ChangeAvailability", OCPP_AvailabilityStatus,
                M::ws_serialize__ChangeAvailabilityResponse);
    everyStatus(&batch, "ChangeConfiguration", OCPP_ConfigurationStatus,
                M::ws_serialize__ChangeConfigurationResponse);
    everyStatus(&batch, "ClearCache", OCPP_ClearCacheStatus, M::ws_serialize__ClearCacheResponse);
    everyStatus(&batch, "RemoteStartTransaction", OCPP_RemoteStartStopStatus,
                M::ws_serialize__RemoteStartTransactionResponse);
    everyStatus(&batch, "RemoteStopTransaction", OCPP_RemoteStartStopStatus,
                M::ws_serialize__RemoteStopTransactionResponse);
    everyStatus(&batch, "UnlockConnector", OCPP_UnlockStatus,
                M::ws_serialize__UnlockConnectorResponse);
    everyStatus(&batch, "SendLocalList", OCPP_UpdateStatus, M::ws_serialize__SendLocalListResponse);
    everyStatus(&batch, "CancelReservation", OCPP_CancelReservationStatus,
                M::ws_serialize__CancelReservationResponse);
    everyStatus(&batch, "ReserveNow", OCPP_ReservationStatus, M::ws_serialize__ReserveNowResponse);
    everyStatus(&batch, "ClearChargingProfile", OCPP_ClearChargingProfileStatus,
                M::ws_serialize__ClearChargingProfileResponse);
    everyStatus(&batch, "SetChargingProfile", OCPP_ChargingProfileStatus,
                M::ws_serialize__SetChargingProfileResponse);
    everyStatus(&batch, "TriggerMessage", OCPP_TriggerMessageStatus,
                M::ws_serialize__TriggerMessageResponse);
    everyStatus(&batch, "DataTransfer", OCPP_DataTransferStatus,
                M::ws_serialize__DataTransferResponse);
    everyStatus(&batch, "GetCompositeSchedule", OCPP_GetCompositeScheduleStatus,
                M::ws_serialize__GetCompositeScheduleResponse);

    // The answers with more than a status.
    char data[] = "payload";
    // The members are status and data, and 3 is UnknownVendorId. The record points into a local
    // array, so it must not be given to a free function. The expected JSON lists data before
    // status because QJsonObject keeps its keys sorted, whatever the order of insertion.
    cp__DataTransferResponse transfer{3, data};
    EXPECT_EQ(jsonText(M::ws_serialize__DataTransferResponse(&transfer)),
              R"({"data":"payload","status":"UnknownVendorId"})");
    batch.add("DataTransfer with data", "urn:DataTransfer.conf",
              M::ws_serialize__DataTransferResponse(&transfer));

    char fileName[] = "diag-20210630.tar.gz";
    cp__GetDiagnosticsResponse diagnostics{fileName};
    EXPECT_EQ(jsonText(M::ws_serialize__GetDiagnosticsResponse(&diagnostics)),
              R"({"fileName":"diag-20210630.tar.gz"})");
    batch.add("GetDiagnostics", "urn:GetDiagnostics.conf",
              M::ws_serialize__GetDiagnosticsResponse(&diagnostics));
    // A null file name leaves the key out instead of writing an empty text or a JSON null. The
    // schema does not require the key, so the empty object is a valid answer.
    cp__GetDiagnosticsResponse noFile{};
    EXPECT_EQ(jsonText(M::ws_serialize__GetDiagnosticsResponse(&noFile)), "{}");
    batch.add("GetDiagnostics without file", "urn:GetDiagnostics.conf",
              M::ws_serialize__GetDiagnosticsResponse(&noFile));

    cp__UpdateFirmwareResponse firmware{};
    EXPECT_EQ(jsonText(M::ws_serialize__UpdateFirmwareResponse(&firmware)), "{}");
    batch.add("UpdateFirmware", "urn:UpdateFirmware.conf",
              M::ws_serialize__UpdateFirmwareResponse(&firmware));

    cp__GetLocalListVersionResponse version{};
    EXPECT_EQ(jsonText(M::ws_serialize__GetLocalListVersionResponse(&version)),
              R"({"listVersion":0})");
    // The version is a plain integer in the schema, without a lower bound. The negative value
    // checks that the builder passes it on as it is and that the schema takes it.
    version.listVersion = -1;
    batch.add("GetLocalListVersion", "urn:GetLocalListVersion.conf",
              M::ws_serialize__GetLocalListVersionResponse(&version));

    // GetConfiguration: the list ends after the first key value without key.
    char k1[] = "HeartbeatInterval", v1[] = "300", k3[] = "Third", v2[] = "x";
    // The members are key, readonly and value. The second entry has no key: it is still written,
    // with readonly and value, and then the list stops, so "Third" does not appear although the
    // count is 3.
    cp__KeyValue keys[3] = {{k1, 0, v1}, {nullptr, 1, v2}, {k3, 1, nullptr}};
    char u1[] = "Unknown1", u2[] = "Unknown2";
    char* unknown[2] = {u1, u2};
    cp__GetConfigurationResponseV16 configuration{3, keys, 2, unknown};
    EXPECT_EQ(jsonText(M::ws_serialize__GetConfigurationResponse(&configuration)),
              R"({"configurationKey":[{"key":"HeartbeatInterval","readonly":false,"value":"300"},)"
              R"({"readonly":true,"value":"x"}],"unknownKey":["Unknown1","Unknown2"]})");
    // Gives the second entry a key before the schema check, because the schema requires one in
    // each entry. Now the builder goes on to the third entry too, whose null value tests that a
    // key may stand without a value.
    keys[1].key = k3;
    batch.add("GetConfiguration", "urn:GetConfiguration.conf",
              M::ws_serialize__GetConfigurationResponse(&configuration));
    // With a count of 0 and a null array the configurationKey member is left out altogether, not
    // written as an empty list. The unknown keys do not depend on it and still appear.
    cp__GetConfigurationResponseV16 onlyUnknown{0, nullptr, 2, unknown};
    EXPECT_EQ(jsonText(M::ws_serialize__GetConfigurationResponse(&onlyUnknown)),
              R"({"unknownKey":["Unknown1","Unknown2"]})");
    cp__GetConfigurationResponseV16 empty{};
    EXPECT_EQ(jsonText(M::ws_serialize__GetConfigurationResponse(&empty)), "{}");
    batch.add("GetConfiguration empty", "urn:GetConfiguration.conf",
              M::ws_serialize__GetConfigurationResponse(&empty));

    // GetCompositeSchedule: a schedule without periods is left out, the rest stays.
    int connector = 1;
    // Used twice, as the start of the schedule and as scheduleStart of the answer. The expected
    // text is in UTC with three decimals, so 1625054400 and 0 microseconds become
    // "2021-06-30T12:00:00.000Z".
    timeval start{1625054400, 0};
    // The limit is held as text in the record but must leave as a JSON number, as the schema
    // demands. "16.0" therefore shows up as 16 without quotes.
    char limit[] = "16.0";
    cp__ChargingSchedulePeriod period{0, limit, nullptr};
    // The null members of schedule and period are optional and produce no keys. The count of 1
    // matches the single period whose address is passed as the array, so it must not be raised.
    cp__ChargingSchedule schedule{nullptr, &start, ChargingRateUnitType_A, 1, &period, nullptr};
    cp__GetCompositeScheduleResponse composite{0, &connector, &start, &schedule};
    EXPECT_EQ(jsonText(M::ws_serialize__GetCompositeScheduleResponse(&composite)),
              R"({"chargingSchedule":{"chargingRateUnit":"A","chargingSchedulePeriod":)"
              R"([{"limit":16,"startPeriod":0}],"startSchedule":"2021-06-30T12:00:00.000Z"},)"
              R"("connectorId":1,"scheduleStart":"2021-06-30T12:00:00.000Z","status":"Accepted"})");
    batch.add("GetCompositeSchedule", "urn:GetCompositeSchedule.conf",
              M::ws_serialize__GetCompositeScheduleResponse(&composite));
    // The period pointer stays set, so the count alone decides. The schema requires periods inside
    // a schedule, and dropping the whole schedule is what keeps the answer valid here.
    schedule.chargingSchedulePeriodCount = 0;
    EXPECT_EQ(
        jsonText(M::ws_serialize__GetCompositeScheduleResponse(&composite)),
        R"({"connectorId":1,"scheduleStart":"2021-06-30T12:00:00.000Z","status":"Accepted"})");
    batch.expectAllValid();
}

// What an answer carries when the dispatcher fills nothing.
TEST(CodecAnswers, InitialValuesAreTheAnswersDefaults) {
    // Pairs an action with a function that builds its default answer. The record types differ from
    // row to row, so each lambda hides its own type behind the common Payload() signature.
    struct Row {
        const char* action;
        std::function<Payload()> build;
        const char* expected;
    };
// Action serves as the row's name and is pasted into the names of the default and serialize
// functions, so its spelling must match both. The record is filled with 0x5A bytes first. A member
// that the default function forgets then shows up as a wrong status, number or pointer, whereas
// zeroed memory could pass for status 0 or null unnoticed.
#define QV_DEFAULT_ROW(Action, Record, expected)    \
    {                                               \
#Action,                                          \
     [] {                                              \
         Record answer;                                \
         std::memset(static_cast<void*>(&answer), 0x5A, sizeof answer); \
         M::ws_default__##Action##Response(&answer);   \
         return M::ws_serialize__##Action##Response(&answer); \
     },                                                \
     expected \
    }
    // The defaults are not uniform and none may be assumed from another row. ClearCache and both
    // remote transaction calls start as Rejected, UnlockConnector and SendLocalList as
    // NotSupported, and the remaining answers with a status as Accepted. A handler that returns
    // early sends exactly these values.
    const Row rows[] = {
        QV_DEFAULT_ROW(Reset, cp__ResetResponse, R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(ChangeAvailability, cp__ChangeAvailabilityResponseV16,
                       R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(ChangeConfiguration, cp__ChangeConfigurationResponse,
                       R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(ClearCache, cp__ClearCacheResponse, R"({"status":"Rejected"})"),
        QV_DEFAULT_ROW(DataTransfer, cp__DataTransferResponse, R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(GetConfiguration, cp__GetConfigurationResponseV16, "{}"),
        QV_DEFAULT_ROW(RemoteStartTransaction, cp__RemoteStartTransactionResponse,
                       R"({"status":"Rejected"})"),
        QV_DEFAULT_ROW(RemoteStopTransaction, cp__RemoteStopTransactionResponse,
                       R"({"status":"Rejected"})"),
        QV_DEFAULT_ROW(UnlockConnector, cp__UnlockConnectorResponse,
                       R"({"status":"NotSupported"})"),
        QV_DEFAULT_ROW(GetDiagnostics, cp__GetDiagnosticsResponse, "{}"),
        QV_DEFAULT_ROW(UpdateFirmware, cp__UpdateFirmwareResponse, "{}"),
        QV_DEFAULT_ROW(GetLocalListVersion, cp__GetLocalListVersionResponse,
                       R"({"listVersion":0})"),
        QV_DEFAULT_ROW(SendLocalList, cp__SendLocalListResponse, R"({"status":"NotSupported"})"),
        QV_DEFAULT_ROW(CancelReservation, cp__CancelReservationResponseV16,
                       R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(ReserveNow, cp__ReserveNowResponse, R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(ClearChargingProfile, cp__ClearChargingProfileResponse,
                       R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(GetCompositeSchedule, cp__GetCompositeScheduleResponse,
                       R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(SetChargingProfile, cp__SetChargingProfileResponse,
                       R"({"status":"Accepted"})"),
        QV_DEFAULT_ROW(TriggerMessage, cp__TriggerMessageResponse, R"({"status":"Accepted"})"),
    };
#undef QV_DEFAULT_ROW
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        EXPECT_EQ(jsonText(row.build()), row.expected);
    }

    // Outside its list a status is an empty text.
    cp__ResetResponse reset{5};
    // The builder does not read past the end of the list for an unknown number and does not fail
    // either. The key stays present with an empty text, a value that is not among the listed
    // statuses.
    EXPECT_EQ(jsonText(M::ws_serialize__ResetResponse(&reset)), R"({"status":""})");
    EXPECT_TRUE(M::ws_serialize__TriggerMessageResponse(nullptr).isEmpty());
}

// The members are allocated with calloc, malloc and strdup because the free functions have to
// release them with the matching C function; memory from new must not be put in such records. The
// assertions see only the cleared pointers, so a text that was not released would show up under a
// leak checker and not here.
TEST(CodecAnswers, FreesReleaseWhatTheDispatcherAllocated) {
    cp__GetConfigurationResponseV16 configuration{};
    configuration.configurationKeyCount = 2;
    configuration.configurationKey =
        static_cast<cp__KeyValue*>(std::calloc(2, sizeof(cp__KeyValue)));
    // Only the first of the two entries is filled. calloc leaves the second one null, so the free
    // function has to cope with an entry that has neither key nor value.
    configuration.configurationKey[0].key = strdup("A");
    configuration.configurationKey[0].value = strdup("1");
    configuration.unknownKeyCount = 2;
    configuration.unknownKey = static_cast<char**>(std::calloc(2, sizeof(char*)));
    // The gap comes first this time: entry 0 is null and entry 1 holds a text. The release must
    // therefore run up to the count; stopping at the first null entry would leak "U".
    configuration.unknownKey[1] = strdup("U");
    M::ws_free__GetConfigurationResponse(&configuration);
    EXPECT_EQ(configuration.configurationKey, nullptr);
    EXPECT_EQ(configuration.unknownKey, nullptr);

    cp__GetCompositeScheduleResponse composite{};
    // The number is not set because it is only released, not read. An answer meant for serializing
    // would need a value here.
    composite.connectorId = static_cast<int*>(std::malloc(sizeof(int)));
    composite.chargingSchedule =
        static_cast<cp__ChargingSchedule*>(std::calloc(1, sizeof(cp__ChargingSchedule)));
    // A text nested inside the schedule has to be released before the schedule that points to it;
    // afterwards its address would be lost.
    composite.chargingSchedule->minChargingRate = strdup("6.0");
    M::ws_free__GetCompositeScheduleResponse(&composite);
    EXPECT_EQ(composite.chargingSchedule, nullptr);
    // The second call works on a record whose pointers were reset by the first. If connectorId had
    // been released but not cleared, this call would free it twice.
    M::ws_free__GetCompositeScheduleResponse(&composite);

    // The data comes from strdup, unlike the local array used in the schema test, because this
    // record is handed to its free function and must own its text.
    cp__DataTransferResponse transfer{0, strdup("d")};
    M::ws_free__DataTransferResponse(&transfer);
    cp__GetDiagnosticsResponse diagnostics{strdup("f")};
    M::ws_free__GetDiagnosticsResponse(&diagnostics);
    EXPECT_EQ(transfer.data, nullptr);
    EXPECT_EQ(diagnostics.fileName, nullptr);
}

}  // namespace
