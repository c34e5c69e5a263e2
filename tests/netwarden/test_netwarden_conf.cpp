// The configuration cache against real files in a sandbox root.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iniparser/iniparser.h>

#include "ini_entries.h"
#include "netwarden_conf.h"
#include "sandbox.h"

namespace {

// These are paths as the board sees them. Tests hand them to root's own methods as they are, and
// pass them through root.real() wherever a library or system call needs the file's true place in
// the sandbox.
const char* const kConf = "/mnt/config/qv/etc/Netwarden.conf";
const char* const kUnitConf = "/mnt/config/qv/etc/unit.conf";

// Each test looks at the configuration from two sides: get() asks the cache through conf_get,
// while fileValue() and fileEntryCount() parse the file on their own. Keeping the two apart is
// what lets a test show that a change reached only the cache, or that a save wrote what the cache
// holds.
class NetwardenConfTest : public SandboxTest {
protected:
    // Call this before conf_init, which picks the connectivity default by it: "1" with a modem,
    // "3" without. kDefaultFile contains "1", so a comparison with that text needs the modem.
    void withCellularModem() { root.writeFile(kUnitConf, "[unit]\ncellular_modem = 1\n"); }

    // The check is EXPECT and not ASSERT because gtest's ASSERT macros return without a value and
    // so cannot stand in a function that returns one.
    std::string get(int id) {
        char value[128];
        EXPECT_EQ(conf_get(id, value, sizeof value), 1);
        return value;
    }

    // The entry as iniparser reads the file back; "<missing>" when absent.
    std::string fileValue(const char* entry) { return iniEntry(root.real(kConf), entry); }

