/*
 * Builds a temporary folder that stands for the board's file system, points QV_ROOT at it and
 * undoes both on destruction. real() maps a board path into that folder, and the methods that
 * read, write and link go through it; the free functions combine them to place programs that get
 * killed or hang. QV_ROOT belongs to the whole process, so nested roots must end in reverse order
 * of their creation.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "qv_shm.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

const char* const kBoardFolders[] = {"var/run", "var/lock", "dev/shm", "tmp",
                                     "etc",     "mnt/config", "sys",   "proc"};

}  // namespace

// Tries up to 17 files per row until ftok gives a key that no earlier row has. glibc takes only
// the low 16 bits of the inode, so inodes 0x12345 and 0x22345 on one device collide. The files
// must not exist yet, as O_EXCL refuses them.
void layShmKeyFiles(const std::string& root) {
    std::vector<key_t> keys;
    std::vector<std::string> held;
    for (const auto& row : qv_shm_mapping) {
        const std::string path = root + row.keyFile;
        for (int tries = 0;; ++tries) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
            if (fd < 0) {
                ADD_FAILURE() << "cannot create " << path;
                break;
            }
            ::close(fd);
            const key_t key = ::ftok(path.c_str(), 0);
            if (key != -1 && key != IPC_PRIVATE &&
                std::find(keys.begin(), keys.end(), key) == keys.end()) {
                keys.push_back(key);
                break;
            }
            // Held under another name until every row has its file, so that no later file
            // takes the same inode.
            held.push_back(path + ".held" + std::to_string(tries));
            // On the last try the file keeps its own name and the failure is reported; its held
            // name was never made, so the unlink below finds nothing there.
            if (tries == 16 || ::rename(path.c_str(), held.back().c_str()) != 0) {
                ADD_FAILURE() << "no usable key for " << path;
                break;
            }
        }
    }
    for (const std::string& path : held) ::unlink(path.c_str());
}

SandboxRoot::SandboxRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-root-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot create a sandbox root";
        return;
    }
    path_ = pattern;
    for (const char* folder : kBoardFolders) fs::create_directories(fs::path(path_) / folder);
    layShmKeyFiles(path_);
    // The board's reboot: the request is recorded where the system actions record theirs,
    // nothing restarts.
    const std::string record = path_ + "/tmp/qv-system-actions";
    writeProgram("/sbin/reboot",
                 "#!/bin/sh\n"
                 "line=reboot\n"
                 "for a in \"$@\"; do line=\"$line $a\"; done\n"
                 "echo \"$line\" >> '" + record + "'\n");
    // The old value is copied before setenv, which may invalidate getenv's pointer. hadPrevious_
    // keeps an empty value apart from an unset one.
    if (const char* old = std::getenv("QV_ROOT")) {
        hadPrevious_ = true;
        previous_ = old;
    }
    ::setenv("QV_ROOT", path_.c_str(), 1);
}

SandboxRoot::~SandboxRoot() {
    if (hadPrevious_) {
        ::setenv("QV_ROOT", previous_.c_str(), 1);
    } else {
        ::unsetenv("QV_ROOT");
    }
    // Empty when mkdtemp failed: there is no folder to remove.
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

// Starts above the root, which mkdtemp made 0700, and returns the innermost folder without the
// execute bit for others; one that stat cannot read counts as closed. For /tmp/qv-root-abc it
// looks at /tmp, then at /.
std::string SandboxRoot::closedParent() const {
    for (fs::path p = fs::path(path_).parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return p.string();
        // The parent of / is / again, so without this the loop would not end.
        if (p == p.root_path())
            break;
    }
    return "";
}

// Joined as text, because the / operator of fs::path drops the root before an absolute path: "/r"
// / "/etc" is "/etc". board_path must start with a slash.
std::string SandboxRoot::real(std::string_view board_path) const {
    return path_ + std::string(board_path);
}

// Looks at the link itself, so a dangling link counts as existing.
bool SandboxRoot::exists(std::string_view board_path) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(real(board_path), ec));
}

void SandboxRoot::writeFile(std::string_view board_path, std::string_view content) const {
    const fs::path file = real(board_path);
    fs::create_directories(file.parent_path());
    // A link (a program placed with linkProgram) is replaced, never written through: its
    // target may be the host's own file.
    if (fs::is_symlink(file))
        fs::remove(file);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Ends only this function: writeProgram still goes on to set the mode.
    ASSERT_TRUE(out.good()) << "cannot write " << file;
}

// A missing file reads as "", the same as an empty one, so callers can poll for a file that is yet
// to come.
std::string SandboxRoot::readFile(std::string_view board_path) const {
    std::ifstream in(real(board_path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SandboxRoot::writeProgram(std::string_view board_path, std::string_view content) const {
    writeFile(board_path, content);
    fs::permissions(real(board_path), fs::perms(0755), fs::perm_options::replace);
}

void SandboxRoot::linkProgram(std::string_view board_path, const std::string& target) const {
    const fs::path link = real(board_path);
    fs::create_directories(link.parent_path());
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(target, link);
}

std::string testProgram(const std::string& name) {
    const char* dir = std::getenv("QV_TEST_BIN_DIR");
    if (dir && *dir) return std::string(dir) + "/" + name;
    // Run by hand: the programs lie beside the test executable's build tree.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path build = self.parent_path();
    // From /b/tests/unit/x it tries /b/tests/unit/bin, /b/tests/bin, then /b/bin. When no folder
    // has the program, the result is its name under /bin.
    while (!build.empty() && build != build.root_path() && !fs::exists(build / "bin" / name))
        build = build.parent_path();
    return (build / "bin" / name).string();
}

namespace {

// Wraps the program at a board path: a run is killed (SIGKILL) before the program starts
// when the number of runs before it stands to `runs` as `test` ("-ge", "-lt") says.
void killProgramRuns(const SandboxRoot& root, std::string_view board_path, const char* test,
                     int runs) {
    const std::string program = root.real(board_path);
    // The program moves aside first, as the wrapper takes its name; a path can be wrapped once
    // only. Each run adds one byte to .runs after counting the bytes there: with "-ge" and 2, runs
    // one and two count 0 and 1 and go on, and the third counts 2 and kills itself.
    fs::rename(program, program + ".wrapped");
    root.writeFile(std::string(board_path) + ".runs", "");
    root.writeProgram(board_path, "#!/bin/sh\nn=$(wc -c < '" + program + ".runs')\nprintf x >> '" +
                                      program + ".runs'\n[ $n " + test + " " +
                                      std::to_string(runs) + " ] && kill -9 $$\nexec '" +
                                      program + ".wrapped' \"$@\"\n");
}

}  // namespace

void killProgramAfterRuns(const SandboxRoot& root, std::string_view board_path, int runs) {
    killProgramRuns(root, board_path, "-ge", runs);
}

void killProgramFirstRuns(const SandboxRoot& root, std::string_view board_path, int runs) {
    killProgramRuns(root, board_path, "-lt", runs);
}

void layHangingProgram(const SandboxRoot& root, std::string_view board_path) {
    std::filesystem::remove(root.real(board_path));
    // A pid left by an earlier program would otherwise satisfy hangingProgramPid at once.
    std::filesystem::remove(root.real("/tmp/hang.pid"));
    // exec keeps the shell's pid, so the pid written is that of the sleep.
    root.writeProgram(board_path, "#!/bin/sh\necho $$ > '" + root.real("/tmp/hang.pid") +
                                      "'\nexec sleep 600\n");
}

int hangingProgramPid(const SandboxRoot& root, int timeout_ms) {
    // The file is there before its text: its whole line counts.
    const bool written = waitUntil(
        [&] {
            const std::string text = root.readFile("/tmp/hang.pid");
            return !text.empty() && text.back() == '\n';
        },
        timeout_ms, 10);
    return written ? std::atoi(root.readFile("/tmp/hang.pid").c_str()) : 0;
}

// remove_all takes away a link itself, not its target. Any kind other than "FolderAtItsName" gives
// the link.
bool plantNotAFile(const SandboxRoot& root, std::string_view board_path, std::string_view kind) {
    const std::filesystem::path path = root.real(board_path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path.parent_path(), ec);
    if (kind == "FolderAtItsName")
        return std::filesystem::create_directory(path, ec);
    return ::symlink(root.real("/tmp/nowhere").c_str(), path.c_str()) == 0;
}
