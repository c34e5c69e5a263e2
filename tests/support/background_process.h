// A program under test running in the background (a daemon), its standard output and
// error going to a file. Ended with SIGTERM by stop(), or killed when the object dies.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

class BackgroundProcess {
public:
    // Where argv[0] lies: a board path (run through qv_path) or the host's own program.
    enum class Program { Board, Host };
    // output_file is a real path.
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& output_file,
                      Program program = Program::Board);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True while the process has not ended.
    bool running();
    // Waits for the end: the exit status, 128 + signal when killed, -1 on time-out.
    int wait(int timeout_ms);
    // SIGTERM, then wait(timeout_ms); kills the process when it outlives the time-out. The
    // default is a ceiling for a program that does not end, not the time an end takes: on a
    // busy machine the simulated board has taken more than 10 s from SIGTERM to its end.
    int stop(int timeout_ms = 60000);

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

// Whether the child pid still runs; once it has ended, *ended is set and *status holds its
// exit status, or 128 + the signal that killed it. Does nothing once *ended is set.
bool childRunning(pid_t pid, bool* ended, int* status);

// True while a process (not necessarily a child) exists and any of its threads is neither a
// zombie nor dead.
bool processAlive(pid_t pid);

// The command line of a process, its arguments joined by blanks; "" when it is gone or on
// its way out (its memory already released).
std::string commandLineOf(pid_t pid);

// The parent pid of a process, -1 when it cannot be read.
pid_t parentOf(pid_t pid);
