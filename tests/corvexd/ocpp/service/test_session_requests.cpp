// The central system's RemoteStartTransaction and RemoteStopTransaction as the service
// checks them, what an accepted one does on the service thread, the card reader after a
// refused remote start, and idTags too long for the session's fields.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.h"

using namespace session_test;

namespace {

// The situation prepare() puts a freshly started service into before the call under test.
// Unavailable and Reserved are rows of the dynamic table, Faulted is a connector status, and the
// last two run the first part of a card session.
enum class State { Idle, Unavailable, Reserved, Faulted, WaitingForBoard, Charging };
// The charging profile a remote start carries. TxWithTransaction names transaction 12 and
// TxWithTransactionZero names 0; the checks below expect 0 to be answered like a profile that
// names none.
enum class Profile {
    None,
    TxWithTransaction,
    TxWithoutTransaction,
    TxWithTransactionZero,
    TxDefault
};

// Holds the request's profile and its transaction id as members, because profileOf() hands out
// pointers to them that must stay valid while the service reads the request.
class SessionRequests : public SessionFixture {
protected:
    // Call it after startService(). A fatal assertion inside the session helpers only leaves the
    // helper, so callers check HasFatalFailure() before they go on.
    void prepare(State setup) {
        switch (setup) {
            case State::Idle:
                break;
            case State::Unavailable:
                set(kDynamicTable, "ChargeAvailability", "0");
                break;
            // Connector 1 is held for RESV-1: the same setup refuses a start for REMOTE-1 and lets
            // one for RESV-1 through.
            case State::Reserved:
                set(kDynamicTable, "ReservationId", "7");
                set(kDynamicTable, "ReservationIdTag", "RESV-1");
                set(kDynamicTable, "ReservationConnectorId", "1");
                break;
            case State::Faulted:
                connector(CHARGEPOINT_FAULTED, CHARGEPOINT_GROUND_FAILURE);
                break;
            // The card start is left without the board's answer, so a second start meets one that
            // is still pending.
            case State::WaitingForBoard:
                cardStart();
                break;
            case State::Charging:
                charging();
                break;
        }
    }
    // A profile as the request handler hands it on; transactionId points into the fixture.
    cp__ChargingProfile* profileOf(Profile kind) {
        // Reset on every call, since one fixture serves all rows of a table: otherwise the pointer
        // set for TxWithTransaction would still be there for the TxWithoutTransaction row after
        // it.
        profile_ = cp__ChargingProfile{};
        profile_.chargingProfileId = 3;
        profile_.chargingProfilePurpose = kind == Profile::TxDefault
                                              ? ChargingProfilePurposeType_TxDefaultProfile
                                              : ChargingProfilePurposeType_TxProfile;
        transactionId_ = kind == Profile::TxWithTransactionZero ? 0 : 12;
        // A TxDefault profile gets no transaction id, so its refusal can only come from its
        // purpose.
        if (kind == Profile::TxWithTransaction || kind == Profile::TxWithTransactionZero)
            profile_.transactionId = &transactionId_;
        return kind == Profile::None ? nullptr : &profile_;
    }

