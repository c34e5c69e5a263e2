/*
 * Runs a CGI program as a child process with its standard streams tied to files in a private
 * temporary folder. The constructor writes the body, builds the environment and forks, then
 * returns at once; finish() polls for the end and reads the output files. The process id marks a
 * child still to be reaped, so finish() resets it and the destructor kills only a run that was
 * never finished.
 */
#include "cgi_direct_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "wait_until.h"

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

CgiRun::CgiRun(const CgiRequest& request) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-cgi-run-XXXXXX";
    // Fills in the X's in place, hence the writable buffer. On failure the process id stays -1 and
    // finish() returns a default result.
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot create a folder for a CGI run";
        return;
    }
    dir_ = pattern;
    // The temporary stream closes at the end of this statement, so the body is complete before the
    // child opens it.
    std::ofstream(dir_ + "/in", std::ios::binary) << request.body;

    std::vector<std::string> env;
    // The child gets no other variable of the test's own environment; one that is unset here stays
    // unset there.
    for (const char* name : {"QV_ROOT", "QV_TIME_SCALE", "PATH"}) {
        if (const char* v = std::getenv(name))
            env.push_back(std::string(name) + "=" + v);
    }
    env.push_back("GATEWAY_INTERFACE=CGI/1.1");
    // An absent value leaves the variable unset, while an empty string sets it to nothing, two
    // cases a CGI program can tell apart.
    const auto put = [&env](const char* name, const std::optional<std::string>& value) {
        if (value)
            env.push_back(std::string(name) + "=" + *value);
    };
    put("REQUEST_METHOD", request.method);
    put("QUERY_STRING", request.query);
    put("CONTENT_TYPE", request.contentType);
    put("REMOTE_ADDR", request.remoteAddr);
    if (!request.unsetContentLength)
        put("CONTENT_LENGTH",
            request.contentLength ? request.contentLength : std::to_string(request.body.size()));

    const std::string program = testProgram(request.program);
    // These pointers refer into the strings of env, which must not change from here on. Building
    // them before the fork leaves the child only simple system calls to make.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string in = dir_ + "/in", out = dir_ + "/out", err = dir_ + "/err";
    pid_ = ::fork();
    if (pid_ == 0) {
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 tells a failed redirection from 127, a program that could not be executed. _exit
        // keeps the child from flushing the parent's copied buffers or running its exit handlers.
        if (i < 0 || o < 0 || e < 0)
            ::_exit(126);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (pid_ < 0)
        ADD_FAILURE() << "cannot start " << program;
}

CgiRun::~CgiRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

CgiResult CgiRun::finish(int timeout_ms) {
    CgiResult result;
    if (pid_ <= 0)
        return result;
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child runs, and its id, with status filled in, once
    // it has ended.
    bool ended =
        waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms, 5);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ADD_FAILURE() << "CGI run did not end";
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A crash by signal 11 is thus reported as 139.
        result.status = 128 + WTERMSIG(status);
    }
    // The child is reaped and its id may be reused, so the destructor must not signal it.
    pid_ = -1;
    result.out = readAll(dir_ + "/out");
    result.err = readAll(dir_ + "/err");
    return result;
}
