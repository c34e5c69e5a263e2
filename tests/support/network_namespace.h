// Network namespaces for process-level tests of networked stations: named namespaces made
// with ip(8) and removed on destruction, entering one on the calling thread, and running a
// piece of the test inside one. Nothing reaches the host's network.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "qv_process.h"

// Runs /sbin/ip with the arguments; its output holds the error lines too.
inline RunResult ipRun(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 10000;
    return qv_run(argv, options);
}

// Runs /sbin/ip with the arguments; a failure is reported to the test.
inline bool ip(const std::vector<std::string>& args) {
    const RunResult r = ipRun(args);
    if (!r.ok())
        ADD_FAILURE() << "ip failed: " << r.output;
    return r.ok();
}

// The first IPv4 address of "ip -o -4 addr show" output as "a.b.c.d/len"; "" when none.
inline std::string addressShown(const std::string& output) {
    const size_t inet = output.find(" inet ");
    if (inet == std::string::npos)
        return "";
    const size_t start = inet + 6;
    return output.substr(start, output.find(' ', start) - start);
}

// Named namespaces of one test run, with loopback up; deleted on destruction.
class NetworkNamespaces {
public:
    // prefix + the test's pid and a random part: unique even beside runs in other pid
    // namespaces.
    explicit NetworkNamespaces(const std::string& prefix) : base_(prefix + runToken() + "-") {}
    ~NetworkNamespaces() {
        for (const std::string& ns : names_)
            ip({"netns", "del", ns});
    }
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    // A new namespace named base + suffix; its name, "" after a failure.
    std::string add(const std::string& suffix) {
        const std::string ns = base_ + suffix;
        if (!ip({"netns", "add", ns}))
            return "";
        names_.push_back(ns);
        ip({"-n", ns, "link", "set", "lo", "up"});
        return ns;
    }

private:
    static std::string runToken() {
        std::ifstream uuid("/proc/sys/kernel/random/uuid");
        std::string text;
        uuid >> text;
        return std::to_string(::getpid()) + "-" + text.substr(0, 8);
    }

    std::string base_;
    std::vector<std::string> names_;
};

// Moves the calling thread into the named namespace; processes and threads it starts
// afterwards are in it too.
inline bool enterNetwork(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

// The calling thread inside a namespace until destruction, then back where it was.
class ThreadInNetwork {
public:
    explicit ThreadInNetwork(const std::string& ns)
        : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        entered_ = home_ >= 0 && enterNetwork(ns);
    }
    ~ThreadInNetwork() {
        if (entered_ && ::setns(home_, CLONE_NEWNET) != 0)
            ADD_FAILURE() << "cannot leave the test's network namespace";
        if (home_ >= 0)
            ::close(home_);
    }
    ThreadInNetwork(const ThreadInNetwork&) = delete;
    ThreadInNetwork& operator=(const ThreadInNetwork&) = delete;

    bool entered() const { return entered_; }

private:
    int home_;
    bool entered_ = false;
};

// Runs fn on a thread of its own inside the namespace.
inline void inNetwork(const std::string& ns, const std::function<void()>& fn) {
    std::thread t([&] {
        ASSERT_TRUE(enterNetwork(ns)) << ns;
        fn();
    });
    t.join();
}

// The live processes whose network namespace is the named one (this process excepted).
inline std::vector<pid_t> processesInNetwork(const std::string& ns) {
    std::vector<pid_t> pids;
    struct stat target;
    if (::stat(("/run/netns/" + ns).c_str(), &target) != 0)
        return pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        struct stat net;
        if (pid <= 0 || pid == ::getpid() ||
            ::stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &net) != 0)
            continue;
        if (net.st_dev == target.st_dev && net.st_ino == target.st_ino && processAlive(pid))
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

// What a test finds left running in a namespace at its end, by command line. A process
// whose command line is gone is on its way out (its memory released, not yet a zombie)
// and is left out.
inline std::vector<std::string> leftRunningInNetwork(const std::string& ns) {
    std::vector<std::string> lines;
    for (pid_t pid : processesInNetwork(ns)) {
        const std::string line = commandLineOf(pid);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// At a test's end: each process left running in the namespace is a failure, and is killed
// so that the namespace goes with the test.
inline void expectNothingLeftInNetwork(const std::string& ns) {
    for (const std::string& line : leftRunningInNetwork(ns))
        ADD_FAILURE() << "left running in " << ns << ": " << line;
    for (pid_t pid : processesInNetwork(ns))
        ::kill(pid, SIGKILL);
}
