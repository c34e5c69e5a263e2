// The central system's calls end to end: the ocpp-rpc central system (strict mode) calls
// the charge point on its own OCPP-J connection; the calls pass the request entry, the
// dispatcher and ChargePointControl to the OCPP service, and come back as CALLRESULT or
// CALLERROR, each with the answer of the service's handler.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <sstream>
#include <string>
#include <vector>

#include <QPointer>
#include "central_system.h"
#include "chargepointcontrol.h"
#include "chargepointmanager.h"
#include "client_thread.h"
#include "databasewhitelist.h"
#include "manager_link_up.h"
#include "messageserializev16.h"
#include "ocppclockv16.h"
#include "ocpppropertylist_v16.h"
#include "ocppserviceimplv16.h"
#include "ocppservicev16.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "wait_until.h"

void PrintTo(const QJsonObject& object, std::ostream* out) {
    *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

using E = OCPP_ERROR_v16;
constexpr const char* kFaultLog = "/tmp/ocpp_cs.log";

// The OCPP implementation with a service object the test can reach behind it.
class StandInOcpp : public OCPPServiceImplV16 {
public:
    // The facade, its parent, may have deleted it already.
    ~StandInOcpp() override { delete service_.data(); }
    QObject* createService(ProtocolItem item, QuovantIndex index,
                           ChargePointService* service) override {
        if (!service_)
            service_ = new OCPPServiceV16(item, index, service);
        return service_;
    }
    static ProtocolServiceImplement* factory(ProtocolItem) { return new StandInOcpp; }

private:
    QPointer<OCPPServiceV16> service_;
};

QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

QJsonObject statusAnswer(const char* status) {
    return QJsonObject{{"status", QString::fromLatin1(status)}};
}

class RequestDispatch : public ManagerWithLinkUp {
protected:
    // The manager's OCPP implementation is the stand-in.
    // A reset's fixed waits take no time.
    void beforeManager() override {
        ProtocolService::setImplementationFactory(StandInOcpp::factory);
        OCPPClockV16::setSleeper([](int64_t) {});
    }
    void TearDown() override {
        ManagerWithLinkUp::TearDown();
        OCPPClockV16::setSleeper(nullptr);
        ProtocolService::setImplementationFactory(nullptr);
    }
    OCPPServiceV16* service() const {
        return qobject_cast<OCPPServiceV16*>(manager->control()->serviceObject());
    }

    // The answer the central system got: the CALLRESULT payload or {"error": code}.
    QJsonObject ask(const std::string& action, const QJsonObject& payload, int timeoutMs = 10000) {
        const QJsonObject answer =
            server->waitForAnswer(server->call(action, payload, timeoutMs), timeoutMs + 10000);
        if (answer.contains("error"))
            return QJsonObject{{"error", answer.value("error").toObject().value("code")}};
        return answer.value("result").toObject();
    }
    // Frames the charge point sent that answer the central system (CALLRESULT, CALLERROR).
    size_t answersSent() const {
        return server->inbound("[3,").size() + server->inbound("[4,").size();
    }
    // The service's operation state once its thread has run what was posted to it before:
    // a hard reset leaves RESET_v16, a soft one the registration to be made again.
    OCPPServiceStatus_v16 stateAfterServiceThread() {
        OCPPServiceV16* station = service();
        constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
        const std::string mark = "fence-" + std::to_string(++fences_);
        station->postChargeConfiguration(
            kDynamic, station->configuration().database()->name2key(kDynamic, "FirmwareStatus"),
            mark.c_str());
        EXPECT_TRUE(processEventsUntil(
            [&] { return station->configuration().text(kDynamic, "FirmwareStatus") == mark; },
            10000));
        return station->getCurrentStatus();
    }
    std::vector<std::string> faultLogLines() const {
        std::vector<std::string> lines;
        if (!root.exists(kFaultLog))
            return lines;
        std::stringstream text(root.readFile(kFaultLog));
        std::string line;
        while (std::getline(text, line))
            lines.push_back(line);
        return lines;
    }

    int fences_ = 0;
};

struct Case {
    const char* action;
    const char* payload;
    E serviceResult;
    const char* expected;  // the CALLRESULT payload, or {"error": code} for a CALLERROR
};

// Schema-valid requests.
const char* const kReset = R"({"type":"Hard"})";
const char* const kAvailability = R"({"connectorId":1,"type":"Inoperative"})";
const char* const kOperative = R"({"connectorId":1,"type":"Operative"})";
const char* const kDiagnostics = R"({"location":"ftp://127.0.0.1/diag","retries":1})";
const char* const kRemoteStart = R"({"idTag":"TAG1","connectorId":1})";
const char* const kRemoteStop = R"({"transactionId":4711})";
const char* const kFirmware =
    R"({"location":"ftp://127.0.0.1/fw.bin","retrieveDate":"2030-01-02T03:04:05.000Z"})";
const char* const kCancel = R"({"reservationId":7})";
const char* const kReserve =
    R"({"connectorId":1,"expiryDate":"2030-01-02T03:04:05.000Z","idTag":"TAG1","reservationId":7})";
const char* const kReserveConnector2 =
    R"({"connectorId":2,"expiryDate":"2030-01-02T03:04:05.000Z","idTag":"TAG1","reservationId":7})";
const char* const kReservePast =
    R"({"connectorId":1,"expiryDate":"2020-01-02T03:04:05.000Z","idTag":"TAG1","reservationId":7})";
const char* const kLocalList =
    R"({"listVersion":3,"updateType":"Full","localAuthorizationList":[{"idTag":"TAG1","idTagInfo":{"status":"Accepted"}}]})";
const char* const kUnlock = R"({"connectorId":1})";
const char* const kComposite = R"({"connectorId":1,"duration":3600})";
const char* const kClearProfile = R"({"id":5})";
const char* const kSetProfile =
    R"({"connectorId":1,"csChargingProfiles":{"chargingProfileId":5,"stackLevel":0,"chargingProfilePurpose":"TxDefaultProfile","chargingProfileKind":"Absolute","chargingSchedule":{"chargingRateUnit":"A","chargingSchedulePeriod":[{"startPeriod":0,"limit":16.0}]}}})";
const char* const kTrigger = R"({"requestedMessage":"Heartbeat"})";

TEST_F(RequestDispatch, EveryActionAndResultGetsItsAnswerOnce) {
    size_t calls = 0;
    // A diagnostics job answers the name of its archive; a firmware job answers nothing.
    const QJsonObject diagnostics = ask("GetDiagnostics", json(kDiagnostics));
    EXPECT_TRUE(QRegularExpression(R"(^diagn\d{8}T\d{4}_acd\.tgz$)")
                    .match(diagnostics.value("fileName").toString())
                    .hasMatch())
        << QJsonDocument(diagnostics).toJson().toStdString();
    ++calls;
    EXPECT_EQ(ask("UpdateFirmware", json(kFirmware)), QJsonObject());
    ++calls;
    // The local list's, the remote transactions' and the charging profiles' requests are
    // answered by the service itself: no connector status has been reported and no session
    // runs.
    const Case kServiceCases[] = {
        {"RemoteStartTransaction", kRemoteStart, E::NONE, R"({"status":"Rejected"})"},
        {"RemoteStopTransaction", kRemoteStop, E::NONE, R"({"status":"Rejected"})"},
        {"ClearCache", "{}", E::NONE, R"({"status":"Accepted"})"},
        {"UnlockConnector", kUnlock, E::NONE, R"({"status":"NotSupported"})"},
        {"SendLocalList", kLocalList, E::NONE, R"({"status":"Accepted"})"},
        {"SendLocalList", R"({"listVersion":3,"updateType":"Differential"})", E::NONE,
         R"({"status":"VersionMismatch"})"},
        {"SendLocalList", R"({"listVersion":4,"updateType":"Differential"})", E::NONE,
         R"({"status":"Accepted"})"},
        {"SetChargingProfile", kSetProfile, E::NONE, R"({"status":"Accepted"})"},
        {"ClearChargingProfile", kClearProfile, E::NONE, R"({"status":"Accepted"})"},
        // Nothing left to clear.
        {"ClearChargingProfile", kClearProfile, E::NONE, R"({"status":"Unknown"})"},
    };
    for (const Case& c : kServiceCases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.payload);
        EXPECT_EQ(ask(c.action, json(c.payload)), json(c.expected));
        ++calls;
    }
    // Stored before the answer: the next request sees it.
    EXPECT_EQ(ask("GetLocalListVersion", QJsonObject{}), json(R"({"listVersion":4})"));
    ++calls;
    // No answer twice: as many answers went out as calls came in.
    EXPECT_EQ(answersSent(), calls);
}

