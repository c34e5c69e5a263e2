// Runs a program of the sandbox root with the root's "/etc/resolv.conf" in place of the
// host's, in a mount namespace of its own; the host's /etc is never changed.
//   private_bind PROGRAM [ARG...]     PROGRAM a board path; QV_ROOT must be set
// Exit status 2 for bad use, 1 when the namespace or the bind cannot be made, 127 when the
// program cannot be started.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_root.h"

namespace {

constexpr const char* kResolvConf = "/etc/resolv.conf";

int fail(const char* what) {
    std::fprintf(stderr, "private_bind: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: private_bind PROGRAM [ARG...]\n");
        return 2;
    }
    const char* root = std::getenv("QV_ROOT");
    if (!root || !*root) {
        std::fprintf(stderr, "private_bind: QV_ROOT is not set\n");
        return 2;
    }
    const std::string source = qv_path(kResolvConf);
    if (::access(source.c_str(), R_OK) != 0)
        return fail(source.c_str());
    if (::unshare(CLONE_NEWNS) != 0)
        return fail("unshare");
    // The copied mounts may share propagation with the host's: made private first, so that
    // the bind below stays in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("making the mounts private");
    if (::mount(source.c_str(), kResolvConf, nullptr, MS_BIND, nullptr) != 0)
        return fail("bind");
    const std::string program = qv_path(argv[1]);
    std::vector<char*> args(argv + 1, argv + argc);
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    std::fprintf(stderr, "private_bind: %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
