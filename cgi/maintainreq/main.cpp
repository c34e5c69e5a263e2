// maintainreq-cgi: the maintenance actions of the web interface.
#include "bos_request.h"
#include "cgi.h"
#include "maintain_actions.h"

using maintain::AuthTable;

int main() {
    cgi_init();
    CgiProgram program;
    program.word = "maintainreq";
    // The keys are the action numbers that requests carry, so renumbering one changes what an
    // existing page triggers. Actions 1 and 2 block until an answer file appears or their ticks
    // run out. Actions 7 and 9 only report whether the message was sent, not whether it was
    // carried out. Actions 10 and 12 move the upload away, so each needs a fresh one.
    program.handlers = {
        {1, [] { return maintain::reboot(); }},
        {2, [] { return maintain::update_firmware(); }},
        {3, [] { return maintain::clear_uploads(); }},
        {4, [] { return maintain::list_page(AuthTable::WhiteList); }},
        {5, [] { return maintain::list_page(AuthTable::AuthCache); }},
        {6, [] { return maintain::clear_table(AuthTable::AuthCache); }},
        {7, [] { return maintain::send_bos_request(BOS_RESET_MFG_DEFAULT); }},
        {8, [] { return maintain::profile_page(); }},
        {9, [] { return maintain::send_bos_request(BOS_CLEAR_CHARGING_PROFILE); }},
        {10, [] { return maintain::import_csv(AuthTable::WhiteList); }},
        {11, [] { return maintain::clear_uploads(); }},
        {12, [] { return maintain::import_csv(AuthTable::AuthCache); }},
        {13, [] { return maintain::clear_uploads(); }},
        {14, [] { return maintain::clear_table(AuthTable::WhiteList); }},
        {15, [] { return maintain::clear_uploads(); }},
    };
    return cgi_run(program);
}
