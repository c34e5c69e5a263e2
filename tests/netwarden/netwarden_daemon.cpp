#include "netwarden_daemon.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "wait_until.h"

namespace {

// The parent pid of a process, -1 when it cannot be read.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // The name may hold blanks and parentheses: the fields after it start past the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

std::string commOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The one child of this process named netwarden, -1 when there is none.
pid_t findNetwardenChild() {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return -1;
    pid_t found = -1;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (parentOf(pid) == ::getpid() && commOf(pid) == "netwarden") {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

NetwardenDaemon::NetwardenDaemon(const SandboxRoot& root)
    : root_(root), outputFile_(root.real("/tmp/netwarden-output.txt")) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        ADD_FAILURE() << "cannot become a child subreaper";
}

NetwardenDaemon::~NetwardenDaemon() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait(5000);
    }
}

std::string NetwardenDaemon::program() {
    const char* dir = std::getenv("QV_TEST_BIN_DIR");
    return std::string(dir ? dir : ".") + "/netwarden";
}

bool NetwardenDaemon::start() {
    launcher_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/unshare", "--net", program(), "-V"}, outputFile_,
        BackgroundProcess::Program::Host);
    if (!launcher_->started()) {
        ADD_FAILURE() << "cannot run unshare";
        return false;
    }
    const int launched = launcher_->wait(10000);
    if (launched != 0) {
        ADD_FAILURE() << "netwarden did not daemonise (status " << launched << "): " << output();
        return false;
    }
    if (!waitUntil([&] { return (pid_ = findNetwardenChild()) > 0; }, 10000, 5)) {
        ADD_FAILURE() << "the daemon was not found among the children: " << output();
        return false;
    }
    return true;
}

bool NetwardenDaemon::running() {
    return pid_ > 0 && childRunning(pid_, &ended_, &status_);
}

bool NetwardenDaemon::signal(int sig) {
    return running() && ::kill(pid_, sig) == 0;
}

int NetwardenDaemon::wait(int timeout_ms) {
    if (pid_ <= 0)
        return -1;
    if (!waitUntil([&] { return !running(); }, timeout_ms, 5))
        return -1;
    return status_;
}

int NetwardenDaemon::stop(int timeout_ms) {
    signal(SIGTERM);
    return wait(timeout_ms);
}

std::string NetwardenDaemon::output() const {
    std::ifstream in(outputFile_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string NetwardenDaemon::log() const {
    return root_.readFile("/mnt/config/qv/log/Netwarden.log");
}

bool NetwardenDaemon::waitForLog(const std::string& text, int timeout_ms) const {
    return waitUntil([&] { return log().find(text) != std::string::npos; }, timeout_ms, 10);
}
