// Sessions and users over the common ini-file helpers.
#include "web_session.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "cgi.h"
#include "createdir.h"
#include "inifile.h"
#include "qv_root.h"
#include "qv_string.h"

// Keeps web logins and user accounts in ini files. Each public call loads the file it needs afresh
// into an IniFile, works on that copy and saves it if something changed, so nothing is cached
// between calls. Calls that change a file take its FileLock before loading, so the copy cannot be
// outdated by another locked writer; plain reads take no lock. The helpers that receive an
// IniFile& rely on their caller for locking. Adding a session also reads the user's privilege and
// the configured limit from the other two files.
const char* const WEB_SESSION_FILE = "/var/www/cgi-bin/session.log";
const char* const WEB_SETTINGS_FILE = "/mnt/config/qv/config/sysctl.conf";
const char* const WEB_USERS_FILE = "/mnt/config/qv/etc/group.conf";

namespace {

// Longest line, without its line end, that webuser_find_password looks at: 255 characters pass,
// 256 are treated as an empty line.
constexpr size_t kMaxScanLine = 255;
constexpr size_t kKeyColumns = 30;

// An ini file held for one operation: the file's entries, or an empty dictionary when
// the file is missing or unreadable (nothing is created by reading).
class IniFile {
public:
    explicit IniFile(const char* board_path) {
        if (!qv_exists(board_path))
            fresh(board_path);
        else if (inifile_new(board_path, &ini_) != 0) {
            cgi_trace("Could not read %s\n", board_path);
            unreadable_ = true;
            fresh(board_path);
        }
    }
    ~IniFile() { inifile_free(&ini_); }
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    iniparser* get() { return &ini_; }

    // The file exists but iniparser refuses it: it reads as empty, and is not written
    // over, which would lose what it holds.
    bool unreadable() const { return unreadable_; }

    // Drops every entry: the next save writes only what is set afterwards.
    void clear() {
        // The path is copied out first because it lives inside the struct being freed, and fresh()
        // writes it back into that same buffer.
        const std::string path = ini_.path;
        inifile_free(&ini_);
        fresh(path.c_str());
    }

    std::optional<std::string> value(const std::string& section, const char* key) {
        if (section.empty())
            return std::nullopt;
        // The returned string is heap memory owned by this function, so it is copied and freed
        // here. A missing key gives nullopt, which callers can tell apart from a key with an empty
        // value.
        char* v = inifile_get_string(&ini_, section.c_str(), key, nullptr);
        if (!v)
            return std::nullopt;
        std::string out(v);
        std::free(v);
        return out;
    }

private:
    void fresh(const char* board_path) {
        qv_strlcpy(ini_.path, board_path, sizeof ini_.path);
        ini_.dict = dictionary_new(0);
    }

