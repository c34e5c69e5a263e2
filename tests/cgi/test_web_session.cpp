// Web sessions and users on real files in a sandbox root, and parallel CGI runs on one
// sessions file.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi.h"
#include "cgi_direct_run.h"
#include "sandbox.h"
#include "web_files.h"
#include "web_session.h"

namespace {

// Draws reply 1000 for a client with a live session and 3901 for one whose session has expired.
const std::string kGood = R"({"req":"maintainreq","action":3})";

// Mirrors the format of iniDump: the section name alone, then one "section:key=value" line per key
// in file order. The timestamp line is always present, so a section without one cannot be expected
// through this helper.
std::string sessionDump(const std::string& addr, const std::string& id,
                        const std::string& privilege, const std::string& stamp) {
    return addr + "\n" + addr + ":ip=" + addr + "\n" + addr + ":id=" + id + "\n" + addr +
           ":privilege=" + privilege + "\n" + addr + ":timestamp=" + stamp + "\n";
}

class WebSessionTest : public SandboxTest {
protected:
    // Compares content and not layout, since the file is read through iniparser. An empty result
    // means a readable file without sections; a missing file would give "<unreadable>". Tests that
    // need the exact bytes use root.readFile.
    std::string sessions() const { return iniDump(root.real(WEB_SESSION_FILE)); }
};

// The one flag decides both the answer of websession_expired and what websession_check has to do
// with the section.
struct ExpiryCase {
    const char* name;
    std::string settings;  // "" : no settings file
    std::string stamp;     // "" : no timestamp
    bool expired;
};

TEST_F(WebSessionTest, ExpiryTable) {
    const time_t now = 1800000000;
    // A session lives through the whole timeout: with 600 seconds, stamp 1799999400 is exactly 600
    // old and stays, while 1799999399 is 601 old and expires. When the timeout or the timestamp is
    // missing, or the timeout is no number, the session does not expire.
    const ExpiryCase cases[] = {
        {"JustInTime", webSettings("600"), "1799999400", false},
        {"OneSecondLate", webSettings("600"), "1799999399", true},
        {"NoTimestamp", webSettings("600"), "", false},
        {"NoTimeout", webSettings(""), "1", false},
        {"EmptyTimeout", "[web]\nkeep_alive_timeout = \n", "1", false},
        {"NoSettingsFile", "", "1", false},
        {"TimeoutNotANumber", webSettings("ten"), "1", false},
        {"StampInTheFuture", webSettings("600"), "1800000500", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that the case without settings really finds no
        // file.
        std::remove(root.real(WEB_SETTINGS_FILE).c_str());
        if (!c.settings.empty())
            root.writeFile(WEB_SETTINGS_FILE, c.settings);
        root.writeFile(WEB_SESSION_FILE, sessionSection("10.1.1.1", c.stamp));
        // Holds for expired sessions too: having a session says nothing about its age.
        EXPECT_TRUE(websession_has("10.1.1.1"));
        // Has to come before websession_check, which deletes the section or renews its timestamp.
        EXPECT_EQ(websession_expired("10.1.1.1", now), c.expired);
        // The request cycle's check: deleted when expired, else refreshed to now.
        EXPECT_EQ(websession_check("10.1.1.1", now), c.expired ? WEB_SESSION_EXPIRED : 0);
        // The refreshed dump is the same for each live case: a missing timestamp is added, and one
        // in the future is set back to now.
        if (c.expired)
            EXPECT_EQ(sessions(), "");
        else
            EXPECT_EQ(sessions(), sessionDump("10.1.1.1", "admin", "administor", "1800000000"));
    }
}

TEST_F(WebSessionTest, HasSessionNeedsIpValue) {
    EXPECT_FALSE(websession_has("10.1.1.1"));
    EXPECT_FALSE(root.exists(WEB_SESSION_FILE)) << "reading created the file";
    // The first section has an id but no ip, the second is complete.
    root.writeFile(WEB_SESSION_FILE,
                   "[10.1.1.1]\nid = admin\n\n" + sessionSection("10.1.1.2", "5"));
    EXPECT_FALSE(websession_has("10.1.1.1"));
    EXPECT_TRUE(websession_has("10.1.1.2"));
    EXPECT_FALSE(websession_has(""));
    EXPECT_EQ(websession_check("", 10), WEB_NO_SESSION);
    // Refreshing an unknown address fails and adds no section, as the count below confirms.
    EXPECT_EQ(websession_refresh("10.1.1.3", 10), -1);
    // The count goes by sections, so it includes the one without an ip that websession_has
    // rejects.
    EXPECT_EQ(websession_count(), 2);
}

TEST_F(WebSessionTest, DeleteKeepsTheOthersInOrder) {
    // The addresses are out of numerical order on purpose: a rewrite that sorted the sections
    // would fail the comparisons.
    root.writeFile(WEB_SESSION_FILE, sessionSection("10.0.0.3", "30", "guest", "maintainer") +
                                         sessionSection("10.0.0.1", "10") +
                                         sessionSection("10.0.0.2", "20"));
    const std::string first = sessionDump("10.0.0.3", "guest", "maintainer", "30");
    const std::string last = sessionDump("10.0.0.2", "admin", "administor", "20");
    EXPECT_EQ(websession_delete("10.0.0.1"), 0);
    EXPECT_EQ(sessions(), first + last);
    // Deleting an address without a session is a success that changes nothing, so callers need not
    // look first.
    EXPECT_EQ(websession_delete("10.0.0.9"), 0);
    EXPECT_EQ(sessions(), first + last);
    EXPECT_EQ(websession_delete("10.0.0.3"), 0);
    EXPECT_EQ(websession_delete("10.0.0.2"), 0);
    // Removing the last session leaves an empty file behind, not a missing one.
    EXPECT_TRUE(root.exists(WEB_SESSION_FILE));
    EXPECT_EQ(sessions(), "");
    EXPECT_EQ(websession_count(), 0);
}

TEST_F(WebSessionTest, RefreshSetsOnlyTheTimestamp) {
    root.writeFile(WEB_SESSION_FILE, sessionSection("10.0.0.1", "10") +
                                         sessionSection("10.0.0.2", "20", "guest", "maintainer"));
    // The stamp goes from 10 to 99, while the id, the privilege, the other section and the order
    // remain.
    EXPECT_EQ(websession_refresh("10.0.0.1", 99), 0);
    EXPECT_EQ(sessions(), sessionDump("10.0.0.1", "admin", "administor", "99") +
                              sessionDump("10.0.0.2", "guest", "maintainer", "20"));
}

TEST_F(WebSessionTest, SessionLimit) {
    // The source of the privilege "maintainer" in the sessions added below; websession_add is
    // given only the user's id.
    root.writeFile(WEB_USERS_FILE,
                   "[guest]\nid = guest\npassword = quorb\nprivilege = maintainer\n");
    const std::string two = sessionSection("10.0.0.1", "10") + sessionSection("10.0.0.2", "20");
    root.writeFile(WEB_SESSION_FILE, two);

    root.writeFile(WEB_SETTINGS_FILE, webSettings("600", "2"));
    // At the limit even an address that already has a session is refused, although replacing it
    // would not raise the count.
    EXPECT_EQ(websession_add("10.0.0.1", "guest", 50), WEB_SESSION_LIMIT);
    EXPECT_EQ(websession_add("10.0.0.3", "guest", 50), WEB_SESSION_LIMIT);
    // Compares bytes, so a refused login may not even rewrite the file in another layout.
    EXPECT_EQ(root.readFile(WEB_SESSION_FILE), two);

    root.writeFile(WEB_SETTINGS_FILE, webSettings("600", "3"));
    // With room for three, the existing section is replaced in place and the count stays at two;
    // the next call adds the third at the end.
    EXPECT_EQ(websession_add("10.0.0.1", "guest", 50), WEB_DONE);
    EXPECT_EQ(websession_add("10.0.0.3", "guest", 60), WEB_DONE);
    EXPECT_EQ(websession_count(), 3);
    EXPECT_EQ(sessions(), sessionDump("10.0.0.1", "guest", "maintainer", "50") +
                              sessionDump("10.0.0.2", "admin", "administor", "20") +
                              sessionDump("10.0.0.3", "guest", "maintainer", "60"));
    EXPECT_EQ(websession_add("10.0.0.4", "guest", 70), WEB_SESSION_LIMIT);

    // Without a limit, an unknown user gets a session with no privilege.
    root.writeFile(WEB_SETTINGS_FILE, webSettings("600"));
    EXPECT_EQ(websession_add("10.0.0.4", "nobody", 70), WEB_DONE);
    EXPECT_EQ(websession_count(), 4);
    std::string dump = sessions();
    // A new section goes last, so the rest of the dump from its name on is that section alone. The
    // unknown user's privilege key is present with an empty value.
    EXPECT_EQ(dump.substr(dump.find("10.0.0.4\n")), sessionDump("10.0.0.4", "nobody", "", "70"));
}

TEST_F(WebSessionTest, DefaultUsersHaveHashedPasswords) {
    ASSERT_EQ(webuser_create_defaults(), 0);
    struct User {
        const char* id;
        const char* password;
        const char* privilege;
    } const users[] = {{"admin", "KTR58wQXZN", "administor"}, {"guest", "quorb", "maintainer"}};
    for (const auto& u : users) {
        SCOPED_TRACE(u.id);
        std::string id, stored, privilege;
        EXPECT_TRUE(webuser_get_id(u.id, id));
        EXPECT_EQ(id, u.id);
        EXPECT_TRUE(webuser_get_privilege(u.id, privilege));
        EXPECT_EQ(privilege, u.privilege);
        ASSERT_TRUE(webuser_get_password(u.id, stored));
        // "$6$" is the crypt prefix for SHA-512 hashes.
        EXPECT_EQ(stored.rfind("$6$", 0), 0u) << stored;
        EXPECT_TRUE(webuser_check_password(u.id, u.password));
        // The stored text itself must not pass as a password, or reading the users file would be
        // enough to log in.
        EXPECT_FALSE(webuser_check_password(u.id, stored));
        EXPECT_FALSE(webuser_check_password(u.id, ""));
    }
    EXPECT_EQ(root.readFile(WEB_USERS_FILE).find("KTR58wQXZN"), std::string::npos);
    EXPECT_EQ(root.readFile(WEB_USERS_FILE).find("quorb"), std::string::npos);

    // An existing users file is left alone.
    const std::string own = "[admin]\nid = admin\npassword = own\nprivilege = administor\n";
    // Replaces the defaults with a file that lacks the guest user, so adding missing users would
    // show as a change too.
    root.writeFile(WEB_USERS_FILE, own);
    EXPECT_EQ(webuser_create_defaults(), 0);
    EXPECT_EQ(root.readFile(WEB_USERS_FILE), own);
}

TEST_F(WebSessionTest, ClearPasswordChecksUntilItIsSet) {
    root.writeFile(WEB_USERS_FILE,
                   "[admin]\nid = admin\npassword = Secret$1\nprivilege = administor\n\n"
                   "[guest]\nid = guest\npassword = quorb\nprivilege = maintainer\n");
    // A password stored in clear is compared whole and with case: one character less or a small
    // first letter is refused.
    EXPECT_TRUE(webuser_check_password("admin", "Secret$1"));
    EXPECT_FALSE(webuser_check_password("admin", "Secret$"));
    EXPECT_FALSE(webuser_check_password("admin", "secret$1"));
    // An unknown user must not pass with an empty password, as could happen if a missing entry
    // were read as an empty one.
    EXPECT_FALSE(webuser_check_password("nobody", ""));

    ASSERT_EQ(webuser_set("admin", "Other#2"), 0);
    std::string stored;
    ASSERT_TRUE(webuser_get_password("admin", stored));
    EXPECT_EQ(stored.rfind("$6$", 0), 0u) << stored;
    EXPECT_TRUE(webuser_check_password("admin", "Other#2"));
    EXPECT_FALSE(webuser_check_password("admin", "Secret$1"));
    // The other user and the privilege stay.
    EXPECT_TRUE(webuser_check_password("guest", "quorb"));
    std::string privilege;
    EXPECT_TRUE(webuser_get_privilege("admin", privilege));
    EXPECT_EQ(privilege, "administor");

    // Salted: the same password twice gives two hashes.
    ASSERT_EQ(webuser_set("admin", "Other#2"), 0);
    std::string again;
    ASSERT_TRUE(webuser_get_password("admin", again));
    // The two texts differ although the password is the same, so a password can only be checked
    // through webuser_check_password, not by comparing stored texts.
    EXPECT_NE(again, stored);
    EXPECT_TRUE(webuser_check_password("admin", "Other#2"));
}

TEST_F(WebSessionTest, MissingUserLeavesOutputUnchanged) {
    // One string goes through all the failing calls, so the last check shows that none of them
    // touched it. The failures cover a missing file, a missing key and a missing user.
    std::string out = "unchanged";
    EXPECT_FALSE(webuser_get_id("admin", out));
    EXPECT_FALSE(webuser_find_password("admin", out));
    EXPECT_FALSE(root.exists(WEB_USERS_FILE));
    root.writeFile(WEB_USERS_FILE, "[admin]\nid = admin\n");
    EXPECT_FALSE(webuser_get_password("admin", out));
    EXPECT_FALSE(webuser_get_privilege("guest", out));
    EXPECT_EQ(out, "unchanged");
}

struct ScanCase {
    const char* name;
    std::string text;
    bool found;
    const char* password;
};

// webuser_find_password scans the text and depends on its layout: padded keys, and the password on
// the line right after the id. Quotes and CR line ends are stripped, the id must match whole, and
// an overlong line counts as not found instead of giving a cut password.
TEST_F(WebSessionTest, FindPasswordScanTable) {
    // Padded to the column at which iniparser writes its values; the case with short keys shows
    // that the scan needs this.
    const std::string id = "id                             = ";
    const std::string pw = "password                       = ";
    const ScanCase cases[] = {
        {"Bare", "[admin]\n" + id + "admin\n" + pw + "abc\n", true, "abc"},
        {"CrLf", "[admin]\r\n" + id + "admin\r\n" + pw + "abc\r\n", true, "abc"},
        {"Quoted", "[admin]\n" + id + "\"admin\"\n" + pw + "\"a b\"\n", true, "a b"},
        {"SecondUser",
         "[guest]\n" + id + "guest\n" + pw + "g\n\n[admin]\n" + id + "admin\n" + pw + "a\n", true,
         "a"},
        {"LongerId", "[adminx]\n" + id + "adminx\n" + pw + "x\n", false, ""},
        {"NoPasswordLineNext", "[admin]\n" + id + "admin\nprivilege = p\n" + pw + "x\n", false, ""},
        {"IdAtEnd", "[admin]\n" + id + "admin", false, ""},
        {"ShortKeyColumn", "[admin]\nid = admin\npassword = x\n", false, ""},
        {"OverlongLine", "[admin]\n" + id + "admin\n" + pw + std::string(300, 'p') + "\n", false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(WEB_USERS_FILE, c.text);
        std::string out = "unchanged";
        EXPECT_EQ(webuser_find_password("admin", out), c.found);
        EXPECT_EQ(out, c.found ? c.password : "unchanged");
    }
}

// The scan finds what set stores.
TEST_F(WebSessionTest, FindPasswordAfterSet) {
    // The padded layout is a contract between webuser_set and the scan, and a change to either
    // side alone fails here.
    ASSERT_EQ(webuser_create_defaults(), 0);
    ASSERT_EQ(webuser_set("guest", "pw"), 0);
    std::string stored, scanned;
    ASSERT_TRUE(webuser_get_password("guest", stored));
    ASSERT_TRUE(webuser_find_password("guest", scanned));
    EXPECT_EQ(scanned, stored);
}

// Parallel requests of one page, while other clients' expired sessions are deleted:
// none finds the file missing, no deleted session comes back, the file stays readable.
TEST_F(WebSessionTest, ParallelRunsShareTheFile) {
    // Against this timeout the page's session, 5 seconds old, is live, and the ten that are 700
    // seconds old have expired.
    root.writeFile(WEB_SETTINGS_FILE, webSettings("600"));
    std::string text = sessionSection("127.0.0.1", secondsAgo(5));
    for (int i = 1; i <= 10; ++i)
        text += sessionSection("10.0.0." + std::to_string(i), secondsAgo(700));
    // Without a timestamp this session cannot expire, and no run asks for it. It would vanish only
    // if one run overwrote the file with an outdated copy.
    text += sessionSection("10.0.1.1", "");
    root.writeFile(WEB_SESSION_FILE, text);

    // All thirty runs are created before the first finish, so that they overlap on the file.
    std::vector<std::unique_ptr<CgiRun>> page, expired;
    for (int i = 0; i < 20; ++i) {
        CgiRequest r;
        r.body = kGood;
        page.push_back(std::make_unique<CgiRun>(r));
        if (i < 10) {
            // Each expired address is used by one run only. A second run could find the section
            // already deleted and would then get a different answer.
            r.remoteAddr = "10.0.0." + std::to_string(i + 1);
            expired.push_back(std::make_unique<CgiRun>(r));
        }
    }
    for (auto& run : page) {
        const CgiResult r = run->finish();
        EXPECT_EQ(r.out, cgiReply(1000));
        EXPECT_EQ(r.status, 0);
    }
    for (auto& run : expired)
        EXPECT_EQ(run->finish().out, cgiReply(3901));

    const std::string dump = sessions();
    EXPECT_EQ(dump.find("10.0.0."), std::string::npos) << dump;
    EXPECT_TRUE(websession_has("127.0.0.1"));
    EXPECT_TRUE(websession_has("10.0.1.1"));
    EXPECT_EQ(websession_count(), 2);
}

}  // namespace

namespace {

// A file iniparser refuses reads as empty and is never written over.
TEST_F(WebSessionTest, UnreadableFilesAreNotOverwritten) {
    // The line of over 1100 characters exceeds iniparser's line buffer, which makes it refuse the
    // whole file, including the valid section in front.
    const std::string refused =
        sessionSection("10.0.0.1", "10") + "[x]\nlong = " + std::string(1100, 'a') + "\n";
    root.writeFile(WEB_SESSION_FILE, refused);
    root.writeFile(WEB_USERS_FILE, refused);
    EXPECT_FALSE(websession_has("10.0.0.1"));
    EXPECT_EQ(websession_check("10.0.0.1", 20), WEB_NO_SESSION);
    // Adding and setting report failure, because writing would replace content that could not be
    // read. Deleting returns 0, since the address has no readable session to remove.
    EXPECT_EQ(websession_add("10.0.0.2", "admin", 20), -1);
    EXPECT_EQ(websession_delete("10.0.0.1"), 0);
    EXPECT_EQ(webuser_set("admin", "pw"), -1);
    EXPECT_EQ(root.readFile(WEB_SESSION_FILE), refused);
    EXPECT_EQ(root.readFile(WEB_USERS_FILE), refused);
}

TEST_F(WebSessionTest, AddressThatCannotNameASection) {
    root.writeFile(WEB_SESSION_FILE, sessionSection("10.0.0.1", "10"));
    // iniparser joins section and key with a colon, so an IPv6 address cannot serve as a section
    // name. The call fails and leaves the existing session alone.
    EXPECT_EQ(websession_add("::1", "admin", 20), -1);
    EXPECT_EQ(websession_count(), 1);
    EXPECT_TRUE(websession_has("10.0.0.1"));
}

}  // namespace
