// Session, settings and users files as the web server's login program writes them
// (iniparser's layout, values bare), for the CGI tests.
#pragma once

#include <ctime>
#include <string>

#include <iniparser/iniparser.h>

// One section of the sessions file.
inline std::string sessionSection(const std::string& addr, const std::string& stamp,
                                  const std::string& id = "admin",
                                  const std::string& privilege = "administor") {
    std::string text = "[" + addr + "]\n";
    text += "ip                             = " + addr + "\n";
    text += "id                             = " + id + "\n";
    text += "privilege                      = " + privilege + "\n";
    if (!stamp.empty())
        text += "timestamp                      = " + stamp + "\n";
    return text + "\n";
}

inline std::string secondsAgo(long long seconds) {
    return std::to_string(static_cast<long long>(std::time(nullptr)) - seconds);
}

inline std::string webSettings(const std::string& timeout, const std::string& limit = "") {
    std::string text = "[web]\n";
    if (!timeout.empty())
        text += "keep_alive_timeout             = " + timeout + "\n";
    if (!limit.empty())
        text += "max_keep_alive_user            = " + limit + "\n";
    return text;
}

// The sections of an ini file with their keys, as iniparser reads them: one line per
// entry, "section:key=value", in file order; "<unreadable>" when iniparser refuses it.
inline std::string iniDump(const std::string& real_path) {
    dictionary* d = iniparser_load(real_path.c_str());
    if (!d)
        return "<unreadable>";
    std::string out;
    for (int i = 0; i < d->size; ++i) {
        if (!d->key[i])
            continue;
        out += d->key[i];
        if (d->val[i])
            out += std::string("=") + d->val[i];
        out += "\n";
    }
    iniparser_freedict(d);
    return out;
}
