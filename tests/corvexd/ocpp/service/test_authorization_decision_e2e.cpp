// The start and stop decision end to end: the service object with its real client thread,
// posters, transport and white-list file, against the ocpp-rpc central system in strict
// mode (a child process on 127.0.0.1). The decision runs on a thread of its own, as on the
// device-service thread, while the main thread delivers the client thread's answers. What
// is reached beyond the decision is read from the valid-card file every request handed on
// writes, the calls the central system received and the OCPP log.
#include <time.h>

#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "central_system.h"
#include "central_system_fixture.h"
#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "databasewhitelist.h"
#include "deviceservicethread.h"
#include "link_up.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "ocpplogv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "qt_test_app.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "service_fixture.h"
#include "storage_fixture.h"
#include "threadpool.h"
#include "transporttiming.h"
#include "wait_until.h"
#include "websocketconnected.h"

namespace {

constexpr const char* kOcppLog = "/mnt/config/ocpp/log/ocppd.log";
constexpr const char* kWhiteListFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";
constexpr const char* kValidCardFile = "/mnt/config/qv/log//validcard.txt";
constexpr const char* kIdentity = "CP-AUTH";
constexpr const char* kOfflineLine = "It is AUTHORIZATION_FAILED_v16";
constexpr int64_t kWall = 1700000000;  // 2023-11-14T22:13:20Z
constexpr int kLocalList = 0;
constexpr int kCache = 1;
// The card that started the running session, and the parent both it and the other cards of
// a table share.
constexpr const char* kSessionCard = "SESSION-1";
constexpr const char* kParent = "PARENT-S";
constexpr const char* kCard = "CARD-1";

class AuthorizationDecisionEndToEnd : public CentralSystemServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        OCPPClockV16::set([this] { return wall.load() * 1000; }, [this] { return mono.load(); });
        root.linkProgram(kSqliteTool, "/usr/bin/sqlite3");
        startConnected(kIdentity, [this] {
            ASSERT_TRUE(service->ocppLog() && service->ocppLog()->receiving())
                << "the queue /ocpp-log-msq could not be created";
            store(kConfigurationTable, "PDUTimeout", "2");
            service->setRegistrationStatus(0);
        });
        if (HasFatalFailure())
            return;
        logStart = fencedLog().size();
    }

    // The link goes down and the central system is gone.
    void goOffline() {
        service->updateNetworkConnectStatus(NETWORK_DOWN);
        server->stop();
        ASSERT_TRUE(connected(false));
    }
    // The central system answers Authorize with this idTagInfo.
    void answerAuthorize(const QJsonObject& idTagInfo) {
        server->setControl(QJsonObject{
            {"mode", "answer"},
            {"answers", QJsonObject{{"Authorize", QJsonObject{{"idTagInfo", idTagInfo}}}}}});
    }
    void answerAuthorize(const char* status) {
        answerAuthorize(QJsonObject{{"status", status}, {"parentIdTag", kParent}});
    }

    // The OCPP log once every line posted before the call is written.
    std::string fencedLog() {
        const std::string fence = "fence-" + std::to_string(++fences) + "-end";
        OCPPLogV16::postLog(6, LogEvent_Debug, "%s", fence.c_str());
        std::string text;
        EXPECT_TRUE(waitUntil(
            [&] {
                text = root.exists(kOcppLog) ? root.readFile(kOcppLog) : "";
                return text.find(fence) != std::string::npos;
            },
            30000, 10));
        return text;
    }
    // The lines written since the last call.
    std::string newLogLines() {
        const std::string text = fencedLog();
        const std::string lines = text.substr(std::min(logStart, text.size()));
        logStart = text.size();
        return lines;
    }

    // The decision as the device-service thread runs it; the main thread meanwhile delivers
    // the client thread's answers to the service.
    std::future<OCPP_ERROR_v16> decideLater(ChargingMode mode, const std::string& idTag,
                                            bool remote = false) {
        pendingMode = mode;
        return std::async(std::launch::async, [this, mode, idTag, remote] {
            return service->doCharging(mode, remote, 1, idTag.c_str(), 3);
        });
    }
    // Waits for the decision; a request it handed on is noted from the valid-card file.
    OCPP_ERROR_v16 settle(std::future<OCPP_ERROR_v16>& decision) {
        EXPECT_TRUE(processEventsUntil(
            [&] { return decision.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            60000));
        const OCPP_ERROR_v16 result = decision.get();
        if (root.exists(kValidCardFile)) {
            std::string idTag = root.readFile(kValidCardFile);
            if (!idTag.empty() && idTag.back() == '\n')
                idTag.pop_back();
            requests.push_back(chargingRequest(pendingMode, idTag));
            std::remove(root.real(kValidCardFile).c_str());
        }
        return result;
    }
    int requestCount(const std::string& prefix) const {
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const std::string& r) {
                                                  return r.rfind(prefix, 0) == 0;
                                              }));
    }
    OCPP_ERROR_v16 decide(ChargingMode mode, const std::string& idTag, bool remote = false) {
        std::future<OCPP_ERROR_v16> decision = decideLater(mode, idTag, remote);
        return settle(decision);
    }
    static std::string chargingRequest(ChargingMode mode, const std::string& idTag) {
        return "sendChargingRequest(" + std::to_string(static_cast<int>(mode)) + ",1," + idTag +
               ",3)";
    }
    // Starts a session as the session code does: a start the decision hands on.
    void startSession(const char* idTag) {
        store(kConfigurationTable, "RemoteControlType", "2");
        ASSERT_EQ(decide(CHARGING_MODE_START, idTag), OCPP_ERROR_v16::NONE);
        ASSERT_EQ(service->sessionIdTag(), idTag);
    }
    void addRow(int table, const char* idTag, int status, const char* parent = "",
                std::optional<int64_t> expiry = std::nullopt) {
        timeval until{expiry.value_or(0), 0};
        ASSERT_EQ(service->updateLocalListRow(DATABASE_OPERATION_ADD, idTag,
                                              expiry ? &until : nullptr, parent, status, table),
                  OCPP_ERROR_v16::NONE);
    }
    std::vector<std::string> authorizedIdTags() const {
        std::vector<std::string> tags;
        for (const QJsonObject& call : server->calls("Authorize"))
            tags.push_back(call.value("idTag").toString().toStdString());
        return tags;
    }
    std::string whiteListTable(const char* table) {
        return sqliteTool(kWhiteListFile,
                          {std::string("SELECT passID, passExpiryDate, parentID, status FROM ") +
                           table + " ORDER BY rowid;"});
    }

    // The requests handed on since the list was last cleared, as the valid-card file showed them.
    std::vector<std::string> requests;
    ChargingMode pendingMode = CHARGING_MODE_START;
    std::atomic<int64_t> wall{kWall};  // seconds
    std::atomic<int64_t> mono{5000000};
    size_t logStart = 0;
    int fences = 0;
};

