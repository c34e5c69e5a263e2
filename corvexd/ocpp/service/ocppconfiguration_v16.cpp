/*
 * Keeps a text copy of the property tables in step with the database, so that readers take only a
 * short lock and never wait for a write. Both write paths meet in write(), which checks the value,
 * derives the transport layer from a new central system address, and then goes through writeRow
 * and refresh. The held text is always reread from the database, not taken from the caller's
 * value. The loaded hook runs after the locks are released, either directly or through announce().
 */
#include "ocppconfiguration_v16.h"

#include <cstdlib>
#include <cstring>

#include "ocpppropertylist_v16.h"
#include "urlparser_v16.h"

namespace {
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
}

// Parsing stops at the first character that is no digit, so "30s" reads as 30; a number too large
// for the type ends at its limit.
long long configurationInteger_v16(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

int configurationPeriodMs_v16(long long seconds, long long factor) {
    if (seconds < 1 || factor < 1)
        return 0;
    // Dividing the limit instead of multiplying the setting keeps the test itself from
    // overflowing. With factor 60 the bound is 2147483 / 60 = 35791: that many minutes still give
    // 2147460000 ms, while 35792 gives INT_MAX.
    if (seconds > INT_MAX / 1000 / factor)
        return INT_MAX;
    return static_cast<int>(seconds * factor * 1000);
}

OCPPConfigurationV16::OCPPConfigurationV16(DatabasePropertyV16* db) : db_(db) {
    for (int table = 0; table < 5; ++table) {
        // This table keeps an empty row list, so held() refuses each of its rows and nothing of it
        // is cached. The other sizes are fixed here and do not change later.
        if (table == DATABASE_PROPERTY_TABLE_MEASUREMENTS)
            continue;
        texts_[table].resize(std::max(0, db_->get_maxkey(table)));
    }
}

bool OCPPConfigurationV16::held(int table, int row) const {
    return table >= 0 && table < 5 && row >= 0 && row < static_cast<int>(texts_[table].size());
}

void OCPPConfigurationV16::loadConfiguration() {
    for (int table = 0; table < 5; ++table) {
        for (int row = 0; row < db_->get_maxkey(table); ++row)
            getPropertyInfo(table, row);
    }
}

void OCPPConfigurationV16::getPropertyInfo(int table, int row) {
    std::string text;
    {
        std::lock_guard<std::mutex> write(writeMutex_);
        if (!refresh(table, row, &text))
            return;
    }
    // Runs outside writeMutex_, which is not recursive: a hook that writes another property would
    // otherwise deadlock.
    if (table == kConfiguration && loaded_)
        loaded_(row, text);
}

bool OCPPConfigurationV16::refresh(int table, int row, std::string* loaded) {
    if (!held(table, row))
        return false;
    char value[kValueSize + 1] = {};
    db_->get_value_by_key(table, row, value, sizeof(value));
    std::string text = value;
    if (text.empty()) {
        if (auto def = db_->get_defvalue_by_key(table, row)) {
            // An empty default is written too, once its row is missing: programs that list
            // the file expect a row for every key with a default.
            bool write = !def->empty();
            if (!write) {
                char name[kValueSize + 1] = {};
                db_->get_key(table, row, name, sizeof(name));
                write = name[0] == '\0';
            }
            if (write)
                db_->set_value_by_key(table, row, def->c_str());
            text = *def;
        }
    }
    // A default does not pass through the fixed buffer above, so the length limit is applied here
    // for both sources.
    text.resize(std::min(text.size(), kValueSize));
    {
        // mutex_ covers only the assignment, which keeps readers from waiting on the database
        // calls above.
        std::lock_guard<std::mutex> lock(mutex_);
        texts_[table][row] = text;
    }
    *loaded = std::move(text);
    return true;
}

OCPP_ERROR_v16 OCPPConfigurationV16::setPropertyInfo(int table, int row, const char* value) {
    Refreshed refreshed;
    const OCPP_ERROR_v16 result = write(table, row, value, false, &refreshed);
    // Announced even when the write failed, because the transport layer row may already have been
    // stored and refreshed before the address was refused.
    announce(refreshed);
    return result;
}

OCPP_ERROR_v16 OCPPConfigurationV16::storePropertyInfo(int table, int row, const char* value,
                                                       Refreshed* refreshed) {
    return write(table, row, value, true, refreshed);
}

void OCPPConfigurationV16::announce(const Refreshed& refreshed) const {
    if (!loaded_)
        return;
    for (const auto& [row, text] : refreshed)
        loaded_(row, text);
}

OCPP_ERROR_v16 OCPPConfigurationV16::writeRow(int table, int row, const char* value,
                                              Refreshed* refreshed) {
    std::string text;
    {
        std::lock_guard<std::mutex> write(writeMutex_);
        const OCPP_ERROR_v16 result = db_->set_value_by_key(table, row, value);
        if (result != OCPP_ERROR_v16::NONE)
            return result;
        if (!refresh(table, row, &text))
            return OCPP_ERROR_v16::NONE;
    }
    // Rows of other tables are refreshed too, but are not reported to the hook.
    if (table == kConfiguration)
        refreshed->emplace_back(row, std::move(text));
    return OCPP_ERROR_v16::NONE;
}

OCPP_ERROR_v16 OCPPConfigurationV16::write(int table, int row, const char* value, bool atOnce,
                                           Refreshed* refreshed) {
    if (table == DATABASE_PROPERTY_TABLE_NONE || !value)
        return OCPP_ERROR_v16::INVALIDDATA;
    if (table == kConfiguration && row == db_->name2key(kConfiguration, "CentralSystemURL")) {
        url_data_v16 url;
        if (parse_url(value, &url) != 0 || url.host[0] == '\0')
            return OCPP_ERROR_v16::INVALIDDATA;
        const char* layer = std::strcmp(url.scheme, "ws") == 0    ? "1"
                            : std::strcmp(url.scheme, "wss") == 0 ? "2"
                                                                  : nullptr;
        if (layer) {
            const int layerRow = db_->name2key(kConfiguration, "MessageTransportLayer");
            if (store_ && !atOnce) {
                store_(kConfiguration, layerRow, layer);
            } else {
                const OCPP_ERROR_v16 result = writeRow(kConfiguration, layerRow, layer, refreshed);
                if (result != OCPP_ERROR_v16::NONE && atOnce)
                    return result;
            }
        }
    }
    return writeRow(table, row, value, refreshed);
}

std::string OCPPConfigurationV16::text(int table, int row) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held(table, row) ? texts_[table][row] : std::string();
}

// Takes mutex_ alone and does not run the loaded hook, so whoever follows changes through that
// hook does not hear of this one.
void OCPPConfigurationV16::hold(int table, int row, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held(table, row))
        texts_[table][row] = value;
}

std::string OCPPConfigurationV16::text(int table, const char* name) const {
    return text(table, db_->name2key(table, name));
}

long long OCPPConfigurationV16::integer(int table, const char* name) const {
    return configurationInteger_v16(text(table, name));
}

std::string OCPPConfigurationV16::propertyText(int id) const {
    if (id < 0 || id >= OCPP_PROPERTY_COUNT)
        return std::string();
    const OCPPPropertyItem_v16& item = ocppPropertyList_v16[id];
    if (item.table == DATABASE_PROPERTY_TABLE_NONE)
        return std::string();
    return text(item.table, item.name);
}
