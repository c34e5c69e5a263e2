// The request cycle of the CGI programs and their JSON reply.
#include "cgi.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "cgi_request.h"
#include "web_session.h"

namespace {

// Checks the request and runs its handler; the code of the reply. *ran tells whether a
// handler ran.
int dispatch(const CgiProgram& program, const std::string& text, bool* ran) {
    // Also reached after an unknown method or a refused content length, because cgi_read_request
    // returns an empty text for both.
    if (text.empty()) {
        cgi_trace("NULL request\n");
        return WEB_EMPTY_REQUEST;
    }
    json_object* request = json_tokener_parse(text.c_str());
    if (!request) {
        cgi_trace("Could not parse request: %s\n", text.c_str());
        return WEB_NOT_JSON;
    }
    // Stays the answer when the req word fits but no handler is found for the action.
    int code = WEB_BAD_ACTION;
    json_object* req = nullptr;
    if (!json_object_object_get_ex(request, "req", &req) ||
        !json_object_is_type(req, json_type_string)) {
        cgi_trace("request missing %s key\n", "req");
        code = WEB_BAD_REQ;
    } else if (!cgi_req_matches(json_object_get_string(req), program.word)) {
        cgi_trace("%s key error\n", "req");
        code = WEB_BAD_REQ;
    } else {
        const auto action = cgi_action_number(request);
        // An action beyond int arrives as nullopt and is treated like an unregistered number. A
        // missing action counts as 0 and would run a handler registered under 0.
        const auto handler = action ? program.handlers.find(*action) : program.handlers.end();
        // The second test catches an empty std::function, which would throw when called.
        if (handler == program.handlers.end() || !handler->second) {
            cgi_trace("%s key error\n", "action");
        } else {
            *ran = true;
            // The exit status follows ran and not this code, so a handler that reports a failure
            // still ends the program with 0.
            code = handler->second();
        }
    }
    // Frees the whole tree, including req, which is only borrowed from it.
    json_object_put(request);
    return code;
}

}  // namespace

void cgi_init() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMAX);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

std::string cgi_html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the '&' of an inserted entity is not escaped again: "a<b"
    // becomes "a&lt;b".
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

json_object* cgi_reply_object(const std::vector<ReplyRow>& rows) {
    json_object* reply = json_object_new_object();
    for (const auto& row : rows) {
        json_object* value = nullptr;
        if (row.type == ReplyRow::Int) {
            // def replaces an empty value only: value "" with def "5" gives 5, while value "abc"
            // with def "5" gives 0.
            const std::string& text = !row.value.empty() ? row.value : row.def;
            value = json_object_new_int(text.empty() ? 0 : cgi_atoi(text.c_str()));
        } else {
            value = json_object_new_string(row.value.c_str());
        }
        // The reply takes over value, so it is not released here; a repeated key replaces the
        // earlier row.
        json_object_object_add(reply, row.key.c_str(), value);
    }
    return reply;
}

int cgi_run(const CgiProgram& program) {
    // CR LF ends the header line and the last line feed is the blank line that ends the headers,
    // so this has to be printed before the reply.
    cgi_print("Content-Type:text/xml;charset=UTF-8%c%c\n", '\r', '\n');
    const std::string text = cgi_read_request(STDIN_FILENO);
    const std::string addr = cgi_client_address(std::getenv("REMOTE_ADDR"));

    bool ran = false;
    // Two results refuse the request; any other is overwritten by the code from dispatch, so a new
    // refusal code needs its own branch below.
    int code = websession_check(addr, std::time(nullptr));
    if (code == WEB_NO_SESSION)
        cgi_trace("No session for %s\n", addr.c_str());
    else if (code == WEB_SESSION_EXPIRED)
        cgi_trace("Session of %s expired\n", addr.c_str());
    else
        code = dispatch(program, text, &ran);

    // Called for refusals too, so a program's reply function has to cope with codes such as 3902
    // or 9001. A null result falls back to the plain code object.
    json_object* reply = program.reply ? program.reply(code) : nullptr;
    if (!reply)
        reply = cgi_reply_object({{ReplyRow::Int, "code", std::to_string(code), ""}});
    // The text belongs to reply and must be printed before the release. It goes through "%s"
    // because it may contain percent signs.
    cgi_print("%s", json_object_to_json_string(reply));
    json_object_put(reply);
    std::fflush(stdout);
    cgi_log_close();
    return ran ? 0 : 1;
}
