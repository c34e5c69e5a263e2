// Reading and checking a web request: the pieces of the request cycle that take outside
// text (environment, body, JSON members), each with its bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <json-c/json.h>

// The largest POST body read; a longer CONTENT_LENGTH gives the empty request.
constexpr size_t CGI_MAX_BODY = 64 * 1024;

// The longest address a session is named by (an IPv4 address in dotted form).
constexpr size_t CGI_MAX_ADDR = 15;

// CONTENT_LENGTH as a byte count: decimal digits only, at most CGI_MAX_BODY; nothing for
// a missing, empty, signed, non-numeric or larger value.
std::optional<size_t> cgi_content_length(const char* text);

// The session name of a REMOTE_ADDR: the address itself up to CGI_MAX_ADDR characters,
// the IPv4 form of an IPv4-mapped IPv6 address ("::ffff:a.b.c.d"), "" for anything else
// (no address, or a longer address, which then has no session).
std::string cgi_client_address(const char* remote_addr);

// The request from the CGI environment (REQUEST_METHOD, QUERY_STRING, CONTENT_TYPE,
// CONTENT_LENGTH, REMOTE_ADDR), a POST body from fd; traces what it read. "" is the empty
// request.
std::string cgi_read_request(int fd);

// True when req begins with word, compared without regard to case over word's length.
bool cgi_req_matches(const char* req, const char* word);

// The action number of a request: atoi() of the member's JSON text, so 3 gives 3 while
// "3", null or a missing member give 0. Nothing when the number is beyond int.
std::optional<int> cgi_action_number(json_object* request);

// atoi() of text that clamps instead of overflowing; 0 for null.
int cgi_atoi(const char* text);
