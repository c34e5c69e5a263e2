#include "ipc_namespace.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

bool writeSysctl(const char* path, const std::string& value) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return ok;
}

// Far above the ids of the machine's own users; plus the pid, unique among live processes.
constexpr uid_t kFirstTestUid = 1000000;

std::string failed(const char* what) {
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// The namespace's queue sysctls take writes from user 0 alone, whatever the capabilities: a
// test process with a user of its own is user 0 for the moment of writing (its queue
// budget goes by its real user).
bool raiseQueueSysctls() {
    const uid_t self = ::geteuid();
    if (self != 0 && ::setresuid(-1, 0, -1) != 0)
        return false;
    const bool raised = writeSysctl("/proc/sys/fs/mqueue/msg_max", "1024") &&
                        writeSysctl("/proc/sys/fs/mqueue/msgsize_max", "65536");
    const int error = errno;
    if (self != 0) {
        if (::setresuid(-1, self, -1) != 0)
            return false;
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    errno = error;
    return raised;
}

}  // namespace

std::string qv_enter_private_ipc() {
    if (::unshare(CLONE_NEWIPC) != 0)
        return std::string("cannot enter a new IPC namespace (") + std::strerror(errno) +
               "); run as root";
    if (!raiseQueueSysctls())
        return std::string(
                   "cannot raise fs.mqueue.msg_max and msgsize_max in the private IPC "
                   "namespace (") +
               std::strerror(errno) + ")";
    return "";
}

std::string qv_take_own_queue_budget() {
    if (::getuid() != 0)
        return "";
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, caps) != 0)
        return failed("cannot read the process's capabilities");
    // Changes of user leave the capabilities alone, here and in every program started.
    const int bits = ::prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    if (bits < 0 || ::prctl(PR_SET_SECUREBITS, bits | SECBIT_NO_SETUID_FIXUP, 0, 0, 0) != 0)
        return failed("cannot keep the capabilities across changes of user");
    const uid_t uid = kFirstTestUid + static_cast<uid_t>(::getpid());
    if (::setresuid(uid, uid, uid) != 0)
        return failed("cannot take a user id of the test process's own");
    // Ambient capabilities must be inheritable too.
    for (auto& set : caps)
        set.inheritable = set.permitted;
    if (::syscall(SYS_capset, &header, caps) != 0)
        return failed("cannot make the capabilities inheritable");
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        const bool held = caps[cap / 32].permitted & (1u << (cap % 32));
        if (held && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
            return failed("cannot pass the capabilities on to programs the test runs");
    }
    // A change of user makes the process undumpable, which would keep sanitizers and
    // debuggers from reading it.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    return "";
}
