// A card and a remote start that meet, and a card start that meets a local list update:
// checking and changing the operation state is one step, so exactly one of two starts
// starts a session and the other is told the station is busy, and a list update never
// undoes the state of a start it let through.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace {

class SessionStartRace : public SessionFixture {};

TEST_F(SessionStartRace, CardAndRemoteStartGiveOneSession) {
    constexpr int kRounds = 200;
    int cardSessions = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        OCPP_ERROR_v16 card = OCPP_ERROR_v16::NONE;
        OCPP_ERROR_v16 remote = OCPP_ERROR_v16::NONE;
        std::thread reader([&] {
            started.wait();
            card = service->startChargingProcess(false, 1, "CARD-1", 3);
        });
        std::thread central([&] {
            started.wait();
            remote = service->startRemoteCharging(CHARGING_MODE_START, 1, "REMOTE-1", 7);
        });
        go.set_value();
        reader.join();
        central.join();

        const bool cardWon = card == OCPP_ERROR_v16::NONE;
        ASSERT_NE(cardWon, remote == OCPP_ERROR_v16::NONE)
            << static_cast<int>(card) << " " << static_cast<int>(remote);
        ASSERT_EQ(cardWon ? remote : card, OCPP_ERROR_v16::BUSY);
        ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
        ASSERT_EQ(service->sessionIdTag(), cardWon ? "CARD-1" : "REMOTE-1");
        cardSessions += cardWon;
        // The board gives the start up: idle again for the next round.
        service->chargingCancelled(false);
        ASSERT_EQ(state(), IDLE_v16);
    }
    // The board was asked to start once a round, for the winner.
    int cardStarts = 0;
    int remoteStarts = 0;
    for (const std::string& call : sessionCalls()) {
        cardStarts += call == "setChargingMode(1,3)";
        remoteStarts += call == "setChargingMode(1,7)";
    }
    EXPECT_EQ(cardStarts, cardSessions);
    EXPECT_EQ(remoteStarts, kRounds - cardSessions);
}

// Card starts and local list updates released together: a start that is taken ends waiting
// for the board, whatever the list did; one refused as busy met a list being applied. Each
// list taken stores its version.
TEST_F(SessionStartRace, CardStartAndListUpdateEndInOneState) {
    constexpr int kRounds = 400;
    cp__IdTagInfo info{};
    cp__AuthorizationData entry{};
    entry.idTag = const_cast<char*>("LISTED");
    entry.idTagInfo = &info;
    int cardSessions = 0;
    int version = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0};
        const auto together = [&ready] {
            ++ready;
            while (ready.load() < 2) {
            }
        };
        OCPP_ERROR_v16 card = OCPP_ERROR_v16::NONE;
        OCPP_ERROR_v16 list = OCPP_ERROR_v16::NONE;
        std::thread reader([&] {
            together();
            card = service->startChargingProcess(false, 1, "CARD-1", 3);
        });
        std::thread central([&] {
            together();
            list = service->setSendLocalList(round, 1, &entry, UpdateType_Differential);
        });
        reader.join();
        central.join();

        const bool cardTaken = card == OCPP_ERROR_v16::NONE;
        if (cardTaken) {
            ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16) << static_cast<int>(list);
            ASSERT_EQ(service->sessionIdTag(), "CARD-1");
        } else {
            ASSERT_EQ(card, OCPP_ERROR_v16::BUSY);
            ASSERT_EQ(list, OCPP_ERROR_v16::NONE);
            ASSERT_EQ(state(), IDLE_v16);
        }
        ASSERT_TRUE(list == OCPP_ERROR_v16::NONE || list == OCPP_ERROR_v16::BUSY)
            << static_cast<int>(list);
        if (list == OCPP_ERROR_v16::NONE)
            version = round;
        ASSERT_EQ(text(kDynamicTable, "LocalAuthorizationListVersion"),
                  version ? std::to_string(version) : "");
        cardSessions += cardTaken;
        if (cardTaken) {
            service->chargingCancelled(false);
            ASSERT_EQ(state(), IDLE_v16);
        }
    }
    // The board was asked to start once for every start taken.
    int starts = 0;
    for (const std::string& call : sessionCalls())
        starts += call == "setChargingMode(1,3)";
    EXPECT_EQ(starts, cardSessions);
}

}  // namespace
