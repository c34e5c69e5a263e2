#include "boardlinkd_app.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bbox_simulator.h"
#include "board_link.h"
#include "board_port.h"
#include "qv_root.h"
#include "qv_shm.h"

namespace {

const int kRows[] = {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE};

key_t keyOf(int row) {
    const std::string path = qv_path(qv_shm_mapping[row].keyFile);
    if (::access(path.c_str(), F_OK) != 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
        if (fd >= 0)
            ::close(fd);
    }
    return ::ftok(path.c_str(), 0);
}

}  // namespace

bool boardlinkd_create_segments() {
    std::printf("rcv size = %u \n", static_cast<unsigned>(get_shm_size(QV_SHM_CB_RCV)));
    std::printf("snd size = %u \n", static_cast<unsigned>(get_shm_size(QV_SHM_CB_SND)));
    std::printf("bridge size = %u \n", static_cast<unsigned>(get_shm_size(QV_SHM_BRIDGE)));
    const key_t rcvKey = keyOf(QV_SHM_CB_RCV);
    const key_t sndKey = keyOf(QV_SHM_CB_SND);
    keyOf(QV_SHM_BRIDGE);
    std::printf("RCV_CB_SHM_KEY = %X \n", static_cast<unsigned>(rcvKey));
    std::printf("SND_CB_SHM_KEY = %X \n", static_cast<unsigned>(sndKey));

    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        errno = 0;
        if (qv_shm_create(kRows[i]) == 0)
            continue;
        const int error = errno;
        std::printf("create_get (errno): %s\n", std::strerror(error));
        if (error == EEXIST)
            std::printf("segment of %s exists already: is another boardlinkd running?\n",
                        qv_shm_mapping[kRows[i]].keyFile);
        // Leave nothing half made behind: a restart must find no segment of ours.
        while (i-- > 0)
            qv_shm_delete(kRows[i]);
        return false;
    }
    return true;
}

int boardlinkd_main(int argc, char** argv, const StopSignal& stop) {
    if (argc == 2 && std::strcmp(argv[1], "--beBBox") == 0) {
        std::printf("Start BBoxSimulater\n");
        if (!boardlinkd_create_segments())
            return 1;
        BBoxSimulator simulator(qv_shm_mapping[QV_SHM_CB_RCV].address,
                                qv_shm_mapping[QV_SHM_CB_SND].address,
                                qv_shm_mapping[QV_SHM_BRIDGE].address);
        simulator.run(stop);
        return 0;
    }
    if (argc == 2) {
        std::printf("Parameter List:\n");
        std::printf("\t--beBBox: Start BBoxSimulater\n");
        return 0;
    }
    if (!boardlinkd_create_segments())
        return 1;
    BoardLinkOptions options;
    options.port = board_port_path();
    BoardLink link(qv_shm_mapping[QV_SHM_CB_RCV].address, qv_shm_mapping[QV_SHM_CB_SND].address,
                   qv_shm_mapping[QV_SHM_BRIDGE].address, options);
    if (!link.start() && link.fatal() != 0) {
        link.stop();
        return link.fatal();
    }
    const int status = link.waitFatal(stop);
    link.stop();
    return status;
}
