// The price and cost texts of the central system (DefaultPrice, SetUserPrice, RunningCost,
// FinalCost) and whether configured prices apply. Runs on the caller's thread; failures are
// printed on standard output only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "converters.h"
#include "ocppservicev16.h"

namespace {

using E = OCPP_ERROR_v16;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

// A price text is worked on in a buffer of this size, its terminator included.
constexpr size_t kWorkingBuffer = 512;

// Highest unit price, parking fee or activation fee.
constexpr double kPriceMax = 9.99;

bool fitsWorkingBuffer(const char* text) {
    return text && ::strnlen(text, kWorkingBuffer) < kWorkingBuffer;
}

// The items of a text cut at ","; empty items do not count.
std::vector<std::string> splitItems(const char* text) {
    std::vector<std::string> items;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!item.empty())
                items.push_back(item);
            item.clear();
            if (*p == '\0')
                break;
        } else {
            item += *p;
        }
    }
    return items;
}

// One checked item, "label$value...": the label before the first "$", and the value after
// it up to the first of the stop characters. `found` is false without a "$".
struct PriceItem {
    bool found = false;
    std::string label;
    std::string value;
};

PriceItem splitItem(const std::string& item, const char* stops) {
    PriceItem out;
    const size_t dollar = item.find('$');
    if (dollar == std::string::npos)
        return out;
    out.found = true;
    out.label = item.substr(0, dollar);
    const std::string rest = item.substr(dollar + 1);
    out.value = rest.substr(0, rest.find_first_of(stops));
    return out;
}

// Value stops: an inner item's value ends at its unit ("/" for prices, "@" for costs) or a
// blank, the last item's at the end of the text it was sent in.
constexpr const char* kPriceStops = "/ ";
constexpr const char* kCostStops = "@ ";
constexpr const char* kLastStops = "\" }";

// The item carries the key word in its label and a number as its value.
bool wellFormed(const PriceItem& item, const char* keyWord) {
    return item.found && item.label.find(keyWord) != std::string::npos &&
           IsValidFloat(item.value.c_str());
}

// A price lies in 0 to 9.99, and a zero may not be written with a minus sign.
template <typename Number>
bool priceInRange(Number value, const std::string& text, Number max) {
    if (value < 0 || value > max)
        return false;
    return !(value == 0 && !text.empty() && text[0] == '-');
}

void printUnknownType() {
    std::puts("parserCost:unknow type");
}

}  // namespace

OCPP_ERROR_v16 OCPPServiceV16::parserDefaultPrice(const char* text) {
    if (!fitsWorkingBuffer(text))
        return E::INVALIDDATA;
    const std::vector<std::string> items = splitItems(text);
    if (items.size() != 3) {
        printUnknownType();
        return E::INVALIDDATA;
    }
    static const char* const kKeyWords[3] = {"UnitPrice", "ParkingFee", "ActivationFee"};
    std::string values[3];
    double prices[3] = {};
    bool bad = false;
    for (size_t i = 0; i < 3; ++i) {
        const PriceItem item = splitItem(items[i], i == 2 ? kLastStops : kPriceStops);
        values[i] = item.value;
        if (!wellFormed(item, kKeyWords[i])) {
            bad = true;
            continue;
        }
        prices[i] = std::atof(item.value.c_str());
        if (!priceInRange(prices[i], item.value, kPriceMax))
            bad = true;
    }
    std::printf("energy %s , parkingfee %s , activationfee %s\n", values[0].c_str(),
                values[1].c_str(), values[2].c_str());
    if (bad)
        return E::INVALIDDATA;

    if (isChargingStatus()) {
        // Kept until the idle screen writes it: a session keeps the prices it started with.
        {
            std::lock_guard<std::mutex> lock(priceMutex_);
            pendingPrice_ =
                Price{static_cast<float>(prices[1]), static_cast<float>(prices[0]),
                      static_cast<float>(prices[1]), static_cast<float>(prices[2]), true};
        }
        std::puts("!!!!!Charging , OCPP don't set price");
        return E::NONE;
    }
    // The texts as received; the parking fee serves while charging too. A price that is
    // not stored is not accepted.
    const struct {
        OCPPProperty_v16 id;
        const std::string& value;
    } stores[] = {{OCPP_PROPERTY_UnitPrice, values[0]},
                  {OCPP_PROPERTY_ParkingFee, values[1]},
                  {OCPP_PROPERTY_ParkingFeeCharging, values[1]},
                  {OCPP_PROPERTY_ActivationFee, values[2]}};
    for (const auto& s : stores) {
        const E stored = updateOCPPConfigurationData(s.id, s.value.c_str());
        if (stored != E::NONE)
            return stored;
    }
    return E::NONE;
}

