/*
 * Tests how a diagnostics archive is built: an upload location gives a mask of parts and a file
 * name, and the mask with a time window gives a tar file whose members are read back. In the mask
 * 1 stands for property.cfg, 2 for events.log and 4 for the log folder, while 8 adds no member and
 * 0 asks for all the parts. The archive tests fill the property store, the statistics table or the
 * OCPP log first, call createDiagnosticsFile(), then look at the archive, the working folder and
 * the returned code. Paths such as /tmp/property.cfg become real ones through root.real() when a
 * test touches the file system itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iniparser/iniparser.h>

#include "diagnostics_fixture.h"
#include "ocpptypes_v16.h"
#include "qv_process.h"

namespace {

using Names = std::vector<std::string>;

// The letters after the first '_' of the last segment add up to the mask: 'a' is 1, 'c' 2, 'd' 4
// and 'n' 8, and other letters add nothing. So "my_data" gives d + a = 5. The name lists the
// chosen letters in the fixed order a, c, d whatever order the location has, and 'n' is left out
// of it, which is why "up_n" ends in a bare '_'. Mask 0 is named "acd", like a request for all
// three.
TEST(DiagnosticsName, PartsAndNameFromTheLastSegment) {
    DiagnosticsV16 diagnostics(1, kOcppFolder, nullptr);
    struct Case {
        const char* location;
        int parts;
        const char* name;
    };
    // 1700000059 is 2023-11-14 22:14:19 UTC: the name keeps the minute.
    const Case cases[] = {
        {"ftp://user:pw@host/upload/diag_ca", 3, "diagn20231114T2214_ac.tgz"},
        {"/upload/diag_ca", 3, "diagn20231114T2214_ac.tgz"},
        {"/upload/diag_ca/", 3, "diagn20231114T2214_ac.tgz"},
        {"/upload/diag_ca//", 0, "diagn20231114T2214_acd.tgz"},  // one '/' dropped only
        {"/upload/logs", 0, "diagn20231114T2214_acd.tgz"},
        {"/up_n", 8, "diagn20231114T2214_.tgz"},
        {"/x_dn", 12, "diagn20231114T2214_d.tgz"},
        {"/x_nadc", 15, "diagn20231114T2214_acd.tgz"},
        {"/my_data", 5, "diagn20231114T2214_ad.tgz"},     // any letter after the '_'
        {"/ac_x", 0, "diagn20231114T2214_acd.tgz"},       // letters before it count not
        {"/a_b/plain", 0, "diagn20231114T2214_acd.tgz"},  // only the last segment
        {"/d_c_a", 3, "diagn20231114T2214_ac.tgz"},       // from the first '_' on
        {"host_acd", 0, "diagn20231114T2214_acd.tgz"},    // no '/'
        {"", 0, "diagn20231114T2214_acd.tgz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Start values that no case expects, so a call that leaves an output unset fails even
        // where the mask should be 0.
        QString name = "untouched";
        int parts = -1;
        diagnostics.getDiagnosticsFileName(c.location, 1700000059, &name, &parts);
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(name.toStdString(), c.name);
        // The parser called by itself must agree with the mask that came with the name.
        EXPECT_EQ(parseDiagnosticsOptional(c.location), c.parts);
    }
    EXPECT_EQ(parseDiagnosticsOptional(nullptr), 0);
}

// Fills the log folder with three files that belong in the archive and three entries that do not:
// a name without a dot, a name that starts with one, and a folder. A numbered file such as
// rtcsync.log.1 counts as a log too.
class DiagnosticsArchive : public DiagnosticsTest {
protected:
    void SetUp() override {
        root.writeFile("/mnt/config/qv/log/corvexd.log", "corvexd lines\n");
        root.writeFile("/mnt/config/qv/log/Netwarden.log", "netwarden lines\n");
        root.writeFile("/mnt/config/qv/log/rtcsync.log.1", "older\n");
        root.writeFile("/mnt/config/qv/log/noextension", "left out\n");
        root.writeFile("/mnt/config/qv/log/.hidden.log", "left out\n");
        // The folder's name has a dot in the middle like a log's, so it has to be left out for
        // being a folder.
        std::filesystem::create_directories(root.real("/mnt/config/qv/log/old.d"));
    }

    // The statistics section of the archive's "property.cfg", keys as iniparser keeps them.
    std::map<std::string, std::string> statisticsSection(const std::string& archive) {
        // iniparser loads from a path, so the member is first written out as a file of its own.
        root.writeFile("/tmp/property.cfg", member(archive, "property.cfg"));
        dictionary* ini = iniparser_load(root.real("/tmp/property.cfg").c_str());
        // Stays empty when the file cannot be loaded, and the comparison in the calling test then
        // fails.
        std::map<std::string, std::string> values;
        if (!ini)
            return values;
        const int n = iniparser_getsecnkeys(ini, "statistics");
        // iniparser fills an array that the caller provides, so it is sized from the key count
        // first. The pointers it stores belong to the dictionary.
        std::vector<const char*> keys(static_cast<size_t>(n));
        iniparser_getseckeys(ini, "statistics", keys.data());
        // sizeof counts the closing NUL, so it is 11 for the 10 letters of "statistics" and skips
        // the ':' as well: "statistics:transactions" becomes "transactions".
        for (const char* key : keys)
            values[std::string(key).substr(sizeof "statistics")] =
                iniparser_getstring(ini, key, "");
        // Freed after the loop has copied keys and values into strings; the pointers in keys are
        // dead from here on.
        iniparser_freedict(ini);
        return values;
    }
};

// Database copies that appear together with the property.cfg part: the cases below expect them for
// masks 0, 1 and 3 and not for 2, 4, 10 or 12.
const char* const kBackups[] = {
    "/mnt/config/ocpp/database/.bak/ocpp16-property.sqlite3",
    "/mnt/config/ocpp/database/.bak/ocpp16-statistics.sqlite3",
    "/mnt/config/ocpp/database/.bak/ocpp16-transaction-list.sqlite3",
};

// Runs several masks against the same log folder and compares the archive, the working folder and
// the database copies. Mask 12 is 8 + 4 and gives the same members as 4; mask 10 is 8 + 2 and
// gives the same as 2.
TEST_F(DiagnosticsArchive, MembersFollowTheParts) {
    // Member names have no leading '/'. The expected order is by byte value, where 'N' comes
    // before 'c'.
    const Names logs = {"mnt/config/qv/log/Netwarden.log", "mnt/config/qv/log/corvexd.log",
                        "mnt/config/qv/log/rtcsync.log.1"};
    struct Case {
        int parts;
        Names members;
        Names left;  // in the working folder afterwards
        bool backups;
    };
    // The log files are never expected in the working folder, since they are archived from where
    // they lie; mask 4 therefore leaves it empty.
    const Case cases[] = {
        {0,
         {"events.log", "property.cfg", logs[0], logs[1], logs[2]},
         {"events.log", "property.cfg"},
         true},
        {3, {"events.log", "property.cfg"}, {"events.log", "property.cfg"}, true},
        {1, {"property.cfg"}, {"property.cfg"}, true},
        {2, {"events.log"}, {"events.log"}, false},
        {4, logs, {}, false},
        {12, logs, {}, false},
        {10, {"events.log"}, {"events.log"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        // No case lists stale.txt among the files left, so the call has to clear the working
        // folder before it builds anything.
        root.writeFile(std::string(kWorkingFolder) + "/stale.txt", "from before\n");
        // Copies from the previous case would hide that this call made none, or failed to make
        // them.
        for (const char* copy : kBackups)
            std::filesystem::remove(root.real(copy));
        EXPECT_EQ(diagnostics->createDiagnosticsFile(kArchive, c.parts, "", ""), 0);
        EXPECT_EQ(members(kArchive), c.members);
        EXPECT_EQ(workingFiles(), c.left);
        for (const char* copy : kBackups)
            EXPECT_EQ(root.exists(copy), c.backups) << copy;
        // Removed so that the next case cannot read this archive in place of its own.
        std::filesystem::remove(root.real(kArchive));
    }
}

// A shell would split this name at the space, end the command at ';' and run the text in "$( )".
// Finding the archive under its full name, and no X or Y in the working folder, shows that the
// name was passed on whole.
TEST_F(DiagnosticsArchive, ArchiveNameIsOneArgument) {
    const std::string archive = "/mnt/config/ocpp//ftp/upload/a b;touch X;$(touch Y).tgz";
    EXPECT_EQ(diagnostics->createDiagnosticsFile(QString::fromStdString(archive), 3, "", ""), 0);
    EXPECT_EQ(members(archive), (Names{"events.log", "property.cfg"}));
    EXPECT_EQ(workingFiles(), (Names{"events.log", "property.cfg"}));
}

TEST_F(DiagnosticsArchive, PropertyFileHoldsTheFiveSections) {
    // '=' and ';' have a meaning in ini files, ';' starting a comment, so this value comes back
    // complete only if it is written quoted.
    ASSERT_EQ(property->set_value_by_key(DATABASE_PROPERTY_TABLE_STATIC, 0, "Vendor = A; B"),
              OCPP_ERROR_v16::NONE);
    ASSERT_EQ(property->set_value_by_key(DATABASE_PROPERTY_TABLE_DYNAMIC, 0, "3"),  // chargerStatus
              OCPP_ERROR_v16::NONE);
    ASSERT_EQ(property->set_value_by_key(DATABASE_PROPERTY_TABLE_DYNAMIC, 11, "Installed"),
              OCPP_ERROR_v16::NONE);
    // This key and chargerStatus get values here so that their absence from the file below cannot
    // be put down to their being empty.
    ASSERT_EQ(property->set_value_by_key(DATABASE_PROPERTY_TABLE_DYNAMIC, 19, "7"),  // Flags
              OCPP_ERROR_v16::NONE);
    ASSERT_EQ(property->set_value_by_key(DATABASE_PROPERTY_TABLE_MEASUREMENTS, 0, "1234.5"),
              OCPP_ERROR_v16::NONE);
    // Key 1 is the temperature, which must not appear in the file even though it has a value.
    ASSERT_EQ(property->set_value_by_key(DATABASE_PROPERTY_TABLE_MEASUREMENTS, 1, "40"),
              OCPP_ERROR_v16::NONE);
    // Key 47 is read back below as HeartBeatInterval.
    ASSERT_EQ(property->set_value_by_key(DATABASE_PROPERTY_TABLE_CONFIGURATION, 47, "600"),
              OCPP_ERROR_v16::NONE);

    ASSERT_EQ(diagnostics->createDiagnosticsFile(kArchive, 1, "2026-03-01T10:00:00.000",
                                                 "2026-03-01T11:00:00.500"),
              0);
    root.writeFile("/tmp/property.cfg", member(kArchive, "property.cfg"));
    dictionary* ini = iniparser_load(root.real("/tmp/property.cfg").c_str());
    ASSERT_NE(ini, nullptr);

    const Names sections = {"static", "dynamic", "measurements", "configuration", "statistics"};
    // Asserted, since the loop after it asks for five section names by index.
    ASSERT_EQ(iniparser_getnsec(ini), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(iniparser_getsecname(ini, i), sections[static_cast<size_t>(i)].c_str());
    EXPECT_EQ(iniparser_getsecnkeys(ini, "static"), 11);
    // The added "time" entry plus the 47 keys of the table, less chargerStatus and
    // DiagnosticsFlags: 46.
    EXPECT_EQ(iniparser_getsecnkeys(ini, "dynamic"), 1 + 47 - 2);
    EXPECT_EQ(iniparser_getsecnkeys(ini, "measurements"), 1);
    EXPECT_EQ(iniparser_getsecnkeys(ini, "configuration"), 84);
    // startTime, endTime and whiteListCacheSize, plus 15 counters: 18.
    EXPECT_EQ(iniparser_getsecnkeys(ini, "statistics"), 3 + 15);

    // Every key of the three whole tables carries its stored value.
    for (int table : {DATABASE_PROPERTY_TABLE_STATIC, DATABASE_PROPERTY_TABLE_CONFIGURATION}) {
        for (int key = 0; key < property->get_maxkey(table); ++key) {
            sqlite_cell name = {};
            sqlite_cell value = {};
            property->key2name(table, key, name);
            property->get_value_by_key(table, key, value);
            // The section is named after the table, so the entry can be built from the table's own
            // name. iniparser lowers the case of both stored and requested keys, so mixed case
            // finds its match.
            const std::string entry = std::string(db_property_v16.tables[table].name) + ":" + name;
            // The default "(missing)" tells an absent key from one whose stored value is empty.
            EXPECT_STREQ(iniparser_getstring(ini, entry.c_str(), "(missing)"), value) << entry;
        }
    }
    EXPECT_STREQ(iniparser_getstring(ini, "static:ChargePointVendor", ""), "Vendor = A; B");
    EXPECT_STREQ(iniparser_getstring(ini, "configuration:HeartBeatInterval", ""), "600");
    EXPECT_STREQ(iniparser_getstring(ini, "dynamic:FirmwareStatus", ""), "Installed");
    EXPECT_STREQ(iniparser_getstring(ini, "dynamic:ChargeAvailability", ""), "1");
    // An empty value must still be written as a key; were it skipped, the default would come back.
    EXPECT_STREQ(iniparser_getstring(ini, "dynamic:ReservationIdTag", "(missing)"), "");
    EXPECT_EQ(iniparser_find_entry(ini, "dynamic:chargerStatus"), 0);
    EXPECT_EQ(iniparser_find_entry(ini, "dynamic:DiagnosticsFlags"), 0);
    EXPECT_STREQ(iniparser_getstring(ini, "measurements:meterValue", ""), "1234.5");
    EXPECT_EQ(iniparser_find_entry(ini, "measurements:temperature"), 0);

    // The time of building cannot be known beforehand, so its form is checked instead: 23
    // characters, as in "2026-03-01T10:00:00.000", and readable by string_to_time_v16().
    const std::string built = iniparser_getstring(ini, "dynamic:time", "");
    timeval parsed{};
    EXPECT_EQ(built.size(), 23u) << built;
    EXPECT_EQ(string_to_time_v16(built.c_str(), &parsed), 1) << built;

    EXPECT_STREQ(iniparser_getstring(ini, "statistics:startTime", ""), "2026-03-01T10:00:00.000");
    EXPECT_STREQ(iniparser_getstring(ini, "statistics:endTime", ""), "2026-03-01T11:00:00.500");
    EXPECT_STREQ(iniparser_getstring(ini, "statistics:whiteListCacheSize", ""), "1000");
    iniparser_freedict(ini);
}

// Puts rows before, at and after both ends of a window and checks the counters for closed,
// half-open and fully open windows. Both ends belong to the window, to the millisecond. Some
// counters count matching rows, while the cache entries and waiting transactions take the value of
// the latest row in the window.
TEST_F(DiagnosticsArchive, CountersCountTheRowsOfTheWindow) {
    struct Row {
        const char* time;
        const char* key;
        const char* type;
        const char* result;
    };
    // For messagesSent a result of 1 counts as a fault and 2 as not confirmed, and all results
    // count as sent. A netConnection row counts as a lost connection when its result is 0. The
    // authorizationCacheEntries row has no counter, so it must not show up in the section.
    const Row rows[] = {
        {"2026-03-01T09:00:00.000", "netConnection", "", "0"},
        {"2026-03-01T09:59:59.999", "messagesSent", "6", "0"},
        {"2026-03-01T10:00:00.000", "messagesSent", "2", "1"},  // at the start
        {"2026-03-01T10:10:00.000", "transactionsWaiting", "", "4"},
        {"2026-03-01T10:15:00.250", "messagesSent", "8", "2"},
        {"2026-03-01T10:15:01.000", "messagesSent", "6", "0"},
        {"2026-03-01T10:20:00.000", "messagesReceived", "3", "1"},
        {"2026-03-01T10:20:00.001", "messagesReceived", "3", "1"},
        {"2026-03-01T10:20:00.002", "messagesReceived", "3", "0"},
        {"2026-03-01T10:30:00.000", "whiteListCacheEntries", "", "7"},
        {"2026-03-01T10:30:00.001", "authorization", "", "0"},
        {"2026-03-01T10:30:00.002", "authorization", "", "0"},
        {"2026-03-01T10:30:00.003", "authorization", "", "1"},
        {"2026-03-01T10:30:00.004", "authorization", "", "2"},
        {"2026-03-01T10:30:00.005", "authorization", "", "3"},
        {"2026-03-01T10:30:00.006", "authorization", "", "4"},
        {"2026-03-01T10:30:00.007", "authorizationCacheEntries", "", "12"},
        {"2026-03-01T10:40:00.000", "transactionsDropped", "", ""},
        {"2026-03-01T10:40:00.001", "transactionsDropped", "", ""},
        {"2026-03-01T10:45:00.000", "whiteListCacheEntries", "", "9"},
        {"2026-03-01T10:50:00.000", "netConnection", "", "1"},
        {"2026-03-01T10:59:59.999", "messagesSent", "9", "0"},
        {"2026-03-01T11:00:00.500", "transactionsWaiting", "", "5"},  // at the stop
        {"2026-03-01T11:00:00.500", "netConnection", "", "0"},        // at the stop
        {"2026-03-01T11:00:00.501", "netConnection", "", "0"},        // a millisecond later
        {"2026-03-01T11:00:00.501", "messagesSent", "6", "1"},
        {"2026-03-01T11:00:00.501", "whiteListCacheEntries", "", "99"},
    };
    for (const Row& r : rows)
        ASSERT_EQ(statistics->addrow(r.time, r.key, r.type, r.result), OCPP_ERROR_v16::NONE);

    using Counts = std::map<std::string, std::string>;
    // Counted by hand from the rows above.
    auto counts = [](int whiteList, int sent, int fault, int notConfirmed, int transactions,
                     int waiting, int lost) {
        // The entries with fixed numbers come from rows between 10:20 and 10:40, which all four
        // real windows contain. For example, the three messagesReceived rows have results 1, 1 and
        // 0, so 3 were received and 2 were incorrect.
        Counts c = {
            {"whitelistcacheentries", std::to_string(whiteList)},
            {"messagessent", std::to_string(sent)},
            {"messagessentwithfault", std::to_string(fault)},
            {"messagessentnotconfirmed", std::to_string(notConfirmed)},
            {"messagesreceived", "3"},
            {"messagesreceivedincorrect", "2"},
            {"transactions", std::to_string(transactions)},
            {"transactionswaiting", std::to_string(waiting)},
            {"transactionsdropped", "2"},
            {"authorizationaccepted", "2"},
            {"authorizationblocked", "1"},
            {"authorizationexpired", "1"},
            {"authorizationinvalid", "1"},
            {"authorizationconcurrenttx", "1"},
            {"connectionlost", std::to_string(lost)},
            {"whitelistcachesize", "1000"},
        };
        return c;
    };
    // What a window that matches no row gives: the fixed numbers are set back to "0", but
    // whitelistcachesize stays at 1000 because it does not come from the rows.
    Counts none = counts(0, 0, 0, 0, 0, 0, 0);
    for (const char* key : {"messagesreceived", "messagesreceivedincorrect", "transactionsdropped",
                            "authorizationaccepted", "authorizationblocked", "authorizationexpired",
                            "authorizationinvalid", "authorizationconcurrenttx"})
        none[key] = "0";

    struct Case {
        const char* start;
        const char* stop;
        Counts expected;
    };
    // An empty bound leaves that side open. The closed window holds four messagesSent rows; an
    // open start adds the one at 09:59:59.999 and an open stop the one at 11:00:00.501, giving 5
    // each and 6 with both. The whitelist entries go from 9 to 99 once the stop is open, as the
    // last row is then the latest.
    const Case cases[] = {
        {"2026-03-01T10:00:00.000", "2026-03-01T11:00:00.500", counts(9, 4, 1, 1, 2, 5, 1)},
        {"", "2026-03-01T11:00:00.500", counts(9, 5, 1, 1, 3, 5, 2)},
        {"2026-03-01T10:00:00.000", "", counts(99, 5, 2, 1, 3, 5, 2)},
        {"", "", counts(99, 6, 2, 1, 4, 5, 3)},
        // A value that reaches the statement as text would widen the window to every row.
        {"2026-03-01T10:00:00.000') OR ('1'='1", "", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.stop);
        ASSERT_EQ(diagnostics->createDiagnosticsFile(kArchive, 1, c.start, c.stop), 0);
        Counts got = statisticsSection(kArchive);
        // The bounds are written to the file just as they were passed, even the one with quotes in
        // it.
        EXPECT_EQ(got["starttime"], c.start);
        EXPECT_EQ(got["endtime"], c.stop);
        // Taken out so that the map comparison covers the remaining keys exactly: an extra or
        // missing counter fails too.
        got.erase("starttime");
        got.erase("endtime");
        EXPECT_EQ(got, c.expected);
    }
    // Building the archives must neither remove rows from the table nor add any.
    EXPECT_EQ(statistics->count(), static_cast<int>(std::size(rows)));
}

TEST_F(DiagnosticsArchive, EventLogIsTheOcppLogOldestFirst) {
    // Numbered files in an order their numbers do not give: 1 oldest, then 2, then 0.
    const struct {
        const char* suffix;
        const char* text;
        time_t mtime;
    } files[] = {
        {".0", "third\n", 1700000300},
        {".1", "first\n", 1700000100},
        {".2", "second\n", 1700000200},
    };
    for (const auto& f : files) {
        const std::string path = std::string(kOcppLogFile) + f.suffix;
        root.writeFile(path, f.text);
        // The two entries are access and modification time. Set explicitly, because files written
        // one right after another could otherwise end up with equal or misleading times.
        const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, root.real(path).c_str(), times, 0), 0);
    }
    // Goes into the file without a number, which has just been written and is therefore the
    // newest.
    log->appendLine("current");

    // A window of one millisecond, so filtering by time would leave the part practically empty.
    ASSERT_EQ(diagnostics->createDiagnosticsFile(kArchive, 2, "2026-03-01T10:00:00.000",
                                                 "2026-03-01T10:00:00.001"),
              0);
    // The whole log: the time window does not filter it.
    EXPECT_EQ(member(kArchive, "events.log"), "first\nsecond\nthird\ncurrent\n");
    EXPECT_EQ(workingFiles(), (Names{"events.log"}));
    // The log files are copied and not moved or emptied: an old one and the current one still have
    // their text.
    EXPECT_EQ(root.readFile(std::string(kOcppLogFile) + ".1"), "first\n");
    EXPECT_EQ(root.readFile(kOcppLogFile), "current\n");

    // Without an OCPP log the part is there, empty.
    log.reset();
    ASSERT_EQ(diagnostics->createDiagnosticsFile(kArchive, 2, "", ""), 0);
    EXPECT_EQ(member(kArchive, "events.log"), "");
}

// Mask 8 adds no member, so tar is started with an empty list and refuses. The call has to hand on
// tar's own exit code, which is taken from a real run here instead of being written down as a
// number.
TEST_F(DiagnosticsArchive, NetwardenAloneFailsAsTarDoes) {
    // What tar answers when asked for an archive without members.
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.directory = "/tmp";
    const RunResult empty = qv_run({"tar", "-zcf", root.real("/tmp/empty.tgz")}, options);
    ASSERT_TRUE(empty.started);
    // Must be above 1, because exit code 1 can be turned into success, as the next test shows.
    ASSERT_GT(empty.exit_code, 1) << empty.output;

    EXPECT_EQ(diagnostics->createDiagnosticsFile(kArchive, 8, "", ""), empty.exit_code);
    EXPECT_EQ(workingFiles(), Names{});
}

// Replaces tar with small scripts to fix its exit code and messages. Exit code 1 becomes 0 when
// the message is that a file changed while being read; with another message it stays 1, and 2 is
// passed on as it is. The script that kills itself has no exit code, which is reported as -1.
TEST_F(DiagnosticsArchive, ResultIsWhatTarReports) {
    // The link to the real tar goes first, so that nothing is written through it.
    std::filesystem::remove(root.real("/bin/tar"));
    struct Case {
        const char* script;
        int result;
    };
    const Case cases[] = {
        {"exit 0", 0},
        // A log that grew while it was read: the archive is whole.
        {"echo \"tar: mnt/config/qv/log/corvexd.log: file changed as we read it\" >&2; exit 1", 0},
        {"echo \"tar: other trouble\" >&2; exit 1", 1},
        {"exit 2", 2},
        {"kill -9 $$", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        root.writeFile("/bin/tar", std::string("#!/bin/sh\n") + c.script + "\n");
        // The shell script has to be executable, or it could not be started and the case would
        // test a failed start instead.
        ASSERT_EQ(::chmod(root.real("/bin/tar").c_str(), 0755), 0);
        EXPECT_EQ(diagnostics->createDiagnosticsFile(kArchive, 3, "", ""), c.result);
    }
}

TEST_F(DiagnosticsArchive, FailsWhenTarOrTheWorkingFolderIsMissing) {
    struct Case {
        const char* name;
        const char* removed;
    };
    const Case cases[] = {
        {"no tar", "/bin/tar"},
        {"no working folder", kWorkingFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all() takes a file, a link or a whole folder; for a link it removes the link
        // itself and leaves its target alone.
        std::filesystem::remove_all(root.real(c.removed));
        // Failing before tar has given an exit code is reported as -1, the same value as for a tar
        // ended by a signal.
        EXPECT_EQ(diagnostics->createDiagnosticsFile(kArchive, 0, "", ""), -1);
        EXPECT_FALSE(root.exists(kArchive));
    }
}

}  // namespace
