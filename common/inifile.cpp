/*
 * Wraps iniparser dictionaries in a get, set and save interface, and writes the file text itself
 * so that what is saved can be loaded again. inifile_new fills a record's dictionary from disk;
 * getters and setters then work on that dictionary in memory, and changes reach the file when
 * inifile_save renders it through iniText. The same line builder, entryLine, is a check for
 * inifile_set_entry and the output for iniText, so both apply one rule about what can be stored.
 */
#include "inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "createdir.h"
#include "qv_file.h"
#include "qv_root.h"
#include "qv_string.h"

namespace {

// iniparser's layout: key padded to 30 columns.
constexpr size_t kKeyColumns = 30;

// The cast matters: isspace is undefined for negative values, which a plain char may hold for
// bytes above 127.
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool blankAtEnds(const std::string& s) {
    return !s.empty() && (isBlank(s.front()) || isBlank(s.back()));
}

// A section name that reads back as itself from "[name]".
bool sectionWritable(const char* section) {
    if (!section || !*section)
        return false;
    const std::string s(section);
    // The two brackets count towards the line limit, so a name has at most 1020 characters. A
    // colon is refused because the first one in a dictionary key divides section from key.
    return s.find_first_of("]:\n") == std::string::npos && !blankAtEnds(s) &&
           s.size() + 2 <= INIFILE_MAX_LINE;
}

// A key that reads back as itself from "key = value".
bool keyWritable(const char* key) {
    if (!key || !*key)
        return false;
    const std::string k(key);
    // A colon is allowed here: iniText splits at the first one, so a:b:c is key b:c in section a.
    // A leading [, ; or # would turn the line into a section header or a comment.
    return k.find_first_of("=\n") == std::string::npos && !blankAtEnds(k) &&
           std::strchr("[;#", k.front()) == nullptr;
}

// The text after "= " that iniparser reads back as value; nothing when there is none.
std::optional<std::string> valueText(const char* value) {
    if (!value)
        return std::string();
    const std::string v(value);
    if (v.find('\n') != std::string::npos)
        return std::nullopt;
    // Double quotes come first; a value containing them gets single ones, so say "hi" becomes 'say
    // "hi"'. The closing quote also keeps a trailing backslash from ending the line, where
    // iniparser would take it as a continuation.
    if (v.find('"') == std::string::npos)
        return "\"" + v + "\"";
    if (v.find('\'') == std::string::npos)
        return "'" + v + "'";
    // Both quotes: only the bare form is left.
    if (v.find_first_of(";#") != std::string::npos || blankAtEnds(v) || v.front() == '"' ||
        v.front() == '\'' || v.back() == '\\')
        return std::nullopt;
    return v;
}

std::optional<std::string> entryLine(const std::string& key, const char* value) {
    const auto text = valueText(value);
    if (!text)
        return std::nullopt;
    std::string line = key;
    // Longer keys stay whole and unpadded. Key "mode" with value "on" gives 30 + 3 + 4 = 37
    // characters; a key of up to 30 characters leaves room for a quoted value of 987.
    if (line.size() < kKeyColumns)
        line.resize(kKeyColumns, ' ');
    line += " = " + *text;
    if (line.size() > INIFILE_MAX_LINE)
        return std::nullopt;
    return line;
}

bool entryKey(const char* section, const char* key, std::string* out) {
    if (!section || !key)
        return false;
    *out = std::string(section) + ":" + key;
    // At most 1023 characters, colon included, which leaves room for a terminator in
    // INIFILE_KEY_SIZE. An empty section gives ":key", the form of entries before the first
    // section.
    return out->size() < INIFILE_KEY_SIZE;
}

bool loaded(const iniparser* ini) {
    return ini && ini->dict;
}

// The whole dictionary in iniparser's form, values quoted; nothing when an entry would
// not read back. Entries without section (":key", from files with keys before the
// first section) come first, where iniparser reads them back as such.
std::optional<std::string> iniText(const dictionary* d) {
    std::vector<std::string> sections;
    // iniparser keeps a section as a key without a colon. size counts slots, and a removed entry
    // leaves a null key in its slot, hence the null tests in these loops.
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] && !std::strchr(d->key[i], ':'))
            sections.emplace_back(d->key[i]);
    }
    // Collects sections that exist only through their entries; without this pass those entries
    // would get no header and be missing from the text.
    for (int i = 0; i < d->size; ++i) {
        const char* key = d->key[i];
        const char* colon = key ? std::strchr(key, ':') : nullptr;
        if (!colon || colon == key)
            continue;
        const std::string section(key, colon);
        if (std::find(sections.begin(), sections.end(), section) == sections.end())
            sections.push_back(section);
    }

    std::string out;
    for (int i = 0; i < d->size; ++i) {
        if (!d->key[i] || d->key[i][0] != ':')
            continue;
        const auto line = entryLine(d->key[i] + 1, d->val[i]);
        if (!line)
            return std::nullopt;
        out += *line + "\n";
    }
    for (const auto& section : sections) {
        if (!sectionWritable(section.c_str()))
            return std::nullopt;
        out += "\n[" + section + "]\n";
        // The colon in the prefix keeps section "net" from also collecting the entries of
        // "network".
        const std::string prefix = section + ":";
        for (int i = 0; i < d->size; ++i) {
            const char* key = d->key[i];
            if (!key || std::strncmp(key, prefix.c_str(), prefix.size()) != 0)
                continue;
            const auto line = entryLine(key + prefix.size(), d->val[i]);
            if (!line)
                return std::nullopt;
            out += *line + "\n";
        }
        out += "\n";
    }
    return out;
}

}  // namespace

