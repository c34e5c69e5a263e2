/*
 * Starts the netwarden program for a test, then follows it from outside through its process state,
 * its log and its shared memory. A start goes through a short-lived launcher; the pid found
 * afterwards is what signalling, waiting and the destructor work on, all by way of running(),
 * which refreshes the stored exit status. Timing is judged from the log's own stamps, so a slow
 * test machine does not distort it. The segment functions find shared memory by key files under
 * the current root, so they depend on that root still being in place.
 */
#include "netwarden_daemon.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "network_namespace.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "text_lines.h"
#include "wait_until.h"

namespace {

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
        // Entries such as "self" convert to 0, and a name with trailing characters leaves end
        // short of its terminator; both are skipped.
        if (pid <= 0 || *end != '\0')
            continue;
        // The parent test keeps out a netwarden started by another test process.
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
    // Needed before any launch: an orphan goes to init when no ancestor is a subreaper, and
    // findNetwardenChild() would then never match it.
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

bool NetwardenDaemon::start(const std::string& networkNamespace) {
    std::vector<std::string> argv{program(), "-V"};
    if (networkNamespace.empty()) {
        // unshare executes netwarden in its own place without forking, so the launcher's exit
        // status is still that of netwarden's foreground process.
        argv.insert(argv.begin(), {"/usr/bin/unshare", "--net"});
        launcher_ =
            std::make_unique<BackgroundProcess>(argv, outputFile_, BackgroundProcess::Program::Host);
    } else {
        // A child inherits the network namespace of the thread that creates it, so the launch has
        // to happen while inside is in scope.
        ThreadInNetwork inside(networkNamespace);
        if (!inside.entered()) {
            ADD_FAILURE() << "cannot enter " << networkNamespace;
            return false;
        }
        launcher_ =
            std::make_unique<BackgroundProcess>(argv, outputFile_, BackgroundProcess::Program::Host);
    }
    if (!launcher_->started()) {
        ADD_FAILURE() << "cannot start netwarden";
        return false;
    }
    const int launched = launcher_->wait(10000);
    if (launched != 0) {
        ADD_FAILURE() << "netwarden did not daemonise (status " << launched << "): " << output();
        return false;
    }
    // The predicate stores each search result in pid_, so a failed search leaves -1 and running()
    // stays false.
    if (!waitUntil([&] { return (pid_ = findNetwardenChild()) > 0; }, 10000, 5)) {
        ADD_FAILURE() << "the daemon was not found among the children: " << output();
        return false;
    }
    return true;
}

bool NetwardenDaemon::running() {
    // The pid_ > 0 test also protects the callers' kill(), since a pid of -1 would signal every
    // process this one may signal.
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
    // The result is ignored because a daemon that has already ended still has a status for wait()
    // to return.
    signal(SIGTERM);
    return wait(timeout_ms);
}

void NetwardenDaemon::expectCleanEnd(int sig, int within_ms) {
    ASSERT_TRUE(signal(sig)) << "netwarden ended before the signal\n" << output();
    const int status = wait(within_ms + 60000);
    EXPECT_EQ(status, 0) << "128 + signal means a signal killed it\n" << output();
    const std::string text = output();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    // The bound holds in the daemon's own time: from its log's stamps.
    const int64_t took = logSpanMs("got signal to quit", "");
    // A missing quit line gives -1, which the upper bound alone would accept.
    EXPECT_GE(took, 0) << log();
    EXPECT_LE(took, within_ms) << log();
    EXPECT_EQ(log().find("still running at exit"), std::string::npos) << log();
}

namespace {

// The time stamp of a log line ("Tue, 02 Jan 2024 10:11:12.345 [...") in milliseconds
// of its calendar; -1 when it has none.
int64_t stampMs(const std::string& line) {
    tm t{};
    const char* rest = ::strptime(line.c_str(), "%a, %d %b %Y %H:%M:%S", &t);
    int ms = 0;
    if (!rest || std::sscanf(rest, ".%3d", &ms) != 1)
        return -1;
    // timegm applies no time zone, so the example stamp above gives 1704190272 s, then
    // 1704190272345 ms.
    return static_cast<int64_t>(::timegm(&t)) * 1000 + ms;
}

}  // namespace

int64_t NetwardenDaemon::logSpanMs(const std::string& from, const std::string& to) const {
    int64_t start = -1, end = -1;
    for (const std::string& line : splitLines(log())) {
        if (start < 0 && line.find(from) != std::string::npos)
            start = stampMs(line);
        // Lines without a stamp never replace end. A start at 10:11:12.345 and an end at
        // 10:11:14.000 give 1655.
        if (line.find(to) != std::string::npos && stampMs(line) >= 0)
            end = stampMs(line);
    }
    return start < 0 || end < 0 ? -1 : end - start;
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

namespace {

int segmentId(int row) {
    const key_t key = ::ftok(qv_path(qv_shm_mapping[row].keyFile).c_str(), 0);
    // Size 0 without IPC_CREAT only looks up an existing segment, so asking never creates one.
    return key == -1 ? -1 : ::shmget(key, 0, 0);
}

}  // namespace

NetwardenSegment::~NetwardenSegment() {
    if (address_)
        ::shmdt(address_);
}

bool NetwardenSegment::attach() const {
    const int id = segmentId(QV_SHM_NETWARDEN);
    if (id < 0)
        return false;
    void* address = ::shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1))
        return false;
    // Stored only on success, so a null address_ makes the next copy() try again.
    address_ = address;
    return true;
}

shm_netwarden_data NetwardenSegment::copy() const {
    shm_netwarden_data data;
    std::memset(&data, 0, sizeof data);
    if (address_ || attach())
        std::memcpy(&data, address_, sizeof data);
    return data;
}

bool NetwardenSegment::writeNewProfile(const nw_profile& profile) {
    const int id = segmentId(QV_SHM_NETWARDEN);
    // A separate writable mapping, because address_ is attached read-only and a write through it
    // would fault.
    void* address = id < 0 ? reinterpret_cast<void*>(-1) : ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1))
        return false;
    std::memcpy(static_cast<char*>(address) + offsetof(shm_netwarden_data, new_profile), &profile,
                sizeof profile);
    ::shmdt(address);
    return true;
}

void removeRootSegments() {
    for (int row = 0; row < QV_SHM_ROWS; ++row) {
        const int id = segmentId(row);
        // Removal frees the memory only after the last detach, so a segment still attached
        // elsewhere stays readable there.
        if (id != -1)
            ::shmctl(id, IPC_RMID, nullptr);
    }
}

bool waitActive(const NetwardenDaemon& daemon, const NetwardenSegment& segment, int device,
                const std::string& result, int successes, int timeout_ms) {
    // The count covers the whole log, so a second activation with the same result line needs
    // successes to be 2.
    return waitUntil(
        [&] {
            return segment.copy().nw_state.active_device == device &&
                   occurrences(daemon.log(), result) >= successes;
        },
        timeout_ms, 10);
}
