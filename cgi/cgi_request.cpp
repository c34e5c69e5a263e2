// Request reading and the checks of its members.
#include "cgi_request.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cgi.h"

namespace {

// A null text gives false, so a getenv result can be passed unchecked.
bool beginsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isIpv4(const std::string& text) {
    in_addr addr;
    return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// Returns what arrived when the input ends or fails before length bytes; a short body is left for
// the JSON parser to judge.
std::string readBody(int fd, size_t length) {
    std::string body(length, '\0');
    size_t done = 0;
    while (done < length) {
        // A pipe or socket may deliver the body in pieces, so each read continues at done.
        const ssize_t n = ::read(fd, body.data() + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    body.resize(done);
    // The request is text: it ends at a NUL byte.
    body.resize(std::strlen(body.c_str()));
    return body;
}

}  // namespace

std::optional<size_t> cgi_content_length(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    size_t value = 0;
    for (const char* p = text; *p; ++p) {
        // Digits only: a sign, a space or "12a" refuses the whole text, where strtol would take a
        // part of it.
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return std::nullopt;
        value = value * 10 + static_cast<size_t>(*p - '0');
        // Tested after each digit, so a long row of digits ends here instead of multiplying on:
        // "42" passes through 4, then 42.
        if (value > CGI_MAX_BODY)
            return std::nullopt;
    }
    return value;
}

std::string cgi_client_address(const char* remote_addr) {
    if (!remote_addr)
        return std::string();
    const std::string addr(remote_addr);
    static const char mapped[] = "::ffff:";
    if (addr.size() > sizeof mapped - 1 &&
        ::strncasecmp(addr.c_str(), mapped, sizeof mapped - 1) == 0) {
        const std::string v4 = addr.substr(sizeof mapped - 1);
        // Only a full dotted address is unwrapped, so that a client gets the same text over an
        // IPv4 and an IPv6 socket. A mapped address in hex groups keeps its form.
        if (isIpv4(v4))
            return v4;
    }
    // Dropped rather than cut, since a shortened address could equal that of another client.
    if (addr.size() > CGI_MAX_ADDR)
        return std::string();
    return addr;
}

std::string cgi_read_request(int fd) {
    const char* method = std::getenv("REQUEST_METHOD");
    const char* query = std::getenv("QUERY_STRING");
    const char* type = std::getenv("CONTENT_TYPE");
    const char* length = std::getenv("CONTENT_LENGTH");
    const char* remote = std::getenv("REMOTE_ADDR");
    if (method)
        cgi_trace("REQUEST_METHOD: %s\n", method);
    if (type)
        cgi_trace("CONTENT_TYPE: %s\n", type);
    if (length)
        cgi_trace("CONTENT_LENGTH: %s\n", length);
    if (remote)
        cgi_trace("REMOTE_ADDR: %s\n", remote);

    // A GET without QUERY_STRING falls through to the unknown request at the end.
    if (query && beginsWith(method, "GET")) {
        cgi_trace("QUERY_STRING: %s\n", query);
        return query;
    }
    if (beginsWith(method, "POST")) {
        // Empty for a missing, malformed or too large length, and then nothing is read. A length
        // of 0 is valid and gives an empty body.
        const auto size = cgi_content_length(length);
        if (!size) {
            cgi_trace("Bad content length\n");
            return std::string();
        }
        const std::string body = readBody(fd, *size);
        cgi_trace("POST_CONTENT: %s\n", body.c_str());
        return body;
    }
    cgi_trace("Unknown request: %s\n", method ? method : "(null)");
    return std::string();
}

bool cgi_req_matches(const char* req, const char* word) {
    // The length of word sets the comparison, so case and anything after it are ignored: "LLMREQ2"
    // matches "llmreq".
    return req && word && ::strncasecmp(req, word, std::strlen(word)) == 0;
}

int cgi_atoi(const char* text) {
    if (!text)
        return 0;
    // strtoll stops at its own limits on overflow, so even a 30-digit number reaches the clamp
    // below. "12ab" gives 12, and text without a leading number gives 0.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::optional<int> cgi_action_number(json_object* request) {
    json_object* member = nullptr;
    if (!json_object_object_get_ex(request, "action", &member))
        return 0;
    // The member is read as JSON text: 7 gives 7 and 7.9 gives 7, but the string "7" starts with
    // its quote and gives 0, as do true and null.
    const char* text = json_object_to_json_string(member);
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // Out of range is reported instead of clamped, so that a huge number cannot select the handler
    // of another action. ERANGE counts only because errno was cleared before the call.
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}