    iniparser ini_{};
    bool unreadable_ = false;
};

// flock on "<file>.lock" for one read-modify-write; without a lock file (folder not
// writable) the operation runs unlocked.
class FileLock {
public:
    // Blocks until the lock is free. It is not recursive: a second FileLock on the same path in
    // one process opens its own descriptor and would wait for the first forever, so functions
    // called under a lock must not take it again.
    explicit FileLock(const char* board_path) {
        const std::string lock = std::string(board_path) + ".lock";
        createDirFor(lock.c_str());
        // The lock sits on a separate file because saving replaces the data file by rename, and a
        // lock on the old file would not hold back a process opening the new one. O_CLOEXEC keeps
        // an executed program from inheriting the descriptor and holding the lock on.
        fd_ = ::open(qv_path(lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            cgi_trace("Could not open lock of %s: %s\n", board_path, std::strerror(errno));
            return;
        }
        // A signal can interrupt the wait, so only EINTR is tried again; another error ends the
        // loop without the lock.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Accepts only text that is a decimal number to its end: "600" gives 600, while "600s", an empty
// value or one beyond the range of long long gives nullopt.
std::optional<long long> number(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    // strtoll reports overflow only through errno and does not reset it, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text->c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0')
        return std::nullopt;
    return v;
}

std::optional<long long> setting(const char* key) {
    IniFile settings(WEB_SETTINGS_FILE);
    return number(settings.value("web", key));
}

struct Session {
    std::string addr;
    std::string id;
    std::string privilege;
    std::string timestamp;
};

// Copies the sessions out of the dictionary in file order. The copies are needed because
// writeSessions clears that dictionary before it writes the list back. Missing keys become empty
// strings.
std::vector<Session> sessionList(IniFile& file) {
    std::vector<Session> list;
    const int n = inifile_get_nsec(file.get());
    for (int i = 0; i < n; ++i) {
        const char* name = inifile_get_secname(file.get(), i);
        if (!name)
            continue;
        Session s{name, "", "", ""};
        s.id = file.value(s.addr, "id").value_or("");
        s.privilege = file.value(s.addr, "privilege").value_or("");
        s.timestamp = file.value(s.addr, "timestamp").value_or("");
        list.push_back(s);
    }
    return list;
}

// Replaces the sessions file with the list, each session with its four keys.
int writeSessions(IniFile& file, const std::vector<Session>& list) {
    // Starting from an empty dictionary is what makes removed sessions disappear; keys other than
    // the four written below are dropped too.
    file.clear();
    for (const auto& s : list) {
        const char* sec = s.addr.c_str();
        // A session that cannot be set is only traced, so one bad entry does not stop the others
        // from being saved.
        if (inifile_set_entry(file.get(), sec, "ip", sec) != 0 ||
            inifile_set_entry(file.get(), sec, "id", s.id.c_str()) != 0 ||
            inifile_set_entry(file.get(), sec, "privilege", s.privilege.c_str()) != 0 ||
            inifile_set_entry(file.get(), sec, "timestamp", s.timestamp.c_str()) != 0) {
            cgi_trace("Session %s cannot be written\n", sec);
        }
    }
    if (inifile_save(file.get()) != 0) {
        cgi_trace("Could not save %s\n", WEB_SESSION_FILE);
        return -1;
    }
    return 0;
}

bool hasSession(IniFile& file, const std::string& addr) {
    const auto ip = file.value(addr, "ip");
    return ip && !ip->empty();
}

bool expired(IniFile& file, const std::string& addr, time_t now) {
    const auto timeout = setting("keep_alive_timeout");
    if (!timeout)
        return false;
    const auto stamp = number(file.value(addr, "timestamp"));
    if (!stamp)
        return false;
    // The limit itself still counts as alive: with a timeout of 600 and a timestamp of 1000, time
    // 1600 is not expired and 1601 is. A clock set back gives a negative age, which does not
    // expire the session under a timeout of zero or more.
    return static_cast<long long>(now) - *stamp > *timeout;
}

int deleteSession(IniFile& file, const std::string& addr) {
    auto list = sessionList(file);
    std::vector<Session> kept;
    for (auto& s : list) {
        if (s.addr != addr)
            kept.push_back(s);
    }
    // Equal sizes mean that no session matched, so the file is left untouched.
    if (kept.size() == list.size())
        return 0;
    return writeSessions(file, kept);
}

int refresh(IniFile& file, const std::string& addr, time_t now) {
    if (!hasSession(file, addr))
        return -1;
    const std::string stamp = std::to_string(static_cast<long long>(now));
    // Timestamps have a resolution of one second, so several requests within the same second cause
    // one write. A missing timestamp never equals the text and is therefore written.
    if (file.value(addr, "timestamp") == stamp)
        return 0;  // already this second: nothing to write
    if (inifile_set_entry(file.get(), addr.c_str(), "timestamp", stamp.c_str()) != 0 ||
        inifile_save(file.get()) != 0) {
        cgi_trace("Could not save %s\n", WEB_SESSION_FILE);
        return -1;
    }
    return 0;
}

std::string lowerCase(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives nullopt on failure, so that callers never store an error text as a password.
std::optional<std::string> hashPassword(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A count of 0 selects the default cost, and the null pointer lets the library draw the random
    // bytes itself, so equal passwords get different hashes.
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
        return std::nullopt;
    // crypt_data is large, so it goes on the heap, and make_unique zeroes it as crypt_r expects
    // before first use.
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), salt, data.get());
    // crypt_r may signal failure with a null pointer or with a short text starting with '*', so
    // both are checked.
    if (!hash || hash[0] != '$')
        return std::nullopt;
    return std::string(hash);
}

bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // Differences are collected over the whole length instead of stopping at the first one, so the
    // running time does not tell where the texts differ.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool userValue(const std::string& user, const char* key, std::string& out) {
    if (user.empty() || !qv_exists(WEB_USERS_FILE))
        return false;
    IniFile users(WEB_USERS_FILE);
    // User sections are named in lower case, so "Admin" and "admin" reach the same user.
    const auto v = users.value(lowerCase(user), key);
    if (!v)
        return false;
    out = *v;
    return true;
}

// The value behind "key<blanks to 30 columns> = " on a line, quotes removed.
std::optional<std::string> scanValue(const std::string& line, const char* key) {
    std::string prefix(key);
    // For "id" this gives two letters, 28 blanks and " = ", a prefix of 33 characters that must
    // match exactly.
    if (prefix.size() < kKeyColumns)
        prefix.resize(kKeyColumns, ' ');
    prefix += " = ";
    // A line shorter than the prefix also compares unequal, so the substr below always starts
    // within the line.
    if (line.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string v = line.substr(prefix.size());
    // Quotes are removed only as a matching pair; the size check keeps a lone quote character as
    // the value.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

bool websession_has(const std::string& addr) {
    IniFile file(WEB_SESSION_FILE);
    return hasSession(file, addr);
}

bool websession_expired(const std::string& addr, time_t now) {
    IniFile file(WEB_SESSION_FILE);
    return expired(file, addr, now);
}

int websession_delete(const std::string& addr) {
    if (addr.empty() || !qv_exists(WEB_SESSION_FILE))
        return 0;
    FileLock lock(WEB_SESSION_FILE);
    IniFile file(WEB_SESSION_FILE);
    return deleteSession(file, addr);
}

int websession_refresh(const std::string& addr, time_t now) {
    if (addr.empty() || !qv_exists(WEB_SESSION_FILE))
        return -1;
    FileLock lock(WEB_SESSION_FILE);
    IniFile file(WEB_SESSION_FILE);
    return refresh(file, addr, now);
}

int websession_check(const std::string& addr, time_t now) {
    if (addr.empty() || !qv_exists(WEB_SESSION_FILE))
        return WEB_NO_SESSION;
    // One lock covers the lookup, the expiry test and the write, so another locked writer cannot
    // change the session between them.
    FileLock lock(WEB_SESSION_FILE);
    IniFile file(WEB_SESSION_FILE);
    if (!hasSession(file, addr))
        return WEB_NO_SESSION;
    if (expired(file, addr, now)) {
        deleteSession(file, addr);
        return WEB_SESSION_EXPIRED;
    }
    refresh(file, addr, now);
    return 0;
}

int websession_add(const std::string& addr, const std::string& user, time_t now) {
    if (addr.empty())
        return -1;
    FileLock lock(WEB_SESSION_FILE);
    IniFile file(WEB_SESSION_FILE);
    // The list would read as empty here, and saving it would replace all sessions in the file with
    // just the new one.
    if (file.unreadable())
        return -1;
    auto list = sessionList(file);
    const auto limit = setting("max_keep_alive_user");
    // With a limit of 3, a file holding two sessions accepts a login and one holding three refuses
    // it. Without a usable setting there is no limit.
    if (limit && static_cast<long long>(list.size()) >= *limit)
        return WEB_SESSION_LIMIT;
    std::string privilege;
    // An unknown user leaves privilege empty, and the session is still added. This read takes no
    // lock, so it can run while the sessions lock is held.
    webuser_get_privilege(user, privilege);
    const std::string name = lowerCase(addr);
    Session* session = nullptr;
    for (auto& s : list) {
        if (s.addr == name)
            session = &s;
    }
    if (!session) {
        list.push_back(Session{name, "", "", ""});
        // The pointer is taken after push_back, which may move the elements; nothing may be
        // appended to the list while it is in use.
        session = &list.back();
    }
    session->id = user;
    session->privilege = privilege;
    session->timestamp = std::to_string(static_cast<long long>(now));
    // An address that cannot name a section is not written.
    if (writeSessions(file, list) != 0 || !hasSession(file, name))
        return -1;
    return WEB_DONE;
}

int websession_count() {
    IniFile file(WEB_SESSION_FILE);
    const int n = inifile_get_nsec(file.get());
    // A negative section count, the parser's error result, is reported as no sessions.
    return n > 0 ? n : 0;
}

int webuser_create_defaults() {
    struct BuiltIn {
        const char* id;
        const char* password;
        const char* privilege;
    };
    static const BuiltIn kUsers[] = {{"admin", "KTR58wQXZN", "administor"},
                                     {"guest", "quorb", "maintainer"}};
    if (qv_exists(WEB_USERS_FILE))
        return 0;
    FileLock lock(WEB_USERS_FILE);
    // Another process may have created the file while this one waited for the lock; without the
    // second test its users would be overwritten. The first test spares the lock and the hashing
    // in the usual case.
    if (qv_exists(WEB_USERS_FILE))
        return 0;
    IniFile users(WEB_USERS_FILE);
    for (const auto& u : kUsers) {
        const auto hash = hashPassword(u.password);
        if (!hash || inifile_set_entry(users.get(), u.id, "id", u.id) != 0 ||
            inifile_set_entry(users.get(), u.id, "password", hash->c_str()) != 0 ||
            inifile_set_entry(users.get(), u.id, "privilege", u.privilege) != 0)
            return -1;
    }
    return inifile_save(users.get());
}

int webuser_set(const std::string& user, const std::string& password) {
    if (user.empty())
        return -1;
    // Hashing is deliberately slow, so it is done before taking the lock and does not keep other
    // writers waiting.
    const auto hash = hashPassword(password);
    if (!hash)
        return -1;
    FileLock lock(WEB_USERS_FILE);
    IniFile users(WEB_USERS_FILE);
    if (users.unreadable())
        return -1;
    const std::string section = lowerCase(user);
    // The section is in lower case while id keeps the spelling given: "Admin" is stored in section
    // "admin" with id "Admin". An existing privilege is not touched, and a new user gets none.
    if (inifile_set_entry(users.get(), section.c_str(), "id", user.c_str()) != 0 ||
        inifile_set_entry(users.get(), section.c_str(), "password", hash->c_str()) != 0)
        return -1;
    return inifile_save(users.get());
}

bool webuser_get_id(const std::string& user, std::string& out) {
    return userValue(user, "id", out);
}

bool webuser_get_password(const std::string& user, std::string& out) {
    return userValue(user, "password", out);
}

bool webuser_get_privilege(const std::string& user, std::string& out) {
    return userValue(user, "privilege", out);
}

bool webuser_check_password(const std::string& user, const std::string& password) {
    std::string stored;
    if (!webuser_get_password(user, stored) || stored.empty())
        return false;
    if (stored[0] == '$') {
        auto data = std::make_unique<crypt_data>();
        // The stored hash serves as the setting: crypt_r reads method and salt from its start, so
        // the right password reproduces the whole text.
        const char* hash = crypt_r(password.c_str(), stored.c_str(), data.get());
        if (hash && hash[0] == '$')
            return sameText(hash, stored);
    }
    // Reached for a stored clear value, including one that starts with '$' but that crypt_r does
    // not accept as a setting.
    return sameText(password, stored);
}

bool webuser_find_password(const std::string& user, std::string& out) {
    std::ifstream in(qv_path(WEB_USERS_FILE), std::ios::binary);
    if (!in)
        return false;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An overlong line is kept as an empty one instead of being dropped, so the lines around
        // it do not become neighbours and pair a wrong id with a password.
        lines.push_back(line.size() <= kMaxScanLine ? line : std::string());
    }
    // Writing i + 1 on the left avoids the wrap-around that size() - 1 would have for an empty
    // file.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto id = scanValue(lines[i], "id");
        // The user name must match exactly here, including case. If the next line is not a
        // password, the scan goes on to later matches.
        if (!id || *id != user)
            continue;
        if (const auto password = scanValue(lines[i + 1], "password")) {
            out = *password;
            return true;
        }
    }
    return false;
}