// The idTag's row in the local list or the cache. The rows share the session card's
// parent, except OtherParent.
enum class Entry { None, Accepted, Blocked, Expired, OtherParent };
// The central system's answer to Authorize; Late: none within PDUTimeout.
enum class Answer { Accepted, Blocked, Late };

struct Case {
    const char* name;
    bool online;
    int registration;  // 0 Accepted, 1 Pending, 2 Rejected
    int localPreAuthorize;
    int localAuthorizeOffline;
    int allowOfflineTxForUnknownId;
    int authorizationCacheEnabled;
    Entry list;
    Entry cache;
    ChargingMode mode;
    const char* idTag;
    bool remote;
    int authorizeRemoteTxRequests;
    int remoteControlType;
    Answer answer;
    // Expected: an Authorize went out; the request was handed on (else 26); the
    // offline rule's line was logged.
    bool authorizeSent;
    bool chargingRequest;
    bool offlineLine;
};

constexpr ChargingMode kStart = CHARGING_MODE_START;
constexpr ChargingMode kStop = CHARGING_MODE_STOP;
constexpr Entry kNone = Entry::None;
constexpr Answer kLate = Answer::Late;

// clang-format off
const Case kCases[] = {
  // name                                        online reg pre off unk cache list              cache          mode   idTag                   remote aRT rct answer            auth   send   line
  {"AcceptedAnswerStartsThroughTheCache",         true,  0,  0,  1,  1,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, true,  true,  false},
  {"BlockedAnswerRefusesWithoutOfflineRule",      true,  0,  0,  1,  1,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Blocked,  true,  false, false},
  {"UnansweredStartFallsToOfflineRule",           true,  0,  0,  1,  1,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  kLate,            true,  true,  true},
  {"UnansweredStartRefusedWithoutOfflineTx",      true,  0,  0,  1,  0,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  kLate,            true,  false, false},
  {"UnansweredUnknownNeverStops",                 true,  0,  0,  1,  1,  1,  kNone,            kNone,          kStop,  kCard,                  false, 0,  3,  kLate,            true,  false, true},
  {"UnansweredExpiredListedNeverProfits",         true,  0,  1,  1,  1,  1,  Entry::Expired,   kNone,          kStart, kCard,                  false, 0,  3,  kLate,            true,  false, false},
  {"UnansweredBlockedListedWithoutLocalSwitchNeverProfits", true, 0, 0, 1, 1, 1, Entry::Blocked, kNone, kStart, kCard,                 false, 0,  3,  kLate,            true,  false, false},
  {"CacheDisabledAcceptedAnswerStarts",           true,  0,  0,  1,  1,  0,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, true,  true,  false},
  {"PreAuthorizeListAcceptedAsksNobody",          true,  0,  1,  1,  0,  1,  Entry::Accepted,  kNone,          kStart, kCard,                  false, 0,  3,  Answer::Blocked,  false, true,  false},
  {"PreAuthorizeCacheAcceptedAsksNobody",         true,  0,  1,  1,  0,  1,  kNone,            Entry::Accepted, kStart, kCard,                 false, 0,  3,  Answer::Blocked,  false, true,  false},
  {"PreAuthorizeListBlockedAsksCentralSystem",    true,  0,  1,  1,  1,  1,  Entry::Blocked,   kNone,          kStart, kCard,                  false, 0,  3,  Answer::Blocked,  true,  false, false},
  {"PendingRegistrationStartsOffline",            true,  1,  0,  1,  1,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, true,  true},
  {"RejectedRegistrationWithoutOfflineTx",        true,  2,  0,  1,  0,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, false, false},
  {"RejectedRegistrationUnknownNeverStops",       true,  2,  0,  1,  1,  1,  kNone,            kNone,          kStop,  kCard,                  false, 0,  3,  Answer::Accepted, false, false, true},
  {"RemoteStartNotAuthorizedUnlessAsked",         true,  0,  0,  1,  0,  1,  kNone,            kNone,          kStart, kCard,                  true,  0,  3,  Answer::Blocked,  false, true,  false},
  {"RemoteStartAuthorizedWhenAsked",              true,  0,  0,  1,  0,  1,  kNone,            kNone,          kStart, kCard,                  true,  1,  3,  Answer::Blocked,  true,  false, false},
  {"RemoteControlTwoAcceptsEveryIdTag",           true,  0,  1,  1,  0,  1,  Entry::Blocked,   kNone,          kStart, kCard,                  false, 0,  2,  Answer::Blocked,  false, true,  false},
  {"EngineeringCardNeedsNoAuthorization",         true,  0,  0,  1,  0,  1,  kNone,            kNone,          kStart, "Workshop.Outlet.Chip", false, 0,  3,  Answer::Blocked,  false, true,  false},
  {"EngineeringCardIsCaseSensitive",              true,  0,  0,  1,  0,  1,  kNone,            kNone,          kStart, "workshop.outlet.chip", false, 0,  3,  Answer::Blocked,  true,  false, false},
  {"SessionCardStopsInAnyCase",                   true,  0,  0,  1,  0,  1,  kNone,            kNone,          kStop,  "session-1",            false, 0,  3,  Answer::Blocked,  false, true,  false},
  {"OtherCardOfTheParentStopsWhenAccepted",       true,  0,  0,  1,  0,  1,  kNone,            kNone,          kStop,  kCard,                  false, 0,  3,  Answer::Accepted, true,  true,  false},
  {"PreAuthorizeListStopsForTheSameParent",       true,  0,  1,  1,  0,  1,  Entry::Accepted,  kNone,          kStop,  kCard,                  false, 0,  3,  Answer::Blocked,  false, true,  false},
  {"PreAuthorizeListOtherParentAsksCentralSystem",true,  0,  1,  1,  1,  1,  Entry::OtherParent, kNone,        kStop,  kCard,                  false, 0,  3,  Answer::Blocked,  true,  false, false},
  {"OfflineUnknownStartsThroughLocalSwitch",      false, 0,  0,  1,  1,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, true,  false},
  {"OfflineUnknownStartsThroughOfflineRule",      false, 0,  0,  0,  1,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, true,  true},
  {"OfflineUnknownRefusedWithoutOfflineTx",       false, 0,  0,  1,  0,  1,  kNone,            kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineUnknownNeverStops",                    false, 0,  0,  1,  1,  1,  kNone,            kNone,          kStop,  kCard,                  false, 0,  3,  Answer::Accepted, false, false, true},
  {"OfflineUnknownNeverStopsWithoutLocalSwitch",  false, 0,  0,  0,  1,  1,  kNone,            kNone,          kStop,  kCard,                  false, 0,  3,  Answer::Accepted, false, false, true},
  {"OfflineListBlockedNeverProfits",              false, 0,  0,  1,  1,  1,  Entry::Blocked,   kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineListExpiredNeverProfits",              false, 0,  0,  1,  1,  1,  Entry::Expired,   kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineCacheBlockedNeverProfits",             false, 0,  0,  1,  1,  1,  kNone,            Entry::Blocked, kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineCacheExpiredNeverProfits",             false, 0,  0,  1,  1,  1,  kNone,            Entry::Expired, kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineListBlockedWithoutLocalSwitchNeverProfits", false, 0, 0, 0, 1, 1, Entry::Blocked, kNone,  kStart, kCard,                 false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineCacheExpiredWithoutLocalSwitchNeverProfits", false, 0, 0, 0, 1, 1, kNone, Entry::Expired,  kStart, kCard,                 false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineListAcceptedWithoutLocalSwitchStarts", false, 0,  0,  0,  1,  1,  Entry::Accepted,  kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, true,  true},
  {"OfflineListAcceptedStarts",                   false, 0,  0,  1,  0,  1,  Entry::Accepted,  kNone,          kStart, kCard,                  false, 0,  3,  Answer::Accepted, false, true,  false},
  {"OfflineCacheAcceptedStarts",                  false, 0,  0,  1,  0,  1,  kNone,            Entry::Accepted, kStart, kCard,                 false, 0,  3,  Answer::Accepted, false, true,  false},
  {"OfflineDisabledCacheIsNotConsulted",          false, 0,  0,  1,  0,  0,  kNone,            Entry::Accepted, kStart, kCard,                 false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineListOtherParentNeverStops",            false, 0,  0,  1,  1,  1,  Entry::OtherParent, kNone,        kStop,  kCard,                  false, 0,  3,  Answer::Accepted, false, false, false},
  {"OfflineListSameParentStops",                  false, 0,  0,  1,  0,  1,  Entry::Accepted,  kNone,          kStop,  kCard,                  false, 0,  3,  Answer::Accepted, false, true,  false},
  {"OfflineListExpiredStillStops",                false, 0,  0,  1,  0,  1,  Entry::Expired,   kNone,          kStop,  kCard,                  false, 0,  3,  Answer::Accepted, false, true,  false},
  {"OfflineSessionCardStopsInAnyCase",            false, 0,  0,  0,  0,  1,  kNone,            kNone,          kStop,  "Session-1",            false, 0,  3,  Answer::Accepted, false, true,  false},
  {"OfflineRemoteControlTwoStopsAnyIdTag",        false, 0,  0,  1,  0,  1,  kNone,            kNone,          kStop,  kCard,                  false, 0,  2,  Answer::Accepted, false, true,  false},
};
// clang-format on

// The decision's table. The online rows run first; then the link goes down and the central
// system is gone for the offline rows.
TEST_F(AuthorizationDecisionEndToEnd, DecisionTable) {
    const auto flag = [](int value) { return std::to_string(value); };
    const auto writeEntry = [&](int table, Entry entry, const char* idTag) {
        switch (entry) {
            case Entry::None:
                break;
            case Entry::Accepted:
                addRow(table, idTag, 0, kParent);
                break;
            case Entry::Blocked:
                addRow(table, idTag, 1, kParent);
                break;
            case Entry::Expired:
                addRow(table, idTag, 0, kParent, kWall - 3600);
                break;
            case Entry::OtherParent:
                addRow(table, idTag, 0, "PARENT-X");
                break;
        }
    };
    bool online = true;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (online && !c.online) {
            goOffline();
            online = false;
        }
        ASSERT_EQ(online, c.online) << "the online rows come first";
        ASSERT_EQ(service->whitelist()->clear(kLocalList), OCPP_ERROR_v16::NONE);
        ASSERT_EQ(service->whitelist()->clear(kCache), OCPP_ERROR_v16::NONE);
        if (c.mode == kStop) {
            startSession(kSessionCard);
            addRow(kLocalList, kSessionCard, 0, kParent);
            addRow(kCache, kSessionCard, 0, kParent);
        }
        writeEntry(kLocalList, c.list, c.idTag);
        writeEntry(kCache, c.cache, c.idTag);
        store(kConfigurationTable, "LocalPreAuthorize", flag(c.localPreAuthorize).c_str());
        store(kConfigurationTable, "LocalAuthorizeOffline", flag(c.localAuthorizeOffline).c_str());
        store(kConfigurationTable, "AllowOfflineTxForUnknownId",
              flag(c.allowOfflineTxForUnknownId).c_str());
        store(kConfigurationTable, "AuthorizationCacheEnabled",
              flag(c.authorizationCacheEnabled).c_str());
        store(kConfigurationTable, "AuthorizeRemoteTxRequests",
              flag(c.authorizeRemoteTxRequests).c_str());
        store(kConfigurationTable, "RemoteControlType", flag(c.remoteControlType).c_str());
        service->setRegistrationStatus(c.registration);
        if (online) {
            if (c.answer == Answer::Late)
                server->setMode("silent");
            else
                answerAuthorize(c.answer == Answer::Accepted ? "Accepted" : "Blocked");
        }
        newLogLines();
        requests.clear();
        const size_t authorizes = server->calls("Authorize").size();
        const size_t connections = server->events("connected").size();

        const OCPP_ERROR_v16 result = decide(c.mode, c.idTag, c.remote);

        EXPECT_EQ(result,
                  c.chargingRequest ? OCPP_ERROR_v16::NONE : OCPP_ERROR_v16::AUTHORIZATION_FAILED);
        EXPECT_EQ(requestCount(chargingRequest(c.mode, c.idTag)) == 1, c.chargingRequest);
        EXPECT_EQ(requestCount("sendChargingRequest"), c.chargingRequest ? 1 : 0);
        const std::vector<std::string> asked = authorizedIdTags();
        ASSERT_EQ(asked.size(), authorizes + (c.authorizeSent ? 1 : 0));
        if (c.authorizeSent) {
            EXPECT_EQ(asked.back(), c.idTag);
        }
        const std::string lines = newLogLines();
        EXPECT_EQ(lines.find(kOfflineLine) != std::string::npos, c.offlineLine) << lines;
        if (online && c.answer == Answer::Late) {
            // The call that ran out drops the connection; the next row needs a new one.
            server->setMode("answer");
            ASSERT_TRUE(server->waitForEvents("connected", connections + 1, 20000));
            ASSERT_TRUE(connected(true));
        }
    }
    EXPECT_FALSE(online) << "the table has offline rows";
}

// An Accepted answer is cached, with its parent, in the white-list file, and the decision
// matches the cached row.
TEST_F(AuthorizationDecisionEndToEnd, AcceptedAnswerIsCachedAndMatched) {
    store(kConfigurationTable, "LocalPreAuthorize", "0");
    store(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
    answerAuthorize("Accepted");
    newLogLines();
    EXPECT_EQ(decide(kStart, kCard), OCPP_ERROR_v16::NONE);
    EXPECT_NE(newLogLines().find("identifier matched: Cached List"), std::string::npos);
    EXPECT_EQ(whiteListTable("auth_cache"), "CARD-1||PARENT-S|Accepted\n");
    EXPECT_EQ(whiteListTable("white_list"), "");

    // Offline the cached row alone lets the card start.
    goOffline();
    EXPECT_EQ(decide(kStart, kCard), OCPP_ERROR_v16::NONE);
    EXPECT_NE(newLogLines().find("identifier matched: Cached List"), std::string::npos);
    EXPECT_EQ(authorizedIdTags(), std::vector<std::string>{kCard});
    EXPECT_EQ(requestCount("sendChargingRequest(1,1,CARD-1,3)"), 2);
}

// Card A's Authorize is answered Accepted only after A's decision stopped waiting, while
// card B's decision waits for its own answer, Blocked: B is refused. The client thread is
// kept busy while A's decision waits, so that A's request leaves late.
TEST_F(AuthorizationDecisionEndToEnd, OneCardNeverDecidesForAnother) {
    // The cache would catch a mix-up by itself; without it only the answer decides.
    store(kConfigurationTable, "AuthorizationCacheEnabled", "0");
    store(kConfigurationTable, "LocalPreAuthorize", "0");
    store(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
    store(kConfigurationTable, "PDUTimeout", "3");
    answerAuthorize("Accepted");
    server->hold("Authorize", 1);
    server->hold("Authorize", 2);

    ClientThreadHold busy(thread);
    ASSERT_TRUE(busy.held());
    EXPECT_EQ(decide(kStart, "CARD-A"), OCPP_ERROR_v16::AUTHORIZATION_FAILED);
    EXPECT_TRUE(authorizedIdTags().empty());
    busy.release();
    ASSERT_TRUE(server->waitForHeld("Authorize", 1, 20000));

    std::future<OCPP_ERROR_v16> b = decideLater(kStart, "CARD-B");
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const ClientThreadData_v16& r : thread->pending()) {
                if (r.command == CLIENT_THREAD_AUTHORIZE && r.idTag == "CARD-B")
                    return true;
            }
            return false;
        },
        20000));
    server->release("Authorize", 1);  // A: Accepted, while B waits
    ASSERT_TRUE(server->waitForHeld("Authorize", 2, 20000));
    answerAuthorize("Blocked");
    server->release("Authorize", 2);
    EXPECT_EQ(settle(b), OCPP_ERROR_v16::AUTHORIZATION_FAILED);

    EXPECT_EQ(authorizedIdTags(), (std::vector<std::string>{"CARD-A", "CARD-B"}));
    EXPECT_EQ(requestCount("sendChargingRequest"), 0);
    EXPECT_EQ(server->events("released").size(), 2u);
    // Both answers came within the client thread's own wait: no call ran out.
    EXPECT_EQ(server->events("connected").size(), 1u);
}

