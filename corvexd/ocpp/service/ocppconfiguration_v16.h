// The configuration values of the property database held in memory: one text per row of
// the tables parameter, static, dynamic and configuration, loaded at start and refreshed
// after every write. One lock guards the texts, readers get copies; a second one makes
// each write and its refresh one step, so that writers on different threads (the service
// thread, updateDynamicStatus on its caller's) leave the text equal to the database.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "databasepropertyv16.h"
#include "ocpperror_v16.h"

class OCPPConfigurationV16 {
public:
    static constexpr size_t kValueSize = 1024;

    // Called after a configuration row was refreshed, with its row and new text.
    using ConfigurationLoaded = std::function<void(int row, const std::string& value)>;
    // Stores a value the way the service does for a follow-up write (a property-store
    // command); when unset the value is written at once.
    using StoreCommand = std::function<void(int table, int row, const std::string& value)>;

    explicit OCPPConfigurationV16(DatabasePropertyV16* db);

    void setConfigurationLoaded(ConfigurationLoaded hook) { loaded_ = std::move(hook); }
    void setStoreCommand(StoreCommand hook) { store_ = std::move(hook); }

    // Every row of the tables 0 to 4 in turn.
    void loadConfiguration();
    // Refreshes one text from the database; an empty value with a default takes the
    // default, which is written back.
    void getPropertyInfo(int table, int row);
    // Writes one value and refreshes it: INVALIDDATA for a live key or a CentralSystemURL
    // without host; the database's code (the text unchanged) on failure.
    OCPP_ERROR_v16 setPropertyInfo(int table, int row, const char* value);

    // Configuration rows refreshed by a write, with their new texts, in order.
    using Refreshed = std::vector<std::pair<int, std::string>>;
    // As setPropertyInfo, but every write (the follow-up one included) is committed and
    // held before it returns, and the loaded hook is left to announce() for the rows added
    // to *refreshed. A failed follow-up write fails the whole and stores nothing more.
    OCPP_ERROR_v16 storePropertyInfo(int table, int row, const char* value, Refreshed* refreshed);
    // Runs the loaded hook for each refreshed row.
    void announce(const Refreshed& refreshed) const;

    // Changes a held text without storing it; the next write or refresh of the row
    // replaces it.
    void hold(int table, int row, const std::string& value);

    // Copies of the held texts; empty for a row or table not held.
    std::string text(int table, int row) const;
    std::string text(int table, const char* name) const;
    // The leading decimal number of the text; 0 when there is none.
    long long integer(int table, const char* name) const;
    // The text of a catalogue key (by id); empty for a live key.
    std::string propertyText(int id) const;

    DatabasePropertyV16* database() const { return db_; }

private:
    bool held(int table, int row) const;
    // Rereads a held row into memory and *loaded; false for a row not held. The caller
    // holds writeMutex_.
    bool refresh(int table, int row, std::string* loaded);
    // Writes and refreshes one row; a refreshed configuration row is added to *refreshed.
    OCPP_ERROR_v16 writeRow(int table, int row, const char* value, Refreshed* refreshed);
    // The write of setPropertyInfo; the follow-up write goes to the store command unless
    // atOnce is set.
    OCPP_ERROR_v16 write(int table, int row, const char* value, bool atOnce, Refreshed* refreshed);

    DatabasePropertyV16* db_;
    ConfigurationLoaded loaded_;
    StoreCommand store_;
    std::mutex writeMutex_;  // taken before mutex_, never the other way round
    mutable std::mutex mutex_;
    std::vector<std::string> texts_[5];
};

// The leading decimal number of a text, as the configuration readings take it.
long long configurationInteger_v16(const std::string& text);

// A setting of seconds, times factor, as a timer period in milliseconds: 0 when either is
// below 1, capped where a timer's period ends.
int configurationPeriodMs_v16(long long seconds, long long factor = 1);
