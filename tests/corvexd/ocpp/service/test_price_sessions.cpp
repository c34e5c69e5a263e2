// Prices during a session driven in process: the user price of a DataTransfer, taken only
// while the start waits for the board, and a DefaultPrice that arrives while charging.
#include <string>

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace {

using E = OCPP_ERROR_v16;

class PriceSessions : public SessionFixture {
protected:
    E dataTransfer(const char* messageId, const std::string& data) {
        std::string vendor = OCPPServiceV16::kDataTransferVendorId;
        std::string message = messageId;
        std::string text = data;
        char answer[501] = {};
        testing::internal::CaptureStdout();
        const E result =
            service->setDataTransfer(vendor.data(), message.data(), text.data(), answer);
        testing::internal::GetCapturedStdout();
        return result;
    }
    void setPrices(const char* unit, const char* parking, const char* activation) {
        set(kConfigurationTable, "UnitPrice", unit);
        set(kConfigurationTable, "ParkingFee", parking);
        set(kConfigurationTable, "ActivationFee", activation);
    }
};

// The user price stands beside the configured prices: it never makes costs apply by itself.
TEST_F(PriceSessions, UserPriceDoesNotEnableCosts) {
    const struct {
        const char* name;
        const char *unit, *parking, *activation;  // configured
        std::string text;
        bool taken;
        bool enabled;
    } cases[] = {
        {"ConfiguredZero", "0", "0", "0", "x,UnitPrice$0.30,ParkingFee$0.10,ActivationFee$1.00",
         true, false},
        {"ConfiguredActivationFee", "0", "0", "1",
         "x,UnitPrice$0.30,ParkingFee$0.10,ActivationFee$0", true, true},
        {"Refused", "0", "0", "0", "x,UnitPrice$10,ParkingFee$0.10,ActivationFee$1.00", false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService([&] { setPrices(c.unit, c.parking, c.activation); });
        ASSERT_FALSE(HasFatalFailure());
        // Outside a start waiting for the board the user price is refused.
        EXPECT_EQ(dataTransfer("SetUserPrice", c.text), E::INVALIDDATA);
        cardStart();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(dataTransfer("SetUserPrice", c.text), c.taken ? E::NONE : E::INVALIDDATA);
        const OCPPServiceV16::Price user = service->userPrice();
        EXPECT_EQ(user.set, c.taken);
        if (c.taken) {
            EXPECT_FLOAT_EQ(user.unitPrice, 0.30f);
            EXPECT_FLOAT_EQ(user.parkingFee, 0.10f);
            EXPECT_FLOAT_EQ(user.parkingFeeCharging, 0.10f);
            EXPECT_EQ(text(kConfigurationTable, "SetUserPrice"), c.text);
        } else {
            EXPECT_EQ(text(kConfigurationTable, "SetUserPrice"), "NULL");
        }
        // The configured prices stay as they were.
        EXPECT_EQ(text(kConfigurationTable, "UnitPrice"), c.unit);
        EXPECT_EQ(service->isCostEnabled(), c.enabled);
    }
}

// A user price belongs to the start it was given for: the next start handed to the board
// drops it, with its log line; a start with none set logs nothing of it.
TEST_F(PriceSessions, NextStartDropsTheUserPrice) {
    const std::string line = "reset m_setUserPrice\n";
    const auto startLogs = [&] {
        testing::internal::CaptureStderr();
        cardStart();
        return testing::internal::GetCapturedStderr();
    };
    startService([&] { setPrices("0.20", "0.05", "0"); });
    ASSERT_FALSE(HasFatalFailure());
    std::string logged = startLogs();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(logged.find(line), std::string::npos) << logged;
    ASSERT_EQ(dataTransfer("SetUserPrice", "x,UnitPrice$0.30,ParkingFee$0.10,ActivationFee$1.00"),
              E::NONE);
    // The same card cancels the start before the board answers; the connector is not
    // Available again, so the display keeps the price.
    ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), E::NONE);
    service->chargingCancelled(false);
    ASSERT_EQ(state(), IDLE_v16);
    ASSERT_TRUE(service->userPrice().set);

    logged = startLogs();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(service->userPrice().set);
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(text(kConfigurationTable, "UnitPrice"), "0.20");
}

// The device side reports Charging, then SuspendedEV: a DefaultPrice is answered Accepted,
// stored as a text, and kept back as the pending default price; the prices stay.
TEST_F(PriceSessions, DefaultPriceDuringChargingIsKeptBack) {
    const ChargePointStatus statuses[] = {CHARGEPOINT_CHARGING, CHARGEPOINT_SUSPENDED_EV};
    for (ChargePointStatus status : statuses) {
        SCOPED_TRACE(status);
        startService([&] { setPrices("0.20", "0.05", "0"); });
        ASSERT_FALSE(HasFatalFailure());
        charging();
        ASSERT_FALSE(HasFatalFailure());
        connector(status, CHARGEPOINT_NO_ERROR);
        ASSERT_EQ(service->getConnectorStatus(), status);
        const std::string price = "UnitPrice$0.35/kWh,ParkingFee$0.15/min,ActivationFee$2}";
        bool reboot = true;
        testing::internal::CaptureStdout();
        const E result = service->setChargeConfiguration("DefaultPrice", price.c_str(), &reboot);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, E::NONE);
        EXPECT_NE(out.find("energy 0.35 , parkingfee 0.15 , activationfee 2\n"
                           "!!!!!Charging , OCPP don't set price\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(waitForText(kConfigurationTable, "DefaultPrice", price));
        fenceServiceThread();
        EXPECT_EQ(text(kConfigurationTable, "UnitPrice"), "0.20");
        EXPECT_EQ(text(kConfigurationTable, "ParkingFee"), "0.05");
        EXPECT_EQ(text(kConfigurationTable, "ActivationFee"), "0");
        const OCPPServiceV16::Price pending = service->pendingDefaultPrice();
        EXPECT_TRUE(pending.set);
        EXPECT_FLOAT_EQ(pending.unitPrice, 0.35f);
        EXPECT_FLOAT_EQ(pending.parkingFee, 0.15f);
        EXPECT_FLOAT_EQ(pending.parkingFeeCharging, 0.15f);
        EXPECT_FLOAT_EQ(pending.activationFee, 2.0f);
    }
}

}  // namespace
