// The maintenance actions on a sandbox root: CSV imports into the white-list database
// read back with the sqlite3 tool, the pages beside that tool's own output, the clears,
// the requests on a real "/bos-msq" of the test's IPC namespace, and the reboot and
// update hand-shakes against a thread that answers as corvexd does.
#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "bos_request.h"
#include "cgi.h"
#include "maintain_actions.h"
#include "qv_file.h"
#include "qv_process.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "sized_queue.h"
#include "small_file_system.h"
#include "wait_until.h"

namespace fs = std::filesystem;
using maintain::AuthTable;

namespace {

constexpr const char* kWhiteListSchema =
    "CREATE TABLE white_list (passID VARCHAR(128), passExpiryDate VARCHAR(128), "
    "parentID VARCHAR(128), status VARCHAR(128));"
    "CREATE TABLE auth_cache (passID VARCHAR(128), passExpiryDate VARCHAR(128), "
    "parentID VARCHAR(128), status VARCHAR(128), cacheDate VARCHAR(128));";

std::string sqliteOutput(const SandboxRoot& root, const char* database, const std::string& sql) {
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 10000;
    const RunResult r = qv_run({"sqlite3", root.real(database), sql}, options);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.output;
    return r.output;
}

std::string sqlQuote(const std::string& value) {
    std::string out = "'";
    for (const char c : value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

class MaintainActions : public SandboxTest {
protected:
    void SetUp() override {
        fs::create_directories(root.real("/mnt/config/ocpp/database"));
        sqliteOutput(root, maintain::kWhiteListDatabase, kWhiteListSchema);
    }
    std::string rows(const char* table, int columns) {
        static const char* kColumns[] = {"passID", "passExpiryDate", "parentID", "status",
                                         "cacheDate"};
        std::string select = "SELECT ";
        for (int i = 0; i < columns; ++i)
            select += std::string(i ? "||'|'||" : "") + "quote(" + kColumns[i] + ")";
        return sqliteOutput(root, maintain::kWhiteListDatabase,
                            select + " FROM " + table + " ORDER BY rowid;");
    }
};

// One line of an upload: the fields before the last as written, the last field raw and as
// it must be stored; `taken` false when the line must be skipped.
struct CsvLine {
    std::vector<std::string> leading;
    std::string lastRaw;
    std::string lastStored;
    bool taken;
};

const std::string k63(63, 'L');
const std::string k64(64, 'L');
const std::string k31(31, 'p');
const std::string k32(32, 'p');

const CsvLine kCsvLines[] = {
    {{"O'Brien", "2030-01-01T00:00:00.000", "PARENT"}, "Accepted", "Accepted", true},
    {{"\"q\"", "", ""}, "Blocked", "Blocked", true},
    {{"$(touch canary)", "", "$(touch canary)"}, "Accepted", "Accepted", true},
    {{"`touch canary`", "`touch canary`", ""}, "Accepted", "Accepted", true},
    {{"back\\slash\\", "", "\\\"\\'"}, "Expired", "Expired", true},
    {{"TRAIL", " ", "par ent "}, "Accepted   \r", "Accepted", true},
    {{"  lead", "", ""}, " \tInvalid\r", "Invalid", true},
    {{"<b>&amp;", "", ""}, "", "", true},
    {{k63, k63, k31}, k31, k31, true},
    {{k64, "", ""}, "Accepted", "", false},
    {{"LONGEXPIRY", k64, ""}, "Accepted", "", false},
    {{"LONGPARENT", "", k32}, "Accepted", "", false},
    {{"", "2030-01-01T00:00:00.000", "P"}, "Accepted", "", false},
};

struct TableCase {
    AuthTable table;
    const char* name;
    const char* csv;
};

class CsvImport : public MaintainActions, public ::testing::WithParamInterface<TableCase> {};

// Every value of a taken line reaches the table byte for byte, blanks and CR after the last
// field aside; lines with another comma count, a field over its limit or no idTag are
// skipped; of 1500 further lines the first 1000 taken ones make it in all; no value reaches
// a shell.
TEST_P(CsvImport, TakesEveryValueUnchangedUpToTheLimit) {
    const TableCase& c = GetParam();
    const bool cache = c.table == AuthTable::AuthCache;
    const int columns = cache ? 5 : 4;
    // In the cache the status stands before the last field, the cache date.
    auto line = [&](const std::vector<std::string>& leading, const std::string& last) {
        std::string l;
        for (const std::string& f : leading)
            l += f + ",";
        if (cache)
            l += "Accepted,";
        return l + last;
    };
    std::string upload;
    std::string expected;
    int taken = 0;
    for (const CsvLine& l : kCsvLines) {
        upload += line(l.leading, l.lastRaw) + "\n";
        if (!l.taken)
            continue;
        ++taken;
        for (const std::string& f : l.leading)
            expected += sqlQuote(f) + "|";
        if (cache)
            expected += "'Accepted'|";
        expected += sqlQuote(l.lastStored) + "\n";
    }
    // Wrong comma counts.
    upload += "one,two,three\n";
    upload += line({"A", "B", "C", "D"}, "E") + "\n";
    upload += "\n";
    for (int i = 0; i < 1500; ++i) {
        const std::string id = "CARD" + std::to_string(i);
        upload += line({id, "", ""}, "Accepted") + "\r\n";
        if (taken++ < 1000)
            expected += sqlQuote(id) + "|''|''|" + (cache ? "'Accepted'|" : "") + "'Accepted'\n";
    }
    // The last line without its line end.
    upload += line({"LASTLINE", "", ""}, "Accepted");
    root.writeFile(maintain::kUpload, upload);

    const fs::path cwd = fs::current_path();
    fs::current_path(root.real("/tmp"));
    EXPECT_EQ(maintain::import_csv(c.table), 1000);
    fs::current_path(cwd);

    EXPECT_EQ(rows(cache ? "auth_cache" : "white_list", columns), expected);
    EXPECT_EQ(rows(cache ? "white_list" : "auth_cache", 4), "");
    EXPECT_FALSE(root.exists(maintain::kUpload));
    EXPECT_FALSE(root.exists(c.csv));
    for (const std::string& place :
         {root.real("/tmp/canary"), root.real("/canary"), (cwd / "canary").string()})
        EXPECT_FALSE(fs::exists(place)) << place;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CsvImport,
    ::testing::Values(TableCase{AuthTable::WhiteList, "WhiteList", "/tmp/uploadwhitelist.csv"},
                      TableCase{AuthTable::AuthCache, "AuthCache", "/tmp/uploadcachelist.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an upload, or with no database file, the import changes nothing and creates no
// database; rows already there stay.
TEST_F(MaintainActions, ImportWithoutUploadOrDatabaseChangesNothing) {
    sqliteOutput(root, maintain::kWhiteListDatabase,
                 "INSERT INTO white_list VALUES ('KEPT', '', '', 'Accepted');");
    EXPECT_EQ(maintain::import_csv(AuthTable::WhiteList), 1000);
    EXPECT_EQ(rows("white_list", 4), "'KEPT'|''|''|'Accepted'\n");

    fs::remove(root.real(maintain::kWhiteListDatabase));
    root.writeFile(maintain::kUpload, "NEW,,,Accepted\n");
    EXPECT_EQ(maintain::import_csv(AuthTable::WhiteList), 1000);
    EXPECT_FALSE(root.exists(maintain::kWhiteListDatabase));
    EXPECT_FALSE(root.exists("/tmp/uploadwhitelist.csv"));
}

// Another connection holds the white-list database in a write transaction. Released after
// a second, the import goes in once it is free; never released, the import gives up after
// its bound (replying 1000 as every import does), leaves the table as it was and logs the
// busy database.
TEST_F(MaintainActions, ImportWaitsForALockedDatabaseOnlyWithinItsBound) {
    const struct {
        const char* name;
        bool released;
        const char* stored;
    } cases[] = {{"ReleasedAfterASecond", true, "'NEW'|''|''|'Accepted'\n"},
                 {"NeverReleased", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sqliteOutput(root, maintain::kWhiteListDatabase, "DELETE FROM white_list;");
        fs::remove(root.real("/tmp/web-cgi.log"));
        cgi_log_close();
        root.writeFile(maintain::kUpload, "NEW,,,Accepted\n");
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(root.real(maintain::kWhiteListDatabase).c_str(), &holder),
                  SQLITE_OK);
        sqlite3_busy_timeout(holder, 10000);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        std::atomic<int> code{-1};
        std::thread import([&] { code = maintain::import_csv(AuthTable::WhiteList); });
        if (c.released) {
            waitUntil([] { return false; }, 1000);
            EXPECT_EQ(code, -1) << "the import did not wait for the lock";
            EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        EXPECT_TRUE(waitUntil([&] { return code != -1; }, 30000))
            << "the import still waits for the database";
        // Whatever happened, the import must be able to end before the thread is joined.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        import.join();
        sqlite3_close(holder);
        cgi_log_close();

        EXPECT_EQ(code, 1000);
        EXPECT_EQ(rows("white_list", 4), c.stored);
        EXPECT_FALSE(root.exists(maintain::kUpload));
        EXPECT_FALSE(root.exists("/tmp/uploadwhitelist.csv"));
        const std::string log = root.readFile("/tmp/web-cgi.log");
        EXPECT_EQ(log.find("database is locked") != std::string::npos, !c.released) << log;
    }
}

// A CSV file at the name uploads are imported from is no upload: without an upload of its
// own the import takes nothing, and leaves the file alone (it may be another import's).
TEST_F(MaintainActions, ImportWithoutUploadTakesNoLeftoverFile) {
    const struct {
        AuthTable table;
        const char* csv;
        const char* line;
    } cases[] = {{AuthTable::WhiteList, "/tmp/uploadwhitelist.csv", "STALE,,,Accepted\n"},
                 {AuthTable::AuthCache, "/tmp/uploadcachelist.csv", "STALE,,,Accepted,2026\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        root.writeFile(c.csv, c.line);
        ASSERT_FALSE(root.exists(maintain::kUpload));
        EXPECT_EQ(maintain::import_csv(c.table), 1000);
        EXPECT_EQ(rows("white_list", 4), "");
        EXPECT_EQ(rows("auth_cache", 5), "");
        EXPECT_EQ(root.readFile(c.csv), c.line);
    }
}

// The names of a real folder's entries that an import made ("upload..."), sorted.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("upload", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// On the board the upload and /tmp lie on different file systems, so the upload is copied.
// A link planted at the name uploads were once copied to leads nowhere: the file it names
// keeps its content, and the upload is imported all the same.
TEST_F(MaintainActions, ImportAcrossFileSystemsWritesThroughNoLink) {
    SmallFileSystem tmp(root.real("/tmp"), 1 << 20);
    ASSERT_TRUE(tmp.mounted()) << tmp.error();
    root.writeFile("/etc/victim", "precious\n");
    const struct {
        AuthTable table;
        const char* csv;
        const char* line;
        const char* table_name;
        int columns;
        const char* stored;
    } cases[] = {{AuthTable::WhiteList, "/tmp/uploadwhitelist.csv", "LIST,,,Accepted\n",
                  "white_list", 4, "'LIST'|''|''|'Accepted'\n"},
                 {AuthTable::AuthCache, "/tmp/uploadcachelist.csv", "CACHE,,,Accepted,2026\n",
                  "auth_cache", 5, "'CACHE'|''|''|'Accepted'|'2026'\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        ASSERT_EQ(::symlink(root.real("/etc/victim").c_str(), root.real(c.csv).c_str()), 0);
        root.writeFile(maintain::kUpload, c.line);
        EXPECT_EQ(maintain::import_csv(c.table), 1000);
        EXPECT_EQ(root.readFile("/etc/victim"), "precious\n");
        EXPECT_EQ(rows(c.table_name, c.columns), c.stored);
        EXPECT_FALSE(root.exists(maintain::kUpload));
        EXPECT_TRUE(fs::is_symlink(root.real(c.csv)));
        fs::remove(root.real(c.csv));
        EXPECT_EQ(entries(root.real("/tmp")), std::vector<std::string>{}) << "left behind";
    }
}

// Two imports at once: the first holds the upload it moved in (a pipe it still reads), a
// second one without an upload runs meanwhile and leaves that file alone; the first then
// imports what the upload brings.
TEST_F(MaintainActions, ASecondImportLeavesTheFirstOnesFile) {
    const std::string upload = root.real(maintain::kUpload);
    fs::create_directories(fs::path(upload).parent_path());
    ASSERT_EQ(::mkfifo(upload.c_str(), 0600), 0);
    const int handle = ::open(upload.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    std::atomic<int> first{-1};
    std::thread import([&] { first = maintain::import_csv(AuthTable::WhiteList); });

    // A writer can join once the first import has the pipe open for reading.
    const std::string again = "/proc/self/fd/" + std::to_string(handle);
    int writer = -1;
    EXPECT_TRUE(waitUntil(
        [&] {
            writer = ::open(again.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        },
        30000));
    const std::vector<std::string> held = entries(root.real("/tmp"));
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(maintain::import_csv(AuthTable::WhiteList), 1000);
    EXPECT_EQ(entries(root.real("/tmp")), held) << "the second import took the first one's file";

    if (writer >= 0) {
        EXPECT_TRUE(qv_write_all(writer, "FIRST,,,Accepted\n"));
        ::close(writer);
    }
    import.join();
    ::close(handle);
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(rows("white_list", 4), "'FIRST'|''|''|'Accepted'\n");
    EXPECT_EQ(entries(root.real("/tmp")), std::vector<std::string>{});
}

// A CSV line is read up to its bound: one at the bound is taken, a longer one is refused
// with its number in the log, and nothing after it is imported.
TEST_F(MaintainActions, ImportStopsAtALineLongerThanItsBound) {
    // A taken line of the given length: its status followed by blanks.
    auto padded = [](const std::string& id, size_t length) {
        std::string line = id + ",,,Accepted";
        return line + std::string(length - line.size(), ' ');
    };
    const struct {
        const char* name;
        size_t length;
        const char* stored;
        bool refused;
    } cases[] = {
        {"AtTheBound", 1024, "'BEFORE'\n'LINE2'\n'AFTER'\n", false},
        {"OneOver", 1025, "'BEFORE'\n", true},
        {"FarOver", 4u << 20, "'BEFORE'\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sqliteOutput(root, maintain::kWhiteListDatabase, "DELETE FROM white_list;");
        fs::remove(root.real("/tmp/web-cgi.log"));
        cgi_log_close();
        root.writeFile(maintain::kUpload,
                       "BEFORE,,,Accepted\n" + padded("LINE2", c.length) + "\nAFTER,,,Accepted\n");
        EXPECT_EQ(maintain::import_csv(AuthTable::WhiteList), 1000);
        cgi_log_close();
        EXPECT_EQ(rows("white_list", 1), c.stored);
        EXPECT_FALSE(root.exists("/tmp/uploadwhitelist.csv"));
        const std::string log = root.readFile("/tmp/web-cgi.log");
        EXPECT_EQ(log.find("line 2 is longer than 1024 bytes") != std::string::npos, c.refused)
            << log;
    }
}

// A tool that floods its output: each page holds at most 1 MiB of it in all, the rest read
// and dropped, and the page still ends with its closing tags.
TEST_F(MaintainActions, PagesHoldABoundedPartOfAFloodingTool) {
    root.writeProgram("/usr/bin/sqlite3", "#!/bin/sh\nhead -c 73400320 /dev/zero | tr '\\0' x\n");
    const std::string path = root.real("/usr/bin") + ":" + std::getenv("PATH");
    ScopedEnv searchPath("PATH", path.c_str());
    const std::string flood(1u << 20, 'x');
    const std::string closing = "</pre></body></html>\n";
    const struct {
        const char* name;
        int (*write)();
        std::string expected;
    } cases[] = {
        {"ListPage", [] { return maintain::list_page(AuthTable::WhiteList); },
         "<html><body><p><H2>Local Authorization List</H2><p><pre>\n" + flood + closing},
        {"ProfilePage", [] { return maintain::profile_page(); },
         "<H2>Charge Point Max Profile</H2><p><pre>\n" + flood +
             "<H2>Tx Default Profile</H2><p><pre>\n<H2>Tx Profile</H2><p><pre>\n" + closing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root.real(maintain::kDisplayPage));
        EXPECT_EQ(c.write(), 1000);
        const std::string page = root.readFile(maintain::kDisplayPage);
        // Compared without printing: a failure would show megabytes.
        EXPECT_EQ(page.size(), c.expected.size());
        EXPECT_TRUE(page == c.expected);
    }
}

struct PageCase {
    AuthTable table;
    const char* name;
    const char* title;
};

class ListPage : public MaintainActions, public ::testing::WithParamInterface<PageCase> {};

// The page holds the sqlite3 tool's output of the whole table between its tags, with <, >
// and & escaped: read back without the escapes it is that output.
TEST_P(ListPage, HoldsTheToolsOutputEscaped) {
    const PageCase& c = GetParam();
    sqliteOutput(root, maintain::kWhiteListDatabase,
                 "INSERT INTO white_list VALUES ('<script>x</script>', '2030', 'a&b', 'Accepted');"
                 "INSERT INTO white_list VALUES ('PLAIN', '', '', 'Blocked');"
                 "INSERT INTO auth_cache VALUES ('C>1', '', '&lt;', 'Accepted', '2026');");
    const char* table = c.table == AuthTable::WhiteList ? "white_list" : "auth_cache";
    const std::string raw =
        sqliteOutput(root, maintain::kWhiteListDatabase, std::string("select * from ") + table);
    ASSERT_NE(raw.find_first_of("<>&"), std::string::npos);
    root.writeFile(maintain::kDisplayPage, "an older, longer page than this one will be\n");

    EXPECT_EQ(maintain::list_page(c.table), 1000);
    const std::string head = std::string("<html><body><p><H2>") + c.title + "</H2><p><pre>\n";
    EXPECT_EQ(root.readFile(maintain::kDisplayPage),
              head + escaped(raw) + "</pre></body></html>\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ListPage,
    ::testing::Values(PageCase{AuthTable::WhiteList, "WhiteList", "Local Authorization List"},
                      PageCase{AuthTable::AuthCache, "AuthCache", "Authorization Cache List"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three kinds of profile, each with its profiles and then its periods, in that order.
TEST_F(MaintainActions, ProfilePageShowsEveryKindInOrder) {
    const char* kinds[] = {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"};
    const char* headings[] = {"Charge Point Max Profile", "Tx Default Profile", "Tx Profile"};
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        const std::string profile = std::string("charging_profile_") + kinds[i];
        const std::string period = std::string("charging_schedule_period_") + kinds[i];
        sqliteOutput(root, maintain::kProfileDatabase,
                     "CREATE TABLE " + profile + " (id, purpose);" + "CREATE TABLE " + period +
                         " (id, limitValue);" + "INSERT INTO " + profile + " VALUES (" +
                         std::to_string(i + 1) + ", '" + kinds[i] + " <&>');" + "INSERT INTO " +
                         period + " VALUES (" + std::to_string(i + 1) + ", 16.5);");
        expected +=
            std::string("<H2>") + headings[i] + "</H2><p><pre>\n" +
            escaped(sqliteOutput(root, maintain::kProfileDatabase, "select * from " + profile) +
                    sqliteOutput(root, maintain::kProfileDatabase, "select * from " + period));
    }
    expected += "</pre></body></html>\n";
    EXPECT_EQ(maintain::profile_page(), 1000);
    EXPECT_EQ(root.readFile(maintain::kDisplayPage), expected);
}

// Clearing a table deletes its rows with an idTag and leaves the other table alone.
TEST_F(MaintainActions, ClearTableKeepsRowsWithoutIdTagAndTheOtherTable) {
    const std::string seed =
        "INSERT INTO white_list VALUES ('W1', '', '', 'Accepted');"
        "INSERT INTO white_list VALUES ('', '', '', 'Accepted');"
        "INSERT INTO auth_cache VALUES ('C1', '', '', 'Accepted', '');"
        "INSERT INTO auth_cache VALUES ('', '', '', 'Blocked', '');";
    sqliteOutput(root, maintain::kWhiteListDatabase, seed);
    EXPECT_EQ(maintain::clear_table(AuthTable::AuthCache), 1000);
    EXPECT_EQ(rows("auth_cache", 4), "''|''|''|'Blocked'\n");
    EXPECT_EQ(rows("white_list", 1), "'W1'\n''\n");
    EXPECT_EQ(maintain::clear_table(AuthTable::WhiteList), 1000);
    EXPECT_EQ(rows("white_list", 1), "''\n");
}

// The uploaded package and setting file go; with neither there the action still succeeds.
TEST_F(MaintainActions, ClearUploadsRemovesBothFiles) {
    root.writeFile(maintain::kUpload, "package");
    root.writeFile(maintain::kSettingUpload, "setting");
    EXPECT_EQ(maintain::clear_uploads(), 1000);
    EXPECT_FALSE(root.exists(maintain::kUpload));
    EXPECT_FALSE(root.exists(maintain::kSettingUpload));
    EXPECT_EQ(maintain::clear_uploads(), 1000);
}

// Without the queue both requests give 9008; with it each arrives as one whole record,
// zero but for its type.
TEST(MaintainBosRequests, ReachTheQueueWholeOrFail) {
    for (const int type : {BOS_RESET_MFG_DEFAULT, BOS_CLEAR_CHARGING_PROFILE}) {
        SCOPED_TRACE(type);
        mq_unlink(BOS_MSQ_NAME);
        EXPECT_EQ(maintain::send_bos_request(type), 9008);

        const mqd_t q =
            openSizedQueue(BOS_MSQ_NAME, O_RDONLY | O_NONBLOCK, 0600, 1, sizeof(BosRequest));
        ASSERT_NE(q, static_cast<mqd_t>(-1)) << std::strerror(errno);
        EXPECT_EQ(maintain::send_bos_request(type), 1000);
        std::string received(sizeof(BosRequest) + 1, 'x');
        const ssize_t n = mq_receive(q, received.data(), received.size(), nullptr);
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof(BosRequest)));
        received.resize(n);
        std::string expected(sizeof(BosRequest), '\0');
        expected[0] = static_cast<char>(type);
        EXPECT_EQ(received, expected);
        mq_close(q);
        mq_unlink(BOS_MSQ_NAME);
    }
}

// The hand-shakes with the waits scaled down; the peer plays corvexd: it takes the request
// file away and writes the answer.
class Handshake : public SandboxTest {
protected:
    void TearDown() override {
        stop_ = true;
        if (peer_.joinable())
            peer_.join();
    }
    ScopedEnv scale_{"QV_TIME_SCALE", "100"};
    // Answers the request once it appears, keeping what the request file held. With
    // `keepRequest` the request stays and the answer is written again whenever it is gone
    // (the hand-shake removes an answer it finds before it starts) until the test ends.
    void answerWith(const std::string& request, const std::string& answer,
                    const std::string& content, bool keepRequest = false) {
        peer_ = std::thread([this, request, answer, content, keepRequest] {
            while (!stop_) {
                // Only a request the hand-shake made counts, not a link planted before it.
                std::error_code ec;
                if (!fs::is_regular_file(fs::symlink_status(root.real(request), ec)) ||
                    root.exists(answer)) {
                    usleep(1000);
                    continue;
                }
                seen_ = root.readFile(request);
                if (!keepRequest)
                    fs::remove(root.real(request));
                root.writeFile(answer, content);
                if (!keepRequest)
                    return;
            }
        });
    }
    std::string seen_;
    std::atomic<bool> stop_{false};
    std::thread peer_;
};

struct AnswerCase {
    const char* name;
    bool update;
    const char* answer;
    int code;
};

class HandshakeAnswer : public Handshake, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HandshakeAnswer, GivesTheAnswersCode) {
    const AnswerCase& c = GetParam();
    const char* request = c.update ? maintain::kUpdateRequest : maintain::kRebootRequest;
    const char* answer = c.update ? maintain::kUpdateAnswer : maintain::kRebootAnswer;
    answerWith(request, answer, c.answer);
    EXPECT_EQ(c.update ? maintain::update_firmware() : maintain::reboot(), c.code);
    peer_.join();
    EXPECT_EQ(seen_, c.update ? "qv-firmware.tgz\n" : "");
    // The answer stays for whoever looks.
    EXPECT_EQ(root.readFile(answer), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Answers, HandshakeAnswer,
                         ::testing::Values(AnswerCase{"RebootSuccess", false, "SUCCESS\n", 1000},
                                           AnswerCase{"RebootLowerCase", false, "success\n", 1000},
                                           AnswerCase{"RebootFailed", false, "FAILED\n", 5001},
                                           AnswerCase{"RebootNoLineEnd", false, "SUCCESS", 5001},
                                           AnswerCase{"RebootEmpty", false, "", 5001},
                                           AnswerCase{"UpdateSuccess", true, "SUCCESS\n", 1000},
                                           AnswerCase{"UpdateFailed", true, "FAILED\n", 5002},
                                           AnswerCase{"UpdateNoLineEnd", true, "success", 5002}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link planted at the reboot request's name is replaced by the request, never written
// through: the file it names is not made.
TEST_F(Handshake, RebootRequestReplacesALinkAtItsName) {
    const std::string target = root.real("/etc/made-through-link");
    ASSERT_EQ(::symlink(target.c_str(), root.real(maintain::kRebootRequest).c_str()), 0);
    answerWith(maintain::kRebootRequest, maintain::kRebootAnswer, "SUCCESS\n");
    EXPECT_EQ(maintain::reboot(), 1000);
    // A peer that never saw a request of its own would wait for good.
    stop_ = true;
    peer_.join();
    EXPECT_FALSE(fs::exists(target));
}

// A reboot request already there is kept as it stands and answered as usual.
TEST_F(Handshake, ExistingRebootRequestIsNotWrittenAgain) {
    root.writeFile(maintain::kRebootRequest, "left");
    answerWith(maintain::kRebootRequest, maintain::kRebootAnswer, "SUCCESS\n", true);
    EXPECT_EQ(maintain::reboot(), 1000);
    stop_ = true;
    peer_.join();
    EXPECT_EQ(seen_, "left");
}

struct SilenceCase {
    const char* name;
    bool update;
    int code;
};

class HandshakeSilence : public Handshake, public ::testing::WithParamInterface<SilenceCase> {};

// Nobody answers: an answer of an earlier run is not taken; after the ticks the request is
// removed and the time-out's code given.
TEST_P(HandshakeSilence, RemovesTheRequestAndGivesTheTimeOutCode) {
    const SilenceCase& c = GetParam();
    const char* request = c.update ? maintain::kUpdateRequest : maintain::kRebootRequest;
    const char* answer = c.update ? maintain::kUpdateAnswer : maintain::kRebootAnswer;
    root.writeFile(answer, "SUCCESS\n");
    std::atomic<bool> requested{false};
    std::thread watch(
        [&] { requested = waitUntil([&] { return root.exists(request); }, 60000, 1); });
    EXPECT_EQ(c.update ? maintain::update_firmware() : maintain::reboot(), c.code);
    watch.join();
    EXPECT_TRUE(requested);
    EXPECT_FALSE(root.exists(request));
    EXPECT_FALSE(root.exists(answer));
}

INSTANTIATE_TEST_SUITE_P(Silence, HandshakeSilence,
                         ::testing::Values(SilenceCase{"Reboot", false, 5001},
                                           SilenceCase{"Update", true, 3901}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
