/*
 * Checks createDirFor and the inifile calls on files inside a sandbox root. Tests write a file
 * there, load it into a record with inifile_new, change entries in memory, and put them on disk
 * with inifile_save. What was saved is then read back by iniparser itself or as raw text, so a
 * mistake shared by the record's own reader and writer cannot hide. Failing loads, refused entries
 * and failing saves are covered too, and a failed save must leave the old file as it was.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <iniparser/iniparser.h>

#include "createdir.h"
#include "inifile.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// A path as the code under test sees it. Plain system calls in the tests need root.real(kConf),
// the place of the same file on the real disk.
constexpr const char* kConf = "/mnt/config/qv/etc/group.conf";

bool isFolder(const std::string& real) {
    struct stat st;
    return ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int filesIn(const std::string& folder) {
    int files = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
        ++files;
    return files;
}

// Takes ownership of a string returned by inifile_get_string: copies it, then frees it. A null
// becomes the text "(null)", because building a std::string from a null pointer is undefined; free
// accepts the null as it is.
std::string takeString(char* s) {
    std::string out = s ? s : "(null)";
    std::free(s);
    return out;
}

class IniFile : public SandboxTest {
protected:
    // Runs after each test of the fixture, also those that never loaded the record, which is why
    // ini starts out zeroed.
    void TearDown() override { inifile_free(&ini); }
    iniparser ini{};
};

TEST_F(IniFile, CreateDirForMakesTheFoldersAboveAFile) {
    root.writeFile("/tmp/plain", "x");
    struct Case {
        // The rows run in order and share one sandbox: the first /tmp/a/b row has to make the
        // folders, the second finds them present and still gets 1. Paths with no folder to make
        // give 0, just as blocked ones do.
        const char* path;
        int result;
        const char* folder;  // must exist afterwards (null: nothing to check)
    } cases[] = {
        {"bare.conf", 0, nullptr},
        {"/top.conf", 0, nullptr},
        {"/tmp/a/b/file.conf", 1, "/tmp/a/b"},
        {"/tmp/a/b/other.conf", 1, "/tmp/a/b"},
        {"/tmp/plain/file.conf", 0, nullptr},  // a file where the folder should be
        {"/tmp/plain/x/file.conf", 0, nullptr},
        {"/mnt/config/qv/etc/group.conf", 1, "/mnt/config/qv/etc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(createDirFor(c.path), c.result);
        if (c.folder) {
            EXPECT_TRUE(isFolder(root.real(c.folder)));
        }
    }
    EXPECT_EQ(createDirFor(nullptr), 0);
    // Only the folders above a path are made, never the last component itself.
    EXPECT_FALSE(root.exists("/top.conf"));
}

TEST_F(IniFile, NewCreatesAMissingFileEmpty) {
    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    EXPECT_TRUE(root.exists(kConf));
    EXPECT_EQ(root.readFile(kConf), "");
    EXPECT_STREQ(ini.path, kConf);
    // An empty but loaded file has 0 sections, whereas a record without a dictionary answers -1.
    EXPECT_EQ(inifile_get_nsec(&ini), 0);
}

TEST_F(IniFile, RecordWithoutDictionaryDoesNothing) {
    root.writeFile("/tmp/bad.ini", "[a]\n= no key\n");  // iniparser refuses the file
    root.writeFile("/tmp/blocker", "x");
    // The name part alone has INIFILE_PATH_SIZE characters, so the path cannot fit whatever that
    // constant is.
    const std::string tooLong = "/tmp/" + std::string(INIFILE_PATH_SIZE, 'p');
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"unloadable", "/tmp/bad.ini"},
        {"folder blocked", "/tmp/blocker/x.ini"},
        {"path too long", tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iniparser rec{};
        EXPECT_EQ(inifile_new(c.path.c_str(), &rec), -1);
        EXPECT_EQ(rec.dict, nullptr);
        EXPECT_EQ(inifile_set_entry(&rec, "a", "k", "v"), -1);
        EXPECT_EQ(inifile_save(&rec), -1);
        // The default comes back as an allocated copy that the caller frees, even though there is
        // no dictionary to look in. A null default stays null.
        EXPECT_EQ(takeString(inifile_get_string(&rec, "a", "k", "def")), "def");
        EXPECT_EQ(inifile_get_string(&rec, "a", "k", nullptr), nullptr);
        EXPECT_EQ(inifile_get_int(&rec, "a", "k", 7), 7);
        EXPECT_EQ(inifile_find_entry(&rec, "a"), 0);
        EXPECT_EQ(inifile_get_nsec(&rec), -1);
        EXPECT_EQ(inifile_get_secname(&rec, 0), nullptr);
        // These calls give no result to compare; they only have to cope with the null dictionary.
        make_section(&rec, "a");
        inifile_unset_entry(&rec, "a", "k");
        inifile_free(&rec);
    }
    // The failed load and the refused save have not touched the file that iniparser rejected.
    EXPECT_EQ(root.readFile("/tmp/bad.ini"), "[a]\n= no key\n");
    EXPECT_FALSE(root.exists(tooLong.substr(0, 200)));
    EXPECT_EQ(inifile_new(kConf, nullptr), -1);
}

TEST_F(IniFile, ReadsValuesTheWayIniparserDoes) {
    root.writeFile(kConf,
                   "[Main]\n"
                   "name = Station 1\n"
                   "empty =\n"
                   "hex = 0x10\n"
                   "yes = Yes\n"
                   "no = n\n"
                   "odd = maybe\n"
                   "ratio = 2.5\n"
                   "[second]\n");
    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    EXPECT_EQ(takeString(inifile_get_string(&ini, "main", "name", "d")), "Station 1");
    // Section and key are matched without regard to case; the file itself says [Main] and name.
    EXPECT_EQ(takeString(inifile_get_string(&ini, "MAIN", "Name", "d")), "Station 1");
    // An entry with nothing after the equals sign is treated like a missing one, so the caller's
    // default is returned.
    EXPECT_EQ(takeString(inifile_get_string(&ini, "main", "empty", "d")), "d");
    EXPECT_EQ(inifile_get_string(&ini, "main", "empty", nullptr), nullptr);
    EXPECT_EQ(takeString(inifile_get_string(&ini, "main", "missing", "d")), "d");
    // The prefix selects the base: 0x10 is read as 16.
    EXPECT_EQ(inifile_get_int(&ini, "main", "hex", -1), 16);
    EXPECT_EQ(inifile_get_int(&ini, "main", "missing", -1), -1);
    EXPECT_EQ(inifile_get_boolean(&ini, "main", "yes", -1), 1);
    EXPECT_EQ(inifile_get_boolean(&ini, "main", "no", -1), 0);
    // A word that is neither a yes nor a no gives the default instead of an error, so -1 here
    // means undecided.
    EXPECT_EQ(inifile_get_boolean(&ini, "main", "odd", -1), -1);
    EXPECT_DOUBLE_EQ(inifile_get_double(&ini, "main", "ratio", 0), 2.5);
    EXPECT_DOUBLE_EQ(inifile_get_double(&ini, "main", "missing", 0.5), 0.5);

    // The argument is either a section name or section:key in one string, unlike the getters,
    // which take the two apart.
    EXPECT_EQ(inifile_find_entry(&ini, "second"), 1);
    EXPECT_EQ(inifile_find_entry(&ini, "main:ratio"), 1);
    EXPECT_EQ(inifile_find_entry(&ini, "main:nothing"), 0);
    EXPECT_EQ(inifile_get_nsec(&ini), 2);
    // Section indexes start at 0 and follow the file; the names come back in lower case.
    EXPECT_STREQ(inifile_get_secname(&ini, 0), "main");
    EXPECT_STREQ(inifile_get_secname(&ini, 1), "second");

    inifile_unset_entry(&ini, "main", "ratio");
    EXPECT_EQ(inifile_find_entry(&ini, "main:ratio"), 0);
    make_section(&ini, "third");
    EXPECT_EQ(inifile_get_nsec(&ini), 3);
    // Making a section that already exists changes nothing: the count stays at 3.
    make_section(&ini, "third");
    EXPECT_EQ(inifile_get_nsec(&ini), 3);
}

// Values a station stores: every one must come back from the file exactly, read by
// iniparser itself.
TEST_F(IniFile, SavedValuesReadBackExactly) {
    // A null value stands for longValue, whose length depends on INIFILE_MAX_LINE and so cannot be
    // written in the table.
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"plain", "value"},
        {"equals", "a=b=c"},
        {"semicolon", "x;y"},
        {"hash", "#not a comment"},
        {"comment_like", "; leading semicolon"},
        {"double_quotes", "he said \"hi\""},
        {"starts_with_quote", "\"quoted\" rest"},
        {"single_quotes", "it's"},
        {"both_quotes", "it's \"x\""},
        {"blanks", "  padded  "},
        {"backslash", "C:\\dir\\"},
        {"empty", ""},
        {"only_quotes", "''"},
        {"url", "ws://host:8080/ocpp?a=1&b=2;c"},
        {"utf8",
         "Stra\xc3\x9f"
         "e \xe2\x82\xac"},
        {"colon:key", "v"},
        {"long", nullptr},
    };
    const std::string longValue(INIFILE_MAX_LINE - 30 - 3 - 2, 'x');

    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const char* value = c.value ? c.value : longValue.c_str();
        EXPECT_EQ(inifile_set_entry(&ini, "Web Sessions", c.key, value), 0);
    }
    ASSERT_EQ(inifile_set_entry(&ini, "other", "k", "v"), 0);
    ASSERT_EQ(inifile_save(&ini), 0);

    dictionary* d = iniparser_load(root.real(kConf).c_str());
    ASSERT_NE(d, nullptr) << root.readFile(kConf);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Entries are stored in lower case, so "Web Sessions" is looked up as "web sessions". The
        // section ends at the first colon, which is why the key colon:key can hold one of its own:
        // the entry is web sessions:colon:key.
        const std::string entry = std::string("web sessions:") + c.key;
        const char* got = iniparser_getstring(d, entry.c_str(), nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), c.value ? c.value : longValue);
    }
    EXPECT_STREQ(iniparser_getstring(d, "other:k", nullptr), "v");
    EXPECT_EQ(iniparser_getnsec(d), 2);
    iniparser_freedict(d);

    // And a reload through the record saves the same text again.
    const std::string first = root.readFile(kConf);
    // The record is released before it is loaded again; otherwise the first dictionary would be
    // lost.
    inifile_free(&ini);
    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    ASSERT_EQ(inifile_save(&ini), 0);
    EXPECT_EQ(root.readFile(kConf), first);
}

TEST_F(IniFile, RefusesWhatCannotReadBack) {
    const std::string tooLong(INIFILE_MAX_LINE, 'x');
    // A value with both kinds of quote is accepted in the test above as long as it can stand bare.
    // Here a leading blank, a semicolon, a leading quote or a trailing backslash makes it need
    // quotes, and it already contains both kinds. A colon in a section would move the border to
    // the key: a:b with k reads as section a, key b:k.
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"line feed", "s", "k", "two\nlines"},
        {"both quotes and blank", "s", "k", " it's \"x\""},
        {"both quotes and semicolon", "s", "k", "it's \"x\";"},
        {"both quotes, leading quote", "s", "k", "\"it's\""},
        {"both quotes, trailing backslash", "s", "k", "it's \"x\"\\"},
        {"line too long", "s", "k", tooLong},
        {"key with equals", "s", "a=b", "v"},
        {"empty key", "s", "", "v"},
        {"key starting a comment", "s", ";k", "v"},
        {"key with blank at end", "s", "k ", "v"},
        {"section with colon", "a:b", "k", "v"},
        {"section with bracket", "a]b", "k", "v"},
        {"empty section", "", "k", "v"},
        {"section with blank", " s", "k", "v"},
    };
    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    ASSERT_EQ(inifile_set_entry(&ini, "keep", "k", "v"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inifile_set_entry(&ini, c.section, c.key, c.value.c_str()), -1);
        // Only "keep" is there: a refused entry must not leave its section behind half made.
        EXPECT_EQ(inifile_get_nsec(&ini), 1);
    }
    EXPECT_EQ(inifile_set_entry(&ini, nullptr, "k", "v"), -1);
    EXPECT_EQ(inifile_set_entry(&ini, "s", nullptr, "v"), -1);

    // An entry set behind the record's back that cannot be written keeps the old file.
    ASSERT_EQ(inifile_save(&ini), 0);
    const std::string saved = root.readFile(kConf);
    // Goes straight to the dictionary and so skips the checks of inifile_set_entry. The save has
    // to find the bad value itself, before the old file is replaced.
    iniparser_set(ini.dict, "keep:bad", "it's \"x\";");
    EXPECT_EQ(inifile_save(&ini), -1);
    EXPECT_EQ(root.readFile(kConf), saved);
}

TEST_F(IniFile, KeepsKeysBeforeTheFirstSection) {
    root.writeFile(kConf, "version = 3\n[net]\nmode = \"dhcp\"\n");
    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    ASSERT_EQ(inifile_set_entry(&ini, "net", "ip", "10.0.0.2"), 0);
    ASSERT_EQ(inifile_save(&ini), 0);
    dictionary* d = iniparser_load(root.real(kConf).c_str());
    ASSERT_NE(d, nullptr);
    // iniparser files a key that stands before any section under an empty section name, hence the
    // leading colon. A save that only walked the named sections would drop it.
    EXPECT_STREQ(iniparser_getstring(d, ":version", nullptr), "3");
    EXPECT_STREQ(iniparser_getstring(d, "net:mode", nullptr), "dhcp");
    EXPECT_STREQ(iniparser_getstring(d, "net:ip", nullptr), "10.0.0.2");
    iniparser_freedict(d);
}

TEST_F(IniFile, SaveReplacesTheFileWhole) {
    root.writeFile(kConf, "[old]\nk = 1\n");
    ::chmod(root.real(kConf).c_str(), 0600);
    // A second name for the old file: a save that rewrote the file in place would
    // change what it shows.
    const std::string second = root.real("/mnt/config/qv/etc/old-link");
    // Both names now share one inode. A save that puts a new file in place gives kConf a new inode
    // and leaves this one with the old text.
    ASSERT_EQ(::link(root.real(kConf).c_str(), second.c_str()), 0);

    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    ASSERT_EQ(inifile_set_entry(&ini, "new", "k", "2"), 0);
    ASSERT_EQ(inifile_save(&ini), 0);
    EXPECT_EQ(root.readFile("/mnt/config/qv/etc/old-link"), "[old]\nk = 1\n");
    EXPECT_NE(root.readFile(kConf).find("[new]"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(root.real(kConf).c_str(), &st), 0);
    // The replacement takes over the permissions of the old file rather than getting those of a
    // fresh one.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The two are group.conf and old-link; a third would be a leftover of the save.
    EXPECT_EQ(filesIn(root.real("/mnt/config/qv/etc")), 2) << "no temporary file is left";
}

TEST_F(IniFile, FailedWriteKeepsTheOldFile) {
    const std::string old = "[old]\nk = 1\n";
    root.writeFile(kConf, old);
    ASSERT_EQ(inifile_new(kConf, &ini), 0);
    // The values alone come to 200 * 23 = 4600 bytes, well beyond the 1024 allowed below, so the
    // write is sure to fail part of the way.
    for (int i = 0; i < 200; ++i) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_EQ(inifile_set_entry(&ini, "big", key.c_str(), "some value of the entry"), 0);
    }
    // The disk "fills up" half-way through the new file.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which would end the test process. With the signal
    // ignored, the write fails with an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit kept, the process may raise it again
    // afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit holds for the whole process and has
    // to be lifted before anything else is written.
    const int result = inifile_save(&ini);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(root.readFile(kConf), old);
    EXPECT_EQ(filesIn(root.real("/mnt/config/qv/etc")), 1) << "no temporary file is left";
}

}  // namespace
