// The configuration cache: one fixed-size variable per key, filled from the defaults and
// "Netwarden.conf", written back whole. Used from any netwarden thread without a lock,
// as the segment it mirrors.
#include "netwarden_conf.h"

#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inifile.h"
#include "nw_log.h"
#include "qv_root.h"
#include "qv_string.h"
#include "unit_config.h"

// Holds the settings in two arrays, s_text and s_int, both indexed by ConfKeyId, while kKeys gives
// each id its section, name, kind and default. conf_init fills the arrays with defaults, lets
// conf_load lay the file's values over them and then has conf_save write the result back, so it
// must run before conf_get or conf_set are of use. conf_set changes memory and touches the file
// only when asked, so a caller can set many keys and save once. Values go in and out as text for
// both kinds, with conf_decimal turning text into integers.
const char* const kNetwardenConfPath = "/mnt/config/qv/etc/Netwarden.conf";
const char* const kNetwardenConfBadPath = "/mnt/config/qv/etc/Netwarden.conf.bad";

namespace {

// Size of one row of s_text. No width in kKeys may be larger, since storeText passes that width as
// the room in the row.
constexpr size_t kMaxWidth = 64;

// A width above 0 makes a text key, 0 an integer key. The default of the other kind is not read
// and stays nullptr or 0 in the table.
struct ConfKey {
    const char* section;
    const char* key;
    size_t width;             // text keys: bytes of the variable; 0 for integer keys
    const char* textDefault;  // text keys
    int intDefault;           // integer keys
};

// Indexed by ConfKeyId.
const ConfKey kKeys[CONF_KEY_COUNT] = {
    {"connection", "connectivity", 0, nullptr, NW_CONNECTIVITY_AUTO},
    {"connection", "led_brightness", 0, nullptr, 1},
    {"wan", "link_mode", 0, nullptr, 1},
    {"wan", "iface", 16, "eth0", 0},
    {"wan", "ipaddress", 16, "", 0},
    {"wan", "subnet_mask", 16, "", 0},
    {"wan", "gateway", 16, "", 0},
    {"wan", "primary_dns", 16, "", 0},
    {"wan", "secondary_dns", 16, "", 0},
    {"cellular", "cellular_primary_dns", 16, "", 0},
    {"cellular", "cellular_secondary_dns", 16, "", 0},
    {"cellular", "cellular_pin_code", 13, "", 0},
    {"cellular", "cellular_apn", 64, "", 0},
    {"cellular", "cellular_apntype", 64, "1", 0},
    {"cellular", "cellular_username", 64, "", 0},
    {"cellular", "cellular_password", 64, "", 0},
    {"cellular", "cellular_phone_number", 16, "*99#", 0},
    {"cellular", "cellular_port_forwarding", 0, nullptr, 0},
    {"cellular", "cellular_timeout_receive", 0, nullptr, 3600},
    {"cellular", "cellular_port_range", 64, "", 0},
    {"cellular", "reconnect", 0, nullptr, 5},
    {"wifi", "iface", 16, "apcli0", 0},
    {"wifi", "wifi_ssid", 32, "", 0},
    {"wifi", "wifi_bssid", 20, "", 0},
    {"wifi", "wifi_security", 0, nullptr, 5},
    {"wifi", "wifi_password", 64, "", 0},
    {"wifi", "wifi_mode", 0, nullptr, 1},
    {"devicemode", "dev_mode", 0, nullptr, 1},
    {"devicemode", "master_lanip", 16, "192.168.199.1", 0},
    {"devicemode", "master_lanport", 0, nullptr, 8080},
    {"devicemode", "master_serial", 32, "", 0},
    {"devicemode", "maxdev_number", 0, nullptr, 20},
    {"devicemode", "use_external_gw", 0, nullptr, 0},
    {"llmmode", "llm_mode", 0, nullptr, 0},
    {"llmmode", "llm_policy", 0, nullptr, 1},
    {"llmmode", "llm_maxampl1", 0, nullptr, 100},
    {"llmmode", "llm_maxampl2", 0, nullptr, 100},
    {"llmmode", "llm_maxampl3", 0, nullptr, 100},
    {"llmmode", "llm_fallback", 64, "6", 0},
    {"llmmode", "llm_groupid", 64, "", 0},
    {"llmmode", "llm_chargers", 0, nullptr, 1},
    {"wifiap", "iface", 16, "ra0", 0},
    {"wifiap", "wifiap_hidessid", 0, nullptr, 0},
    {"wifiap", "wifiap_lanip", 16, "192.168.100.1", 0},
};

// The file's order: text keys first, then integer keys.
const int kTextOrder[] = {3,  4,  5,  6,  7,  8,  11, 12, 13, 14, 15, 16, 9,
                          10, 19, 21, 22, 23, 25, 28, 30, 38, 39, 41, 43};
// The numbers are ConfKeyId values, so a key inserted in the middle of the enum shifts kKeys and
// both lists together.
const int kIntOrder[] = {0, 1, 2, 24, 26, 27, 29, 31, 32, 33, 34, 35, 36, 37, 40, 42, 17, 18, 20};
// Checks the total alone, 25 text keys plus 19 integer keys making 44. That each id stands once
// and in the list of its kind has to be kept by hand.
static_assert(sizeof kTextOrder / sizeof kTextOrder[0] + sizeof kIntOrder / sizeof kIntOrder[0] ==
              CONF_KEY_COUNT);

char s_text[CONF_KEY_COUNT][kMaxWidth];
int s_int[CONF_KEY_COUNT];
// Kept apart from the constant table because it depends on the unit; conf_init sets it before
// intDefault is first called.
int s_connectivityDefault = NW_CONNECTIVITY_AUTO;

bool validId(int id) {
    return id >= 0 && id < CONF_KEY_COUNT;
}
bool isText(int id) {
    return kKeys[id].width > 0;
}

int intDefault(int id) {
    return id == CONF_CONNECTIVITY ? s_connectivityDefault : kKeys[id].intDefault;
}

// Cut to the key's width, never inside a UTF-8 character.
void storeText(int id, const char* text) {
    // The row is cleared before the copy, so nothing of a longer old value stays behind the new
    // one. The text must therefore not point into the same row.
    std::memset(s_text[id], 0, sizeof s_text[id]);
    qv_strlcpy_utf8(s_text[id], text ? text : "", kKeys[id].width);
}

// Whether the ini helper would write the value so that it reads back; checked on a
// scratch dictionary so that a refused value changes nothing.
bool writable(int id, const char* value) {
    // The dictionary is filled and dropped again without a file being involved.
    iniparser scratch{};
    scratch.dict = dictionary_new(0);
    if (!scratch.dict)
        return false;
    const bool ok = inifile_set_entry(&scratch, kKeys[id].section, kKeys[id].key, value) == 0;
    iniparser_freedict(scratch.dict);
    return ok;
}

// Expects a path already mapped by qv_path. A stat that fails for whatever reason counts as no
// file.
bool fileExists(const std::string& real) {
    struct stat st;
    return ::stat(real.c_str(), &st) == 0;
}

}  // namespace