// The refusals of ReserveNow, CancelReservation, ChangeAvailability and TriggerMessage as
// the service's state gives them, and TriggerMessage accepted. (What changes the outlet is
// answered end to end with the whole station, whose board carries it out.)
TEST_F(RequestDispatch, RefusalsFollowTheServiceState) {
    OCPPServiceV16* station = service();
    ASSERT_NE(station, nullptr);
    const auto status = [](const char* text) { return statusAnswer(text); };

    // No connector status yet: nothing can be reserved.
    EXPECT_EQ(ask("ReserveNow", json(kReserve)), status("Occupied"));
    station->chargepointStatusChanged(CHARGEPOINT_FAULTED, CHARGEPOINT_GROUND_FAILURE, 0);
    EXPECT_EQ(ask("ReserveNow", json(kReserve)), status("Faulted"));
    station->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
    EXPECT_EQ(ask("ReserveNow", json(kReserveConnector2)), status("Rejected"));
    EXPECT_EQ(ask("ReserveNow", json(kReservePast)), status("Rejected"));
    EXPECT_EQ(ask("CancelReservation", json(kCancel)), status("Rejected"));
    EXPECT_FALSE(station->isReservationHeld());

    EXPECT_EQ(ask("ChangeAvailability", json(R"({"connectorId":2,"type":"Inoperative"})")),
              status("Rejected"));
    // Operative already: nothing to change.
    EXPECT_EQ(ask("ChangeAvailability", json(kOperative)), status("Accepted"));

    EXPECT_EQ(ask("TriggerMessage", json(kTrigger)), status("Accepted"));
    EXPECT_EQ(ask("TriggerMessage", json(R"({"requestedMessage":"StatusNotification",)"
                                         R"("connectorId":2})")),
              status("Rejected"));
}

