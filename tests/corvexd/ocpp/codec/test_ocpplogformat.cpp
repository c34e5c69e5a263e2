// The OCPP log's message texts: exact texts for the charge point's and the central system's
// calls, and oversize records that must never write past the caller's buffer (run under
// ASan: the buffer is a heap block of exactly its size).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocpplogformat_v16.h"

namespace {

// The payload records hold plain char pointers, so a literal needs its const cast away before it
// can be stored. Writing through the result would be undefined behaviour, so use it only for
// records that are read.
char* text(const char* s) {
    return const_cast<char*>(s);
}

// Takes the field by array reference so that N is its real width; a pointer would not compile.
template <size_t N>
void fill(char (&field)[N], const char* value) {
    // Clearing the whole field first leaves a terminator in its last byte, since the copy stops at
    // N - 1. A longer value is cut without notice, which an expected text would then have to
    // reflect.
    std::memset(field, 0, N);
    std::strncpy(field, value, N - 1);
}

// Runs a formatter on a fresh zero-filled buffer of exactly OCPP_LOG_TEXT_SIZE bytes.
std::string render(const std::function<void(char*)>& format) {
    // The heap block ends exactly at the limit, so a write one byte past it is reported by ASan
    // instead of landing in spare stack space. A larger vector would hide such a write.
    std::vector<char> out(OCPP_LOG_TEXT_SIZE, '\0');
    format(out.data());
    // The last byte must still be zero: either the text never reached it or the formatter ended
    // there. The string built below relies on finding that terminator. EXPECT is used because the
    // ASSERT macros return without a value and do not compile in a function that returns a string.
    EXPECT_EQ(out.back(), '\0');
    return std::string(out.data());
}

// One row of a table: the name goes into the failure trace, and format is a lambda that calls one
// formatter with its record already bound.
struct Case {
    const char* name;
    std::function<void(char*)> format;
    const char* expected;
};

// Builds one reading with three slots written and any others left zero by the braces. The slots
// differ so that one call covers a present slot, a skipped one and another present one after it.
MeterValueStruct_v16 meterValue() {
    MeterValueStruct_v16 value{};
    // The fraction is in microseconds, so 250000 is logged as .250.
    value.timestamp = {1625054400, 250000};
    for (int i = 0; i < 3; ++i) {
        SampledValueStruct_v16& slot = value.sampledValue[i];
        fill(slot.value, i == 0 ? "1234.5" : "230.1");
        slot.context = 4;
        slot.format = -1;
        // Slot 1 gets measurand 0 although its value text is "230.1", and the expected text leaves
        // it out. Slot 0 has 4, logged as Energy.Active.Import.Register, and slot 2 has 21, logged
        // as Voltage. The formatter must therefore go on past a skipped slot and not stop at it.
        slot.measurand = i == 1 ? 0 : (i == 0 ? 4 : 21);
        // A phase of -1 is logged as null, while 4 is logged as L1-N; format uses the same -1 for
        // null.
        slot.phase = i == 0 ? -1 : 4;
        slot.location = 4;
        slot.unit = i == 0 ? 0 : 11;
    }
    return value;
}

// The records are static so that the lambdas below can name them without capturing anything.
// Enumerations are stored as numbers and must come out as texts: error code 6 as NoError, status 2
// as Charging.
TEST(OcppLogFormat, ChargePointCallsRenderTheServiceRecords) {
    static StatusNotificationReqStruct_v16 status{};
    // The text fields stay zeroed, and an empty fixed field is expected as null, not as an empty
    // text.
    status.connectorId = 1;
    status.errorCode = 6;
    status.status = 2;
    status.timestamp = {1625054400, 5000};
    static StartTransactionReqStruct_v16 start{};
    start.connectorId = 1;
    fill(start.idTag, "04A2B3C4");
    start.meterStart = 1500;
    // Reservation -1 stands for none and is logged as null.
    start.reservationId = -1;
    start.timestamp = {1625054400, 0};
    static StartTransactionConfStruct_v16 started{};
    started.idTagInfo.status = 0;
    // This is 2099-12-31T23:59:59, beyond what a signed 32-bit second count can hold. The expiry
    // date is logged under the label "timestamp".
    started.idTagInfo.expiryDate = {4102444799, 0};
    fill(started.idTagInfo.parentIdTag, "PARENT");
    started.transactionId = 42;
    static MeterValuesReqStruct_v16 meters{};
    meters.connectorId = 1;
    meters.transactionId = 42;
    meters.meterValue = meterValue();
    // The idTag, timestamp and transaction data are left zero. Each has its own empty form in the
    // expected text: null for the tag, the 1970 epoch for the time and {} for the data.
    static StopTransactionReqStruct_v16 stop{};
    stop.meterStop = 2000;
    stop.transactionId = 42;
    stop.reason = 1;
    static BootNotificationConfStruct_v16 boot{{1625054400, 0}, 300, 0};
    static DataTransferReqStruct_v16 transfer{};
    fill(transfer.vendorId, "com.quovant");
    static DataTransferConfStruct_v16 transferred{3, {}};

    // Adjacent raw strings join with nothing between them, so a comma at a break must stand inside
    // one of the pieces. HeartbeatRequestIsEmpty passes a record that is not null, which shows
    // that its empty text belongs to the request form; NullRecord covers the missing record
    // separately.
    const Case cases[] = {
        {"StatusNotificationNulls",
         [](char* out) { statusNotificationToString(ChargePointLogFormat_Request, &status, out); },
         R"("connectorId":1,"error":NoError,"info":null,"status":Charging,)"
         R"("timestamp":2021-06-30T12:00:00.005,"vendorId":null,"vendorErrorCode":null)"},
        {"StartTransactionWithoutReservation",
         [](char* out) { startTransactionToString(ChargePointLogFormat_Request, &start, out); },
         R"("connectorId":1,"idTag":04A2B3C4,"meterStart":1500,"reservationId":null,)"
         R"("timestamp":2021-06-30T12:00:00.000)"},
        {"StartTransactionAnswer",
         [](char* out) { startTransactionToString(ChargePointLogFormat_Response, &started, out); },
         R"("idTagInfo":{"status":Accepted,"timestamp":2099-12-31T23:59:59.000,)"
         R"("parentIdTag":PARENT},"transactionId":42)"},
        {"MeterValuesSkipEmptySlots",
         [](char* out) { metervaluesToString(ChargePointLogFormat_Request, &meters, out); },
         R"("connectorId":1,"transactionId":42,"meterValue":{"timestamp":2021-06-30T12:00:00.250,)"
         R"("sampledValue":{["value":1234.5,"context":Sample.Periodic,"format":null,)"
         R"("measurand":Energy.Active.Import.Register,"phase":null,"location":Outlet,)"
         R"("unit":Wh],["value":230.1,"context":Sample.Periodic,"format":null,)"
         R"("measurand":Voltage,"phase":L1-N,"location":Outlet,"unit":V]}})"},
        {"StopTransactionWithoutData",
         [](char* out) { stopTransactionToString(ChargePointLogFormat_Request, &stop, out); },
         R"("idTag":null,"meterStop":2000,"timestamp":1970-01-01T00:00:00.000,)"
         R"("transactionId":42,"reason":EVDisconnected,"transactionData":{})"},
        {"BootNotificationAnswer",
         [](char* out) { bootNotificationToString(ChargePointLogFormat_Response, &boot, out); },
         R"("currentTime":2021-06-30T12:00:00.000,"interval":300,"status":Accepted)"},
        {"HeartbeatRequestIsEmpty",
         [](char* out) { heartbeatToString(ChargePointLogFormat_Request, &boot, out); }, ""},
        {"NullRecord",
         [](char* out) { authorizeToString(ChargePointLogFormat_Request, nullptr, out); }, ""},
        {"OwnDataTransfer",
         [](char* out) { dataTransferToString_v16(0, nullptr, &transfer, nullptr, out); },
         R"("chargePointIdentity":null,"vendorId":com.quovant,"messageId":null,"data":null)"},
        {"OwnDataTransferAnswer",
         [](char* out) { dataTransferToString_v16(1, nullptr, &transferred, nullptr, out); },
         R"("status":UnknownVendorId,"data":null)"},
    };
    for (const Case& c : cases) {
        // Names the row in any failure reported in this pass; without it the message would show
        // only the two texts.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.format), c.expected);
    }
}

TEST(OcppLogFormat, CentralSystemCallsRenderThePayloadRecords) {
    // Error codes are passed by pointer. A pointer to 0 is logged as "error":0, so zero is a value
    // to print and not a sign that there is none.
    static int error = 0;
    static int rejected = 26;
    // Each enumeration has its own numbering: Rejected is 3 for a configuration change, but 1 for
    // the reservation answer on the next line.
    static cp__ChangeConfigurationResponse configuration{3};
    static cp__CancelReservationResponseV16 cancel{1};
    static cp__GetConfigurationRequest noKeys{};
    static char* keyTexts[2] = {text("A"), text("B")};
    static cp__GetConfigurationRequest keys{2, keyTexts};
    // The second member is the readonly flag, logged as true for 1 and false for 0. The empty
    // value text of K is expected as null, the same as a missing one.
    static cp__KeyValue values[2] = {{text("K"), 1, text("")}, {text("L"), 0, text("v")}};
    // The unknown-key count is 1 although keyTexts holds two, so only A may appear: the count sets
    // the end of the list, not the array.
    static cp__GetConfigurationResponseV16 answer{2, values, 1, keyTexts};
    static timeval expiry{1625054400, 0};
    static cp__IdTagInfo blocked{1, &expiry, nullptr};
    // Covers both kinds of entry in one list: A has no idTagInfo and is logged with null, and B
    // has a nested record logged in braces.
    static cp__AuthorizationData entries[2] = {{text("A"), nullptr}, {text("B"), &blocked}};
    static cp__SendLocalListRequest list{5, 2, entries, UpdateType_Differential};
    static cp__RemoteStopTransactionRequest remoteStop{42};
    static int connector = 1;
    static char limit[] = "16.0";
    // The limit is a text and not a number, so "16.0" is logged with its decimal kept.
    static cp__ChargingSchedulePeriod period{0, limit, nullptr};
    static cp__ChargingSchedule schedule{nullptr, nullptr, ChargingRateUnitType_A,
                                         1,       &period, nullptr};
    // The leading 7 does not appear in the expected text, where the profile starts at
    // transactionId. The pointers left null must each be logged as null, and the nested schedule
    // brings in its period list.
    static cp__ChargingProfile profile{
        7,       nullptr, 1,        ChargingProfilePurposeType_TxProfile, 0, nullptr,
        nullptr, nullptr, &schedule};
    static cp__RemoteStartTransactionRequest remoteStart{&connector, text("TAG"), &profile};
    static cp__GetCompositeScheduleResponse composite{1, nullptr, nullptr, nullptr};
    static cp__ResetRequestV16 reset{1};
    static int retries = 3;
    // The stop time is a pointer here and may be missing, as the start time is; in the firmware
    // record below the date is held by value. The integer 3 comes out as "retries".
    static cp__GetDiagnosticsRequest diagnostics{text("ftp://d/"), nullptr, &expiry, &retries,
                                                 nullptr};
    // The same integer is now in the last place, after a null, so the expected text has
    // "retries":null and "retryInterval":3. Swapping the two in the formatter would fail this row.
    static cp__UpdateFirmwareRequest firmware{
        {1625054400, 0}, text("http://fw"), nullptr, &retries};
    static cp__TriggerMessageRequest trigger{MessageTrigger_MeterValues, nullptr};
    static cp__DataTransferRequest transfer{text("com.quovant"), nullptr, text("d")};
    static cp__DataTransferResponse transferred{2, nullptr};
    static cp__ClearChargingProfileRequest clearAll{};
    static cp__ChargingRateUnitType watts = ChargingRateUnitType_W;
    static cp__GetCompositeScheduleRequest compositeRequest{1, 60, &watts};

    const Case cases[] = {
        {"ChangeConfigurationRejected",
         [](char* out) {
             changeConfigurationToString(CentralSystemLogFormat_Response, "CP1", &configuration,
                                         &error, out);
         },
         R"("status":Rejected,"error":0)"},
        {"CancelReservationRejected",
         [](char* out) {
             cancelReservationToString(CentralSystemLogFormat_Response, "CP1", &cancel, &rejected,
                                       out);
         },
         R"("status":Rejected,"error":26)"},
        {"GetConfigurationWithoutKeys",
         [](char* out) {
             getConfigurationToString(CentralSystemLogFormat_Request, "CP1", &noKeys, nullptr, out);
         },
         R"("chargePointIdentity":CP1,"key":null)"},
        {"GetConfigurationKeys",
         [](char* out) {
             getConfigurationToString(CentralSystemLogFormat_Request, "CP1", &keys, nullptr, out);
         },
         R"("chargePointIdentity":CP1,"key":{A,B})"},
        {"GetConfigurationAnswer",
         [](char* out) {
             getConfigurationToString(CentralSystemLogFormat_Response, "CP1", &answer, &error, out);
         },
         R"("configurationKey":{["readonly":true,"key":K,"value":null],)"
         R"(["readonly":false,"key":L,"value":v]},"unknownKey":{A},"error":0)"},
        {"SendLocalListEntries",
         [](char* out) {
             sendLocalListToString(CentralSystemLogFormat_Request, "CP1", &list, nullptr, out);
         },
         R"("chargePointIdentity":CP1,"listVersion":5,"localAuthorizationList":{["idTag":A,)"
         R"("idTagInfo":null],["idTag":B,"idTagInfo":{"timestamp":2021-06-30T12:00:00.000,)"
         R"("parentIdTag":null,"status":Blocked}]},"updateType":Differential)"},
        {"RemoteStopCommaAndSpace",
         [](char* out) {
             // This request is expected with a space after the comma, unlike the other rows. The
             // comparison is exact, so changing the separator breaks the row.
             remoteStopTransactionToString(CentralSystemLogFormat_Request, "CP1", &remoteStop,
                                           nullptr, out);
         },
         R"("chargePointIdentity":CP1, "transactionId":42)"},
        {"RemoteStartWithProfile",
         [](char* out) {
             remoteStartTransactionToString(CentralSystemLogFormat_Request, "CP1", &remoteStart,
                                            nullptr, out);
         },
         R"("chargePointIdentity":CP1,"connectorId":1,"idTag":TAG,"chargingProfile":{)"
         R"("transactionId":null,"stackLevel":1,"chargingProfilePurpose":TxProfile,)"
         R"("chargingProfileKind":Absolute,"recurrencyKind":null,"validFrom":null,)"
         R"("validTo":null,"chargingSchedule":{"duration":null,"startSchedule":null,)"
         R"("chargingRateUnit":A,"chargingSchedulePeriod":{["startPeriod":0,"limit":16.0,)"
         R"("numberPhases":null]},"minChargingRate":null}})"},
        {"GetCompositeScheduleRejected",
         [](char* out) {
             getCompositeScheduleToString(CentralSystemLogFormat_Response, "CP1", &composite,
                                          &error, out);
         },
         R"("status":Rejected,"connectorId":null,"scheduleStart":null,"chargingSchedule":null,)"
         R"("error":0)"},
        {"GetDiagnosticsRequest",
         [](char* out) {
             getDiagnosticsToString(CentralSystemLogFormat_Request, "CP1", &diagnostics, nullptr,
                                    out);
         },
         R"("chargePointIdentity":CP1,"location":ftp://d/,"retries":3,"retryInterval":null,)"
         R"("startTime":null,"stopTime":2021-06-30T12:00:00.000)"},
        {"UpdateFirmwareRequest",
         [](char* out) {
             updateFirmwareToString(CentralSystemLogFormat_Request, "CP1", &firmware, nullptr, out);
         },
         R"("chargePointIdentity":CP1,"location":http://fw,"retries":null,)"
         R"("retrieveDate":2021-06-30T12:00:00.000,"retryInterval":3)"},
        {"TriggerMessageRequest",
         [](char* out) {
             triggerMessageToString(CentralSystemLogFormat_Request, "CP1", &trigger, nullptr, out);
         },
         R"("chargePointIdentity":CP1,"requestedMessage":MeterValues,"connectorId":null)"},
        {"DataTransferRequest",
         [](char* out) { dataTransferToString_v16(0, "CP1", &transfer, nullptr, out); },
         R"("chargePointIdentity":CP1,"vendorId":com.quovant,"messageId":null,"data":d)"},
        {"DataTransferAnswer",
         [](char* out) { dataTransferToString_v16(1, "CP1", &transferred, &error, out); },
         R"("status":UnknownMessageId,"data":null,"error":0)"},
        {"ClearChargingProfileNothingGiven",
         [](char* out) {
             clearChargingProfileToString(CentralSystemLogFormat_Request, "CP1", &clearAll, nullptr,
                                          out);
         },
         R"("chargePointIdentity":CP1,"id":null,"connectorId":null,)"
         R"("chargingProfilePurpose":null,"stackLevel":null)"},
        {"GetCompositeScheduleRequest",
         [](char* out) {
             // The error pointer is null, yet this request is expected to end in "error":null. The
             // other requests in the table leave the entry out.
             getCompositeScheduleToString(CentralSystemLogFormat_Request, "CP1", &compositeRequest,
                                          nullptr, out);
         },
         R"("chargePointIdentity":CP1,"connectorId":1,"duration":60,"chargingRateUnit":W,)"
         R"("error":null)"},
        {"ResetNullIdentity",
         [](char* out) {
             resetToString(CentralSystemLogFormat_Request, nullptr, &reset, nullptr, out);
         },
         R"("chargePointIdentity":null,"type":Soft)"},
        {"StatusFormIsNotRendered",
         [](char* out) {
             // The record and identity are valid, so the empty text can come only from the
             // requested form.
             resetToString(CentralSystemLogFormat_Status, "CP1", &reset, nullptr, out);
         },
         ""},
        {"UpdateFirmwareAnswerIsEmpty",
         [](char* out) {
             // The reset record serves only as a pointer that is not null; the expected text is
             // empty even though an error code is given as well.
             updateFirmwareToString(CentralSystemLogFormat_Response, "CP1", &reset, &error, out);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.format), c.expected);
    }
}

// Records far larger than a log line: every formatter stops at the buffer's last byte.
TEST(OcppLogFormat, OversizeRecordsAreCutInsideTheBuffer) {
    // The test needs texts longer than the log buffer; if OCPP_LOG_TEXT_SIZE is raised, this
    // length and the element counts below may have to grow with it, or the rows marked as filling
    // will fail.
    static std::string huge(40000, 'x');
    // All entries point to the same 17-character literal, so the keys alone come to 3000 * 17 =
    // 51000 characters before any separators.
    static std::vector<char*> manyKeys(3000, text("HeartbeatInterval"));
    // The record keeps a pointer into the vector's storage, so the vector must not grow or be
    // reassigned after this line. The same holds for the lists below.
    static cp__GetConfigurationRequest keys{static_cast<int32_t>(manyKeys.size()), manyKeys.data()};
    static cp__ChangeConfigurationRequest change{huge.data(), huge.data()};
    static cp__DataTransferRequest transfer{huge.data(), huge.data(), huge.data()};
    static cp__GetDiagnosticsRequest diagnostics{huge.data(), nullptr, nullptr, nullptr, nullptr};
    // An entry such as ["idTag":04A2B3C4D5E6F7,"idTagInfo":null] takes 41 characters, so 2000 of
    // them make at least 82000. Here the length comes from many short pieces, not from one long
    // text.
    static std::vector<cp__AuthorizationData> entries(2000, {text("04A2B3C4D5E6F7"), nullptr});
    static cp__SendLocalListRequest list{1, static_cast<int32_t>(entries.size()), entries.data(),
                                         UpdateType_Full};
    static std::vector<cp__KeyValue> values(2000, {text("HeartbeatInterval"), 0, text("300")});
    static cp__GetConfigurationResponseV16 answer{static_cast<int32_t>(values.size()),
                                                  values.data(), 0, nullptr};
    static std::vector<cp__ChargingSchedulePeriod> periods(2000, {0, text("16.0"), nullptr});
    static cp__ChargingSchedule schedule{
        nullptr,        nullptr, ChargingRateUnitType_W, static_cast<int32_t>(periods.size()),
        periods.data(), nullptr};
    static cp__ChargingProfile profile{
        1,       nullptr, 0,        ChargingProfilePurposeType_TxProfile, 0, nullptr,
        nullptr, nullptr, &schedule};
    static cp__SetChargingProfileRequest set{1, &profile};
    // The service's fixed fields, full to their last byte without a terminator.
    static DataTransferReqStruct_v16 ownTransfer;
    // Overwrites the whole record, so a read that relies on a terminator would run on through the
    // neighbouring fields.
    std::memset(&ownTransfer, 'y', sizeof ownTransfer);
    static StatusNotificationReqStruct_v16 status;
    // The numeric fields are overwritten too, so the error code and status hold the repeated byte
    // 0x7A, which is no listed member. The formatter has to get through such values and an absurd
    // timestamp as well as the unterminated texts.
    std::memset(&status, 'z', sizeof status);
    static BootNotificationReqStruct_v16 boot;
    std::memset(&boot, 'b', sizeof boot);
    static int error = 0;

    // Separates texts that must be cut exactly at the limit from those that stay below it even
    // with every fixed field full.
    struct Oversize {
        const char* name;
        std::function<void(char*)> format;
        bool fills;  // the text reaches the limit
    } cases[] = {
        {"ChangeConfiguration",
         [](char* out) {
             // Three texts of 40000 characters follow one another, so the later appends start on a
             // text that is already full and must add nothing.
             changeConfigurationToString(CentralSystemLogFormat_Request, huge.c_str(), &change,
                                         nullptr, out);
         },
         true},
        {"DataTransfer",
         [](char* out) { dataTransferToString_v16(0, "CP1", &transfer, nullptr, out); }, true},
        {"GetDiagnostics",
         [](char* out) {
             getDiagnosticsToString(CentralSystemLogFormat_Request, "CP1", &diagnostics, nullptr,
                                    out);
         },
         true},
        {"GetConfigurationKeys",
         [](char* out) {
             getConfigurationToString(CentralSystemLogFormat_Request, "CP1", &keys, nullptr, out);
         },
         true},
        {"GetConfigurationAnswer",
         [](char* out) {
             getConfigurationToString(CentralSystemLogFormat_Response, "CP1", &answer, &error, out);
         },
         true},
        {"SendLocalList",
         [](char* out) {
             sendLocalListToString(CentralSystemLogFormat_Request, "CP1", &list, nullptr, out);
         },
         true},
        {"SetChargingProfile",
         [](char* out) {
             setChargingProfileToString(CentralSystemLogFormat_Request, "CP1", &set, nullptr, out);
         },
         true},
        {"OwnDataTransfer",
         [](char* out) { dataTransferToString_v16(0, nullptr, &ownTransfer, nullptr, out); }, true},
        {"StatusNotificationUnterminated",
         [](char* out) { statusNotificationToString(ChargePointLogFormat_Request, &status, out); },
         false},
        {"BootNotificationUnterminated",
         [](char* out) { bootNotificationToString(ChargePointLogFormat_Request, &boot, out); },
         false},
        {"NestedAppendToAFullText",
         [](char* out) {
             // Fills all but the last byte, which stays zero from render, so the buffer holds a
             // valid text with no room left. Both calls below must then leave its length and its
             // terminator as they are.
             std::memset(out, 'f', OCPP_LOG_TEXT_SIZE - 1);
             chargingScheduleToString(&schedule, out);
             idTokenToString_v16(huge.data(), out);
         },
         true},
    };
    for (const Oversize& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rendered = render(c.format);
        // The exact size also catches a formatter that gives up early and leaves usable space. For
        // the other rows a text below the limit shows that reading unterminated fields did not run
        // away.
        if (c.fills)
            EXPECT_EQ(rendered.size(), static_cast<size_t>(OCPP_LOG_TEXT_SIZE - 1));
        else
            EXPECT_LT(rendered.size(), static_cast<size_t>(OCPP_LOG_TEXT_SIZE - 1));
    }
    // An unterminated fixed field is read within its own width.
    const std::string line = render(
        [](char* out) { statusNotificationToString(ChargePointLogFormat_Request, &status, out); });
    // The info field is expected to give 51 characters, its full width, followed directly by the
    // comma. A 52nd z would mean the read had run into the next field; only 50 would mean the last
    // byte was taken for a terminator.
    EXPECT_NE(line.find(R"("info":)" + std::string(51, 'z') + ","), std::string::npos) << line;
}

}  // namespace