int conf_decimal(const char* text) {
    if (!text)
        return 0;
    // Parsing stops at the first character that is no digit: "12abc" gives 12 and "abc" gives 0.
    // "99999999999" ends as INT_MAX, whether strtol or the test below limits it.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void conf_init() {
    // Must come before the loop, which reads this default through intDefault.
    s_connectivityDefault =
        qv_unit_capabilities().cellular_modem ? NW_CONNECTIVITY_AUTO : NW_CONNECTIVITY_WIFI;
    for (int id = 0; id < CONF_KEY_COUNT; ++id) {
        if (isText(id)) {
            storeText(id, kKeys[id].textDefault);
        } else {
            s_int[id] = intDefault(id);
        }
    }
    // Loading before saving keeps the user's values: a save first would write the defaults over
    // them.
    conf_load();
    conf_save();
}

void conf_load() {
    iniparser ini{};
    if (inifile_new(kNetwardenConfPath, &ini) != 0) {
        // A file iniparser refuses would make every later save fail: put it aside and run
        // on the cache as it is; the next save writes a fresh file.
        const std::string real = qv_path(kNetwardenConfPath);
        // Tells a file that is there but refused from one that could not be created; the first
        // kind is moved away.
        if (fileExists(real)) {
            const std::string bad = qv_path(kNetwardenConfBadPath);
            if (std::rename(real.c_str(), bad.c_str()) == 0) {
                nw_log(NWLOG_MANAGER, NWLOG_ERROR,
                       "%s cannot be read; moved to %s, running on defaults", kNetwardenConfPath,
                       kNetwardenConfBadPath);
            } else {
                nw_log(NWLOG_MANAGER, NWLOG_ERROR, "%s cannot be read nor moved aside: %s",
                       kNetwardenConfPath, std::strerror(errno));
            }
        } else {
            nw_log(NWLOG_MANAGER, NWLOG_ERROR, "%s cannot be created", kNetwardenConfPath);
        }
        // Leaves before the cache is touched, so it keeps the defaults at start or the current
        // values later.
        return;
    }
    for (int id : kTextOrder) {
        char* value =
            inifile_get_string(&ini, kKeys[id].section, kKeys[id].key, kKeys[id].textDefault);
        storeText(id, value);
        // The string belongs to this function; storeText has copied it by now.
        std::free(value);
    }
    // A missing connectivity entry gets the unit's own default, not the table's.
    for (int id : kIntOrder)
        s_int[id] = inifile_get_int(&ini, kKeys[id].section, kKeys[id].key, intDefault(id));
    inifile_free(&ini);
}

