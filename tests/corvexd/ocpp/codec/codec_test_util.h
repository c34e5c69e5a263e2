// Helpers of the codec tests: JSON text in and out, the time-zone fixture, and the schema
// check that runs the e2e package's validation script on built payloads.
#pragma once

#include <sys/time.h>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

#include "ocpperror_v16.h"
#include "qv_process.h"

inline void PrintTo(OCPP_ERROR_v16 code, std::ostream* os) {
    const char* name = getErrorName(code);
    *os << static_cast<int>(code) << " (" << (name ? name : "?") << ")";
}

// "<seconds>.<microseconds>", or "-" for null.
std::string timeText(const timeval* t);
// The text in single quotes, or "-" for null.
std::string str(const char* s);
// The number, or "-" for null.
std::string num(const int* n);

// Parses a payload into a record set by its initialiser (over garbage, so the initialiser
// must set every field), describes what the record holds, frees it; returns the result.
using Parse = std::function<OCPP_ERROR_v16(const QJsonObject&, std::string*)>;

template <typename Record, typename Default, typename Get, typename Describe, typename Free>
Parse parser(Default defaults, Get get, Describe show, Free release) {
    return [=](const QJsonObject& payload, std::string* holds) {
        Record record;
        std::memset(static_cast<void*>(&record), 0x5A, sizeof(record));
        defaults(&record);
        OCPP_ERROR_v16 result = OCPP_ERROR_v16::UNKNOWN;
        get(payload, &record, &result);
        *holds = show(record);
        release(&record);
        return result;
    };
}

// A JSON object from its text; fails the test on text that is no object.
QJsonObject jsonObject(const char* text);
// Compact JSON text of a payload map (keys sorted).
std::string jsonText(const QMap<QString, QVariant>& map);

// Runs each case in the time zone of its parameter ("UTC" or "Europe/Berlin").
class ZoneTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override;
    void TearDown() override;
    bool berlin() const;

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

// Payloads collected for one run of tests/e2e/validate-payloads.js.
class SchemaBatch {
public:
    // schema: "urn:<Action>.req" or "urn:<Action>.conf".
    void add(const std::string& name, const std::string& schema, const QJsonObject& payload);
    void add(const std::string& name, const std::string& schema,
             const QMap<QString, QVariant>& payload);
    // Writes the payloads to a file in a fresh folder and runs the script on it; adds a test
    // failure with the script's report unless every payload is valid.
    void expectAllValid() const;
    // The same run; adds a test failure for every payload the script finds valid (names
    // must be unique within the batch).
    void expectAllInvalid() const;

private:
    void check(RunResult* run) const;

    struct Entry {
        std::string name;
        std::string schema;
        QJsonObject payload;
    };
    std::vector<Entry> entries_;
};