int inifile_new(const char* path, iniparser* ini) {
    if (!ini)
        return -1;
    // The record may be uninitialized on entry, so dict is overwritten, not freed; a loaded record
    // must go through inifile_free first.
    ini->dict = nullptr;
    if (!path || std::strlen(path) >= sizeof ini->path)
        return -1;
    if (!createDirFor(path))
        return -1;
    const std::string real = qv_path(path);
    // Opening without O_TRUNC leaves existing content alone. A failed open is not yet an error: a
    // file that is merely read-only can still be loaded, so iniparser_load decides.
    const int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    qv_strlcpy(ini->path, path, sizeof ini->path);
    ini->dict = iniparser_load(real.c_str());
    return ini->dict ? 0 : -1;
}

void inifile_free(iniparser* ini) {
    if (!loaded(ini))
        return;
    iniparser_freedict(ini->dict);
    ini->dict = nullptr;
}

int inifile_save(iniparser* ini) {
    if (!loaded(ini) || !createDirFor(ini->path))
        return -1;
    const auto text = iniText(ini->dict);
    if (!text)
        return -1;
    const std::string real = qv_path(ini->path);
    struct stat st;
    // The replacement takes over the permission bits of the present file; 0644 applies when stat
    // fails, as for a file deleted since loading.
    const mode_t mode = ::stat(real.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return qv_replace_real_file(real, *text, mode) == 0 ? 0 : -1;
}

char* inifile_get_string(iniparser* ini, const char* section, const char* key, const char* def) {
    std::string entry;
    const char* value = nullptr;
    if (loaded(ini) && entryKey(section, key, &entry))
        value = iniparser_getstring(ini->dict, entry.c_str(), nullptr);
    // An empty value counts as missing. What iniparser returned belongs to the dictionary, so the
    // caller gets a copy that outlives later changes.
    if (!value || !*value)
        value = def;
    return value ? ::strdup(value) : nullptr;
}

int inifile_get_int(iniparser* ini, const char* section, const char* key, int def) {
    std::string entry;
    if (!loaded(ini) || !entryKey(section, key, &entry))
        return def;
    return iniparser_getint(ini->dict, entry.c_str(), def);
}

int inifile_get_boolean(iniparser* ini, const char* section, const char* key, int def) {
    std::string entry;
    if (!loaded(ini) || !entryKey(section, key, &entry))
        return def;
    return iniparser_getboolean(ini->dict, entry.c_str(), def);
}

double inifile_get_double(iniparser* ini, const char* section, const char* key, double def) {
    std::string entry;
    if (!loaded(ini) || !entryKey(section, key, &entry))
        return def;
    return iniparser_getdouble(ini->dict, entry.c_str(), def);
}

int inifile_find_entry(iniparser* ini, const char* entry) {
    if (!loaded(ini) || !entry)
        return 0;
    return iniparser_find_entry(ini->dict, entry) ? 1 : 0;
}

void make_section(iniparser* ini, const char* section) {
    if (!loaded(ini) || !sectionWritable(section))
        return;
    if (!iniparser_find_entry(ini->dict, section))
        iniparser_set(ini->dict, section, nullptr);
}

int inifile_set_entry(iniparser* ini, const char* section, const char* key, const char* value) {
    std::string entry;
    // Every check runs before make_section, so a refusal cannot leave a new, empty section behind.
    // The line built by entryLine is discarded here.
    if (!loaded(ini) || !sectionWritable(section) || !keyWritable(key) ||
        !entryKey(section, key, &entry) || !entryLine(key, value))
        return -1;
    make_section(ini, section);
    return iniparser_set(ini->dict, entry.c_str(), value) == 0 ? 0 : -1;
}

void inifile_unset_entry(iniparser* ini, const char* section, const char* key) {
    std::string entry;
    if (!loaded(ini) || !entryKey(section, key, &entry))
        return;
    // The section's own key stays, so a section emptied this way is still saved as a header.
    iniparser_unset(ini->dict, entry.c_str());
}

int inifile_get_nsec(iniparser* ini) {
    if (!loaded(ini))
        return -1;
    return iniparser_getnsec(ini->dict);
}

const char* inifile_get_secname(iniparser* ini, int n) {
    if (!loaded(ini))
        return nullptr;
    return iniparser_getsecname(ini->dict, n);
}
