// A fresh sandbox root per test: a temporary folder laid out with the board's
// standard folders, the segments' key files (see layShmKeyFiles) and a stand-in of "/sbin/reboot" (it appends "reboot" and its
// arguments as one line to "/tmp/qv-system-actions"), named by QV_ROOT while the object
// lives.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

class SandboxRoot {
public:
    SandboxRoot();
    ~SandboxRoot();
    SandboxRoot(const SandboxRoot&) = delete;
    SandboxRoot& operator=(const SandboxRoot&) = delete;

    const std::string& path() const { return path_; }
    // The real path of a board path inside this root.
    std::string real(std::string_view board_path) const;
    bool exists(std::string_view board_path) const;
    // Writes a file at a board path, creating its folders; a link there is replaced.
    void writeFile(std::string_view board_path, std::string_view content) const;
    std::string readFile(std::string_view board_path) const;
    // Writes an executable file (a stand-in script) at a board path.
    void writeProgram(std::string_view board_path, std::string_view content) const;
    // Places a program at a board path as a symbolic link to a real file.
    void linkProgram(std::string_view board_path, const std::string& target) const;
    // The first folder above the root that other users may not pass, "" when there is none.
    // A program the case runs as another user or without capabilities reaches the root only
    // through such folders (TMPDIR and above).
    std::string closedParent() const;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Creates the key files of the shared-memory segments under a root, empty and 0700 as the
// programs make them, each with a key of its own that is not IPC_PRIVATE. The key is made
// of the file's inode and device numbers, which on a large file system leave it 0 or equal
// to another file's now and then.
void layShmKeyFiles(const std::string& root);

class SandboxTest : public ::testing::Test {
protected:
    SandboxRoot root;
};

// Path of a helper program built beside the tests (tests/support).
std::string testProgram(const std::string& name);

// Puts a wrapper before the program at a board path: the program runs `runs` more times, and
// each run after those is killed (SIGKILL) before the program starts.
void killProgramAfterRuns(const SandboxRoot& root, std::string_view board_path, int runs);
// The other way round: the first `runs` runs are killed, and the program runs from then on.
void killProgramFirstRuns(const SandboxRoot& root, std::string_view board_path, int runs);

// Puts at a board path a program that writes its pid, a whole line, to /tmp/hang.pid and then
// sleeps for ten minutes.
void layHangingProgram(const SandboxRoot& root, std::string_view board_path);
// The pid of that program once it has written it, within timeout_ms; 0 when it has not.
int hangingProgramPid(const SandboxRoot& root, int timeout_ms);

// What may stand at a file's name instead of the file: a dangling link, a folder.
inline constexpr const char* kNotAFileKinds[] = {"LinkAtItsName", "FolderAtItsName"};
// Puts one of them at a board path, in place of whatever stood there; true when done.
bool plantNotAFile(const SandboxRoot& root, std::string_view board_path, std::string_view kind);
