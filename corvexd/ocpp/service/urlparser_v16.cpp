#include "urlparser_v16.h"

#include <arpa/inet.h>
#include <strings.h>
#include <cctype>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <iterator>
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

// One host name (labels of letters, digits and '-', none beginning or ending with '-'), a
// dotted IPv4 address (a host name by that rule) or a bracketed IPv6 address.
bool isHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
    }
    if (host.empty())
        return false;
    size_t start = 0;
    while (true) {
        const size_t dot = host.find('.', start);
        const std::string label = host.substr(start, dot == std::string::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

// Empty, or a decimal port number from 1 to 65535.
bool isPort(const std::string& text) {
    if (text.empty())
        return true;
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535;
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
    // A bracketed host is an IPv6 address: its own colons do not start the port.
    const size_t hostEnd = hostPart.rfind(']');
    const size_t portColon = !hostPart.empty() && hostPart[0] == '[' && hostEnd != std::string::npos
                                 ? hostPart.find(':', hostEnd)
                                 : hostPart.find(':');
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

bool is_transfer_location_v16(const char* url) {
    url_data_v16 parts;
    if (parse_url(url, &parts) != 0)
        return false;
    static const char* const kSchemes[] = {"ftp", "ftps", "sftp", "http", "https"};
    if (std::none_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](const char* s) { return std::strcmp(parts.scheme, s) == 0; }))
        return false;
    // The base after "scheme://" is [user[:password]@]host[:port]; the host the parser
    // found must be all that stands between the last '@' and the port.
    const std::string base = parts.base;
    const size_t slashes = base.find("://");
    if (slashes == std::string::npos || slashes != std::strlen(parts.scheme))
        return false;
    std::string hostPort = base.substr(slashes + 3);
    const size_t at = hostPort.rfind('@');
    if (at != std::string::npos)
        hostPort = hostPort.substr(at + 1);
    const std::string host = parts.host;
    if (!isHost(host) || hostPort.compare(0, host.size(), host) != 0)
        return false;
    const std::string rest = hostPort.substr(host.size());
    if (!rest.empty() && (rest[0] != ':' || rest.size() < 2 || !isPort(rest.substr(1))))
        return false;
    // lftp takes a name holding ':' for a URL of its own ("file:/etc/shadow") and one
    // beginning with '-' for an option.
    return std::strchr(parts.file, ':') == nullptr && parts.file[0] != '-';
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
