/*
 * Runs a Python FTP server as a child process, with its script passed inline and its settings as
 * positional arguments. The constructor only launches it, so callers need waitReady() before they
 * connect. Output goes to a log file, which logText() reads by path and can therefore still read
 * after kill().
 */
#include "ftp_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

#include "free_port.h"
#include "wait_until.h"

namespace {

// argv: home user password port bytes-per-second address refusal-delay-ms refused-logins.
constexpr const char* kServer = R"(
import logging, sys
from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
home, user, password, port, rate, address = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
refusal_delay = int(sys.argv[7]) / 1000.0
refusals = int(sys.argv[8])
logging.basicConfig(level=logging.DEBUG, stream=sys.stdout)
class Authorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        global refusals
        if refusals > 0:
            refusals -= 1
            raise AuthenticationFailed("refused, %d more to refuse" % refusals)
        return DummyAuthorizer.validate_authentication(self, username, password, handler)
authorizer = Authorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
handler.auth_failed_timeout = refusal_delay
if rate > 0:
    dtp = ThrottledDTPHandler
    dtp.read_limit = rate
    dtp.write_limit = rate
    handler.dtp_handler = dtp
server = FTPServer((address, port), handler)
sys.stdout.flush()
server.serve_forever()
)";

}  // namespace

FtpServer::FtpServer(Options options) : options_(std::move(options)) {
    // A home of /tmp/ftp gives /tmp/ftp.log, beside the served folder, so the log is not among the
    // served files.
    if (options_.log.empty())
        options_.log = options_.home + ".log";
    // The order must match the script's sys.argv indexes: with -c, index 0 is "-c" itself and home
    // is 1. The -u option keeps output unbuffered, so log lines reach the file as they are
    // written. A refusalDelayMs of 1500 becomes 1.5 seconds, and a rate of 0 leaves transfers
    // unthrottled.
    const std::vector<std::string> argv = {"/usr/bin/python3",
                                           "-u",
                                           "-c",
                                           kServer,
                                           options_.home,
                                           options_.user,
                                           options_.password,
                                           std::to_string(options_.port),
                                           std::to_string(options_.bytesPerSecond),
                                           options_.address,
                                           std::to_string(options_.refusalDelayMs),
                                           std::to_string(options_.refusedLogins)};
    process_ = std::make_unique<BackgroundProcess>(argv, options_.log,
                                                   BackgroundProcess::Program::Host);
}

FtpServer::~FtpServer() {
    kill();
}

// The final running() check turns a wait that ended with the server's exit into false. A
// successful probe is a real connection, closed at once.
bool FtpServer::waitReady(int timeout_ms) {
    if (!process_ || !process_->started())
        return false;
    // An ended server stops the wait: it will not answer.
    return waitUntil([&] { return !process_->running() || localPortAccepts(options_.port); }, timeout_ms,
                     20) &&
           process_->running();
}

// Resetting an empty pointer does nothing, so the destructor may follow an explicit kill().
void FtpServer::kill() {
    process_.reset();
}

// Reads the whole file afresh on each call; a file that cannot be opened gives an empty string.
std::string FtpServer::logText() const {
    std::ifstream in(options_.log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
