// The central system's price and cost texts on a service object without a device side:
// each parser's grammar, ranges and printed lines, what a DefaultPrice stores or keeps back
// while charging, and when the configured prices make costs apply.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "ocppservicev16.h"
#include "qv_root.h"
#include "service_fixture.h"

namespace {

using E = OCPP_ERROR_v16;

// A DefaultPrice text as the central system writes it.
std::string defaultPrice(const std::string& unit, const std::string& parking,
                         const std::string& activation) {
    return "{\"UnitPrice\":\"$" + unit + "/kWh\",\"ParkingFee\":\"$" + parking +
           "/min\",\"ActivationFee\":\"$" + activation + "\"}";
}

std::string userPrice(const std::string& unit, const std::string& parking,
                      const std::string& activation) {
    return "{\"type\":\"SetUserPrice\",\"UnitPrice\":\"$" + unit + "/kWh\",\"ParkingFee\":\"$" +
           parking + "/min\",\"ActivationFee\":\"$" + activation + "\"}";
}

std::string cost(const std::string& charging, const std::string& parking,
                 const std::string& activation, const std::string& total) {
    return "{\"type\":\"FinalCost\",\"Charging\":\"$" + charging +
           "@10.000kWh\",\"ParkingFee\":\"$" + parking + "@28min\",\"ActivationFee\":\"$" +
           activation + " once\",\"COST\":\"$" + total + "\"}";
}

// text padded in front (inside its first item) to `length` bytes.
std::string padded(const std::string& text, size_t length) {
    return std::string(length - text.size(), 'x') + text;
}

constexpr const char* kPropertyFile = "/mnt/config/ocpp/database/ocpp16-property.sqlite3";
constexpr const char* kUnknownType = "parserCost:unknow type\n";
// The four stored prices before a case; a refused text leaves them so.
constexpr const char* kBefore = "5|5|5|5";

class Prices : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        makeService(false);
    }

    template <typename Call>
    static std::string printed(Call&& call) {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }
    void setPrices(const char* unit, const char* parking, const char* parkingCharging,
                   const char* activation) {
        store(kConfigurationTable, "UnitPrice", unit);
        store(kConfigurationTable, "ParkingFee", parking);
        store(kConfigurationTable, "ParkingFeeCharging", parkingCharging);
        store(kConfigurationTable, "ActivationFee", activation);
    }
    // UnitPrice|ParkingFee|ParkingFeeCharging|ActivationFee as stored in the database.
    std::string storedPrices() {
        return stored(kConfigurationTable, "UnitPrice") + "|" +
               stored(kConfigurationTable, "ParkingFee") + "|" +
               stored(kConfigurationTable, "ParkingFeeCharging") + "|" +
               stored(kConfigurationTable, "ActivationFee");
    }
    // Puts the remembered connector status at status, as the device side's report does.
    void connectorIs(ChargePointStatus status) {
        store(kDynamicTable, "ChargeAvailability", "1");
        service->setChargePointStatus(status, CHARGEPOINT_NO_ERROR, true, false, false);
        ASSERT_EQ(service->getConnectorStatus(), status);
    }
};

struct DefaultPriceCase {
    const char* name;
    std::string text;
    E result;
    std::string printed;
    const char* prices;  // stored afterwards
};

