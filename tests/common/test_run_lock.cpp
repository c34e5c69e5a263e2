// The turn lock between users: the file one user made is taken by another user without any
// capability, whatever umask its maker had.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_lock.h"
#include "sandbox.h"

namespace {

constexpr const char* kLock = "/var/run/turn.lock";

// In a child: becomes user uid without a capability and tries to take the lock. Its exit
// status: 0 taken, 1 busy, 2 no lock could be had, 3 the user could not be switched.
int takeAsAnotherUser(uid_t uid) {
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
            ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 ||
            ::syscall(SYS_capset, &header, none) != 0)
            ::_exit(3);
        RunLock lock(kLock);
        if (lock.acquire(0))
            ::_exit(0);
        ::_exit(errno == EWOULDBLOCK ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(SandboxTest, RunLockMadeByOneUserServesAnother) {
    // The other user must reach the folder: the root's own folders are opened, the ones
    // above it must be open already.
    ASSERT_EQ(root.closedParent(), "") << "other users cannot reach the sandbox (TMPDIR)";
    for (std::filesystem::path p = root.real("/var/run"); p != root.path(); p = p.parent_path())
        ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const mode_t umask = ::umask(077);
    {
        RunLock maker(kLock);
        ASSERT_TRUE(maker.acquire(0));
    }
    ::umask(umask);
    struct stat st {};
    ASSERT_EQ(::lstat(root.real(kLock).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const uid_t other = ::getuid() + 1;
    EXPECT_EQ(takeAsAnotherUser(other), 0);
    // While the maker holds it, the other user finds it busy.
    RunLock maker(kLock);
    ASSERT_TRUE(maker.acquire(0));
    EXPECT_EQ(takeAsAnotherUser(other), 1);
}

}  // namespace