    cp__ChargingProfile profile_{};
    int transactionId_ = 0;
};

// One row of RemoteStartChecks: the setup, the request's arguments and the answer expected. idTag
// is not owned, so the string behind it must outlive the table.
struct RemoteStartCase {
    const char* name;
    State setup;
    int connectorId;  // 0: none given
    const char* idTag;
    Profile profile;
    OCPP_ERROR_v16 result;
};

// An accepted request starts a session for its idTag on the service thread; a refused one
// leaves the operation state and the device side as they were.
TEST_F(SessionRequests, RemoteStartChecks) {
    // The longest idTag accepted; 21 characters are refused in
    // OverlongIdTagIsRefusedWhereItEnters. It is declared ahead of the table because a row keeps
    // its c_str().
    const std::string twenty(20, 'R');
    // clang-format off
    const RemoteStartCase cases[] = {
        {"Accepted", State::Idle, 1, "REMOTE-1", Profile::None, OCPP_ERROR_v16::NONE},
        {"AcceptedWithoutConnector", State::Idle, 0, "REMOTE-1", Profile::None,
         OCPP_ERROR_v16::NONE},
        {"TwentyCharacters", State::Idle, 1, twenty.c_str(), Profile::None, OCPP_ERROR_v16::NONE},
        {"ConnectorTwo", State::Idle, 2, "REMOTE-1", Profile::None,
         OCPP_ERROR_v16::INVALIDCONNECTORID},
        {"Unavailable", State::Unavailable, 1, "REMOTE-1", Profile::None,
         OCPP_ERROR_v16::CHARGING_UNAVAILABLE},
        {"ReservedForAnother", State::Reserved, 1, "REMOTE-1", Profile::None,
         OCPP_ERROR_v16::RESERVE_UNMATCHED},
        {"ReservedForThisIdTag", State::Reserved, 1, "RESV-1", Profile::None, OCPP_ERROR_v16::NONE},
        {"Faulted", State::Faulted, 1, "REMOTE-1", Profile::None, OCPP_ERROR_v16::FAULT_MODE},
        {"WaitingForTheBoard", State::WaitingForBoard, 1, "REMOTE-1", Profile::None,
         OCPP_ERROR_v16::BUSY},
        {"Charging", State::Charging, 1, "REMOTE-1", Profile::None, OCPP_ERROR_v16::BUSY},
        {"TxProfileOfATransaction", State::Idle, 1, "REMOTE-1", Profile::TxWithTransaction,
         CHARGING_PROFILE_NO_SLOT_v16},
        {"TxProfileWithoutTransaction", State::Idle, 1, "REMOTE-1", Profile::TxWithoutTransaction,
         OCPP_ERROR_v16::NONE},
        {"TxProfileOfTransactionZero", State::Idle, 1, "REMOTE-1", Profile::TxWithTransactionZero,
         OCPP_ERROR_v16::NONE},
        {"TxDefaultProfile", State::Idle, 1, "REMOTE-1", Profile::TxDefault,
         CHARGING_PROFILE_NO_SLOT_v16},
    };
    // clang-format on
    for (const RemoteStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        prepare(c.setup);
        ASSERT_FALSE(HasFatalFailure());
        // Taken after prepare(), so that a refused request is compared with the state of its own
        // setup, such as a session already charging, and not with idle.
        const OCPPServiceStatus_v16 before = state();
        const std::string sessionBefore = service->sessionIdTag();
        // Drops the calls the setup itself made. A card start already disables the reader and asks
        // the board to start, which would otherwise count as the request's doing.
        forgetSessionCalls();

        int connectorId = c.connectorId;
        // A writable copy that includes the terminator: 9 bytes for REMOTE-1.
        std::vector<char> idTag(c.idTag, c.idTag + std::strlen(c.idTag) + 1);
        // A connectorId of 0 in the row becomes a null pointer, the request without a connector,
        // and not a pointer to 0.
        EXPECT_EQ(service->setRemoteStartTransaction(c.connectorId ? &connectorId : nullptr,
                                                     idTag.data(), profileOf(c.profile)),
                  c.result);
        // An accepted request is answered before its start has run, so the state is read only
        // after the service thread has caught up. For a refused one the wait shows that nothing
        // follows later.
        fenceServiceThread();
        if (c.result == OCPP_ERROR_v16::NONE) {
            EXPECT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
            EXPECT_EQ(service->sessionIdTag(), c.idTag);
            // The 7 tells a remote start from one by card, which reaches the board as
            // setChargingMode(1,3).
            EXPECT_EQ(sessionCalls(), (std::vector<std::string>{"setCardReaderEnabled(0)",
                                                                "setChargingMode(1,7)"}));
        } else {
            EXPECT_EQ(state(), before);
            EXPECT_EQ(service->sessionIdTag(), sessionBefore);
            EXPECT_EQ(sessionCalls(), std::vector<std::string>{});
        }
    }
}

// A remote start with a profile that is not one for this start is refused with 45, and the
// transaction profiles installed before go with it; the other purposes stay.
TEST_F(SessionRequests, RefusedProfileTakesTheTransactionProfiles) {
    constexpr const char* kProfileFile =
        "/mnt/config/ocpp/database/ocpp16-charging-profile.sqlite3";
    // Reads the ids from the database file and not through the service, so the checks see what is
    // really stored.
    const auto stored = [&](const char* purpose) {
        return query(kProfileFile, std::string("SELECT chargingProfileId FROM charging_profile_") +
                                       purpose + " ORDER BY chargingProfileId");
    };
    for (const Profile kind : {Profile::TxWithTransaction, Profile::TxDefault}) {
        SCOPED_TRACE(kind == Profile::TxDefault ? "TxDefaultProfile"
                                                : "TxProfile of a transaction");
        startService();
        using Installed = std::pair<int, cp__ChargingProfilePurposeType>;
        // One profile of each purpose on the same connector and stack level, so that purpose is
        // what decides which of them survives.
        for (const auto& [id, purpose] :
             {Installed{8, ChargingProfilePurposeType_TxProfile},
              Installed{9, ChargingProfilePurposeType_TxDefaultProfile}}) {
            cp__ChargingProfile installed{};
            installed.chargingProfileId = id;
            installed.stackLevel = 1;
            installed.chargingProfilePurpose = purpose;
            ASSERT_EQ(service->chargingProfile()->updateChargingProfile(1, &installed),
                      OCPP_ERROR_v16::NONE);
        }
        // Without this check, the empty table expected after the refusal would prove nothing.
        ASSERT_EQ(stored("TxProfile"), std::vector<std::string>{"8"});
        forgetSessionCalls();

        char idTag[] = "REMOTE-1";
        // The request's own profile has id 3. It must not be stored either, which the exact lists
        // below show: no TxProfile at all and only 9 among the defaults.
        EXPECT_EQ(service->setRemoteStartTransaction(nullptr, idTag, profileOf(kind)),
                  CHARGING_PROFILE_NO_SLOT_v16);
        // Checked ahead of the fence: the profiles are gone by the time the request returns, not
        // after later work on the service thread.
        EXPECT_EQ(stored("TxProfile"), std::vector<std::string>{});
        EXPECT_EQ(stored("TxDefaultProfile"), std::vector<std::string>{"9"});
        fenceServiceThread();
        EXPECT_EQ(state(), IDLE_v16);
        EXPECT_EQ(sessionCalls(), std::vector<std::string>{});
    }
}

// A remote start refused once it runs gives the reader back as rfidAvailability says.
TEST_F(SessionRequests, RefusedRemoteStartReenablesTheReader) {
    // clang-format off
    const struct {
        const char* name;
        const char* rfid;
        // A faulted connector is already refused by the request's own checks, before the reader is
        // touched. Those rows therefore call startRemoteCharging() directly to reach the refusal
        // inside it.
        bool throughRequest;  // the accepted request, refused on the service thread
        const char* reader;   // the reader's last call
    } cases[] = {
        {"FaultedReaderOn", "1", false, "setCardReaderEnabled(1)"},
        {"FaultedReaderOff", "0", false, "setCardReaderEnabled(0)"},
        {"UnauthorizedOffline", "1", true, "setCardReaderEnabled(1)"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService([&] {
            set(kConfigurationTable, "rfidAvailability", c.rfid);
            // With remote starts to be authorized and offline starts of unknown idTags switched
            // off, REMOTE-1 passes the request's checks but fails once the start runs.
            if (c.throughRequest) {
                set(kConfigurationTable, "RemoteControlType", "3");
                set(kConfigurationTable, "AuthorizeRemoteTxRequests", "1");
                set(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
            }
        });
        if (!c.throughRequest)
            connector(CHARGEPOINT_FAULTED, CHARGEPOINT_GROUND_FAILURE);
        forgetSessionCalls();
        if (c.throughRequest) {
            char idTag[] = "REMOTE-1";
            // NONE only means that the request was taken. The later refusal shows in the idle
            // state and the reader's calls, not in this answer.
            EXPECT_EQ(service->setRemoteStartTransaction(nullptr, idTag, nullptr),
                      OCPP_ERROR_v16::NONE);
            fenceServiceThread();
        } else {
            EXPECT_EQ(service->startRemoteCharging(CHARGING_MODE_START, 1, "REMOTE-1", 7),
                      OCPP_ERROR_v16::FAULT_MODE);
        }
        EXPECT_EQ(state(), IDLE_v16);
        // The list is exact, so it also shows that the board was never asked to charge. With the
        // reader configured off both calls read setCardReaderEnabled(0), and the second must still
        // be there.
        EXPECT_EQ(sessionCalls(), (std::vector<std::string>{"setCardReaderEnabled(0)", c.reader}));
        EXPECT_TRUE(bookings().empty());
    }
}

// A remote stop needs a session and the id of its transaction. The Idle row asks for 42 while 42
// is stored and still gets NOSERVICE, so a matching id alone is not enough.
TEST_F(SessionRequests, RemoteStopChecks) {
    // clang-format off
    const struct {
        const char* name;
        bool charging;
        // The row without an id asks for transaction 0: a missing id must not pass for a stored 0.
        const char* storedId;  // TransactionId, null for none
        int transactionId;
        OCPP_ERROR_v16 result;
    } cases[] = {
        {"Idle", false, "42", 42, OCPP_ERROR_v16::NOSERVICE},
        {"OtherTransaction", true, "42", 41, OCPP_ERROR_v16::INVALIDTRANSACTIONID},
        {"NoTransactionIdYet", true, nullptr, 0, OCPP_ERROR_v16::INVALIDTRANSACTIONID},
        {"ThisTransaction", true, "42", 42, OCPP_ERROR_v16::NONE},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        if (c.charging)
            charging();
        ASSERT_FALSE(HasFatalFailure());
        // Written once the session is charging, in place of the id an answered StartTransaction
        // would leave.
        if (c.storedId)
            set(kDynamicTable, "TransactionId", c.storedId);
        const OCPPServiceStatus_v16 before = state();
        forgetSessionCalls();

        EXPECT_EQ(service->setRemoteStopTransaction(c.transactionId), c.result);
        fenceServiceThread();
        if (c.result == OCPP_ERROR_v16::NONE) {
            // The stop goes to the board for the session's idTag, reason Remote.
            EXPECT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
            // The request names only a transaction, so the idTag of the stop has to come from the
            // running session.
            EXPECT_EQ(service->stopIdTag(), "CARD-1");
            EXPECT_EQ(sessionCalls(), (std::vector<std::string>{"setCardReaderEnabled(0)",
                                                                "setChargingMode(0,7)"}));
        } else {
            EXPECT_EQ(state(), before);
            EXPECT_EQ(sessionCalls(), std::vector<std::string>{});
        }
    }
}

// An idTag longer than the session's 20 characters is refused where it enters, in every
// state: nothing is cut, sent, booked or changed.
TEST_F(SessionRequests, OverlongIdTagIsRefusedWhereItEnters) {
    // 6 + 15 = 21 characters, one more than fits. It begins with the running session's own idTag,
    // so a tag cut short would be a plausible one.
    const std::string overlong = "CARD-1" + std::string(15, 'X');
    ASSERT_EQ(overlong.size(), 21u);
    // The ways an idTag comes in: a card at the reader, the central system's request, and the
    // remote command called directly, without the request's checks ahead of it.
    enum class Entry { Card, RemoteRequest, RemoteCommand };
    // clang-format off
    const struct {
        const char* name;
        State setup;
        Entry entry;
        std::vector<std::string> calls;
    } cases[] = {
        {"CardWhileIdle", State::Idle, Entry::Card, {}},
        {"CardWhileWaitingForTheBoard", State::WaitingForBoard, Entry::Card, {}},
        {"CardWhileCharging", State::Charging, Entry::Card, {}},
        {"RemoteRequest", State::Idle, Entry::RemoteRequest, {}},
        // The remote command gives back the reader it took.
        {"RemoteCommand", State::Idle, Entry::RemoteCommand,
         {"setCardReaderEnabled(0)", "setCardReaderEnabled(1)"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        // Emptied before the setup, so that the bookings compared below are those of this row's
        // own setup.
        ASSERT_EQ(service->transactionList()->clear(), OCPP_ERROR_v16::NONE);
        prepare(c.setup);
        ASSERT_FALSE(HasFatalFailure());
        const OCPPServiceStatus_v16 before = state();
        const std::string session = service->sessionIdTag();
        const std::string stop = service->stopIdTag();
        const std::vector<std::string> booked = bookings();
        const int status = service->getConnectorStatus();
        forgetSessionCalls();

        // The string's range leaves out its terminator, so it is added by hand: 22 bytes in all.
        std::vector<char> idTag(overlong.begin(), overlong.end());
        idTag.push_back('\0');
        switch (c.entry) {
            case Entry::Card:
                EXPECT_EQ(service->startChargingProcess(false, 1, idTag.data(), 3),
                          OCPP_ERROR_v16::INVALIDDATA);
                break;
            case Entry::RemoteRequest:
                EXPECT_EQ(service->setRemoteStartTransaction(nullptr, idTag.data(), nullptr),
                          OCPP_ERROR_v16::INVALIDDATA);
                break;
            case Entry::RemoteCommand:
                EXPECT_EQ(service->startRemoteCharging(CHARGING_MODE_START, 1, idTag.data(), 7),
                          OCPP_ERROR_v16::INVALIDDATA);
                break;
        }
        // Waits even though the call was refused, so that work queued by mistake would show in the
        // comparisons below.
        fenceServiceThread();
        EXPECT_EQ(state(), before);
        EXPECT_EQ(service->sessionIdTag(), session);
        EXPECT_EQ(service->stopIdTag(), stop);
        EXPECT_EQ(service->getConnectorStatus(), status);
        EXPECT_EQ(bookings(), booked);
        // For the card rows an empty list means the refusal comes before the reader or the board
        // is touched, also while charging, when a card would otherwise ask for the stop.
        EXPECT_EQ(sessionCalls(), c.calls);
    }
}

}  // namespace
