/*
 * Builds the unit's capabilities by starting from the defaults of UnitCapabilities and replacing a
 * field only when its setting in the "unit" section is valid. A missing or unreadable file gives
 * the defaults, and a bad value costs a warning and that one field.
 */
#include "unit_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <iniparser/iniparser.h>

#include "qv_root.h"

const char* const kUnitConfigPath = "/mnt/config/qv/etc/unit.conf";

namespace {

bool parseInt(const char* text, int* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "12x" stops at the x and fails; a number past int fails by errno or by the range test,
    // depending on the width of long. *out is then untouched, so a default in it survives.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

void warn(const char* key, const char* value) {
    std::fprintf(stderr, "unit.conf: invalid %s \"%s\", default used\n", key, value);
}

}  // namespace

UnitCapabilities qv_unit_capabilities() {
    UnitCapabilities caps;
    const std::string path = qv_path(kUnitConfigPath);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return caps;
    dictionary* ini = iniparser_load(path.c_str());
    if (!ini) return caps;

    if (const char* v = iniparser_getstring(ini, "unit:charge_point_type", nullptr)) {
        if (!parseInt(v, &caps.charge_point_type)) warn("charge_point_type", v);
    }
    if (const char* v = iniparser_getstring(ini, "unit:card_reader", nullptr)) {
        if (std::strcmp(v, "local") == 0) {
            caps.card_reader = CardReaderSetting::Local;
        } else if (std::strcmp(v, "simulated") == 0) {
            caps.card_reader = CardReaderSetting::Simulated;
        } else if (std::strcmp(v, "none") == 0) {
            caps.card_reader = CardReaderSetting::None;
        } else {
            warn("card_reader", v);
        }
    }
    if (const char* v = iniparser_getstring(ini, "unit:cellular_modem", nullptr)) {
        // Parsed into a local first, so that 2, a valid int but not allowed here, does not reach
        // caps.
        int modem = 0;
        if (parseInt(v, &modem) && (modem == 0 || modem == 1)) {
            caps.cellular_modem = modem;
        } else {
            warn("cellular_modem", v);
        }
    }
    iniparser_freedict(ini);
    return caps;
}
