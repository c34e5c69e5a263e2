// Builders of the charge point's requests and of the nested types: exact payloads, and every
// payload checked against the OCPP 1.6 schemas by the e2e package's script.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "messageserializev16.h"

namespace {

using Payload = MessageSerializeV16::Payload;
using M = MessageSerializeV16;

// The record members are plain char pointers, so the const of a literal is cast away. Writing
// through such a pointer is undefined, so these records only suit code that reads the texts.
char* text(const char* s) {
    return const_cast<char*>(s);
}

// Storage a request points into: one full meter value with every optional member set.
struct MeterStorage {
    // Optional members of a sample are pointers, so their values need storage of their own. The
    // samples and meter values below hold addresses inside this same object; a copy would still
    // point into the original.
    int context = ReadingContext_SamplePeriodic;
    // In the expected JSON these numbers come out as texts: format 0 as "Raw", measurand 4 as
    // "Energy.Active.Import.Register", phase 4 as "L1-N", location 4 as "Outlet" and unit 0 as
    // "Wh".
    int format = 0;
    int measurand = 4;
    int phase = 4;
    int location = 4;
    int unit = 0;
    cs__SampledValue samples[2] = {
        {text("1234.5"), &context, &format, &measurand, &phase, &location, &unit},
        {text("16.0"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    cs__SampledValue bare = {text("7"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // 250000 microseconds appear as three digits of milliseconds: "2021-06-30T12:00:00.250Z". The
    // number after the timestamp is the count of samples and must match the array that follows.
    cs__MeterValue full = {{1625054400, 250000}, 2, samples};
    cs__MeterValue minimal = {{1625054400, 0}, 1, &bare};
};

// The build function runs when a test calls it, not when the table is made, so whatever it points
// to must still exist then. The expected text has its keys in sorted order, not in the order of
// the record's members.
struct BuildCase {
    const char* name;
    const char* schema;
    std::function<Payload()> build;
    const char* expected;  // exact compact JSON
};

std::vector<BuildCase> requestCases() {
    // These are static for two reasons: the builders run after this function has returned, and
    // lambdas without a capture can use static locals directly.
    static MeterStorage m;
    static int transactionId = 42;
    static int reservationId = 7;
    static cs__Reason reason = Reason_EVDisconnected;
    static timeval stamp = {1625054400, 0};
    return {
        {"AuthorizeFull", "urn:Authorize.req",
         [] {
             cs__AuthorizeRequest r{text("04A2B3C4D5E6F7")};
             return M::ws_serialize__AuthorizeRequest(&r);
         },
         R"({"idTag":"04A2B3C4D5E6F7"})"},
        {"BootNotificationFull", "urn:BootNotification.req",
         [] {
             // The initialisers follow the order of the record: vendor, model, charge point serial
             // number, charge box serial number and so on. The JSON is sorted by key, so the
             // fourth value here, "BOX-0001", is the first one there.
             cs__BootNotificationRequestV16 r{
                 text("Quovant"),         text("AC22"),    text("CP-0001"),
                 text("BOX-0001"),        text("V7.0"),    text("89490200001234567890"),
                 text("262011234567890"), text("builtin"), text("MTR-1")};
             return M::ws_serialize__BootNotificationRequest(&r);
         },
         R"({"chargeBoxSerialNumber":"BOX-0001","chargePointModel":"AC22",)"
         R"("chargePointSerialNumber":"CP-0001","chargePointVendor":"Quovant",)"
         R"("firmwareVersion":"V7.0","iccid":"89490200001234567890","imsi":"262011234567890",)"
         R"("meterSerialNumber":"MTR-1","meterType":"builtin"})"},
        {"BootNotificationMinimal", "urn:BootNotification.req",
         [] {
             // Members without an initialiser become null, and the expected payload has no key for
             // them.
             cs__BootNotificationRequestV16 r{text("Quovant"), text("AC22")};
             return M::ws_serialize__BootNotificationRequest(&r);
         },
         R"({"chargePointModel":"AC22","chargePointVendor":"Quovant"})"},
        {"DataTransferFull", "urn:DataTransfer.req",
         [] {
             // The data member is a text that happens to contain JSON. It has to stay a string
             // with escaped quotes and must not turn into a nested object.
             cs__DataTransferRequest r{text("com.quovant"), text("status"), text("{\"a\":1}")};
             return M::ws_serialize__DataTransferRequest(&r);
         },
         R"({"data":"{\"a\":1}","messageId":"status","vendorId":"com.quovant"})"},
        {"DataTransferMinimal", "urn:DataTransfer.req",
         [] {
             cs__DataTransferRequest r{text("com.quovant"), nullptr, nullptr};
             return M::ws_serialize__DataTransferRequest(&r);
         },
         R"({"vendorId":"com.quovant"})"},
        {"DiagnosticsStatusNotification", "urn:DiagnosticsStatusNotification.req",
         [] {
             cs__DiagnosticsStatusNotificationRequest r{DiagnosticsStatus_UploadFailed};
             return M::ws_serialize__DiagnosticsStatusNotificationRequest(&r);
         },
         R"({"status":"UploadFailed"})"},
        {"FirmwareStatusNotification", "urn:FirmwareStatusNotification.req",
         [] {
             cs__FirmwareStatusNotificationRequest r{FirmwareStatus_InstallationFailed};
             return M::ws_serialize__FirmwareStatusNotificationRequest(&r);
         },
         R"({"status":"InstallationFailed"})"},
        {"Heartbeat", "urn:Heartbeat.req",
         [] {
             cs__HeartbeatRequest r{};
             return M::ws_serialize__HeartbeatRequest(&r);
         },
         R"({})"},
        {"MeterValuesFull", "urn:MeterValues.req",
         [] {
             cs__MeterValuesRequest r{1, &transactionId, 1, &m.full};
             return M::ws_serialize__MeterValuesRequest(&r);
         },
         R"({"connectorId":1,"meterValue":[{"sampledValue":[{"context":"Sample.Periodic",)"
         R"("format":"Raw","location":"Outlet","measurand":"Energy.Active.Import.Register",)"
         R"("phase":"L1-N","unit":"Wh","value":"1234.5"},{"value":"16.0"}],)"
         R"("timestamp":"2021-06-30T12:00:00.250Z"}],"transactionId":42})"},
        {"MeterValuesMinimal", "urn:MeterValues.req",
         [] {
             // A null transaction id leaves its key out. The timestamp still carries ".000" when
             // the microseconds are zero.
             cs__MeterValuesRequest r{1, nullptr, 1, &m.minimal};
             return M::ws_serialize__MeterValuesRequest(&r);
         },
         R"({"connectorId":1,"meterValue":[{"sampledValue":[{"value":"7"}],)"
         R"("timestamp":"2021-06-30T12:00:00.000Z"}]})"},
        {"StartTransactionFull", "urn:StartTransaction.req",
         [] {
             cs__StartTransactionRequest r{1, text("04A2B3C4"), stamp, 1500, &reservationId};
             return M::ws_serialize__StartTransactionRequest(&r);
         },
         R"({"connectorId":1,"idTag":"04A2B3C4","meterStart":1500,"reservationId":7,)"
         R"("timestamp":"2021-06-30T12:00:00.000Z"})"},
        {"StartTransactionMinimal", "urn:StartTransaction.req",
         [] {
             // A meter start of 0 is a real reading and is written, while the reservation id is a
             // pointer and disappears when null. The two must not be treated alike, or a
             // transaction that starts at zero would lose a required key.
             cs__StartTransactionRequest r{1, text("04A2B3C4"), stamp, 0, nullptr};
             return M::ws_serialize__StartTransactionRequest(&r);
         },
         R"({"connectorId":1,"idTag":"04A2B3C4","meterStart":0,)"
         R"("timestamp":"2021-06-30T12:00:00.000Z"})"},
        {"StatusNotificationFull", "urn:StatusNotification.req",
         [] {
             cs__StatusNotificationRequest r{1,
                                             ChargePointStatus_Faulted,
                                             ChargePointErrorCode_GroundFailure,
                                             text("RCD tripped"),
                                             &stamp,
                                             text("com.quovant"),
                                             text("F12")};
             return M::ws_serialize__StatusNotificationRequest(&r);
         },
         R"({"connectorId":1,"errorCode":"GroundFailure","info":"RCD tripped",)"
         R"("status":"Faulted","timestamp":"2021-06-30T12:00:00.000Z",)"
         R"("vendorErrorCode":"F12","vendorId":"com.quovant"})"},
        {"StatusNotificationMinimal", "urn:StatusNotification.req",
         [] {
             // Connector 0 is written like any other number. The members not listed are null, the
             // timestamp pointer included, so only the three required keys remain.
             cs__StatusNotificationRequest r{0, ChargePointStatus_Available,
                                             ChargePointErrorCode_NoError};
             return M::ws_serialize__StatusNotificationRequest(&r);
         },
         R"({"connectorId":0,"errorCode":"NoError","status":"Available"})"},
        {"StopTransactionFull", "urn:StopTransaction.req",
         [] {
             cs__StopTransactionRequest r{42, text("04A2B3C4"), stamp, 9000, &reason, 1, &m.full};
             return M::ws_serialize__StopTransactionRequest(&r);
         },
         R"({"idTag":"04A2B3C4","meterStop":9000,"reason":"EVDisconnected",)"
         R"("timestamp":"2021-06-30T12:00:00.000Z","transactionData":[{"sampledValue":)"
         R"([{"context":"Sample.Periodic","format":"Raw","location":"Outlet",)"
         R"("measurand":"Energy.Active.Import.Register","phase":"L1-N","unit":"Wh",)"
         R"("value":"1234.5"},{"value":"16.0"}],"timestamp":"2021-06-30T12:00:00.250Z"}],)"
         R"("transactionId":42})"},
        {"StopTransactionMinimal", "urn:StopTransaction.req",
         [] {
             // With a count of 0 and no array the transactionData key is absent altogether.
             // Compare StopTransactionBadReasonEmptyData below, where a count of 1 whose only
             // entry has no samples gives an empty list.
             cs__StopTransactionRequest r{42, nullptr, stamp, 9000, nullptr, 0, nullptr};
             return M::ws_serialize__StopTransactionRequest(&r);
         },
         R"({"meterStop":9000,"timestamp":"2021-06-30T12:00:00.000Z","transactionId":42})"},
    };
}

using CodecBuild = ZoneTest;

// Runs once in each zone with the same expected texts. A builder that wrote local time would pass
// under UTC but give 14:00 instead of 12:00 in Berlin.
TEST_P(CodecBuild, RequestsAreExactAndSchemaValid) {
    SchemaBatch batch;
    for (const BuildCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        const Payload payload = c.build();
        EXPECT_EQ(jsonText(payload), c.expected);
        batch.add(c.name, c.schema, payload);
    }
    // The script is started once for the whole table, after the loop, rather than once per case.
    batch.expectAllValid();
}

// Degenerate records still build valid payloads: required keys are always written, meter
// values without samples and unlisted optional enumerations are left out, optional texts
// longer than the schema allows are dropped rather than cut.
TEST_P(CodecBuild, DegenerateRecordsStayValid) {
    // 99 is not a listed unit, so the expected sample has no unit key, while phase 0 is listed and
    // comes out as "L1".
    static int badUnit = 99;
    static int phase = 0;
    static cs__SampledValue sample = {text("5"), nullptr, nullptr, nullptr,
                                      &phase,    nullptr, &badUnit};
    static cs__SampledValue noSamples[1] = {};
    // The timestamps lie one second apart, so the expected text also shows which entry survived:
    // the one at 12:00:00, the first.
    static cs__MeterValue values[3] = {
        {{1625054400, 0}, 1, &sample},
        {{1625054401, 0}, 0, noSamples},  // no samples at all
        {{1625054402, 0}, 1, nullptr},    // no sample array
    };
    static cs__MeterValue emptyOnly = {{1625054400, 0}, 0, noSamples};
    static cs__Reason badReason = static_cast<cs__Reason>(42);
    // Exactly at the limit of the field it is used for: as imsi these 20 characters are kept,
    // while the 21 of iccidTooLong cost the iccid its key.
    const std::string twenty(20, 'x');
    const std::string umlauts =
        "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6"
        "\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4"
        "\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6";  // 20 characters, 40 bytes
    const std::string iccidTooLong(21, '9');

    struct Case {
        const char* name;
        const char* schema;
        std::function<Payload()> build;
        // Null means that no exact text is compared; the payload then only has to pass the schema
        // check.
        const char* expected;
    } cases[] = {
        {"MeterValuesWithoutSamples", "urn:MeterValues.req",
         [] {
             cs__MeterValuesRequest r{1, nullptr, 1, &emptyOnly};
             return M::ws_serialize__MeterValuesRequest(&r);
         },
         R"({"connectorId":1,"meterValue":[]})"},
        {"MeterValuesKeepsCompleteEntries", "urn:MeterValues.req",
         [] {
             cs__MeterValuesRequest r{2, nullptr, 3, values};
             return M::ws_serialize__MeterValuesRequest(&r);
         },
         R"({"connectorId":2,"meterValue":[{"sampledValue":[{"phase":"L1","value":"5"}],)"
         R"("timestamp":"2021-06-30T12:00:00.000Z"}]})"},
        {"MeterValuesNullArray", "urn:MeterValues.req",
         [] {
             // A count of 3 beside a null array must not lead to a read through the pointer. The
             // required meterValue key is still written, as an empty list.
             cs__MeterValuesRequest r{1, nullptr, 3, nullptr};
             return M::ws_serialize__MeterValuesRequest(&r);
         },
         R"({"connectorId":1,"meterValue":[]})"},
        {"StopTransactionBadReasonEmptyData", "urn:StopTransaction.req",
         [] {
             // 42 is not a listed reason, so the optional reason key is missing. The zero
             // timestamp is written as the start of 1970, not treated as absent.
             cs__StopTransactionRequest r{5, nullptr, {0, 0}, 1, &badReason, 1, &emptyOnly};
             return M::ws_serialize__StopTransactionRequest(&r);
         },
         R"({"meterStop":1,"timestamp":"1970-01-01T00:00:00.000Z","transactionData":[],)"
         R"("transactionId":5})"},
        {"BootNotificationNullRequired", "urn:BootNotification.req",
         [] {
             // With every member null the two required keys appear as empty texts and the optional
             // ones are left out. A null record differs: it gives an empty payload, as
             // NullRecordsGiveEmptyPayloads checks.
             cs__BootNotificationRequestV16 r{};
             return M::ws_serialize__BootNotificationRequest(&r);
         },
         R"({"chargePointModel":"","chargePointVendor":""})"},
        {"BootNotificationLongOptional", "urn:BootNotification.req",
         [&] {
             // The captures by reference hold because the cases are built and run inside this
             // test, while the strings they point into are still alive.
             cs__BootNotificationRequestV16 r{text("V"), text("M")};
             r.iccid = const_cast<char*>(iccidTooLong.c_str());
             r.imsi = const_cast<char*>(twenty.c_str());
             return M::ws_serialize__BootNotificationRequest(&r);
         },
         R"({"chargePointModel":"M","chargePointVendor":"V","imsi":"xxxxxxxxxxxxxxxxxxxx"})"},
        {"AuthorizeNullIdTag", "urn:Authorize.req",
         [] {
             cs__AuthorizeRequest r{nullptr};
             return M::ws_serialize__AuthorizeRequest(&r);
         },
         R"({"idTag":""})"},
        {"StopTransactionUtf8IdTag", "urn:StopTransaction.req",
         [&] {
             cs__StopTransactionRequest r{5, const_cast<char*>(umlauts.c_str()), {0, 0}, 1};
             return M::ws_serialize__StopTransactionRequest(&r);
         },
         nullptr},
    };
    SchemaBatch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Payload payload = c.build();
        if (c.expected) {
            EXPECT_EQ(jsonText(payload), c.expected);
        }
        batch.add(c.name, c.schema, payload);
    }
    // Twenty two-byte characters fit a 20-character string: kept, byte for byte.
    cs__StopTransactionRequest r{5, const_cast<char*>(umlauts.c_str()), {0, 0}, 1};
    // The text is turned back into UTF-8 so that it can be compared byte for byte with the 40
    // bytes that went in.
    EXPECT_EQ(M::ws_serialize__StopTransactionRequest(&r)
                  .value(QStringLiteral("idTag"))
                  .toString()
                  .toUtf8()
                  .toStdString(),
              umlauts);
    batch.expectAllValid();
}

// Every enumeration text the builders write is one the schema knows.
TEST_P(CodecBuild, EveryEnumerationTextIsSchemaValid) {
    SchemaBatch batch;
    // Tries every pair, 9 times 16 or 144 payloads. The bounds of this and the following loops are
    // written out, so a new enumeration member is covered only once its bound is raised.
    for (int s = 0; s < 9; ++s) {
        for (int e = 0; e < 16; ++e) {
            cs__StatusNotificationRequest r{1, static_cast<cs__ChargePointStatus>(s),
                                            static_cast<cs__ChargePointErrorCode>(e)};
            batch.add("status " + std::to_string(s) + "/" + std::to_string(e),
                      "urn:StatusNotification.req", M::ws_serialize__StatusNotificationRequest(&r));
        }
    }
    for (int v = 0; v < 4; ++v) {
        cs__DiagnosticsStatusNotificationRequest r{static_cast<cs__DiagnosticsStatus>(v)};
        // The name repeats for all four payloads. That is enough here because expectAllValid does
        // not look entries up by name; expectAllInvalid does and needs unique names.
        batch.add("diagnostics", "urn:DiagnosticsStatusNotification.req",
                  M::ws_serialize__DiagnosticsStatusNotificationRequest(&r));
    }
    for (int v = 0; v < 7; ++v) {
        cs__FirmwareStatusNotificationRequest r{static_cast<cs__FirmwareStatus>(v)};
        batch.add("firmware", "urn:FirmwareStatusNotification.req",
                  M::ws_serialize__FirmwareStatusNotificationRequest(&r));
    }
    for (int v = 0; v < 11; ++v) {
        cs__Reason reason = static_cast<cs__Reason>(v);
        cs__StopTransactionRequest r{1, nullptr, {0, 0}, 0, &reason};
        batch.add("reason", "urn:StopTransaction.req", M::ws_serialize__StopTransactionRequest(&r));
    }
    // One sampled value per member of the six sampled-value lists.
    const struct {
        OcppTypeItem item;
        // The counts add up to 63 payloads, one for each listed value.
        int count;
    } lists[] = {{OCPP_ReadingContext, 8}, {OCPP_ValueFormat, 2}, {OCPP_Measurand, 22},
                 {OCPP_Phase, 10},         {OCPP_Location, 5},    {OCPP_UnitOfMeasure, 16}};
    for (const auto& list : lists) {
        for (int v = 0; v < list.count; ++v) {
            int value = v;
            cs__SampledValue sample{text("1")};
            // Must keep the same order as lists. The loop takes list by reference, so &list -
            // lists is its index, 0 for the reading context up to 5 for the unit, and picks the
            // matching member. With a copy of the element the subtraction would have no meaning.
            int** field[] = {&sample.context, &sample.format,   &sample.measurand,
                             &sample.phase,   &sample.location, &sample.unit};
            *field[&list - lists] = &value;
            cs__MeterValue meter{{0, 0}, 1, &sample};
            cs__MeterValuesRequest r{1, nullptr, 1, &meter};
            const Payload payload = M::ws_serialize__MeterValuesRequest(&r);
            // "value" sorts after the other six keys, so it stands last and the closing brace
            // follows it directly.
            EXPECT_NE(jsonText(payload).find("\"value\":\"1\"}"), std::string::npos);
            // An unlisted enumeration value would be left out and the payload would still pass the
            // schema. Exactly two keys, the value and the enumeration under test, show that it
            // really was written.
            EXPECT_EQ(payload.value(QStringLiteral("meterValue"))
                          .toList()
                          .value(0)
                          .toMap()
                          .value(QStringLiteral("sampledValue"))
                          .toList()
                          .value(0)
                          .toMap()
                          .size(),
                      2);
            batch.add("sampled value", "urn:MeterValues.req", payload);
        }
    }
    // One run of the script judges all 229 payloads: 144 + 4 + 7 + 11 + 63.
    batch.expectAllValid();
}

INSTANTIATE_TEST_SUITE_P(Zones, CodecBuild, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "Europe/Berlin" with its slash cannot be used as it
                             // stands. The parameter is a char pointer; making it a string
                             // compares the text and not the address.
                             return std::string(info.param) == "UTC" ? "Utc" : "Berlin";
                         });

TEST(CodecBuildShared, SampledAndMeterValuesReportCompleteness) {
    int badUnit = 99;
    cs__SampledValue sample{text("5")};
    sample.unit = &badUnit;
    // Starts as false so that the true expected below must have been set by the call. The unlisted
    // unit is dropped without making the sample incomplete, since the unit is optional.
    bool complete = false;
    EXPECT_EQ(jsonText(M::ws_serialize__SampledValue(&sample, &complete)), R"({"value":"5"})");
    EXPECT_TRUE(complete);
    // The flag is still true from the call before, so the false that follows shows that it is also
    // written for a null sample.
    EXPECT_TRUE(M::ws_serialize__SampledValue(nullptr, &complete).isEmpty());
    EXPECT_FALSE(complete);

    cs__SampledValue none[1] = {};
    // Two ways to have no samples: an array with count 0 gives an empty sampledValue list, a null
    // array gives no such key. Both report incomplete, and the MeterValues cases above show such
    // entries left out of the request.
    cs__MeterValue empty{{0, 0}, 0, none};
    EXPECT_EQ(jsonText(M::ws_serialize__MeterValue(&empty, &complete)),
              R"({"sampledValue":[],"timestamp":"1970-01-01T00:00:00.000Z"})");
    EXPECT_FALSE(complete);
    cs__MeterValue noArray{{0, 0}, 1, nullptr};
    EXPECT_EQ(jsonText(M::ws_serialize__MeterValue(&noArray, &complete)),
              R"({"timestamp":"1970-01-01T00:00:00.000Z"})");
    EXPECT_FALSE(complete);

    // The shared enumeration writer keeps its rule: an unlisted value is an empty text.
    Payload map;
    // Called directly, the writer puts in an empty text for 99, while the sample builder above
    // leaves the key out. The check for optional enumerations therefore has to happen before this
    // writer is called.
    M::ws_serialize__reference(OCPP_UnitOfMeasure, "unit", &map, 99);
    EXPECT_EQ(jsonText(map), R"({"unit":""})");

    // One second before the year 2100, and larger than a signed 32-bit number can hold, so seconds
    // cut to 32 bits on the way would give a different date. Status 0 in the next record is
    // written as "Accepted".
    timeval expiry{4102444799, 0};
    cs__IdTagInfo info{0, &expiry, text("PARENT")};
    EXPECT_EQ(jsonText(M::ws_serialize__IdTagInfo(&info, &complete)),
              R"({"expiryDate":"2099-12-31T23:59:59.000Z","parentIdTag":"PARENT",)"
              R"("status":"Accepted"})");
    EXPECT_TRUE(complete);
}

TEST(CodecBuildShared, NullRecordsGiveEmptyPayloads) {
    // A null record gives no keys at all, not even the required ones, so these payloads are not
    // put through the schema check. For the heartbeat an empty payload is also what a real record
    // gives.
    EXPECT_TRUE(M::ws_serialize__AuthorizeRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__BootNotificationRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__DataTransferRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__DiagnosticsStatusNotificationRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__FirmwareStatusNotificationRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__HeartbeatRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__MeterValuesRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__StartTransactionRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__StatusNotificationRequest(nullptr).isEmpty());
    EXPECT_TRUE(M::ws_serialize__StopTransactionRequest(nullptr).isEmpty());
}

}  // namespace
