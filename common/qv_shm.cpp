/*
 * Gives each row of qv_shm_mapping a System V shared memory segment, so that processes using the
 * same row see the same bytes. qv_shm_key turns the row's key file into a key, and shmcreate or
 * shmattach turns the key into the id and address stored back in the row. An shmid of -1 marks a
 * row as unattached, and detaching or deleting such a row is refused. The table has no lock, so
 * calls that change a row must not overlap.
 */
#include "qv_shm.h"

#include <fcntl.h>
#include <cerrno>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "qv_root.h"

namespace {

// Indexed by row in the order of qv_shm_mapping, and equal to the sizes of the areas below; 79 is
// also sizeof(Common_Shm_NB_Inst_S).
const int kSizes[QV_SHM_ROWS] = {4236, 207, 79, 8, 200};

// Stand-in areas read before a row is attached.
alignas(8) unsigned char s_netwarden[4236];
alignas(8) unsigned char s_cbRcv[207];
alignas(8) unsigned char s_cbSnd[79];
alignas(8) unsigned char s_bridge[8];
alignas(8) unsigned char s_oled[200];

bool validRow(int row) { return row >= 0 && row < QV_SHM_ROWS; }

void leaveUnattached(int row) {
    qv_shm_mapping[row].shmid = -1;
    qv_shm_mapping[row].address = nullptr;
}

}  // namespace

qv_shm_map_entry qv_shm_mapping[QV_SHM_ROWS] = {
    {0, "/dev/shm/qv-shm-netwarden", -1, s_netwarden},
    {1, "/dev/shm/if_cb_shm_rcv_proc", -1, s_cbRcv},
    {2, "/dev/shm/if_cb_shm_snd_proc", -1, s_cbSnd},
    {3, "/dev/shm/if_bridge_nb_proc", -1, s_bridge},
    {4, "/dev/shm/qv-shm-oled-service", -1, s_oled},
};

const QuovantEntry Quovant[2] = {
    {0, QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE, 1, 2},
    {1, QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE, 1, 2},
};

int get_shm_size(int row) { return validRow(row) ? kSizes[row] : -1; }

key_t qv_shm_key(int row) {
    if (get_shm_size(row) < 0) return -1;
    const char* keyFile = qv_shm_mapping[row].keyFile;
    if (!keyFile) return -1;
    const std::string path = qv_path(keyFile);
    if (::access(path.c_str(), F_OK) != 0) {
        // ftok() needs an existing file, as it builds the key from inode and device numbers. A key
        // file removed and made again can give another key, and processes would no longer meet in
        // one segment.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
        if (fd >= 0) ::close(fd);
    }
    const key_t key = ::ftok(path.c_str(), 0);
    // ftok() makes 0 of a file whose inode and device numbers end in zero bits: that key
    // is IPC_PRIVATE, which names a new unshared segment at every use.
    if (key == IPC_PRIVATE) {
        errno = EINVAL;
        return -1;
    }
    return key;
}

void* shmcreate(key_t key, int size, int* shmid) {
    // IPC_EXCL makes this fail when the key already has a segment, so qv_shm_create zeroes only
    // new ones.
    const int id = ::shmget(key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | 0666);
    if (id < 0) return nullptr;
    void* address = ::shmat(id, nullptr, 0);
    // shmat() reports failure as -1; it is turned into null, which the callers test for.
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    if (shmid) *shmid = id;
    return address;
}

void* shmattach(key_t key, int size, int* shmid) {
    const int id = ::shmget(key, static_cast<size_t>(size), 0);
    if (id < 0) return nullptr;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    if (shmid) *shmid = id;
    return address;
}

int shmdetach(void* address) { return ::shmdt(address); }

int shmdelete(int* shmid, void* address) {
    if (shmdetach(address) != 0) return -1;
    if (!shmid) return -1;
    const int rc = ::shmctl(*shmid, IPC_RMID, nullptr);
    if (rc == 0) *shmid = -1;
    return rc;
}

int qv_shm_create(int row) {
    // A key comes back only for a valid row, which keeps kSizes[row] in range.
    const key_t key = qv_shm_key(row);
    if (key < 0) return -1;
    int id = -1;
    void* address = shmcreate(key, kSizes[row], &id);
    if (!address) {
        leaveUnattached(row);
        return -1;
    }
    qv_shm_mapping[row].shmid = id;
    qv_shm_mapping[row].address = address;
    // Zeroed byte by byte with atomic stores: the thread checker may still hold other
    // threads' atomic accesses to a segment detached before at the same address, which a
    // plain fill would be taken to race with.
    auto* bytes = static_cast<unsigned char*>(address);
    for (int i = 0; i < kSizes[row]; ++i)
        __atomic_store_n(bytes + i, static_cast<unsigned char>(0), __ATOMIC_RELAXED);
    return 0;
}

int qv_shm_attach(int row) {
    const key_t key = qv_shm_key(row);
    if (key < 0) return -1;
    int id = -1;
    void* address = shmattach(key, kSizes[row], &id);
    if (!address) {
        leaveUnattached(row);
        return -1;
    }
    qv_shm_mapping[row].shmid = id;
    qv_shm_mapping[row].address = address;
    return 0;
}

// Attaching is tried first, so the contents of an existing segment are kept; a row already
// attached is left alone.
int shmctrl_attach(int row) {
    if (validRow(row) && qv_shm_mapping[row].shmid != -1) return 0;
    if (qv_shm_attach(row) == 0) return 0;
    return qv_shm_create(row);
}

int qv_shm_detach(int row) {
    if (!validRow(row) || qv_shm_mapping[row].shmid == -1) return -1;
    const int rc = shmdetach(qv_shm_mapping[row].address);
    if (rc == 0) leaveUnattached(row);
    return rc;
}

int shmctrl_detach(int row) { return qv_shm_detach(row); }

int qv_shm_delete(int row) {
    if (!validRow(row) || qv_shm_mapping[row].shmid == -1) return -1;
    if (shmdetach(qv_shm_mapping[row].address) != 0) return -1;
    qv_shm_mapping[row].address = nullptr;
    // IPC_RMID only marks the segment: processes still attached keep using it until the last one
    // detaches.
    const int rc = ::shmctl(qv_shm_mapping[row].shmid, IPC_RMID, nullptr);
    if (rc == 0) qv_shm_mapping[row].shmid = -1;
    return rc;
}

int shmctrl_delete(int row) { return qv_shm_delete(row); }
