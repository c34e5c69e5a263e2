// Authorization of an idTag against the local list and the authorization cache, in
// process: a service with a device double on a sandbox root, its OCPP log and statistics
// on pool workers, a fixed wall clock, and the web back end's sqlite3 tool on the same
// white-list file. Offline throughout (no link, no WebSocket).
#include <sqlite3.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "deviceservicethread.h"
#include "ocppclockv16.h"
#include "ocpplogv16.h"
#include "ocppservicev16.h"
#include "qt_test_app.h"
#include "qv_root.h"
#include "scoped_env.h"
#include "service_fixture.h"
#include "storage_fixture.h"
#include "threadpool.h"
#include "wait_until.h"

namespace {

constexpr const char* kWhitelistFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";
constexpr const char* kOcppLog = "/mnt/config/ocpp/log/ocppd.log";
constexpr const char* kEngineeringFile = "/mnt/config/qv/etc/eng.charge";
constexpr const char* kValidCard = "/mnt/config/qv/log/validcard.txt";
constexpr time_t kNow = 1906502400;     // 2030-06-01T00:00:00Z, the wall clock
constexpr time_t kFuture = 1924992000;  // 2031-01-01T00:00:00Z
constexpr time_t kPast = 1893456000;    // 2030-01-01T00:00:00Z
constexpr int kList = 0;
constexpr int kCache = 1;
constexpr int kWaitMs = 20000;
constexpr auto kOk = OCPP_ERROR_v16::NONE;
constexpr auto kRefused = OCPP_ERROR_v16::AUTHORIZATION_FAILED;
constexpr auto kStop = CHARGING_MODE_STOP;
constexpr auto kStart = CHARGING_MODE_START;

using Requests = std::vector<std::string>;
const Requests kNoRequest;
// The device double's record of a start (1) or stop (0) request with its stop reason.
std::string request(int mode, int stopReason = 3) {
    return "setChargingMode(" + std::to_string(mode) + "," + std::to_string(stopReason) + ")";
}

class AuthorizationLists : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        root.linkProgram(kSqliteTool, "/usr/bin/sqlite3");
        OCPPClockV16::set([] { return static_cast<int64_t>(kNow) * 1000; }, nullptr);
        // As the daemon: one worker each for the log, statistics and settings loops.
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);
        makeService(true);
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        if (pool)
            threadpool_free(pool, 1);
        pool = nullptr;
        OCPPClockV16::set(nullptr, nullptr);
    }

    // A new service (and device double) on the same files, with its flags as at start.
    void remake() {
        service.reset();
        delete facade;
        facade = nullptr;
        device = nullptr;
        seenCalls = 0;
        makeService(true);
    }

    std::string web(const std::string& sql) { return sqliteTool(kWhitelistFile, {sql}); }
    // The web back end's positional insert of a list row (four values) or a cache row (five).
    std::string webInsert(int table, const std::string& idTag, const std::string& expiry,
                          const std::string& parent, const std::string& status) {
        const std::string values = "'" + idTag + "','" + expiry + "','" + parent + "','" + status;
        return web(table == kList ? "INSERT INTO white_list VALUES(" + values + "')"
                                  : "INSERT INTO auth_cache VALUES(" + values + "','2026-01-01')");
    }
    std::string listed(int table) {
        return web(std::string("SELECT passID, status FROM ") +
                   (table == kList ? "white_list" : "auth_cache"));
    }
    // A row written as an answer of the central system is; expiry 0 for none.
    OCPP_ERROR_v16 addRow(int table, const char* idTag, time_t expiry, const char* parent,
                          int status) {
        timeval until{expiry, 0};
        return service->updateLocalListRow(DATABASE_OPERATION_ADD, idTag, expiry ? &until : nullptr,
                                           parent, status, table);
    }
    bool matches(ChargingMode mode, const char* idTag, int table = kList,
                 bool* presented = nullptr) {
        return service->isListCacheMatch(mode, 1, idTag, table, presented);
    }

    // Charger ready as the board reports it, with the service thread done with it.
    void makeReady() {
        service->recvChargerReadySignal();
        ASSERT_TRUE(processEventsUntil([&] { return service->isServiceAvailable(); }, kWaitMs));
        settle();
    }
    // Waits until the service thread has run what was posted to it before.
    void settle() {
        static int fence = 0;
        const std::string mark = "settled-" + std::to_string(++fence);
        service->postChargeConfiguration(kDynamicTable, row(kDynamicTable, "FirmwareStatus"),
                                         mark.c_str());
        ASSERT_TRUE(waitForText(kDynamicTable, "FirmwareStatus", mark));
    }

    std::string ocppLog() const { return root.exists(kOcppLog) ? root.readFile(kOcppLog) : ""; }
    bool logHas(const std::string& text) const {
        return waitUntil([&] { return ocppLog().find(text) != std::string::npos; }, kWaitMs, 5);
    }
    // Posts a line after everything logged so far and waits for it; the log up to it.
    std::string logFence() {
        static int fence = 0;
        const std::string mark = "log fence " + std::to_string(++fence);
        EXPECT_EQ(OCPPLogV16::postLog(6, 33, "%s", mark.c_str()), 0);
        EXPECT_TRUE(logHas(mark));
        return ocppLog();
    }
    // The device double's calls, after every call queued to it so far.
    std::vector<std::string> deviceCalls() {
        const size_t fences = countOf(device->calls(), "checkPilotSignal@device");
        facade->checkPilotSignal();
        EXPECT_TRUE(waitUntil(
            [&] { return countOf(device->calls(), "checkPilotSignal@device") > fences; }, kWaitMs));
        return device->calls();
    }
    static size_t countOf(const std::vector<std::string>& calls, const std::string& call) {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // The start and stop requests the device side got since the last look.
    Requests newRequests() {
        const std::vector<std::string> calls = deviceCalls();
        Requests out;
        for (size_t i = seenCalls; i < calls.size(); ++i) {
            if (calls[i].rfind("setChargingMode(", 0) == 0)
                out.push_back(calls[i].substr(0, calls[i].find('@')));
        }
        seenCalls = calls.size();
        return out;
    }
    // The idTag line a start or stop request leaves for the card reader; "-" for none.
    std::string validCard() const {
        return root.exists(kValidCard) ? root.readFile(kValidCard) : "-";
    }
    void forgetValidCard() { std::filesystem::remove(root.real(kValidCard)); }

    size_t seenCalls = 0;
};

