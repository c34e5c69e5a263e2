// Common part of the web CGI programs: one request per run, read from the CGI
// environment, checked against the client's web session, dispatched by its action
// number, answered with a JSON reply. Single-threaded; the functions keep the run's
// state (log, request) in the process.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <json-c/json.h>

enum WebResultCode {
    WEB_SESSION_LIMIT = 4,
    WEB_DONE = 1000,
    WEB_SESSION_EXPIRED = 3901,
    WEB_NO_SESSION = 3902,
    WEB_REBOOT_UNCONFIRMED = 5001,
    WEB_UPDATE_UNCONFIRMED = 5002,
    WEB_EMPTY_REQUEST = 9000,
    WEB_NOT_JSON = 9001,
    WEB_BAD_REQ = 9002,
    WEB_BAD_ACTION = 9003,
    WEB_SEND_FAILED = 9008
};

// First thing in main: unblocks SIGRTMAX, which a web server's inherited signal mask may
// hold blocked (the programs' timers signal with it).
void cgi_init();

// Debug log "/tmp/web-cgi.log" only (printf format). Opened at the first write of a run;
// at 1 MiB the log becomes the one older copy "/tmp/web-cgi.log.1".
void cgi_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Standard output, and the log after "<- " (printf format).
void cgi_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "Finished logging." and the closing line of the run's block, then closes the
// log. cgi_run calls it; a later write opens a new block.
void cgi_log_close();

// One row of a reply table: Int adds atoi() of value, else of def, else 0 (a number
// beyond int is clamped); String adds value ("" when empty; def is not used).
struct ReplyRow {
    enum Type { Int, String } type;
    std::string key;
    std::string value;
    std::string def;
};

// Text for a page, with '<', '>' and '&' written as HTML entities: names from the central
// system, a CSV or the tools are shown as text, never as markup.
std::string cgi_html_escape(const std::string& text);

// The row table as a new JSON object (the caller owns it: json_object_put).
json_object* cgi_reply_object(const std::vector<ReplyRow>& rows);

struct CgiProgram {
    const char* word;                              // "maintainreq", "llmreq", "evsereq"
    std::map<int, std::function<int()>> handlers;  // action -> handler returning the code
    // Reply object for a code (owned by cgi_run after the call); empty function:
    // {"code": code}.
    std::function<json_object*(int code)> reply;
};

// The request cycle: prints the header, reads the request, checks the session, parses
// the request, runs the handler of its action, prints the reply and closes the log.
// Returns the exit status: 0 when a handler ran, else 1.
int cgi_run(const CgiProgram& program);