TEST_F(Prices, DefaultPriceChecksEveryItemAndStoresTheValueTexts) {
    const std::string line = "energy 0.30 , parkingfee 0.10 , activationfee 1.00\n";
    const std::string fits = padded("UnitPrice$1,ParkingFee$2,ActivationFee$3", 511);
    const DefaultPriceCase cases[] = {
        // The parking fee serves while charging too.
        {"Fees", defaultPrice("0.30", "0.10", "1.00"), E::NONE, line, "0.30|0.10|0.10|1.00"},
        {"HighestPrice", defaultPrice("9.99", "9.99", "9.99"), E::NONE,
         "energy 9.99 , parkingfee 9.99 , activationfee 9.99\n", "9.99|9.99|9.99|9.99"},
        {"Zeros", defaultPrice("0", "0.0", "+0"), E::NONE,
         "energy 0 , parkingfee 0.0 , activationfee +0\n", "0|0.0|0.0|+0"},
        {"Exponent", defaultPrice("1e-1", "0.10", "1.00"), E::NONE,
         "energy 1e-1 , parkingfee 0.10 , activationfee 1.00\n", "1e-1|0.10|0.10|1.00"},
        // Out of range: every item is still checked and printed, nothing is stored.
        {"Ten", defaultPrice("10", "0.10", "1.00"), E::INVALIDDATA,
         "energy 10 , parkingfee 0.10 , activationfee 1.00\n", kBefore},
        {"JustAboveHighest", defaultPrice("0.30", "9.9900001", "1.00"), E::INVALIDDATA,
         "energy 0.30 , parkingfee 9.9900001 , activationfee 1.00\n", kBefore},
        {"MinusZero", defaultPrice("0.30", "-0", "1.00"), E::INVALIDDATA,
         "energy 0.30 , parkingfee -0 , activationfee 1.00\n", kBefore},
        {"MinusZeroLast", defaultPrice("0.30", "0.10", "-0.00"), E::INVALIDDATA,
         "energy 0.30 , parkingfee 0.10 , activationfee -0.00\n", kBefore},
        {"Negative", defaultPrice("-0.01", "0.10", "1.00"), E::INVALIDDATA,
         "energy -0.01 , parkingfee 0.10 , activationfee 1.00\n", kBefore},
        {"NotANumber", defaultPrice("abc", "0.10", "1.00"), E::INVALIDDATA,
         "energy abc , parkingfee 0.10 , activationfee 1.00\n", kBefore},
        // Item counts; empty items do not count.
        {"TwoItems", "UnitPrice$1,ParkingFee$2", E::INVALIDDATA, kUnknownType, kBefore},
        {"FourItems", "UnitPrice$1,ParkingFee$2,ActivationFee$3,x", E::INVALIDDATA, kUnknownType,
         kBefore},
        {"EmptyItems", ",UnitPrice$1,,ParkingFee$2,,,ActivationFee$3,", E::NONE,
         "energy 1 , parkingfee 2 , activationfee 3\n", "1|2|2|3"},
        // Labels: the key word, in its place, in its letter case; a "$" after it.
        {"LabelCase", "unitprice$1,ParkingFee$2,ActivationFee$3", E::INVALIDDATA,
         "energy 1 , parkingfee 2 , activationfee 3\n", kBefore},
        {"LabelOrder", "ParkingFee$2,UnitPrice$1,ActivationFee$3", E::INVALIDDATA,
         "energy 2 , parkingfee 1 , activationfee 3\n", kBefore},
        {"NoDollar", "UnitPrice 1,ParkingFee$2,ActivationFee$3", E::INVALIDDATA,
         "energy  , parkingfee 2 , activationfee 3\n", kBefore},
        // Values: an inner one ends at "/" or a blank, the last one at a quote, a blank or
        // "}" only.
        {"InnerCutAtBlank", "UnitPrice$1.5 per/kWh,ParkingFee$2/m in,ActivationFee$3", E::NONE,
         "energy 1.5 , parkingfee 2 , activationfee 3\n", "1.5|2|2|3"},
        {"LastCutAtBrace", "UnitPrice$1,ParkingFee$2,ActivationFee$3}x", E::NONE,
         "energy 1 , parkingfee 2 , activationfee 3\n", "1|2|2|3"},
        {"LastCutAtBlank", "UnitPrice$1,ParkingFee$2,ActivationFee$3 once", E::NONE,
         "energy 1 , parkingfee 2 , activationfee 3\n", "1|2|2|3"},
        {"LastNotCutAtSlash", "UnitPrice$1,ParkingFee$2,ActivationFee$3/once", E::INVALIDDATA,
         "energy 1 , parkingfee 2 , activationfee 3/once\n", kBefore},
        {"InnerNotCutAtBrace", "UnitPrice$1},ParkingFee$2,ActivationFee$3", E::INVALIDDATA,
         "energy 1} , parkingfee 2 , activationfee 3\n", kBefore},
        {"InnerNotCutAtAt", "UnitPrice$1@kWh,ParkingFee$2,ActivationFee$3", E::INVALIDDATA,
         "energy 1@kWh , parkingfee 2 , activationfee 3\n", kBefore},
        // The working buffer holds 511 bytes of text.
        {"Fits", fits, E::NONE, "energy 1 , parkingfee 2 , activationfee 3\n", "1|2|2|3"},
        {"OneByteTooLong", "x" + fits, E::INVALIDDATA, "", kBefore},
        {"TooLong", padded(defaultPrice("0.30", "0.10", "1.00"), 600), E::INVALIDDATA, "", kBefore},
    };
    for (const DefaultPriceCase& c : cases) {
        SCOPED_TRACE(c.name);
        setPrices("5", "5", "5", "5");
        E result = E::NONE;
        EXPECT_EQ(printed([&] { result = service->parserDefaultPrice(c.text.c_str()); }),
                  c.printed);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(storedPrices(), c.prices);
        EXPECT_FALSE(service->pendingDefaultPrice().set);
    }
    EXPECT_EQ(service->parserDefaultPrice(nullptr), E::INVALIDDATA);
}