// ---- Matching ----

// Rows the web back end loads with positional inserts read as the service's own rows.
TEST_F(AuthorizationLists, WebBackEndRowsMatchLikeTheServiceOwn) {
    const struct {
        const char* name;
        const char* status;
        int statusNumber;
        const char* expiry;
        time_t until;
        bool starts;
    } cases[] = {
        {"accepted, no expiry", "Accepted", 0, "", 0, true},
        {"accepted, expiring later", "Accepted", 0, "2031-01-01T00:00:00.000", kFuture, true},
        {"accepted, expired", "Accepted", 0, "2030-01-01T00:00:00.000", kPast, false},
        {"blocked", "Blocked", 1, "", 0, false},
        {"expired", "Expired", 2, "2031-01-01T00:00:00.000", kFuture, false},
        {"invalid", "Invalid", 3, "", 0, false},
        {"concurrent", "ConcurrentTx", 4, "", 0, false},
    };
    for (int table : {kList, kCache}) {
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (table == kList ? " (list)" : " (cache)"));
            const std::string webTag = "WEB" + std::to_string(n);
            const std::string ownTag = "OWN" + std::to_string(n++);
            ASSERT_EQ(webInsert(table, webTag, c.expiry, "P", c.status), "");
            ASSERT_EQ(addRow(table, ownTag.c_str(), c.until, "P", c.statusNumber), kOk);
            const std::string columns = std::string("passExpiryDate, parentID, status FROM ") +
                                        (table == kList ? "white_list" : "auth_cache");
            EXPECT_EQ(web("SELECT " + columns + " WHERE passID = '" + ownTag + "'"),
                      web("SELECT " + columns + " WHERE passID = '" + webTag + "'"));
            for (const std::string& tag : {webTag, ownTag}) {
                bool presented = false;
                EXPECT_EQ(matches(kStart, tag.c_str(), table, &presented), c.starts) << tag;
                EXPECT_TRUE(presented) << tag;
            }
        }
    }
    bool presented = false;
    EXPECT_FALSE(matches(kStart, "NOBODY", kList, &presented));
    EXPECT_FALSE(presented);
    EXPECT_TRUE(
        logHas("[Charging] : <notice> connectorId:1,id:NOBODY (error:No such idtag exists.,"));
}

// A stored expiry without a zone is UTC, one with "Z" or an offset (as the web back end may
// load it) is read with it, whatever the local zone is.
class AuthorizationExpiryZones : public AuthorizationLists {
protected:
    void SetUp() override {
        // Before any thread of the service exists.
        zone.emplace("TZ", "XYZ-9");  // local time is UTC + 9 h
        tzset();
        AuthorizationLists::SetUp();
    }
    void TearDown() override {
        AuthorizationLists::TearDown();
        zone.reset();
        tzset();
    }
    std::optional<ScopedEnv> zone;
};

