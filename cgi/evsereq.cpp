// evsereq-cgi: puts the station's device state on the display page. Each action writes the
// page afresh with its heading, appends the output of segview or unitreport (found through
// the search path, run by argument vector), HTML-escaped, and closes the page.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "createdir.h"
#include "qv_file.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_time_scale.h"
#include "run_lock.h"

namespace {

constexpr const char* kPage = "/www/~tmpDisplay.htm";
// One request at a time writes the page, from its heading to its closing tags.
constexpr const char* kPageLock = "/var/run/tmpDisplay.lock";
// Longer than the slowest page takes: unitreport's wait for its turn and then its reply.
constexpr int64_t kPageWaitMs = 100000;

struct Show {
    int action;
    const char* heading;
    std::vector<std::string> argv;
};

const std::vector<Show>& shows() {
    static const std::vector<Show> table = {
        {1, "segview SHOW CB", {"segview", "SHOW", "CB"}},
        {2, "segview SHOW NB", {"segview", "SHOW", "NB"}},
        {3, "segview SHOW NETFull", {"segview", "SHOW", "NETFull"}},
        {4, "unitreport", {"unitreport"}},
    };
    return table;
}

// The heading, the tool's output and the closing tags, written in the page's turn; the page
// is started before the tool runs, as the page showed it while a slow tool (unitreport)
// waits. Whatever the tool gives, the action is done.
int showPage(const Show& show) {
    RunLock turn(kPageLock);
    if (!turn.acquire(qv_scaled_ms(kPageWaitMs))) {
        const int error = errno;
        // Without the lock another request may be writing the page.
        if (error == EWOULDBLOCK)
            cgi_trace("%s stayed in use; not written\n", kPage);
        else
            cgi_trace("no lock for %s, busy; not written: %s\n", kPage, std::strerror(error));
        return WEB_DONE;
    }
    const std::string page = qv_path(kPage);
    int fd = -1;
    if (createDirFor(kPage))
        fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        cgi_trace("cannot write %s: %s\n", kPage, std::strerror(errno));
    bool written = fd >= 0 && qv_write_all(fd, std::string("<html><body><p><H2>") + show.heading +
                                                   "</H2><p><pre>\n");

    RunOptions options;
    options.capture_output = true;
    const RunResult result = qv_run(show.argv, options);
    if (!result.started)
        cgi_trace("cannot run %s: %s\n", show.argv[0].c_str(), std::strerror(result.error));
    else if (!result.ok())
        cgi_trace("%s ended with status %d, signal %d\n", show.argv[0].c_str(), result.exit_code,
                  result.signal);

    if (fd < 0)
        return WEB_DONE;
    written = written && qv_write_all(fd, cgi_html_escape(result.output)) &&
              qv_write_all(fd, "</pre></body></html>\n");
    written = ::close(fd) == 0 && written;
    if (!written)
        cgi_trace("cannot write %s: %s\n", kPage, std::strerror(errno));
    return WEB_DONE;
}

}  // namespace

int main() {
    cgi_init();
    CgiProgram program;
    program.word = "evsereq";
    for (const Show& show : shows())
        program.handlers[show.action] = [&show] { return showPage(show); };
    return cgi_run(program);
}
