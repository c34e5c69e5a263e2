/*
 * Turns the options into open flags, a permission and a queue size, opens the queue and prints
 * what mq_getattr reports. The size options matter when this call makes the queue; for an existing
 * one the printed line shows the values in force, which may differ from those asked for.
 */
#include "mqattr.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
                // Base 0 lets the prefix choose the radix: 0660 is octal, read and write for owner
                // and group, while 660 is decimal and equals octal 01224.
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
    const char* name = argv[optind];
    // A queue made here takes the given permission whatever the umask (the process's umask
    // stays as it is); one that exists keeps its own.
    mqd_t queue = static_cast<mqd_t>(-1);
    bool created = false;
    if (flags & O_CREAT) {
        // O_EXCL makes success mean that this call made the queue, which decides the fchmod below.
        // With -x an existing queue stays an error; otherwise it is opened without O_CREAT.
        queue = mq_open(name, flags | O_EXCL, perm, &attr);
        created = queue != static_cast<mqd_t>(-1);
        if (!created && errno == EEXIST && !(flags & O_EXCL))
            queue = mq_open(name, flags & ~O_CREAT);
    } else {
        queue = mq_open(name, flags);
    }
    if (queue == static_cast<mqd_t>(-1)) {
        std::perror("mq_open()");
        return 0;
    }
    if (created && fchmod(queue, perm) != 0)
        std::perror("fchmod()");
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