// An idTag that names a column or holds quotes is a value like any other: it matches only
// its own row.
TEST_F(AuthorizationDecisionEndToEnd, IdTagsMatchOnlyTheirOwnRow) {
    goOffline();
    store(kConfigurationTable, "LocalAuthorizeOffline", "1");
    store(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
    const char* const tags[] = {"passID", "a\"b", "x' OR '1'='1", "\"passID\""};
    for (int table : {kLocalList, kCache}) {
        SCOPED_TRACE(table);
        ASSERT_EQ(service->whitelist()->clear(kLocalList), OCPP_ERROR_v16::NONE);
        ASSERT_EQ(service->whitelist()->clear(kCache), OCPP_ERROR_v16::NONE);
        addRow(table, kCard, 0);
        for (const char* tag : tags) {
            SCOPED_TRACE(tag);
            EXPECT_EQ(decide(kStart, tag), OCPP_ERROR_v16::AUTHORIZATION_FAILED);
        }
        // Each with its own row: Accepted for two, Blocked for the others.
        addRow(table, "passID", 0);
        addRow(table, "a\"b", 0);
        addRow(table, "x' OR '1'='1", 1);
        addRow(table, "\"passID\"", 1);
        requests.clear();
        for (const char* tag : tags)
            decide(kStart, tag);
        EXPECT_EQ(requests,
                  (std::vector<std::string>{"sendChargingRequest(1,1,passID,3)",
                                            "sendChargingRequest(1,1,a\"b,3)"}));
        EXPECT_EQ(decide(kStart, "a"), OCPP_ERROR_v16::AUTHORIZATION_FAILED);
        EXPECT_EQ(decide(kStart, "PASSID"), OCPP_ERROR_v16::AUTHORIZATION_FAILED);
    }
}

// The cache keeps the expiry of an answer as UTC text, whatever the local time zone, and
// the offline decision ends at that instant.
class AuthorizationExpiryEndToEnd : public AuthorizationDecisionEndToEnd {
protected:
    void SetUp() override {
        // Three hours east of UTC, set before the service's threads exist.
        zone.emplace("TZ", "QVT-3");
        tzset();
        AuthorizationDecisionEndToEnd::SetUp();
    }
    void TearDown() override {
        AuthorizationDecisionEndToEnd::TearDown();
        zone.reset();
        tzset();
    }
    std::optional<ScopedEnv> zone;
};

TEST_F(AuthorizationExpiryEndToEnd, CachedExpiryEndsTheOfflineStart) {
    store(kConfigurationTable, "LocalPreAuthorize", "0");
    store(kConfigurationTable, "LocalAuthorizeOffline", "1");
    store(kConfigurationTable, "AllowOfflineTxForUnknownId", "1");
    // Five seconds after the station's wall clock.
    answerAuthorize(
        QJsonObject{{"status", "Accepted"}, {"expiryDate", "2023-11-14T22:13:25.000Z"}});
    EXPECT_EQ(decide(kStart, kCard), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(whiteListTable("auth_cache"), "CARD-1|2023-11-14T22:13:25.000||Accepted\n");

    goOffline();
    newLogLines();
    wall = kWall + 4;
    EXPECT_EQ(decide(kStart, kCard), OCPP_ERROR_v16::NONE);
    std::string lines = newLogLines();
    EXPECT_NE(lines.find("identifier matched: Cached List"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("ALLOW_OFFLINE_TX_FOR_UNKNOWN_ID"), std::string::npos) << lines;

    wall = kWall + 6;
    EXPECT_EQ(decide(kStart, kCard), OCPP_ERROR_v16::AUTHORIZATION_FAILED);
    lines = newLogLines();
    EXPECT_NE(lines.find("The exipryDate is reached"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kOfflineLine), std::string::npos) << lines;
    EXPECT_EQ(requestCount("sendChargingRequest"), 2);
}

}  // namespace
