// A program under test driven through pipes: the test writes its standard input and reads
// its standard output line by line (standard error goes to the test's), or its standard
// output and error go to files. No shell; nothing starts outside a sandbox root.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

class PipedProcess {
public:
    // argv[0] is a board path (run through qv_path).
    explicit PipedProcess(const std::vector<std::string>& argv);
    // Standard output and error into the files (real paths); readLine reads nothing.
    PipedProcess(const std::vector<std::string>& argv, const std::string& out_file,
                 const std::string& err_file);
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool send(const std::string& text);
    // Closes the standard input (end of file for the program).
    void closeInput();
    // The next complete output line without its line end; false at the time-out or at the
    // end of the output.
    bool readLine(std::string& line, int timeout_ms);
    // Reads lines until one equals expected.
    bool waitForLine(const std::string& expected, int timeout_ms);
    // Sends the signal and waits for the end: 128 + signal, the exit status, -1 on time-out.
    int kill(int signal, int timeout_ms = 10000);
    int wait(int timeout_ms);
    // True while the process has not ended.
    bool running();

private:
    void start(const std::vector<std::string>& argv, const std::string* out_file,
               const std::string* err_file);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    bool ended_ = false;
    std::string buffer_;
};