TEST_F(AuthorizationExpiryZones, StoredExpiryIsReadInItsZone) {
    const struct {
        const char* name;
        const char* expiry;
        bool starts;
    } cases[] = {
        {"no zone, a second ahead", "2030-06-01T00:00:01.000", true},
        {"no zone, now", "2030-06-01T00:00:00.000", true},
        {"no zone, a second behind", "2030-05-31T23:59:59.000", false},
        {"Z, a second ahead", "2030-06-01T00:00:01.000Z", true},
        {"Z, a second behind", "2030-05-31T23:59:59Z", false},
        {"+09:00, a second ahead", "2030-06-01T09:00:01+09:00", true},
        {"+09:00, a second behind", "2030-06-01T08:59:59.000+09:00", false},
        {"-05:00, a second ahead", "2030-05-31T19:00:01.000-05:00", true},
        {"-05:00, a second behind", "2030-05-31T18:59:59-05:00", false},
        {"+0530, a second ahead", "2030-06-01T05:30:01+0530", true},
    };
    ASSERT_EQ(std::getenv("TZ"), std::string("XYZ-9"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "Z" + std::to_string(n++);
        ASSERT_EQ(webInsert(kList, tag, c.expiry, "", "Accepted"), "");
        EXPECT_EQ(matches(kStart, tag.c_str()), c.starts);
    }
    // The service writes its own expiries in UTC too.
    ASSERT_EQ(addRow(kList, "OWN", kNow + 1, "", 0), kOk);
    EXPECT_EQ(web("SELECT passExpiryDate FROM white_list WHERE passID = 'OWN'"),
              "2030-06-01T00:00:01.000\n");
    EXPECT_TRUE(matches(kStart, "OWN"));
}

// A stop by another idTag is a matter of the parent: the same parent (any case) stops the
// session, another parent or none is logged as result 25 and refused.
TEST_F(AuthorizationLists, StopBySameParentIsAcceptedAndAnotherParentIsRefused) {
    store(kConfigurationTable, "RemoteControlType", "3");
    store(kConfigurationTable, "LocalAuthorizeOffline", "1");
    store(kConfigurationTable, "AllowOfflineTxForUnknownId", "1");
    ASSERT_EQ(addRow(kList, "SESSION", 0, "Parent-1", 0), kOk);
    ASSERT_EQ(webInsert(kList, "SIBLING", "", "PARENT-1", "Accepted"), "");
    ASSERT_EQ(addRow(kList, "SIBLING-EXPIRED", kPast, "parent-1", 0), kOk);
    ASSERT_EQ(addRow(kList, "SIBLING-BLOCKED", 0, "Parent-1", 1), kOk);
    ASSERT_EQ(addRow(kList, "OTHER", 0, "Parent-2", 0), kOk);
    ASSERT_EQ(addRow(kList, "ORPHAN", 0, "", 0), kOk);

    // The session starts through the local list: the start goes to the device side.
    ASSERT_EQ(service->doCharging(kStart, false, 1, "SESSION", 3), kOk);
    ASSERT_EQ(newRequests(), Requests{request(1)});
    ASSERT_EQ(validCard(), "SESSION\n");
    ASSERT_EQ(service->getCurrentStatus(), WAIT_CONTROLBOARD_RESPONSE_v16);
    ASSERT_EQ(service->sessionIdTag(), "SESSION");

    const struct {
        const char* idTag;
        bool stops;
        bool parentUnmatched;
    } cases[] = {
        {"SIBLING", true, false},          {"SIBLING-EXPIRED", true, false},
        {"SIBLING-BLOCKED", false, false}, {"OTHER", false, true},
        {"ORPHAN", false, true},           {"UNKNOWN", false, true},
        {"session", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idTag);
        const std::string logBefore = logFence();
        bool presented = false;
        EXPECT_EQ(matches(kStop, c.idTag, kList, &presented), c.stops);
        const std::string logged = logFence().substr(logBefore.size());
        const std::string unmatched =
            "[Charging] : <notice> connectorId:1,id:" + std::string(c.idTag) +
            " (error:Parent identifier doesn't match.,";
        EXPECT_EQ(logged.find(unmatched) != std::string::npos, c.parentUnmatched) << logged;

        forgetValidCard();
        EXPECT_EQ(service->doCharging(kStop, false, 1, c.idTag, 3), c.stops ? kOk : kRefused);
        EXPECT_EQ(newRequests(), c.stops ? Requests{request(0)} : kNoRequest);
        EXPECT_EQ(validCard(), c.stops ? std::string(c.idTag) + "\n" : "-");
        if (c.stops) {
            EXPECT_EQ(service->stopIdTag(), c.idTag);
        }
    }
    EXPECT_EQ(service->sessionIdTag(), "SESSION");
}

// While a reservation for A with parent P is held, B of parent P may start, C without a
// parent and D of another parent may not; released, C may.
TEST_F(AuthorizationLists, ReservationLetsItsParentGroupStart) {
    store(kConfigurationTable, "RemoteControlType", "1");
    store(kConfigurationTable, "LocalAuthorizeOffline", "1");
    store(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
    ASSERT_EQ(addRow(kList, "A", 0, "", 0), kOk);
    ASSERT_EQ(webInsert(kList, "B", "", "p", "Accepted"), "");
    ASSERT_EQ(addRow(kList, "C", 0, "", 0), kOk);
    ASSERT_EQ(addRow(kList, "D", 0, "Q", 0), kOk);
    store(kDynamicTable, "ReservationIdTag", "A");
    store(kDynamicTable, "ReservationParentIdType", "P");
    store(kDynamicTable, "ReservationId", "7");
    ASSERT_TRUE(service->isReservationHeld());

    const struct {
        const char* idTag;
        bool starts;
    } cases[] = {{"A", true}, {"B", true}, {"C", false}, {"D", false}, {"a", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idTag);
        bool presented = false;
        EXPECT_EQ(service->isReserveMatch(c.idTag, kList), c.starts);
        EXPECT_EQ(matches(kStart, c.idTag, kList, &presented), c.starts);
        EXPECT_EQ(presented, c.starts) << "a refused idTag leaves presented as it was";
        forgetValidCard();
        const std::string session = service->sessionIdTag();
        EXPECT_EQ(service->doCharging(kStart, false, 1, c.idTag, 3), c.starts ? kOk : kRefused);
        EXPECT_EQ(newRequests(), c.starts ? Requests{request(1)} : kNoRequest);
        EXPECT_EQ(validCard(), c.starts ? std::string(c.idTag) + "\n" : "-");
        EXPECT_EQ(service->sessionIdTag(), c.starts ? c.idTag : session);
    }

    store(kDynamicTable, "ReservationId", "");
    ASSERT_FALSE(service->isReservationHeld());
    EXPECT_TRUE(matches(kStart, "C"));
    EXPECT_TRUE(matches(kStart, "D"));
}

// ---- Writing the lists ----

// A full table drops its earliest row for a new idTag and none for an update, also when that
// row is a 25-character idTag the web back end loaded; both tables share the limit.
TEST_F(AuthorizationLists, FullTableDropsItsFirstRowForANewIdTag) {
    store(kConfigurationTable, "AuthorizationCacheEnabled", "1");
    store(kConfigurationTable, "LocalAuthListMaxLength", "3");
    const std::string longTag = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25
    for (int table : {kList, kCache}) {
        SCOPED_TRACE(table == kList ? "list" : "cache");
        const auto add = [&](const char* idTag, int status) {
            timeval until{kFuture, 0};
            return table == kList ? service->updateLocalListRow(DATABASE_OPERATION_ADD, idTag,
                                                                &until, "", status, kList)
                                  : service->updateAuthorizationCache(DATABASE_OPERATION_ADD, idTag,
                                                                      &until, "", status);
        };
        ASSERT_EQ(webInsert(table, longTag, "", "", "Accepted"), "");
        ASSERT_EQ(add("B", 0), kOk);
        ASSERT_EQ(add("C", 0), kOk);
        ASSERT_EQ(listed(table), longTag + "|Accepted\nB|Accepted\nC|Accepted\n");

        EXPECT_EQ(add("D", 0), kOk);
        EXPECT_EQ(listed(table), "B|Accepted\nC|Accepted\nD|Accepted\n");
        EXPECT_EQ(add("C", 1), kOk);
        EXPECT_EQ(listed(table), "B|Accepted\nC|Blocked\nD|Accepted\n");
        EXPECT_EQ(add("E", 0), kOk);
        EXPECT_EQ(listed(table), "C|Blocked\nD|Accepted\nE|Accepted\n");
    }

    // A limit of 0 leaves no room: an empty table has no row to drop.
    store(kConfigurationTable, "LocalAuthListMaxLength", "0");
    ASSERT_EQ(service->setClearCache(), kOk);
    EXPECT_EQ(service->updateAuthorizationCache(DATABASE_OPERATION_ADD, "F", nullptr, "", 0),
              OCPP_ERROR_v16::DATABASEOUTOFBUFFER);
    EXPECT_EQ(listed(kCache), "");
}

// A StartTransaction answer that disagrees with the local list's row (status or expiry) is a
// conflict, remembered as connector error code 19.
TEST_F(AuthorizationLists, LocalListConflictSetsErrorCode19) {
    const struct {
        const char* name;
        const char* idTag;
        int status;
        time_t expiry;  // 0 none
        const char* enabled;
        int errorCode;
        const char* logged;
    } cases[] = {
        {"blocked answer", "TAG", 1, kFuture, "1", 19,
         "checkLocalListConflict status conflict in(1), db(0)"},
        {"later expiry", "TAG", 0, kFuture + 1, "1", 19,
         "checkLocalListConflict expirydate conflict in(2031-01-01T00:00:01.000), "
         "db(2031-01-01T00:00:00.000)"},
        {"no expiry", "TAG", 0, 0, "1", 19,
         "checkLocalListConflict expirydate conflict in(), db(2031-01-01T00:00:00.000)"},
        {"the same status and expiry", "TAG", 0, kFuture, "1", -1, nullptr},
        {"idTag not in the list", "NOBODY", 1, 0, "1", -1, nullptr},
        {"local list disabled", "TAG", 1, kFuture, "0", -1, nullptr},
    };
    ASSERT_EQ(addRow(kList, "TAG", kFuture, "P", 0), kOk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        store(kConfigurationTable, "LocalAuthListEnabled", c.enabled);
        ASSERT_EQ(service->getConnectorErrorCode(), -1);
        timeval expiry{c.expiry, 0};
        service->checkLocalListConflict(c.idTag, c.expiry ? &expiry : nullptr, "P", c.status);
        EXPECT_EQ(service->getConnectorErrorCode(), c.errorCode);
        if (c.logged) {
            EXPECT_TRUE(logHas(c.logged));
        }
    }
}

// The invalid-id rule: once the register has passed MaxEnergyOnInvalidId Wh since the start
// of the session (the double's register reads 1234.5 Wh, the session began at 0), the energy
// limit is reached and the connector suspended; not a watt-hour before.
TEST_F(AuthorizationLists, EnergyLimitIsReachedOnceMaxEnergyOnInvalidIdIsPassed) {
    service->SetCheckMaxEnergyOnInvalidId(true, false);
    ASSERT_TRUE(service->isCheckEnergyLimit());

    store(kConfigurationTable, "MaxEnergyOnInvalidId", "1235");
    service->checkMaxEnergyOnInvalidId();
    EXPECT_FALSE(service->isEnergyLimitReached());
    EXPECT_TRUE(service->isCheckEnergyLimit());
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_INITIALIZING);

    store(kConfigurationTable, "MaxEnergyOnInvalidId", "1234");
    service->checkMaxEnergyOnInvalidId();
    EXPECT_TRUE(service->isEnergyLimitReached());
    EXPECT_FALSE(service->isCheckEnergyLimit());
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_SUSPENDED_EVSE);
    EXPECT_EQ(service->getConnectorErrorCode(), CHARGEPOINT_NO_ERROR);
    EXPECT_TRUE(logHas("stop charging, energy offer has exceeded MaxEnergyOnInvalidId (1234 Wh)"));

    service->SetCheckMaxEnergyOnInvalidId(false, true);
    EXPECT_FALSE(service->isEnergyLimitReached());
}

