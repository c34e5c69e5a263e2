// llmreq-cgi: the state of local load management for the web interface. Its one action
// asks corvexd for a status report and replies with the report's 73 members.
#include <string>
#include <vector>

#include "cgi.h"
#include "llm_status_exchange.h"
#include "llm_status_members.h"

int main() {
    cgi_init();
    LlmStatusExchange exchange([](const std::string& line) { cgi_trace("%s", line.c_str()); });
    if (!exchange.start()) {
        cgi_trace("exit\n");
        cgi_log_close();
        return 1;
    }

    LlmStatusMembers members = llm_empty_members();
    CgiProgram program;
    program.word = "llmreq";
    program.handlers[1] = [&] {
        const int code = exchange.ask();
        // Formatted here, on the main thread, from the report the exchange accepted.
        if (const auto report = exchange.report())
            members = llm_report_members(*report);
        return code;
    };
    program.reply = [&](int code) {
        std::vector<ReplyRow> rows;
        rows.push_back({ReplyRow::Int, "code", std::to_string(code), ""});
        for (const auto& [key, value] : members)
            rows.push_back({ReplyRow::String, key, value, ""});
        return cgi_reply_object(rows);
    };
    const int status = cgi_run(program);
    exchange.stop();
    return status;
}
