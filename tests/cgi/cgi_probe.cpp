// A minimal CGI program on the common library, for its tests: word "maintainreq",
// action 3 answers 1000, action 8 1000 when SIGRTMAX is not blocked (else 5001).
#include <signal.h>

#include "cgi.h"

int main() {
    cgi_init();
    CgiProgram program{"maintainreq",
                       {{3, [] { return static_cast<int>(WEB_DONE); }},
                        {8,
                         [] {
                             sigset_t mask;
                             sigprocmask(SIG_BLOCK, nullptr, &mask);
                             return static_cast<int>(
                                 sigismember(&mask, SIGRTMAX) ? WEB_REBOOT_UNCONFIRMED : WEB_DONE);
                         }}},
                       {}};
    return cgi_run(program);
}