OCPP_ERROR_v16 OCPPServiceV16::parserSetUserPrice(const char* text, Cost_list_v16* out) {
    Cost_list_v16 unused{};
    if (!out)
        out = &unused;
    if (!fitsWorkingBuffer(text))
        return E::INVALIDDATA;
    const std::vector<std::string> items = splitItems(text);
    if (items.size() != 4) {
        printUnknownType();
        return E::INVALIDDATA;
    }
    // The first item is not looked at.
    const struct {
        const char* keyWord;
        float* field;
    } checked[] = {{"UnitPrice", &out->unitPrice},
                   {"ParkingFee", &out->parkingFee},
                   {"ActivationFee", &out->activationFee}};
    E result = E::NONE;
    for (size_t i = 0; i < 3; ++i) {
        const bool last = i == 2;
        const PriceItem item = splitItem(items[i + 1], last ? kLastStops : kPriceStops);
        if (!wellFormed(item, checked[i].keyWord)) {
            result = E::INVALIDDATA;
            continue;
        }
        const float price = static_cast<float>(std::atof(item.value.c_str()));
        *checked[i].field = price;
        if (!priceInRange(price, item.value, static_cast<float>(kPriceMax)))
            result = E::INVALIDDATA;
    }
    std::printf("unitprice %.2f , parkingfee %.2f , activationfee %.2f\n", out->unitPrice,
                out->parkingFee, out->activationFee);
    return result;
}

OCPP_ERROR_v16 OCPPServiceV16::parserCost(const char* text, Cost_list_v16* out) {
    Cost_list_v16 unused{};
    if (!out)
        out = &unused;
    if (!text || !std::strstr(text, "COST"))
        return E::INVALIDDATA;
    if (!fitsWorkingBuffer(text))
        return E::INVALIDDATA;
    const std::vector<std::string> items = splitItems(text);
    if (items.size() != 5) {
        printUnknownType();
        return E::INVALIDDATA;
    }
    // The first item is not looked at; costs have no range.
    const struct {
        const char* keyWord;
        float* field;
    } amounts[] = {{"Charging", &out->chargingCost},
                   {"ParkingFee", &out->parkingCost},
                   {"ActivationFee", &out->activationFee}};
    E result = E::NONE;
    for (size_t i = 0; i < 3; ++i) {
        const PriceItem item = splitItem(items[i + 1], kCostStops);
        if (!wellFormed(item, amounts[i].keyWord)) {
            result = E::INVALIDDATA;
            continue;
        }
        *amounts[i].field = static_cast<float>(std::atof(item.value.c_str()));
    }
    const PriceItem total = splitItem(items[4], kLastStops);
    if (!wellFormed(total, "COST"))
        return E::INVALIDDATA;
    out->totalCost = static_cast<float>(std::atof(total.value.c_str()));
    return result;
}

bool OCPPServiceV16::isCostEnabled() {
    // The configured prices only: a user price does not count.
    for (const char* name : {"UnitPrice", "ParkingFee", "ActivationFee"}) {
        const float price =
            static_cast<float>(std::atof(configuration_->text(kConfiguration, name).c_str()));
        if (price > 0)
            return true;
    }
    return false;
}
