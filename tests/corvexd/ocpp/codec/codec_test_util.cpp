/*
 * Turns nullable C fields, JSON text and payload maps into forms the tests can compare, switches
 * the time zone for a fixture, and checks payloads against schemas with a Node script. A
 * SchemaBatch only gathers entries at first; the script runs when one of the two expect methods
 * calls check, which hands back its exit code and output for them to judge. The zone is a setting
 * of the whole process, so SetUp and TearDown have to stay paired.
 */
#include "codec_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <QJsonArray>
#include <QJsonDocument>

#include "qv_process.h"

std::string timeText(const timeval* t) {
    if (!t)
        return "-";
    char text[48];
    // The microseconds are padded to six digits: 1 second and 5 microseconds give "1.000005", not
    // "1.5".
    std::snprintf(text, sizeof(text), "%lld.%06ld", static_cast<long long>(t->tv_sec),
                  static_cast<long>(t->tv_usec));
    return text;
}

std::string str(const char* s) {
    return s ? std::string("'") + s + "'" : "-";
}

std::string num(const int* n) {
    return n ? std::to_string(*n) : "-";
}

QJsonObject jsonObject(const char* text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // An ASSERT cannot be used in a function that returns a value, so after a failure the caller
    // gets an empty object.
    EXPECT_TRUE(document.isObject()) << "not a JSON object: " << text;
    return document.object();
}

std::string jsonText(const QMap<QString, QVariant>& map) {
    return QJsonDocument(QJsonObject::fromVariantMap(map))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

void ZoneTest::SetUp() {
    if (const char* tz = std::getenv("TZ")) {
        // Copied, because the pointer from getenv may no longer hold once setenv has run.
        previous_ = tz;
        hadPrevious_ = true;
    }
    setenv("TZ", GetParam(), 1);
    tzset();
    // Make sure the zone is really in effect: Berlin is two hours ahead in summer.
    tm summer{};
    summer.tm_year = 121;
    summer.tm_mon = 5;
    summer.tm_mday = 30;
    summer.tm_hour = 12;
    summer.tm_isdst = -1;
    const time_t local = mktime(&summer);
    // mktime reads noon as local time, timegm reads the same fields as UTC. Noon in Berlin is
    // 10:00 UTC in June, so the difference is 7200.
    const time_t utc = timegm(&summer);
    ASSERT_EQ(utc - local, berlin() ? 7200 : 0) << "time zone " << GetParam() << " not loaded";
}

void ZoneTest::TearDown() {
    if (hadPrevious_)
        setenv("TZ", previous_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

bool ZoneTest::berlin() const {
    return std::string(GetParam()) == "Europe/Berlin";
}

void SchemaBatch::add(const std::string& name, const std::string& schema,
                      const QJsonObject& payload) {
    entries_.push_back({name, schema, payload});
}

void SchemaBatch::add(const std::string& name, const std::string& schema,
                      const QMap<QString, QVariant>& payload) {
    add(name, schema, QJsonObject::fromVariantMap(payload));
}

void SchemaBatch::expectAllValid() const {
    RunResult run;
    // A failed ASSERT inside check only leaves check itself; without this wrapper an unfilled
    // result would be judged.
    ASSERT_NO_FATAL_FAILURE(check(&run));
    EXPECT_TRUE(run.ok()) << "schema check failed (exit " << run.exit_code << "):\n" << run.output;
}

void SchemaBatch::expectAllInvalid() const {
    RunResult run;
    ASSERT_NO_FATAL_FAILURE(check(&run));
    ASSERT_EQ(run.exit_code, 1) << run.output;
    for (const Entry& entry : entries_) {
        EXPECT_NE(run.output.find("INVALID " + entry.name + " (" + entry.schema + ")"),
                  std::string::npos)
            << "valid by the schema: " << entry.name;
    }
}

void SchemaBatch::check(RunResult* run) const {
    namespace fs = std::filesystem;
    ASSERT_FALSE(entries_.empty());
    const std::string script = std::string(QV_E2E_DIR) + "/validate-payloads.js";
    ASSERT_TRUE(fs::exists(std::string(QV_E2E_DIR) + "/node_modules/ocpp-rpc"))
        << "ocpp-rpc is not installed: run scripts/deps.sh";

    char pattern[] = "/tmp/qv-schema-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string file = folder + "/payloads.json";

    QJsonArray array;
    for (const Entry& entry : entries_) {
        QJsonObject row;
        row.insert(QStringLiteral("name"), QString::fromStdString(entry.name));
        row.insert(QStringLiteral("schema"), QString::fromStdString(entry.schema));
        row.insert(QStringLiteral("payload"), entry.payload);
        array.append(row);
    }
    {
        // The inner block closes the stream, so the whole file is written before node reads it.
        std::ofstream out(file, std::ios::binary);
        out << QJsonDocument(array).toJson().toStdString();
    }

    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 60000;
    *run = qv_run({"node", script, file}, options);
    fs::remove_all(folder);
}