// The property database lost its configuration table behind the service's back: a price
// that is not stored is not accepted, and the held prices stay.
TEST_F(Prices, DefaultPriceThatCannotBeStoredIsRefused) {
    setPrices("5", "5", "5", "5");
    sqlite3* other = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(qv_path(kPropertyFile).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);
    EXPECT_EQ(sqlite3_exec(other, "DROP TABLE configuration;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    E result = E::NONE;
    const std::string out = printed(
        [&] { result = service->parserDefaultPrice("UnitPrice$1,ParkingFee$2,ActivationFee$3"); });
    EXPECT_EQ(out, "energy 1 , parkingfee 2 , activationfee 3\n");
    EXPECT_NE(result, E::NONE);
    for (const char* name : {"UnitPrice", "ParkingFee", "ParkingFeeCharging", "ActivationFee"})
        EXPECT_EQ(text(kConfigurationTable, name), "5") << name;
}

// While the connector is Charging or SuspendedEV the prices are kept back as the pending
// default price; in any other status they are stored at once.
TEST_F(Prices, DefaultPriceWhileChargingIsKeptBack) {
    const struct {
        ChargePointStatus status;
        bool kept;
    } cases[] = {{CHARGEPOINT_CHARGING, true},        {CHARGEPOINT_SUSPENDED_EV, true},
                 {CHARGEPOINT_SUSPENDED_EVSE, false}, {CHARGEPOINT_FINISHING, false},
                 {CHARGEPOINT_PREPARING, false},      {CHARGEPOINT_AVAILABLE, false}};
    const std::string line = "energy 0.30 , parkingfee 0.10 , activationfee 1.20\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
        setPrices("5", "5", "5", "5");
        connectorIs(c.status);
        ASSERT_FALSE(HasFatalFailure());
        E result = E::INVALIDDATA;
        const std::string out = printed([&] {
            result = service->parserDefaultPrice(defaultPrice("0.30", "0.10", "1.20").c_str());
        });
        EXPECT_EQ(result, E::NONE);
        const OCPPServiceV16::Price pending = service->pendingDefaultPrice();
        if (c.kept) {
            EXPECT_EQ(out, line + "!!!!!Charging , OCPP don't set price\n");
            EXPECT_EQ(storedPrices(), kBefore);
            EXPECT_TRUE(pending.set);
            EXPECT_FLOAT_EQ(pending.unitPrice, 0.30f);
            EXPECT_FLOAT_EQ(pending.parkingFee, 0.10f);
            EXPECT_FLOAT_EQ(pending.parkingFeeCharging, 0.10f);
            EXPECT_FLOAT_EQ(pending.activationFee, 1.20f);
        } else {
            EXPECT_EQ(out, line);
            EXPECT_EQ(storedPrices(), "0.30|0.10|0.10|1.20");
            EXPECT_FALSE(pending.set);
        }
        // A refused text keeps nothing back either.
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
        connectorIs(c.status);
        ASSERT_FALSE(HasFatalFailure());
        printed([&] {
            EXPECT_EQ(service->parserDefaultPrice(defaultPrice("10", "0.10", "1.20").c_str()),
                      E::INVALIDDATA);
        });
        EXPECT_FALSE(service->pendingDefaultPrice().set);
    }
}

// ChangeConfiguration of DefaultPrice: the text itself is stored beside the prices it
// carries, or instead of them while charging; a refused text stores nothing.
TEST_F(Prices, ChangeConfigurationOfDefaultPrice) {
    const struct {
        const char* name;
        bool charging;
        std::string text;
        E result;
        const char* defaultPriceAfter;
        const char* prices;
    } cases[] = {
        {"Idle", false, "UnitPrice$0.25,ParkingFee$0.05,ActivationFee$0.50", E::NONE,
         "UnitPrice$0.25,ParkingFee$0.05,ActivationFee$0.50", "0.25|0.05|0.05|0.50"},
        {"Charging", true, "UnitPrice$0.25,ParkingFee$0.05,ActivationFee$0.50", E::NONE,
         "UnitPrice$0.25,ParkingFee$0.05,ActivationFee$0.50", kBefore},
        {"Refused", false, "UnitPrice$10,ParkingFee$0.05,ActivationFee$0.50", E::INVALIDDATA,
         "NULL", kBefore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
        store(kConfigurationTable, "DefaultPrice", "NULL");
        setPrices("5", "5", "5", "5");
        if (c.charging) {
            connectorIs(CHARGEPOINT_CHARGING);
            ASSERT_FALSE(HasFatalFailure());
        }
        bool reboot = true;
        printed([&] {
            EXPECT_EQ(service->setChargeConfiguration("DefaultPrice", c.text.c_str(), &reboot),
                      c.result);
        });
        EXPECT_EQ(stored(kConfigurationTable, "DefaultPrice"), c.defaultPriceAfter);
        EXPECT_EQ(storedPrices(), c.prices);
        EXPECT_EQ(service->pendingDefaultPrice().set, c.charging);
    }
}

struct UserPriceCase {
    const char* name;
    std::string text;
    E result;
    std::string printed;
    float unit, parking, activation;  // 42: not written
};

TEST_F(Prices, SetUserPriceFillsThePricesItRead) {
    const std::string pricesBefore = storedPrices();
    const std::string fits = padded("x,UnitPrice$1,ParkingFee$2,ActivationFee$3", 511);
    const UserPriceCase cases[] = {
        {"Fees", userPrice("0.30", "0.10", "1.00"), E::NONE,
         "unitprice 0.30 , parkingfee 0.10 , activationfee 1.00\n", 0.30f, 0.10f, 1.00f},
        {"Zeros", userPrice("0", "0.0", "+0"), E::NONE,
         "unitprice 0.00 , parkingfee 0.00 , activationfee 0.00\n", 0, 0, 0},
        {"HighestPrice", userPrice("9.99", "0.10", "1.00"), E::NONE,
         "unitprice 9.99 , parkingfee 0.10 , activationfee 1.00\n", 9.99f, 0.10f, 1.00f},
        // Compared in single precision, where this is 9.99.
        {"HighestInSinglePrecision", userPrice("9.9900001", "0.10", "1.00"), E::NONE,
         "unitprice 9.99 , parkingfee 0.10 , activationfee 1.00\n", 9.99f, 0.10f, 1.00f},
        // A value out of range is written, then refused; the other items still count.
        {"Ten", userPrice("10", "0.10", "1.00"), E::INVALIDDATA,
         "unitprice 10.00 , parkingfee 0.10 , activationfee 1.00\n", 10, 0.10f, 1.00f},
        {"MinusZero", userPrice("0.30", "-0", "1.00"), E::INVALIDDATA,
         "unitprice 0.30 , parkingfee -0.00 , activationfee 1.00\n", 0.30f, 0, 1.00f},
        {"NegativeLast", userPrice("0.30", "0.10", "-1"), E::INVALIDDATA,
         "unitprice 0.30 , parkingfee 0.10 , activationfee -1.00\n", 0.30f, 0.10f, -1},
        {"NotANumber", userPrice("0.30", "ten", "1.00"), E::INVALIDDATA,
         "unitprice 0.30 , parkingfee 42.00 , activationfee 1.00\n", 0.30f, 42, 1.00f},
        // The first item is not looked at.
        {"AnyFirstItem", "ActivationFee$99,UnitPrice$1,ParkingFee$2,ActivationFee$3", E::NONE,
         "unitprice 1.00 , parkingfee 2.00 , activationfee 3.00\n", 1, 2, 3},
        // Item counts; empty items do not count.
        {"ThreeItems", "UnitPrice$1,ParkingFee$2,ActivationFee$3", E::INVALIDDATA, kUnknownType, 42,
         42, 42},
        {"FiveItems", "x,UnitPrice$1,ParkingFee$2,ActivationFee$3,y", E::INVALIDDATA, kUnknownType,
         42, 42, 42},
        {"EmptyItems", ",,x,,UnitPrice$1,ParkingFee$2,,ActivationFee$3,", E::NONE,
         "unitprice 1.00 , parkingfee 2.00 , activationfee 3.00\n", 1, 2, 3},
        // Labels.
        {"LabelCase", "x,UnitPrice$1,parkingFee$2,ActivationFee$3", E::INVALIDDATA,
         "unitprice 1.00 , parkingfee 42.00 , activationfee 3.00\n", 1, 42, 3},
        {"NoDollar", "x,UnitPrice$1,ParkingFee$2,ActivationFee 3", E::INVALIDDATA,
         "unitprice 1.00 , parkingfee 2.00 , activationfee 42.00\n", 1, 2, 42},
        // Value cuts.
        {"InnerCutAtBlank", "x,UnitPrice$1.5 /kWh,ParkingFee$2/min,ActivationFee$3\"}", E::NONE,
         "unitprice 1.50 , parkingfee 2.00 , activationfee 3.00\n", 1.5f, 2, 3},
        {"LastNotCutAtSlash", "x,UnitPrice$1,ParkingFee$2,ActivationFee$3/once", E::INVALIDDATA,
         "unitprice 1.00 , parkingfee 2.00 , activationfee 42.00\n", 1, 2, 42},
        // The working buffer.
        {"Fits", fits, E::NONE, "unitprice 1.00 , parkingfee 2.00 , activationfee 3.00\n", 1, 2, 3},
        {"OneByteTooLong", "x" + fits, E::INVALIDDATA, "", 42, 42, 42},
        {"TooLong", padded(userPrice("0.30", "0.10", "1.00"), 600), E::INVALIDDATA, "", 42, 42, 42},
    };
    for (const UserPriceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cost_list_v16 out{42, 42, 42, 42, 42, 42};
        E result = E::NONE;
        EXPECT_EQ(printed([&] { result = service->parserSetUserPrice(c.text.c_str(), &out); }),
                  c.printed);
        EXPECT_EQ(result, c.result);
        EXPECT_FLOAT_EQ(out.unitPrice, c.unit);
        EXPECT_FLOAT_EQ(out.parkingFee, c.parking);
        EXPECT_FLOAT_EQ(out.activationFee, c.activation);
        // The costs are not a user price's.
        EXPECT_FLOAT_EQ(out.totalCost, 42);
        EXPECT_FLOAT_EQ(out.chargingCost, 42);
        EXPECT_FLOAT_EQ(out.parkingCost, 42);
    }
    // Validation only: no user price is set and nothing is stored.
    EXPECT_FALSE(service->userPrice().set);
    EXPECT_EQ(storedPrices(), pricesBefore);
}

struct CostCase {
    const char* name;
    std::string text;
    E result;
    std::string printed;
    float charging, parking, activation, total;  // 42: not written
};

TEST_F(Prices, CostTextsFillTheAmountsTheyCarry) {
    const std::string fits = padded("x COST,Charging$1,ParkingFee$2,ActivationFee$3,COST$6", 511);
    const CostCase cases[] = {
        {"Amounts", cost("3.00", "2.80", "1.00", "6.80"), E::NONE, "", 3.00f, 2.80f, 1.00f, 6.80f},
        // No range: any number is a cost.
        {"AnyNumber", cost("-5", "0", "12345.67", "1e3"), E::NONE, "", -5, 0, 12345.67f, 1000},
        // Without "COST" anywhere the text is refused before it is cut into items.
        {"NoCostFourItems", "x,Charging$1,ParkingFee$2,ActivationFee$3", E::INVALIDDATA, "", 42, 42,
         42, 42},
        {"NoCostFiveItems", "x,Charging$1,ParkingFee$2,ActivationFee$3,Total$6", E::INVALIDDATA, "",
         42, 42, 42, 42},
        {"LowerCaseOnly", "x,Charging$1,ParkingFee$2,ActivationFee$3,cost$6", E::INVALIDDATA, "",
         42, 42, 42, 42},
        // Item counts; empty items do not count.
        {"FourItems", "x,Charging$1,ParkingFee$2,COST$6", E::INVALIDDATA, kUnknownType, 42, 42, 42,
         42},
        {"SixItems", "x,Charging$1,ParkingFee$2,ActivationFee$3,COST$6,y", E::INVALIDDATA,
         kUnknownType, 42, 42, 42, 42},
        {"EmptyItems", ",x,,Charging$1,ParkingFee$2,,ActivationFee$3,COST$6,,", E::NONE, "", 1, 2,
         3, 6},
        // A bad inner item leaves its amount; the parse goes on.
        {"ChargingLabelCase", "x,charging$1,ParkingFee$2,ActivationFee$3,COST$6", E::INVALIDDATA,
         "", 42, 2, 3, 6},
        {"ParkingNotANumber", "x,Charging$1,ParkingFee$two,ActivationFee$3,COST$6", E::INVALIDDATA,
         "", 1, 42, 3, 6},
        {"ActivationNoDollar", "x,Charging$1,ParkingFee$2,ActivationFee 3,COST$6", E::INVALIDDATA,
         "", 1, 2, 42, 6},
        // A bad fifth item ends the parse.
        {"TotalLabelCase", "x COST,Charging$1,ParkingFee$2,ActivationFee$3,cost$6", E::INVALIDDATA,
         "", 1, 2, 3, 42},
        {"TotalNotANumber", "x,Charging$1,ParkingFee$2,ActivationFee$3,COST$six", E::INVALIDDATA,
         "", 1, 2, 3, 42},
        // Value cuts: an inner value ends at "@" or a blank (not at "/"), the last one at a
        // quote, a blank or "}".
        {"InnerCutAtBlank", "x,Charging$1 /kWh,ParkingFee$2@/min,ActivationFee$3,COST$6 }", E::NONE,
         "", 1, 2, 3, 6},
        {"InnerNotCutAtSlash", "x,Charging$1/kWh,ParkingFee$2,ActivationFee$3,COST$6",
         E::INVALIDDATA, "", 42, 2, 3, 6},
        {"LastCutAtQuote", "x,Charging$1,ParkingFee$2,ActivationFee$3,COST$6\"}", E::NONE, "", 1, 2,
         3, 6},
        {"LastNotCutAtAt", "x,Charging$1,ParkingFee$2,ActivationFee$3,COST$6@x", E::INVALIDDATA, "",
         1, 2, 3, 42},
        // The working buffer.
        {"Fits", fits, E::NONE, "", 1, 2, 3, 6},
        {"OneByteTooLong", "x" + fits, E::INVALIDDATA, "", 42, 42, 42, 42},
        {"TooLong", padded(cost("3.00", "2.80", "1.00", "6.80"), 600), E::INVALIDDATA, "", 42, 42,
         42, 42},
    };
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cost_list_v16 out{42, 42, 42, 42, 42, 42};
        E result = E::NONE;
        EXPECT_EQ(printed([&] { result = service->parserCost(c.text.c_str(), &out); }), c.printed);
        EXPECT_EQ(result, c.result);
        EXPECT_FLOAT_EQ(out.chargingCost, c.charging);
        EXPECT_FLOAT_EQ(out.parkingCost, c.parking);
        EXPECT_FLOAT_EQ(out.activationFee, c.activation);
        EXPECT_FLOAT_EQ(out.totalCost, c.total);
        // The prices are not a cost text's.
        EXPECT_FLOAT_EQ(out.unitPrice, 42);
        EXPECT_FLOAT_EQ(out.parkingFee, 42);
    }
    EXPECT_EQ(service->parserCost(nullptr, nullptr), E::INVALIDDATA);
}

// Costs apply when a configured unit price, parking fee or activation fee is above 0; the
// parking fee while charging alone does not make them apply.
TEST_F(Prices, CostsApplyWithAConfiguredPriceAboveZero) {
    const struct {
        const char *unit, *parking, *parkingCharging, *activation;
        bool enabled;
    } cases[] = {
        {"0", "0", "0", "0", false},
        {"0.01", "0", "0", "0", true},
        {"0", "0.01", "0", "0", true},
        {"0", "0", "0", "0.01", true},
        {"0", "0", "5", "0", false},
        {"-1", "-1", "0", "-1", false},
        {"abc", "NULL", "0", "", false},
        {"1e-3", "0", "0", "0", true},
        {"9.99", "9.99", "9.99", "9.99", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit) + "|" + c.parking + "|" + c.parkingCharging + "|" +
                     c.activation);
        setPrices(c.unit, c.parking, c.parkingCharging, c.activation);
        EXPECT_EQ(service->isCostEnabled(), c.enabled);
    }
}

}  // namespace
