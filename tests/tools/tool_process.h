// A tool under test running as a process of its own: standard input from a pipe the
// test writes, standard output and error into files. Killed when the object dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ToolProcess {
public:
    // argv[0] is a board path, run through qv_path(). Nothing starts unless QV_ROOT names
    // a sandbox root. out_file and err_file are real paths.
    ToolProcess(const std::vector<std::string>& argv, const std::string& out_file,
                const std::string& err_file);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Writes text to the tool's standard input.
    bool send(const std::string& text);
    void closeInput();
    bool running();
    // The exit status, 128 + signal when killed, -1 when it still runs after timeout_ms.
    int wait(int timeout_ms);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
    bool ended_ = false;
};