int conf_save() {
    iniparser ini{};
    if (inifile_new(kNetwardenConfPath, &ini) != 0) {
        nw_log(NWLOG_MANAGER, NWLOG_ERROR, "%s cannot be opened; settings not saved",
               kNetwardenConfPath);
        return -1;
    }
    char value[kMaxWidth];
    for (int id : kTextOrder) {
        // A refused value is logged and the remaining keys are still written.
        if (inifile_set_entry(&ini, kKeys[id].section, kKeys[id].key, s_text[id]) != 0)
            nw_log(NWLOG_MANAGER, NWLOG_ERROR, "%s: value of %s:%s cannot be written",
                   kNetwardenConfPath, kKeys[id].section, kKeys[id].key);
    }
    for (int id : kIntOrder) {
        std::snprintf(value, sizeof value, "%d", s_int[id]);
        inifile_set_entry(&ini, kKeys[id].section, kKeys[id].key, value);
    }
    const int rc = inifile_save(&ini);
    inifile_free(&ini);
    // The result was kept in rc because the ini data is released before it is judged.
    if (rc != 0)
        nw_log(NWLOG_MANAGER, NWLOG_ERROR, "%s cannot be written", kNetwardenConfPath);
    return rc == 0 ? 0 : -1;
}

// An integer comes out in decimal, and a value longer than out is cut to size.
int conf_get(int id, char* out, size_t size) {
    if (!validId(id) || !out || size == 0)
        return 0;
    if (isText(id)) {
        qv_strlcpy(out, s_text[id], size);
    } else {
        std::snprintf(out, size, "%d", s_int[id]);
    }
    return 1;
}

int conf_set(int id, const char* text, int save) {
    if (!validId(id))
        return 0;
    if (isText(id)) {
        // The value is cut first so that writable tests exactly the bytes that will be stored.
        char cut[kMaxWidth] = {};
        qv_strlcpy_utf8(cut, text ? text : "", kKeys[id].width);
        if (!writable(id, cut))
            return 0;
        storeText(id, cut);
    } else {
        // Null restores the default, while an empty text gives 0.
        s_int[id] = text ? conf_decimal(text) : intDefault(id);
    }
    // The return value speaks for the cache; a failed save shows in the log.
    if (save)
        conf_save();
    return 1;
}
