#include "ipc_namespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

bool writeSysctl(const char* path, const std::string& value) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string qv_enter_private_ipc() {
    if (::unshare(CLONE_NEWIPC) != 0)
        return std::string("cannot enter a new IPC namespace (") + std::strerror(errno) +
               "); run as root";
    if (!writeSysctl("/proc/sys/fs/mqueue/msg_max", "1024") ||
        !writeSysctl("/proc/sys/fs/mqueue/msgsize_max", "65536"))
        return std::string("cannot raise fs.mqueue.msg_max and msgsize_max in the private IPC "
                           "namespace (") +
               std::strerror(errno) + ")";
    return "";
}
