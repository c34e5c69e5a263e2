#include "urlparser_v16.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <string>

#include "qv_string.h"

namespace {
// The longest URL the parser takes: its working copy is 2048 bytes.
constexpr size_t kMaxUrl = 2047;

// False when the text does not fit the field; the field then holds a cut copy.
template <size_t N>
bool copyField(char (&field)[N], const std::string& text) {
    return qv_strlcpy(field, text.c_str(), N) < N;
}

bool hasControl(const char* text) {
    for (; *text; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

int parseParts(const std::string& whole, url_data_v16* out) {
    const size_t colon = whole.find(':');
    std::string scheme = whole.substr(0, colon);
    std::string rest = whole.substr(std::min(whole.size(), colon + 3));
    const size_t slash = rest.find('/');
    std::string hostPart = rest.substr(0, slash);
    std::string path;
    if (slash != std::string::npos)
        path = rest.substr(slash);
    bool fits = copyField(out->path, path);
    fits = copyField(out->base, whole.substr(0, whole.size() - path.size())) && fits;
    const size_t last = path.rfind('/');
    if (last == std::string::npos) {
        fits = copyField(out->file, path) && fits;
    } else {
        fits = copyField(out->dir, path.substr(0, last + 1)) && fits;
        fits = copyField(out->file, path.substr(last + 1)) && fits;
    }
    if (hostPart.find('@') != std::string::npos) {
        const size_t userEnd = hostPart.find_first_of("@:");
        fits = copyField(out->user, hostPart.substr(0, userEnd)) && fits;
        hostPart = hostPart.substr(userEnd + 1);
        const size_t at = hostPart.find('@');
        if (at != std::string::npos) {
            fits = copyField(out->password, hostPart.substr(0, at)) && fits;
            hostPart = hostPart.substr(at + 1);
        }
    }
    const size_t portColon = hostPart.find(':');
    if (portColon != std::string::npos) {
        fits = copyField(out->host, hostPart.substr(0, portColon)) && fits;
        out->port = std::atoi(hostPart.c_str() + portColon + 1);
    } else {
        fits = copyField(out->host, hostPart) && fits;
        if (strcasecmp(scheme.c_str(), "http") == 0)
            out->port = 80;
        else if (strcasecmp(scheme.c_str(), "ftp") == 0)
            out->port = 21;
    }
    fits = copyField(out->scheme, scheme) && fits;
    strtolower_v16(out->scheme);
    return fits ? 0 : 1;
}
}  // namespace

void strtolower_v16(char* text) {
    for (; text && *text; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

int parse_url(const char* url, url_data_v16* out) {
    std::memset(out, 0, sizeof(*out));
    if (!url || !std::strstr(url, "://") || std::strlen(url) > kMaxUrl || hasControl(url))
        return 1;
    if (parseParts(url, out) != 0) {
        std::memset(out, 0, sizeof(*out));
        return 1;
    }
    return 0;
}
