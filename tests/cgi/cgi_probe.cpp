// A minimal CGI program on the common library, for its tests: word "maintainreq",
// action 3 answers 1000.
#include "cgi.h"

int main() {
    cgi_init();
    CgiProgram program{"maintainreq", {{3, [] { return static_cast<int>(WEB_DONE); }}}, {}};
    return cgi_run(program);
}