// ---- The card path ----

// The gates of a presented card, each on a service whose charger is ready or not yet. A
// card past the gates starts a session (the stop reason tells a plug-and-charge start from
// a card's) or, refused, is logged with its error; either way the reader is set as
// rfidAvailability says.
TEST_F(AuthorizationLists, CardGates) {
    const struct {
        const char* name;
        bool ready;
        const char* rfid;
        const char* plugAndCharge;
        const char* costDisplay;
        const char* unknownIds;  // AllowOfflineTxForUnknownId
        const char* logged;      // null: nothing at all is logged
        const char* reenabled;   // null: the reader is left alone
        int refused;             // the error of a processed card's refusal; 0 none
        const char* started;     // the start request to the device side; null none
    } cases[] = {
        {"charger not ready", false, "1", "", "1", "1",
         "ChargerReady is not set yet, ignore any card swiping", "setCardReaderEnabled(1)@device",
         0, nullptr},
        {"cost display while offline", true, "1", "", "2", "1", "Out of service!",
         "setCardReaderEnabled(1)@device", 0, nullptr},
        {"reader off", true, "0", "", "1", "1", nullptr, nullptr, 0, nullptr},
        {"reader off, plug-and-charge id of 7", true, "0", "PNC-001", "1", "1", nullptr, nullptr, 0,
         nullptr},
        {"reader off, plug-and-charge", true, "0", "PNC-0001", "1", "0",
         "Charger is not able to start/stop charging. error=26", "setCardReaderEnabled(0)@device",
         26, nullptr},
        {"reader on", true, "1", "", "1", "0",
         "Charger is not able to start/stop charging. error=26", "setCardReaderEnabled(1)@device",
         26, nullptr},
        // A started session waits for the board with the reader set as rfidAvailability says,
        // so that its card can cancel it.
        {"reader off, plug-and-charge, started", true, "0", "PNC-0001", "1", "1",
         "offline and ALLOW_OFFLINE_TX_FOR_UNKNOWN_ID is TRUE", "setCardReaderEnabled(0)@device", 0,
         "setChargingMode(1,1)"},
        {"reader on, started", true, "1", "", "1", "1",
         "offline and ALLOW_OFFLINE_TX_FOR_UNKNOWN_ID is TRUE", "setCardReaderEnabled(1)@device", 0,
         "setChargingMode(1,3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        store(kConfigurationTable, "rfidAvailability", c.rfid);
        store(kConfigurationTable, "PlugAndChargeId", c.plugAndCharge);
        store(kConfigurationTable, "CustomDisplayCostAndPrice", c.costDisplay);
        store(kConfigurationTable, "AllowOfflineTxForUnknownId", c.unknownIds);
        service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
        if (c.ready)
            makeReady();
        const std::string logBefore = logFence();
        const std::vector<std::string> before = deviceCalls();
        newRequests();
        forgetValidCard();

        service->cardreaderIdtagChanged("CARD");

        const std::string logged = logFence().substr(logBefore.size());
        const std::vector<std::string> after = deviceCalls();
        if (c.logged) {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        } else {
            EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        }
        EXPECT_EQ(logged.find("Charger is not able") != std::string::npos, c.refused != 0)
            << logged;
        for (const char* call :
             {"setCardReaderEnabled(0)@device", "setCardReaderEnabled(1)@device"})
            EXPECT_EQ(countOf(after, call) - countOf(before, call),
                      c.reenabled && std::string(call) == c.reenabled ? 1u : 0u)
                << call;
        const bool processed = c.refused || c.started;
        EXPECT_EQ(
            logged.find("[ReaderPassid] : <info> connectorId:1,id:CARD\n") != std::string::npos,
            processed)
            << logged;
        if (c.refused) {
            const std::string refusal =
                std::string("[Charging] : <notice> connectorId:1,id:CARD (error:") +
                getErrorString(static_cast<OCPP_ERROR_v16>(c.refused)) + ",";
            EXPECT_NE(logged.find(refusal), std::string::npos) << logged;
        }
        EXPECT_EQ(newRequests(), c.started ? Requests{c.started} : kNoRequest);
        EXPECT_EQ(validCard(), c.started ? "CARD\n" : "-");
        EXPECT_EQ(service->getCurrentStatus(),
                  c.started ? WAIT_CONTROLBOARD_RESPONSE_v16 : IDLE_v16);
    }
}

// A card while the registration is Pending or Rejected: idle, it is refused with 22, the
// alarm sounds and the connector is set by the pilot (the double's is never 1: the status
// SuspendedEVSE); a session begun before is still cancelled or stopped by its card.
TEST_F(AuthorizationLists, CardWhileNotRegistered) {
    enum class Stage { Idle, WaitingForBoard, Charging };
    // clang-format off
    const struct {
        const char* name;
        int registration;  // 1 Pending, 2 Rejected
        Stage stage;
        std::vector<std::string> calls;  // to the device side, from the card on
        OCPPServiceStatus_v16 state;     // after the card
    } cases[] = {
        {"pending, idle", 1, Stage::Idle, {"setSoundAlarm"}, IDLE_v16},
        {"rejected, idle", 2, Stage::Idle, {"setSoundAlarm"}, IDLE_v16},
        {"pending, start waiting for the board", 1, Stage::WaitingForBoard,
         {"setChargingCancel"}, WAIT_CANCEL_CHARGE_v16},
        {"rejected, charging", 2, Stage::Charging, {"setChargingMode(0,3)"},
         WAIT_CONTROLBOARD_RESPONSE_v16},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        store(kConfigurationTable, "rfidAvailability", "1");
        store(kConfigurationTable, "PlugAndChargeId", "");
        store(kConfigurationTable, "CustomDisplayCostAndPrice", "1");
        // The session of the card begins offline, before the registration is known.
        store(kConfigurationTable, "AllowOfflineTxForUnknownId", "1");
        service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
        makeReady();
        if (c.stage != Stage::Idle) {
            service->cardreaderIdtagChanged("CARD");
            ASSERT_EQ(service->getCurrentStatus(), WAIT_CONTROLBOARD_RESPONSE_v16);
        }
        if (c.stage == Stage::Charging) {
            service->chargingStarted();
            ASSERT_TRUE(processEventsUntil(
                [&] { return service->getCurrentStatus() == CHARGING_v16; }, kWaitMs));
            settle();
        }
        service->setRegistrationStatus(c.registration);
        const std::string logBefore = logFence();
        const size_t callsBefore = deviceCalls().size();

        service->cardreaderIdtagChanged("CARD");

        const std::string logged = logFence().substr(logBefore.size());
        const std::vector<std::string> all = deviceCalls();
        std::vector<std::string> calls;
        size_t reenabled = 0;
        for (size_t i = callsBefore; i < all.size(); ++i) {
            for (const char* name : {"setSoundAlarm", "setChargingMode", "setChargingCancel"})
                if (all[i].rfind(name, 0) == 0)
                    calls.push_back(all[i].substr(0, all[i].find('@')));
            reenabled += all[i] == "setCardReaderEnabled(1)@device";
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(service->getCurrentStatus(), c.state);
        // Logged as refused with 22 either way.
        const std::string refusal =
            std::string("[Charging] : <notice> connectorId:1,id:CARD (error:") +
            getErrorString(OCPP_ERROR_v16::REGISTRATION_DENIED) + ",";
        EXPECT_NE(logged.find(refusal), std::string::npos) << logged;
        const bool refused = c.stage == Stage::Idle;
        EXPECT_EQ(logged.find("Charger is not able to start/stop charging. error=22") !=
                      std::string::npos,
                  refused)
            << logged;
        if (refused) {
            EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_SUSPENDED_EVSE);
            EXPECT_EQ(service->getConnectorErrorCode(), CHARGEPOINT_NO_ERROR);
            EXPECT_EQ(reenabled, 1u);
        }
    }
}

// Engineering cards start without any authorization: offline, in no list, with unknown
// idTags refused.
TEST_F(AuthorizationLists, EngineeringCardsStartWithoutAuthorization) {
    store(kConfigurationTable, "RemoteControlType", "1");
    store(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
    const struct {
        const char* name;
        const char* file;  // null: no file
        const char* idTag;
        const char* logged;  // null: refused
    } cases[] = {
        {"listed in the file", "Enginer_Charge\nENG-1\nENG-2\n", "ENG-2",
         "It is engineering card start charging"},
        {"last line without its end", "Enginer_Charge\nENG-1\nENG-2", "ENG-2",
         "It is engineering card start charging"},
        {"lines ended by CR LF", "Enginer_Charge\r\nENG-1\r\n", "ENG-1",
         "It is engineering card start charging"},
        {"not listed", "Enginer_Charge\nENG-1\n", "ENG-3", nullptr},
        {"listed in another case", "Enginer_Charge\nENG-1\n", "eng-1", nullptr},
        {"another first line", "Engineer_Charge\nENG-1\n", "ENG-1", nullptr},
        {"first line in another case", "enginer_charge\nENG-1\n", "ENG-1", nullptr},
        {"marker below the first line", "ENG-1\nEnginer_Charge\nENG-1\n", "ENG-1", nullptr},
        {"marker itself", "Enginer_Charge\nENG-1\n", "Enginer_Charge", nullptr},
        {"no file", nullptr, "ENG-1", nullptr},
        {"built-in", nullptr, "Workshop.Outlet.Chip", "It is engineering start charging"},
        {"built-in, file of another kind", "Other\n", "Workshop.Outlet.Chip",
         "It is engineering start charging"},
        {"built-in in another case", nullptr, "workshop.outlet.chip", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root.real(kEngineeringFile));
        if (c.file)
            root.writeFile(kEngineeringFile, c.file);
        forgetValidCard();
        EXPECT_EQ(service->isEngineeringStartCharging(c.idTag), c.logged != nullptr);
        const size_t alarms = countOf(device->calls(), "setSoundAlarm@other");
        EXPECT_EQ(service->doCharging(kStart, false, 1, c.idTag, 3), c.logged ? kOk : kRefused);
        EXPECT_EQ(newRequests(), c.logged ? Requests{request(1)} : kNoRequest);
        EXPECT_EQ(validCard(), c.logged ? std::string(c.idTag) + "\n" : "-");
        // A refusal sounds the alarm on the caller's thread.
        EXPECT_EQ(countOf(device->calls(), "setSoundAlarm@other") - alarms, c.logged ? 0u : 1u);
        if (c.logged) {
            EXPECT_TRUE(logHas(c.logged));
        }
    }
    EXPECT_EQ(listed(kList) + listed(kCache), "");
}

// ---- SendLocalList ----

// The results of the statistics rows (that pass the condition), one a line, oldest first.
std::string statisticsResults(const std::string& condition = "") {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(qv_path(kStatisticsFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "SELECT Result FROM statistics " + condition + " ORDER BY rowid";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                out += text ? reinterpret_cast<const char*>(text) : "";
                out += "\n";
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

class SendLocalList : public AuthorizationLists {
protected:
    // One entry; status -1 leaves out the idTagInfo (a deletion).
    void entry(const char* idTag, int status = 0, const char* parent = nullptr) {
        cp__AuthorizationData data;
        data.idTag = const_cast<char*>(idTag);
        if (status >= 0) {
            infos.push_back({});
            infos.back().status = status;
            infos.back().parentIdTag = const_cast<char*>(parent);
            data.idTagInfo = &infos.back();
        }
        entries.push_back(data);
    }
    OCPP_ERROR_v16 send(int version, cp__UpdateType type) {
        const OCPP_ERROR_v16 result = service->setSendLocalList(
            version, static_cast<int>(entries.size()), entries.data(), type);
        entries.clear();
        infos.clear();
        return result;
    }
    // The whiteListCacheEntries counts stored so far, after every count posted before.
    std::string counts() {
        static int fence = 1000;
        const std::string mark = std::to_string(++fence);
        EXPECT_EQ(service->updateStatisticCounters(DATABASE_STATISTICS_KEY_NETCONNECTION, -1,
                                                   std::stoi(mark)),
                  0);
        EXPECT_TRUE(waitUntil(
            [&] { return statisticsResults().find(mark + "\n") != std::string::npos; }, kWaitMs));
        return statisticsResults("WHERE key = 'whiteListCacheEntries'");
    }
    std::string version() {
        settle();
        return text(kDynamicTable, "LocalAuthorizationListVersion");
    }

    std::deque<cp__IdTagInfo> infos;  // stays where it is while entries point into it
    std::vector<cp__AuthorizationData> entries;
};

TEST_F(SendLocalList, CountsOncePerListAndStoresItsVersion) {
    ASSERT_EQ(counts(), "");
    entry("A");
    entry("B", 1, "P");
    entry("");  // skipped
    entry("C");
    ASSERT_EQ(send(4, UpdateType_Full), kOk);
    EXPECT_EQ(version(), "4");
    EXPECT_EQ(listed(kList), "A|Accepted\nB|Blocked\nC|Accepted\n");
    EXPECT_EQ(counts(), "3\n");

    entry("A", -1);
    entry("D");
    entry("E");
    ASSERT_EQ(send(5, UpdateType_Differential), kOk);
    EXPECT_EQ(version(), "5");
    EXPECT_EQ(listed(kList), "B|Blocked\nC|Accepted\nD|Accepted\nE|Accepted\n");
    EXPECT_EQ(counts(), "3\n4\n");
    int listVersion = -1;
    EXPECT_EQ(service->setGetLocalListVersion(&listVersion), kOk);
    EXPECT_EQ(listVersion, 5);

    // Single rows written as answers are counted one by one.
    ASSERT_EQ(addRow(kList, "F", 0, "", 0), kOk);
    EXPECT_EQ(counts(), "3\n4\n5\n");
}

// A list that fails part-way changes nothing: not the rows, not the version, not the count.
TEST_F(SendLocalList, FailureKeepsTheFormerList) {
    entry("OLD");
    ASSERT_EQ(send(2, UpdateType_Full), kOk);
    ASSERT_EQ(version(), "2");
    ASSERT_EQ(counts(), "1\n");
    ASSERT_EQ(web("CREATE TRIGGER refuse BEFORE INSERT ON white_list WHEN NEW.passID = 'BAD' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              "");

    entry("A");
    entry("BAD");
    entry("C");
    EXPECT_EQ(send(3, UpdateType_Full), OCPP_ERROR_v16::DATABASEWRITEERROR);
    entry("OLD", -1);
    entry("A");
    entry("BAD");
    EXPECT_EQ(send(3, UpdateType_Differential), OCPP_ERROR_v16::DATABASEWRITEERROR);

    EXPECT_EQ(listed(kList), "OLD|Accepted\n");
    EXPECT_EQ(version(), "2");
    EXPECT_EQ(counts(), "1\n");
    EXPECT_EQ(service->getCurrentStatus(), IDLE_v16);
}

// While a request is being decided (a cancel leaves the service waiting for the decision)
// or a start waits for the board, a list is refused as busy and changes nothing.
TEST_F(SendLocalList, BusyWhileAStartIsDecided) {
    entry("OLD");
    ASSERT_EQ(send(2, UpdateType_Full), kOk);
    store(kConfigurationTable, "RemoteControlType", "2");
    const struct {
        const char* name;
        ChargingMode mode;
        OCPPServiceStatus_v16 state;
    } cases[] = {
        {"start sent to the board", kStart, WAIT_CONTROLBOARD_RESPONSE_v16},
        {"decision pending", CHARGING_MODE_CANCEL, WAIT_AUTHORIZATION_v16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(service->doCharging(c.mode, false, 1, "ANY", 3), kOk);
        ASSERT_EQ(service->getCurrentStatus(), c.state);

        entry("NEW");
        EXPECT_EQ(send(3, UpdateType_Full), OCPP_ERROR_v16::BUSY);
        EXPECT_EQ(listed(kList), "OLD|Accepted\n");
        EXPECT_EQ(version(), "2");
        EXPECT_EQ(service->getCurrentStatus(), c.state);
    }
}

}  // namespace
