#include "urlparser_v16.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <string>

#include "qv_string.h"

namespace {
template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
    qv_strlcpy(field, text.c_str(), N);
}
}  // namespace

void strtolower_v16(char* text) {
    for (; text && *text; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

int parse_url(const char* url, url_data_v16* out) {
    std::memset(out, 0, sizeof(*out));
    if (!url || !std::strstr(url, "://"))
        return 1;
    const std::string whole = std::string(url).substr(0, 2047);
    const size_t colon = whole.find(':');
    std::string scheme = whole.substr(0, colon);
    std::string rest = whole.substr(std::min(whole.size(), colon + 3));
    const size_t slash = rest.find('/');
    std::string hostPart = rest.substr(0, slash);
    std::string path;
    if (slash != std::string::npos)
        path = rest.substr(slash);
    copyField(out->path, path);
    copyField(out->base, whole.substr(0, whole.size() - path.size()));
    const size_t last = path.rfind('/');
    if (last == std::string::npos) {
        copyField(out->file, path);
    } else {
        copyField(out->dir, path.substr(0, last + 1));
        copyField(out->file, path.substr(last + 1));
    }
    if (hostPart.find('@') != std::string::npos) {
        const size_t userEnd = hostPart.find_first_of("@:");
        copyField(out->user, hostPart.substr(0, userEnd));
        hostPart = hostPart.substr(userEnd + 1);
        const size_t at = hostPart.find('@');
        if (at != std::string::npos) {
            copyField(out->password, hostPart.substr(0, at));
            hostPart = hostPart.substr(at + 1);
        }
    }
    const size_t portColon = hostPart.find(':');
    if (portColon != std::string::npos) {
        copyField(out->host, hostPart.substr(0, portColon));
        out->port = std::atoi(hostPart.c_str() + portColon + 1);
    } else {
        copyField(out->host, hostPart);
        if (strcasecmp(scheme.c_str(), "http") == 0)
            out->port = 80;
        else if (strcasecmp(scheme.c_str(), "ftp") == 0)
            out->port = 21;
    }
    copyField(out->scheme, scheme);
    strtolower_v16(out->scheme);
    return 0;
}
