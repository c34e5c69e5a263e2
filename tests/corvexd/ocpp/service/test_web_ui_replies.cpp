// The replies to local programs as PostMessageV16 sends them: the configuration report and
// the command status on a real "/cgi-msq" made here (fields at their offsets, texts cut on
// a UTF-8 boundary and terminated, the next field intact; no queue or a full one answers
// 10), and the answer files (replaced whole, an idTag written exactly as it came).
#include <fcntl.h>
#include <mqueue.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "databasepropertyv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "sandbox.h"
#include "web_ui_queue.h"
#include "web_ui_response.h"

namespace {

constexpr int kParameterRows = 8;
constexpr int kConfigurationRows = 84;
constexpr int kStaticRows = 11;
constexpr int kSendError = 10;

// The held texts of the three tables, each row's text a marker of its table and row
// ("P5" the parameter table's row 5), and the three formatted values.
struct HeldTexts {
    HeldTexts() {
        fill(parameter.get(), kParameterRows, "P");
        fill(configuration.get(), kConfigurationRows, "C");
        fill(statics.get(), kStaticRows, "S");
        std::strcpy(dynamic.entry[0].value, "phase-3");
        std::strcpy(dynamic.entry[1].value, "pwm-5.30");
        std::strcpy(dynamic.entry[2].value, "real-16.50");
    }
    static void fill(char (*rows)[1024], int count, const char* prefix) {
        for (int i = 0; i < count; ++i)
            std::snprintf(rows[i], sizeof rows[i], "%s%d", prefix, i);
    }
    void setConfiguration(const char* key, const std::string& text) {
        const int row = db_property_name2key_v16(DATABASE_PROPERTY_TABLE_CONFIGURATION, key);
        ASSERT_GE(row, 0) << key;
        ASSERT_LT(text.size(), sizeof configuration[row]);
        std::memcpy(configuration[row], text.c_str(), text.size() + 1);
    }

    std::unique_ptr<char[][1024]> parameter{new char[kParameterRows][1024]()};
    std::unique_ptr<char[][1024]> configuration{new char[kConfigurationRows][1024]()};
    std::unique_ptr<char[][1024]> statics{new char[kStaticRows][1024]()};
    DynamicDetectConfigData_v16 dynamic{};
};

class WebUIReplies : public SandboxTest {
protected:
    void SetUp() override {
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncharge_point_type = 2\n");
        ASSERT_TRUE(webUI.open());
    }
    // One report sent; its record.
    std::string report() {
        EXPECT_EQ(post.postRspGetConfiguration(held.parameter.get(), held.configuration.get(),
                                               held.statics.get(), held.dynamic),
                  0);
        const std::vector<std::string> sent = webUI.drain();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string() : sent.front();
    }

