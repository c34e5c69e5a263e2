#include "ftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

#include "wait_until.h"

extern char** environ;

namespace {

// argv: home user password port bytes-per-second.
constexpr const char* kServer = R"(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
home, user, password, port, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
logging.basicConfig(level=logging.DEBUG, stream=sys.stdout)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
if rate > 0:
    dtp = ThrottledDTPHandler
    dtp.read_limit = rate
    dtp.write_limit = rate
    handler.dtp_handler = dtp
server = FTPServer(("127.0.0.1", port), handler)
sys.stdout.flush()
server.serve_forever()
)";

bool answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

FtpServer::FtpServer(Options options) : options_(std::move(options)) {
    if (options_.log.empty())
        options_.log = options_.home + ".log";
    const std::vector<std::string> argv = {"/usr/bin/python3",
                                           "-u",
                                           "-c",
                                           kServer,
                                           options_.home,
                                           options_.user,
                                           options_.password,
                                           std::to_string(options_.port),
                                           std::to_string(options_.bytesPerSecond)};
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, options_.log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

FtpServer::~FtpServer() {
    kill();
}

bool FtpServer::waitReady(int timeout_ms) {
    if (pid_ <= 0)
        return false;
    return waitUntil(
               [&] {
                   int status = 0;
                   if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                       pid_ = -1;
                       return true;  // ended: not ready, stop waiting
                   }
                   return answers(options_.port);
               },
               timeout_ms, 20) &&
           pid_ > 0;
}

void FtpServer::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string FtpServer::logText() const {
    std::ifstream in(options_.log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