TEST_F(RequestDispatch, ChangeConfigurationIsAnsweredByTheService) {
    const struct {
        const char* payload;
        const char* status;
    } cases[] = {
        {R"({"key":"HeartbeatInterval","value":"60"})", "Accepted"},
        {R"({"key":"heartbeatinterval","value":"60"})", "NotSupported"},
        {R"({"key":"ColdLoadPickupMaxDelay","value":"721"})", "Rejected"},
        {R"({"key":"NumberOfConnectors","value":"2"})", "Rejected"},
        {R"({"key":"NoSuchKey","value":"1"})", "NotSupported"},
        {R"({"key":"CentralSystemURL","value":"ws://127.0.0.1:9/ocpp"})", "RebootRequired"},
    };
    ASSERT_NE(service(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(ask("ChangeConfiguration", json(c.payload)), statusAnswer(c.status));
        // Only the change that needs a reboot resets, and that one hard.
        const bool reboot = std::string(c.status) == "RebootRequired";
        EXPECT_EQ(stateAfterServiceThread(), reboot ? RESET_v16 : IDLE_v16);
    }
    // The store runs on the service thread; GetConfiguration shows it once it has run.
    const QJsonObject shown{{"key", "HeartbeatInterval"}, {"readonly", false}, {"value", "60"}};
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonObject answer =
                ask("GetConfiguration", json(R"({"key":["HeartbeatInterval"]})"));
            return answer.value("configurationKey").toArray() == QJsonArray{shown};
        },
        10000, 50));
}

TEST_F(RequestDispatch, GetConfigurationWithoutKeysListsEveryKey) {
    auto* service = qobject_cast<OCPPServiceV16*>(manager->control()->serviceObject());
    ASSERT_NE(service, nullptr);
    // A stored text longer than an answer may carry, cut inside a two-byte character.
    std::string user = "a";
    for (int i = 0; i < 300; ++i)
        user += "\xC3\xA9";
    const int row = service->configuration().database()->name2key(
        DATABASE_PROPERTY_TABLE_CONFIGURATION, "FTPUserName");
    ASSERT_EQ(service->setPropertyInfo(DATABASE_PROPERTY_TABLE_CONFIGURATION, row, user.c_str()),
              E::NONE);

    const QJsonObject answer = ask("GetConfiguration", json("{}"));
    const QJsonArray keys = answer.value("configurationKey").toArray();
    ASSERT_EQ(keys.size(), OCPP_PROPERTY_COUNT);
    EXPECT_FALSE(answer.contains("unknownKey"));
    for (int id = 0; id < OCPP_PROPERTY_COUNT; ++id) {
        const QJsonObject entry = keys.at(id).toObject();
        const QString name = id == OCPP_PROPERTY_HeartBeatInterval
                                 ? QStringLiteral("HeartbeatInterval")
                                 : QString::fromLatin1(ocppPropertyList_v16[id].name);
        EXPECT_EQ(entry.value("key").toString(), name);
        EXPECT_EQ(entry.value("readonly").toBool(), isPropertyReadOnly_v16(id)) << id;
        EXPECT_LE(entry.value("value").toString().size(), 500) << id;
    }
    EXPECT_EQ(keys.at(OCPP_PROPERTY_FTPUserName).toObject().value("value").toString(),
              QString::fromUtf8(user.substr(0, 499).c_str()));
    EXPECT_EQ(keys.at(OCPP_PROPERTY_RemoteControlType).toObject().value("value").toString(),
              "OCPP");

    const QJsonObject asked =
        ask("GetConfiguration", json(R"({"key":["RemoteControlType","NoSuchKey"]})"));
    EXPECT_EQ(asked, json(R"({"configurationKey":[{"key":"RemoteControlType","readonly":true,)"
                          R"("value":"OCPP"}],"unknownKey":["NoSuchKey"]})"));
}

