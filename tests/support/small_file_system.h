// A size-limited file system (tmpfs) over a folder of a sandbox root, for tests that fill a
// partition. It is mounted in a mount namespace of the calling thread's own: the thread
// leaves the shared mount namespace, makes every mount it now sees private so that nothing
// propagates back, and mounts there. The thread and the threads and processes it starts
// afterwards see the file system; the host never does, and the mount ends with the
// namespace even when the test dies. Destruction unmounts it and takes the thread back to
// the namespace it came from, unless threads it started since still share its file-system
// context (setns then refuses; the thread stays in its private copy, which does no harm).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

class SmallFileSystem {
public:
    // folder: a real path that exists; bytes: the file system's size.
    SmallFileSystem(const std::string& folder, uint64_t bytes)
        : folder_(folder),
          home_(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)),
          cwd_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        if (home_ < 0 || cwd_ < 0) {
            fail("cannot keep the thread's mount namespace and folder");
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            fail("cannot enter a mount namespace");
            return;
        }
        entered_ = true;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("cannot make the mounts private");
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            fail("cannot mount a tmpfs on " + folder);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_ && ::umount2(folder_.c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << folder_ << ": " << std::strerror(errno);
        // Entering a mount namespace moves the thread to its root folder: it goes back to its
        // own afterwards.
        if (entered_ && ::setns(home_, CLONE_NEWNS) == 0 && ::fchdir(cwd_) != 0)
            ADD_FAILURE() << "cannot return to the test's folder";
        for (int fd : {home_, cwd_})
            if (fd >= 0)
                ::close(fd);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Bytes an unprivileged writer may still take.
    uint64_t freeBytes() const {
        struct statvfs fs {};
        if (::statvfs(folder_.c_str(), &fs) != 0)
            return 0;
        return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    }

private:
    void fail(const std::string& what) { error_ = what + ": " + std::strerror(errno); }

    std::string folder_;
    int home_;
    int cwd_;
    bool entered_ = false;
    bool mounted_ = false;
    std::string error_;
};
