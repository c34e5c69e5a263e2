#include "boardlinkd_app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbox_simulator.h"
#include "board_link.h"
#include "board_port.h"
#include "cb_bridge.h"
#include "cb_inst.h"
#include "qv_root.h"
#include "qv_shm.h"

namespace {

const int kRows[] = {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE};
const char* const kPidFile = "/var/run/boardlinkd.pid";

// A segment of the row's key that exists already (left by an earlier boardlinkd, or made
// by corvexd or segview) is taken over when its size is the row's. Only what the board's
// side owns starts as new: the receive record is zero-filled and com_rx_timeout cleared.
// The send record and the bridge's port bits are corvexd's and kept: a session in
// progress keeps its outlet enabled, a port taken away stays away. One of another size
// is left alone.
bool takeOver(int row) {
    const int size = get_shm_size(row);
    const char* keyFile = qv_shm_mapping[row].keyFile;
    const int id = ::shmget(qv_shm_key(row), 0, 0);
    shmid_ds info{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0) {
        std::printf("create_get (errno): %s\n", std::strerror(errno));
        return false;
    }
    if (info.shm_segsz != static_cast<size_t>(size)) {
        std::printf("segment of %s has %zu bytes instead of %d: not taken over\n", keyFile,
                    info.shm_segsz, size);
        return false;
    }
    if (qv_shm_attach(row) != 0) {
        std::printf("create_mat (errno)=%s\n", std::strerror(errno));
        return false;
    }
    void* address = qv_shm_mapping[row].address;
    if (row == QV_SHM_CB_RCV) {
        // corvexd may be copying the record meanwhile: the ready bit goes first, and each
        // zero after it is a release, so that a copy holding one of them shows a board that
        // is not ready.
        shm_update_bits(address, offsetof(Common_Shm_CB_Inst_S, cb_state) + 1, 3, 1, 0);
        const std::vector<unsigned char> zeros(static_cast<size_t>(size), 0);
        shm_write_bytes_release(address, 0, zeros.data(), zeros.size());
    } else if (row == QV_SHM_BRIDGE)
        bridge_clear(address, BRIDGE_COM_RX_TIMEOUT);
    return true;
}

}  // namespace

bool boardlinkd_lock() {
    const std::string path = qv_path(kPidFile);
    // Kept open for the life of the process: the kernel drops the lock however it ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::printf("can't open or create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            char text[24] = "";
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            text[n > 0 ? n : 0] = '\0';
            std::printf("boardlinkd runs already (pid %ld): %s is locked\n",
                        std::strtol(text, nullptr, 10), path.c_str());
        } else {
            std::printf("can't lock %s: %s\n", path.c_str(), std::strerror(errno));
        }
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::pwrite(fd, pid.data(), pid.size(), 0) < 0 ||
        ::ftruncate(fd, static_cast<off_t>(pid.size())) != 0)
        std::printf("can't write %s: %s\n", path.c_str(), std::strerror(errno));
    return true;
}

bool boardlinkd_create_segments() {
    std::printf("rcv size = %u \n", static_cast<unsigned>(get_shm_size(QV_SHM_CB_RCV)));
    std::printf("snd size = %u \n", static_cast<unsigned>(get_shm_size(QV_SHM_CB_SND)));
    std::printf("bridge size = %u \n", static_cast<unsigned>(get_shm_size(QV_SHM_BRIDGE)));
    const key_t rcvKey = qv_shm_key(QV_SHM_CB_RCV);
    const key_t sndKey = qv_shm_key(QV_SHM_CB_SND);
    std::printf("RCV_CB_SHM_KEY = %X \n", static_cast<unsigned>(rcvKey));
    std::printf("SND_CB_SHM_KEY = %X \n", static_cast<unsigned>(sndKey));

    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        errno = 0;
        if (qv_shm_create(kRows[i]) == 0)
            continue;
        const int error = errno;
        if (error != EEXIST) {
            std::printf("create_get (errno): %s\n", std::strerror(error));
            return false;
        }
        if (!takeOver(kRows[i]))
            return false;
    }
    return true;
}

int boardlinkd_main(int argc, char** argv, const StopSignal& stop) {
    if (argc == 2 && std::strcmp(argv[1], "--beBBox") == 0) {
        std::printf("Start BBoxSimulater\n");
        if (!boardlinkd_lock() || !boardlinkd_create_segments())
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
    if (!boardlinkd_lock() || !boardlinkd_create_segments())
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