    PostMessageV16 post;
    HeldTexts held;
    WebUIQueue webUI;
};

// Fields of each source at their offsets, and the report as a whole: every text of the
// three tables but the four price texts of the configuration and the two static
// credentials, the three formatted values and the unit's type, each once.
TEST_F(WebUIReplies, ReportFieldsAtTheirOffsets) {
    const std::string record = report();
    ASSERT_EQ(record.size(), 14054u);
    EXPECT_EQ(record[0], '\0');
    const struct {
        size_t offset;
        const char* text;
    } fields[] = {
        {1, "S0"},         {130, "S1"},    {259, "S2"},    {388, "2"},         {517, "S3"},
        {1033, "S7"},      {1162, "P5"},   {1420, "P7"},   {1549, "C0"},       {2065, "S8"},
        {2194, "phase-3"}, {2323, "P4"},   {2452, "C4"},   {2581, "pwm-5.30"}, {2710, "real-16.50"},
        {2839, "C5"},      {4000, "P0"},   {4258, "P3"},   {4387, "P2"},       {4516, "C19"},
        {4645, "C18"},     {5670, "C14"},  {6057, "C17"},  {7218, "C28"},      {7476, "C30"},
        {7605, "C35"},     {9798, "C52"},  {9959, "C53"},  {10088, "C54"},     {10249, "C55"},
        {11410, "C64"},    {11571, "C65"}, {11700, "C66"}, {11861, "C67"},     {13796, "C82"},
        {13925, "C83"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(WebUIQueue::field(record, f.offset, 129), f.text) << "at " << f.offset;

    std::multiset<std::string> expected{"2", "phase-3", "pwm-5.30", "real-16.50"};
    for (int i = 0; i < kParameterRows; ++i)
        expected.insert("P" + std::to_string(i));
    for (int i = 0; i < kStaticRows - 2; ++i)
        expected.insert("S" + std::to_string(i));
    for (int i = 0; i < kConfigurationRows; ++i)
        if (i < 31 || i > 34)
            expected.insert("C" + std::to_string(i));
    std::multiset<std::string> found;
    for (size_t at = 1; at < record.size();) {
        const size_t end = record.find('\0', at);
        ASSERT_NE(end, std::string::npos) << "unterminated text at " << at;
        if (end > at)
            found.insert(record.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(found, expected);
}

// A text as long as its field or longer keeps size - 1 bytes and its terminator, never a
// UTF-8 character in part; the next field is intact.
TEST_F(WebUIReplies, LongTextsAreCutOnACharacterAndTerminated) {
    const std::string euro = "\xE2\x82\xAC", e = "\xC3\xA9";
    const struct {
        const char* name;
        const char* key;
        size_t offset, size, next;
        const char* nextText;
        std::string text, kept;
    } cases[] = {
        {"ChargePointId140", "ChargePointId", 4516, 129, 4645, "C18", std::string(140, 'i'),
         std::string(128, 'i')},
        {"ChargePointIdExactly129", "ChargePointId", 4516, 129, 4645, "C18", std::string(129, 'j'),
         std::string(128, 'j')},
        {"ChargePointIdFits128", "ChargePointId", 4516, 129, 4645, "C18", std::string(128, 'k'),
         std::string(128, 'k')},
        {"TwoByteCharacterAcrossTheCut", "ChargePointId", 4516, 129, 4645, "C18",
         std::string(127, 'a') + e, std::string(127, 'a')},
        {"ThreeByteCharacterAcrossTheCut", "ChargePointId", 4516, 129, 4645, "C18",
         std::string(126, 'b') + euro + "tail", std::string(126, 'b')},
        {"CharacterEndingAtTheCut", "ChargePointId", 4516, 129, 4645, "C18",
         std::string(125, 'c') + euro + "x", std::string(125, 'c') + euro},
        // Its field takes every text the service can hold.
        {"CentralSystemURLOfAWholeRow", "CentralSystemURL", 4645, 1025, 5670, "C14",
         "ws://" + std::string(1018, 'u'), "ws://" + std::string(1018, 'u')},
        {"MeterValuesSampledData200", "MeterValuesSampledData", 10088, 161, 10249, "C55",
         std::string(200, 'm'), std::string(160, 'm')},
        {"LastField", "RemoteControlType", 13925, 129, 0, nullptr, std::string(300, 'r'),
         std::string(128, 'r')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held = HeldTexts();
        held.setConfiguration(c.key, c.text);
        const std::string record = report();
        ASSERT_EQ(record.size(), 14054u);
        EXPECT_EQ(record.substr(c.offset, c.kept.size()), c.kept);
        EXPECT_EQ(record.substr(c.offset + c.kept.size(), c.size - c.kept.size()),
                  std::string(c.size - c.kept.size(), '\0'));
        if (c.nextText) {
            EXPECT_EQ(WebUIQueue::field(record, c.next, 129), c.nextText);
        }
    }
}

// Texts held unterminated are read within their 1024 bytes and 501 bytes.
TEST_F(WebUIReplies, UnterminatedHeldTextsAreReadWithinTheirRows) {
    std::memset(held.configuration[83], 'z', sizeof held.configuration[83]);
    std::memset(held.dynamic.entry[2].value, 'y', sizeof held.dynamic.entry[2].value);
    const std::string record = report();
    EXPECT_EQ(WebUIQueue::field(record, 13925, 129), std::string(128, 'z'));
    EXPECT_EQ(WebUIQueue::field(record, 2710, 129), std::string(128, 'y'));
    EXPECT_EQ(WebUIQueue::field(record, 2839, 129), "C5");
}

// The unit's charge-point type as its configuration file gives it; a unit without the file
// is of type 0.
TEST_F(WebUIReplies, ChargePointTypeFromTheUnitFile) {
    const struct {
        const char* name;
        const char* file;
        const char* shown;
    } cases[] = {
        {"TypeOne", "[unit]\ncharge_point_type = 1\n", "1"},
        {"TypeTwelve", "[unit]\ncharge_point_type = 12\n", "12"},
        {"NoFile", nullptr, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file)
            root.writeFile("/mnt/config/qv/etc/unit.conf", c.file);
        else
            std::filesystem::remove(root.real("/mnt/config/qv/etc/unit.conf"));
        EXPECT_EQ(WebUIQueue::field(report(), 388, 129), c.shown);
    }
}

TEST_F(WebUIReplies, CommandStatusCarriesCodeAndStatus) {
    const struct {
        const char* name;
        std::function<int()> send;
        const char* sent;
    } cases[] = {
        {"SetConfigurationDone", [&] { return post.postRspSetConfiguration(SET_CONFIG_DONE); },
         "1/1"},
        {"SetConfigurationFailed", [&] { return post.postRspSetConfiguration(SET_CONFIG_FAILED); },
         "1/0"},
        {"StatusWithItsCode", [&] { return post.postRspWebUICmdStatus(1, SET_CONFIG_DONE); },
         "1/1"},
        {"OtherCode", [&] { return post.postRspWebUICmdStatus(7, SET_CONFIG_FAILED); }, "7/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(), 0);
        const std::vector<std::string> sent = webUI.drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(WebUIQueue::commandStatus(sent[0]), c.sent);
    }
}

// No queue: every reply answers 10 and none makes the queue. A full queue: 10, and what it
// held stays.
TEST_F(WebUIReplies, NoQueueOrAFullOneAnswersTen) {
    const std::function<int()> replies[] = {
        [&] { return post.postRspSetConfiguration(SET_CONFIG_DONE); },
        [&] { return post.postRspWebUICmdStatus(1, SET_CONFIG_FAILED); },
        [&] {
            return post.postRspGetConfiguration(held.parameter.get(), held.configuration.get(),
                                                held.statics.get(), held.dynamic);
        },
    };
    webUI.remove();
    for (const auto& reply : replies) {
        EXPECT_EQ(reply(), kSendError);
        EXPECT_EQ(mq_unlink(CGI_MSQ_NAME), -1);
        EXPECT_EQ(errno, ENOENT);
    }

    WebUIQueue full(1);
    ASSERT_TRUE(full.open());
    ASSERT_EQ(post.postRspSetConfiguration(SET_CONFIG_DONE), 0);
    for (const auto& reply : replies)
        EXPECT_EQ(reply(), kSendError);
    const std::vector<std::string> held = full.drain();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(WebUIQueue::commandStatus(held[0]), "1/1");
}

// Every report field that shows a stored key names a row of its table in the property
// database's descriptor, and only the four computed fields have no table.
TEST(WebUIReportTable, EveryKeyNamesARowOfItsTable) {
    int computed = 0;
    for (const WebUIReportField& field : kWebUIReportFields) {
        SCOPED_TRACE(field.key);
        int table = -1;
        switch (field.source) {
            case WEB_UI_FROM_STATIC:
                table = DATABASE_PROPERTY_TABLE_STATIC;
                break;
            case WEB_UI_FROM_PARAMETER:
                table = DATABASE_PROPERTY_TABLE_PARAMETER;
                break;
            case WEB_UI_FROM_CONFIGURATION:
                table = DATABASE_PROPERTY_TABLE_CONFIGURATION;
                break;
            default:
                ++computed;
                continue;
        }
        EXPECT_GE(db_property_name2key_v16(table, field.key), 0);
    }
    EXPECT_EQ(computed, 4);
}

// ---- Answer files ----

class AnswerFiles : public SandboxTest {
protected:
    void SetUp() override { std::filesystem::create_directories(root.real("/mnt/config/qv/log")); }
    PostMessageV16 post;
};

TEST_F(AnswerFiles, ResultsReplaceTheirFiles) {
    const struct {
        const char* file;
        std::function<void(bool)> answer;
    } files[] = {
        {"/tmp/webreboot-resp", [&](bool ok) { post.postResetResultToWeb(ok); }},
        {"/tmp/webupdate-resp", [&](bool ok) { post.postFirmwareUpdateResultToWeb(ok); }},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        root.writeFile(f.file, "an older and longer answer\n");
        for (const bool ok : {false, true, false}) {
            f.answer(ok);
            EXPECT_EQ(root.readFile(f.file), ok ? "SUCCESS\n" : "FAILED\n");
        }
    }
}

// The idTag is written as it came, whatever a shell would make of it; a null one leaves the
// file as it was.
TEST_F(AnswerFiles, ValidCardFileHoldsTheIdTagExactly) {
    const char* const file = "/mnt/config/qv/log//validcard.txt";
    const std::string tags[] = {
        "CARD-1",
        "a;b`c`$(touch marker)'\"d",
        "$(touch marker)",
        "x > marker",
    };
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    for (const std::string& tag : tags) {
        SCOPED_TRACE(tag);
        post.postVaildCardToNFCManager(tag.c_str());
        EXPECT_EQ(root.readFile(file), tag + "\n");
    }
    post.postVaildCardToNFCManager(nullptr);
    EXPECT_EQ(root.readFile(file), tags[std::size(tags) - 1] + "\n");
    std::filesystem::current_path(cwd);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
        EXPECT_NE(entry.path().filename(), "marker") << entry.path();
    EXPECT_FALSE(std::filesystem::exists(cwd / "marker"));
}

}  // namespace