    // Returns -1 when iniparser refuses the file, so that a broken file cannot pass for one with
    // no entries.
    int fileEntryCount() {
        dictionary* d = iniparser_load(root.real(kConf).c_str());
        if (!d)
            return -1;
        int keys = 0;
        // The dictionary's size is its allocated room, not its number of entries, so unused slots
        // have a null key. A section heading is stored as a bare "wifi" and an entry as
        // "wifi:iface", so asking for the colon counts entries only, and the three iface keys
        // count separately.
        for (int i = 0; i < d->size; ++i)
            if (d->key[i] && std::strchr(d->key[i], ':'))
                ++keys;
        iniparser_freedict(d);
        return keys;
    }
};

// Text keys first, then integer keys, each in the table's order; values quoted.
const char* const kDefaultFile =
    "\n[wan]\n"
    "iface                          = \"eth0\"\n"
    "ipaddress                      = \"\"\n"
    "subnet_mask                    = \"\"\n"
    "gateway                        = \"\"\n"
    "primary_dns                    = \"\"\n"
    "secondary_dns                  = \"\"\n"
    "link_mode                      = \"1\"\n"
    "\n"
    "\n[cellular]\n"
    "cellular_pin_code              = \"\"\n"
    "cellular_apn                   = \"\"\n"
    "cellular_apntype               = \"1\"\n"
    "cellular_username              = \"\"\n"
    "cellular_password              = \"\"\n"
    "cellular_phone_number          = \"*99#\"\n"
    "cellular_primary_dns           = \"\"\n"
    "cellular_secondary_dns         = \"\"\n"
    "cellular_port_range            = \"\"\n"
    "cellular_port_forwarding       = \"0\"\n"
    "cellular_timeout_receive       = \"3600\"\n"
    "reconnect                      = \"5\"\n"
    "\n"
    "\n[wifi]\n"
    "iface                          = \"apcli0\"\n"
    "wifi_ssid                      = \"\"\n"
    "wifi_bssid                     = \"\"\n"
    "wifi_password                  = \"\"\n"
    "wifi_security                  = \"5\"\n"
    "wifi_mode                      = \"1\"\n"
    "\n"
    "\n[devicemode]\n"
    "master_lanip                   = \"192.168.199.1\"\n"
    "master_serial                  = \"\"\n"
    "dev_mode                       = \"1\"\n"
    "master_lanport                 = \"8080\"\n"
    "maxdev_number                  = \"20\"\n"
    "use_external_gw                = \"0\"\n"
    "\n"
    "\n[llmmode]\n"
    "llm_fallback                   = \"6\"\n"
    "llm_groupid                    = \"\"\n"
    "llm_mode                       = \"0\"\n"
    "llm_policy                     = \"1\"\n"
    "llm_maxampl1                   = \"100\"\n"
    "llm_maxampl2                   = \"100\"\n"
    "llm_maxampl3                   = \"100\"\n"
    "llm_chargers                   = \"1\"\n"
    "\n"
    "\n[wifiap]\n"
    "iface                          = \"ra0\"\n"
    "wifiap_lanip                   = \"192.168.100.1\"\n"
    "wifiap_hidessid                = \"0\"\n"
    "\n"
    "\n[connection]\n"
    "connectivity                   = \"1\"\n"
    "led_brightness                 = \"1\"\n"
    "\n";

// Comparing the whole text pins order, padding and quoting, so a new key in the table also needs
// its line in kDefaultFile. The sections hold 7 + 12 + 6 + 6 + 8 + 3 + 2 = 44 entries, which must
// equal CONF_KEY_COUNT.
TEST_F(NetwardenConfTest, FreshRootWritesEveryKeyQuoted) {
    withCellularModem();
    conf_init();
    EXPECT_EQ(root.readFile(kConf), kDefaultFile);
    EXPECT_EQ(fileEntryCount(), CONF_KEY_COUNT);
    // A second start over the file it wrote changes nothing.
    conf_init();
    EXPECT_EQ(root.readFile(kConf), kDefaultFile);
}

TEST_F(NetwardenConfTest, ConnectivityDefaultFollowsTheCellularModem) {
    struct Case {
        const char* name;
        const char* unitConf;  // null: no unit.conf
        const char* connectivity;
    };
    const Case cases[] = {
        {"no unit.conf", nullptr, "3"},
        {"no modem", "[unit]\ncellular_modem = 0\n", "3"},
        {"modem", "[unit]\ncellular_modem = 1\n", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files must go before each round. Otherwise conf_init would load the connectivity
        // saved by the round before, and the "modem" case would still see "3" instead of its
        // default "1". In the first round there is nothing to remove, which does no harm.
        std::remove(root.real(kConf).c_str());
        std::remove(root.real(kUnitConf).c_str());
        if (c.unitConf)
            root.writeFile(kUnitConf, c.unitConf);
        conf_init();
        EXPECT_EQ(get(CONF_CONNECTIVITY), c.connectivity);
        EXPECT_EQ(fileValue("connection:connectivity"), c.connectivity);
        // A null value restores that default too.
        ASSERT_EQ(conf_set(CONF_CONNECTIVITY, "4", 0), 1);
        // The "4" set just before makes this step meaningful: without it the cache would already
        // hold the default and a null that did nothing would pass.
        ASSERT_EQ(conf_set(CONF_CONNECTIVITY, nullptr, 0), 1);
        EXPECT_EQ(get(CONF_CONNECTIVITY), c.connectivity);
    }
}

// The file starts with one known key and one unknown key. After conf_init it holds all 44 known
// keys, with wifi_ssid not duplicated, plus channel, hence CONF_KEY_COUNT + 1.
TEST_F(NetwardenConfTest, PartialFileKeepsUnknownKeysAndGetsEveryKey) {
    withCellularModem();
    root.writeFile(kConf, "[wifi]\nwifi_ssid = home\nchannel = 11\n");
    conf_init();
    EXPECT_EQ(get(CONF_WIFI_SSID), "home");
    EXPECT_EQ(get(CONF_WAN_IFACE), "eth0");
    EXPECT_EQ(get(CONF_MASTER_LANPORT), "8080");
    EXPECT_EQ(fileValue("wifi:wifi_ssid"), "home");
    EXPECT_EQ(fileValue("wifi:channel"), "11");
    EXPECT_EQ(fileValue("devicemode:master_lanip"), "192.168.199.1");
    EXPECT_EQ(fileEntryCount(), CONF_KEY_COUNT + 1);
}

// Limits are in bytes: the PIN keeps 12 and the SSID 31 of its 36. Eleven digits and a two-byte
// character make 13 bytes, and a cut at 12 would split the character, so only the 11 digits stay.
// An empty phone number becomes its default "*99#", and "6.5" shows that llm_fallback is not
// turned into an integer, which would give "6".
TEST_F(NetwardenConfTest, LoadCutsTextsAndFallsBackToDefaults) {
    struct Case {
        const char* name;
        const char* file;
        int id;
        const char* expected;
    };
    const Case cases[] = {
        {"20-digit PIN", "[cellular]\ncellular_pin_code = 12345678901234567890\n",
         CONF_CELLULAR_PIN_CODE, "123456789012"},
        {"empty phone number", "[cellular]\ncellular_phone_number = \"\"\n",
         CONF_CELLULAR_PHONE_NUMBER, "*99#"},
        {"empty SSID", "[wifi]\nwifi_ssid = \"\"\n", CONF_WIFI_SSID, ""},
        {"over-long SSID", "[wifi]\nwifi_ssid = abcdefghijklmnopqrstuvwxyz0123456789\n",
         CONF_WIFI_SSID, "abcdefghijklmnopqrstuvwxyz01234"},
        {"cut between UTF-8 characters", "[cellular]\ncellular_pin_code = 12345678901\xC3\xA4\n",
         CONF_CELLULAR_PIN_CODE, "12345678901"},
        {"integer", "[devicemode]\nmaster_lanport = 9090\n", CONF_MASTER_LANPORT, "9090"},
        {"missing integer", "[devicemode]\n", CONF_MAXDEV_NUMBER, "20"},
        {"fallback kept as text", "[llmmode]\nllm_fallback = 6.5\n", CONF_LLM_FALLBACK, "6.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(kConf, c.file);
        // Each conf_init has to replace what the previous case left in the cache. Three cases read
        // the SSID or the PIN after an earlier case has loaded a different value for it.
        conf_init();
        EXPECT_EQ(get(c.id), c.expected);
    }
}

TEST_F(NetwardenConfTest, SetChangesTheCacheAndSavesOnRequest) {
    conf_init();
    const std::string before = root.readFile(kConf);

    // Without save the file stays as it is.
    ASSERT_EQ(conf_set(CONF_WIFI_SSID, "office", 0), 1);
    EXPECT_EQ(get(CONF_WIFI_SSID), "office");
    EXPECT_EQ(root.readFile(kConf), before);

    // The columns follow one value through three stages: in the cache after conf_set, in the file
    // after the save, and in the cache again after conf_load.
    struct Case {
        const char* name;
        int id;
        const char* text;
        const char* cached;
        const char* inFile;
        const char* entry;
        const char* reloaded = nullptr;  // null: as cached
    };
    const Case cases[] = {
        {"text", CONF_CELLULAR_APN, "internet.example", "internet.example", "internet.example",
         "cellular:cellular_apn"},
        {"text cut", CONF_CELLULAR_PIN_CODE, "12345678901234567890", "123456789012", "123456789012",
         "cellular:cellular_pin_code"},
        // An empty text in the file loads as the key's default.
        {"null text", CONF_CELLULAR_APNTYPE, nullptr, "", "", "cellular:cellular_apntype", "1"},
        {"integer as atoi", CONF_MASTER_LANPORT, "12abc", "12", "12", "devicemode:master_lanport"},
        {"integer not a number", CONF_MAXDEV_NUMBER, "abc", "0", "0", "devicemode:maxdev_number"},
        {"integer null is the default", CONF_MAXDEV_NUMBER, nullptr, "20", "20",
         "devicemode:maxdev_number"},
        {"double quote", CONF_WIFI_SSID, "say \"hi\"", "say \"hi\"", "say \"hi\"",
         "wifi:wifi_ssid"},
        {"ini characters", CONF_WIFI_PASSWORD, " a=b;c#d ", " a=b;c#d ", " a=b;c#d ",
         "wifi:wifi_password"},
    };
    // The cases share one cache and one file, so their order matters: "abc" first saves
    // maxdev_number as 0, and the null in the next case then has to bring back 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(conf_set(c.id, c.text, 1), 1);
        EXPECT_EQ(get(c.id), c.cached);
        EXPECT_EQ(fileValue(c.entry), c.inFile);
        // What was saved loads back as the same value.
        conf_load();
        // The cache is checked before conf_load as well as here, since loading overwrites it. For
        // the null APN type the cache first holds "", the file holds "", and loading turns that
        // into the default "1".
        EXPECT_EQ(get(c.id), c.reloaded ? c.reloaded : c.cached);
    }
}

// A refused conf_set must leave both cache and file untouched. The group id is saved first so that
// there is a known, non-empty value to lose.
TEST_F(NetwardenConfTest, SetRefusesWhatTheFileCannotHold) {
    conf_init();
    ASSERT_EQ(conf_set(CONF_LLM_GROUPID, "group-a", 1), 1);
    const std::string before = root.readFile(kConf);
    struct Case {
        const char* name;
        int id;
        const char* text;
    };
    // A line feed would end the entry early. The second text leaves no form that reads back whole:
    // either kind of quote is closed by one inside the text, and an unquoted value stops at the
    // semicolon. The last two ids lie just past the end of the table and below its start.
    const Case cases[] = {
        {"line feed", CONF_LLM_GROUPID, "a\"b\nc"},
        {"both quotes and a comment sign", CONF_LLM_GROUPID, "it's \"x\";y"},
        {"unknown id", CONF_KEY_COUNT, "1"},
        {"negative id", -1, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conf_set(c.id, c.text, 1), 0);
        EXPECT_EQ(get(CONF_LLM_GROUPID), "group-a");
        EXPECT_EQ(root.readFile(kConf), before);
    }
    char value[8];
    EXPECT_EQ(conf_get(CONF_KEY_COUNT, value, sizeof value), 0);
}

// A file iniparser cannot parse is kept under the name with ".bad" added, named in the log, and
// replaced by a full file of defaults.
TEST_F(NetwardenConfTest, UnreadableFileIsPutAsideAndReplaced) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"syntax error", "[wifi]\nwifi_ssid = home\nthis line is no entry\n"},
        {"line too long", "[wifi]\nwifi_ssid = " + std::string(1100, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy left by the previous case must not satisfy the check for this one.
        std::remove(root.real(std::string(kConf) + ".bad").c_str());
        root.writeFile(kConf, c.content);
        // This guards the test itself: if iniparser accepted the content, the checks below would
        // not exercise the replacement.
        ASSERT_EQ(iniparser_load(root.real(kConf).c_str()), nullptr) << "iniparser must refuse it";
        conf_init();
        EXPECT_EQ(root.readFile(std::string(kConf) + ".bad"), c.content);
        EXPECT_NE(root.readFile("/mnt/config/qv/log/Netwarden.log").find("Netwarden.conf.bad"),
                  std::string::npos);
        // Nothing is rescued from a refused file: the first case has a valid "wifi_ssid = home"
        // before the bad line, yet the SSID falls back to its empty default.
        EXPECT_EQ(get(CONF_WIFI_SSID), "");
        EXPECT_EQ(fileEntryCount(), CONF_KEY_COUNT);
        // Later saves reach the file again.
        ASSERT_EQ(conf_set(CONF_WIFI_SSID, "home", 1), 1);
        EXPECT_EQ(fileValue("wifi:wifi_ssid"), "home");
    }
}

TEST_F(NetwardenConfTest, FileThatCannotBeCreatedLeavesTheDefaults) {
    // A file where the folder should be: nothing can be created below it.
    root.writeFile("/mnt/config/qv", "not a folder");
    conf_init();
    EXPECT_EQ(get(CONF_WAN_IFACE), "eth0");
    EXPECT_EQ(conf_save(), -1);
    // conf_set returns 1 although it was asked to save and conf_save has just failed. Its result
    // tells that the cache took the value, not that the file did.
    ASSERT_EQ(conf_set(CONF_WIFI_SSID, "home", 1), 1);
    EXPECT_EQ(get(CONF_WIFI_SSID), "home");
}

}  // namespace
