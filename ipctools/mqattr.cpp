#include "mqattr.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int mqattr_main(int argc, char** argv, FILE* out) {
    int flags = O_RDWR;
    mode_t perm = 0600;
    mq_attr attr{};
    attr.mq_msgsize = 1024;
    attr.mq_maxmsg = 16;
    for (int opt; (opt = getopt(argc, argv, "p:b:m:cx")) != -1;) {
        switch (opt) {
            case 'p':
                perm = static_cast<mode_t>(std::strtoul(optarg, nullptr, 0));
                break;
            case 'b':
                attr.mq_msgsize = static_cast<long>(std::strtoul(optarg, nullptr, 0));
                break;
            case 'm':
                attr.mq_maxmsg = static_cast<long>(std::strtoul(optarg, nullptr, 0));
                break;
            case 'c':
                flags |= O_CREAT;
                break;
            case 'x':
                flags |= O_EXCL;
                break;
            default:
                return 255;
        }
    }
    if (optind >= argc) {
        std::fprintf(stderr, "Queue pathname required\n");
        return 255;
    }
    // A created queue takes the given permission whatever the umask.
    const mode_t mask = umask(0);
    const mqd_t queue = mq_open(argv[optind], flags, perm, &attr);
    umask(mask);
    if (queue == static_cast<mqd_t>(-1)) {
        std::perror("mq_open()");
        return 0;
    }
    mq_attr now{};
    if (mq_getattr(queue, &now) != 0) {
        std::perror("mq_getattr()");
        return 0;
    }
    std::fprintf(out, "flags: 0x%x  maxmsg: %ld  msgsize: %ld  curmsgs: %ld\n",
                 static_cast<unsigned>(now.mq_flags), now.mq_maxmsg, now.mq_msgsize,
                 now.mq_curmsgs);
    return 0;
}