TEST_F(RequestDispatch, DataTransferIsAnsweredByTheService) {
    const std::string vendor = OCPPServiceV16::kDataTransferVendorId;
    const struct {
        std::string payload;
        const char* status;
    } cases[] = {
        {R"({"vendorId":"com.example","messageId":"RunningCost","data":"x"})", "UnknownVendorId"},
        {R"({"vendorId":")" + vendor + R"(","messageId":"NoSuchKey","data":"x"})",
         "UnknownMessageId"},
        {R"({"vendorId":")" + vendor + R"(","messageId":"HeartBeatInterval","data":"60"})",
         "UnknownMessageId"},
        {R"({"vendorId":")" + vendor + R"(","messageId":"NumberOfConnectors","data":"2"})",
         "Rejected"},
        {R"({"vendorId":")" + vendor + R"(","data":"x"})", "Rejected"},
        // The price texts' parser takes nothing yet.
        {R"({"vendorId":")" + vendor + R"(","messageId":"RunningCost","data":"x"})", "Rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(ask("DataTransfer", json(c.payload.c_str())), statusAnswer(c.status));
    }
}

// Without profiles the schedule is the charger's maximum over the whole duration.
TEST_F(RequestDispatch, GetCompositeScheduleWithoutProfilesCarriesTheChargerMaximum) {
    const QJsonObject answer = ask("GetCompositeSchedule", json(kComposite));
    EXPECT_EQ(answer.value("status").toString(), "Accepted");
    EXPECT_EQ(answer.value("connectorId").toInt(-1), 1);
    EXPECT_TRUE(answer.contains("scheduleStart"));
    const QJsonObject schedule = answer.value("chargingSchedule").toObject();
    EXPECT_EQ(schedule.value("duration").toInt(), 3600);
    EXPECT_EQ(schedule.value("chargingRateUnit").toString(), "A");
    const QJsonArray periods = schedule.value("chargingSchedulePeriod").toArray();
    ASSERT_EQ(periods.size(), 1);
    EXPECT_EQ(periods[0].toObject().value("startPeriod").toInt(-1), 0);
    EXPECT_DOUBLE_EQ(periods[0].toObject().value("limit").toDouble(), 32.0);
    EXPECT_EQ(periods[0].toObject().value("numberPhases").toInt(), 1);
}

TEST_F(RequestDispatch, RemoteTransactionsWhilePendingAreRejectedWithoutTheService) {
    OCPPServiceV16* station = service();
    ASSERT_NE(station, nullptr);
    station->setRegistrationStatus(1);  // Pending
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask("RemoteStartTransaction", json(kRemoteStart)), json(R"({"status":"Rejected"})"));
    EXPECT_EQ(ask("RemoteStopTransaction", json(kRemoteStop)), json(R"({"status":"Rejected"})"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("in OCPPServiceV16::setRemoteSt"), std::string::npos) << said;
    // Other calls reach the service while pending: the outlet is taken out of service.
    ASSERT_TRUE(station->isChargeAvailable());
    EXPECT_EQ(ask("ChangeAvailability", json(kAvailability)), json(R"({"status":"Accepted"})"));
    EXPECT_FALSE(station->isChargeAvailable());
}

TEST_F(RequestDispatch, UnknownActionsAndBrokenPayloadsAreRejectedAndLogged) {
    OCPPServiceV16* station = service();
    ASSERT_NE(station, nullptr);
    testing::internal::CaptureStderr();
    struct Raw {
        const char* frame;
        const char* answer;
    } raws[] = {
        {R"([2,"raw-1","reset",{}])",
         R"([4,"raw-1","NotImplemented","Method name is not recognized.",{}])"},
        {R"([2,"raw-2","Heartbeat",{}])",
         R"([4,"raw-2","NotSupported","Method name is recognized but not supported by the receiver.",{}])"},
        {R"([2,"raw-3","Reset",{}])",
         R"([4,"raw-3","OccurenceConstraintViolation","Sender's message violates occurence constraints.",{}])"},
        {R"([2,"raw-4","Reset",{"type":"Medium"}])", R"([4,"raw-4","TypeConstraintViolation",)"},
        {R"([2,"raw-5","UnlockConnector",{"connectorId":"one"}])",
         R"([4,"raw-5","TypeConstraintViolation",)"},
    };
    for (const Raw& raw : raws) {
        server->sendRaw(raw.frame);
        const std::string id =
            QJsonDocument::fromJson(raw.frame).array().at(1).toString().toStdString();
        ASSERT_TRUE(
            waitUntil([&] { return !server->inbound("\"" + id + "\"").empty(); }, 10000, 10))
            << raw.frame;
        const std::vector<std::string> got = server->inbound("\"" + id + "\"");
        ASSERT_EQ(got.size(), 1u) << raw.frame;
        EXPECT_EQ(got[0].rfind(raw.answer, 0), 0u) << got[0];
    }
    // None reached a handler: no reset of either kind, no unlock.
    EXPECT_EQ(stateAfterServiceThread(), IDLE_v16);
    EXPECT_EQ(station->getRegistrationStatus(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("in OCPPServiceV16::setUnlockConnector"), std::string::npos) << said;
    // The message as received, then the CALLERROR as sent, for each.
    const std::vector<std::string> lines = faultLogLines();
    ASSERT_EQ(lines.size(), 2 * std::size(raws));
    for (size_t i = 0; i < std::size(raws); ++i) {
        EXPECT_EQ(lines[2 * i], raws[i].frame);
        EXPECT_EQ(lines[2 * i + 1].rfind(raws[i].answer, 0), 0u) << lines[2 * i + 1];
    }
}

TEST_F(RequestDispatch, NotRegisteredStaysSilentButRejectsUnknownActions) {
    OCPPServiceV16* station = service();
    ASSERT_NE(station, nullptr);
    // An idTag in the authorization cache, which a ClearCache that got through would empty.
    timeval until{1893553445, 0};
    ASSERT_EQ(station->updateAuthorizationCache(DATABASE_OPERATION_ADD, "TAG1", &until, "", 0),
              E::NONE);
    ASSERT_TRUE(station->whitelist()->check_id_exists("TAG1", 1));
    station->setRegistrationStatus(3);  // not registered yet
    EXPECT_EQ(ask("Reset", json(kReset), 1500), json(R"({"error":"TimeoutError"})"));
    EXPECT_EQ(ask("ClearCache", json("{}"), 1500), json(R"({"error":"TimeoutError"})"));
    EXPECT_EQ(stateAfterServiceThread(), IDLE_v16) << "no reset";
    EXPECT_TRUE(station->whitelist()->check_id_exists("TAG1", 1)) << "the cache is kept";
    EXPECT_TRUE(faultLogLines().empty());
    EXPECT_EQ(answersSent(), 0u);

    server->sendRaw(R"([2,"raw-9","Foo",{}])");
    ASSERT_TRUE(waitUntil([&] { return !server->inbound("raw-9").empty(); }, 10000, 10));
    EXPECT_EQ(server->inbound("raw-9")[0].rfind(R"([4,"raw-9","NotImplemented",)", 0), 0u);
    EXPECT_EQ(faultLogLines().size(), 2u);
}

TEST_F(RequestDispatch, CallDuringAChargePointCallIsAnswered) {
    server->setControl(
        QJsonObject{{"mode", "callfirst"}, {"action", "ClearCache"}, {"payload", QJsonObject{}}});
    const int result = client->call([this](OCPPClientServiceV16& facade) {
        OCPPClientServiceData_v16 d = requestData(server->url(), "Heartbeat");
        facade.prepareRequest(&d);
        cs__HeartbeatRequest request;
        cs__HeartbeatResponse response;
        return facade.call___cs__Heartbeat(&d, &request, &response);
    });
    EXPECT_EQ(result, 0);  // the heartbeat was answered only after the ClearCache
    ASSERT_EQ(server->events("answer").size(), 1u);
    const QJsonObject answer = server->events("answer").front();
    EXPECT_EQ(answer.value("action").toString(), "ClearCache");
    EXPECT_EQ(answer.value("result").toObject(), json(R"({"status":"Accepted"})"));
}

}  // namespace
