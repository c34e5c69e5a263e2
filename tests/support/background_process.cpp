#include "background_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qv_root.h"
#include "wait_until.h"

extern char** environ;

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& output_file, Program program) {
    if (argv.empty())
        return;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string path = program == Program::Board ? qv_path(argv[0]) : argv[0];
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
    if (started() && running()) {
        ::kill(pid_, SIGKILL);
        wait(5000);
    }
}

bool childRunning(pid_t pid, bool* ended, int* status) {
    if (*ended)
        return false;
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
        *ended = true;
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return !*ended;
}

bool BackgroundProcess::running() {
    return started() && childRunning(pid_, &ended_, &status_);
}

int BackgroundProcess::wait(int timeout_ms) {
    if (!started())
        return -1;
    if (!waitUntil([&] { return !running(); }, timeout_ms, 5))
        return -1;
    return status_;
}

int BackgroundProcess::stop(int timeout_ms) {
    if (running())
        ::kill(pid_, SIGTERM);
    const int status = wait(timeout_ms);
    if (status < 0) {
        ::kill(pid_, SIGKILL);
        wait(5000);
    }
    return status;
}

namespace {

// The state letter of /proc/<path>/stat; "" when there is none. A name holding blanks is
// read past by its closing parenthesis.
std::string stateOf(const std::string& path) {
    std::ifstream stat(path);
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? "" : text.substr(close + 2, 1);
}

bool running(const std::string& state) {
    return !state.empty() && state != "Z" && state != "X";
}

}  // namespace

bool processAlive(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (running(stateOf(proc + "/stat")))
        return true;
    // A killed process's first thread is a zombie as soon as it has ended, while its other
    // threads may still be ending and holding what they share (files, locks).
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        if (running(stateOf(it->path().string() + "/stat")))
            return true;
    return false;
}

std::string commandLineOf(pid_t pid) {
    // Each argument is read on its own: a process that ends meanwhile fails the read, which
    // a stream iterator would throw.
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text;
    for (std::string argument; std::getline(file, argument, '\0');)
        text += argument + ' ';
    return text;
}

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
