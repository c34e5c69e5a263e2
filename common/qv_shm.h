// The table of the system's SysV shared-memory segments and the functions that
// create, attach, detach and remove them by row. Key files are board paths made
// real through qv_path(), so every program of one root derives the same keys.
// Rows are attached and detached from one thread at a time; read without a lock.
#pragma once

#include <sys/types.h>

struct qv_shm_map_entry {
    int id;               // row number, 0 to 4
    const char* keyFile;  // board path of the key file
    int shmid;            // segment identifier; -1 while the row has no segment
    void* address;        // attached address; before the first attach a zero-filled
                          // area of the segment's size, null after a failed one
};

enum QvShmRow {
    QV_SHM_NETWARDEN = 0,  // "/dev/shm/qv-shm-netwarden", 4236 bytes
    QV_SHM_CB_RCV = 1,     // "/dev/shm/if_cb_shm_rcv_proc", 207 bytes
    QV_SHM_CB_SND = 2,     // "/dev/shm/if_cb_shm_snd_proc", 79 bytes
    QV_SHM_BRIDGE = 3,     // "/dev/shm/if_bridge_nb_proc", 8 bytes
    QV_SHM_OLED = 4,       // "/dev/shm/qv-shm-oled-service", 200 bytes
    QV_SHM_ROWS = 5
};

extern qv_shm_map_entry qv_shm_mapping[QV_SHM_ROWS];

// Outlet table, indexed by QuovantIndex (0 or 1).
typedef int QuovantIndex;
struct QuovantEntry {
    int index;
    int rcvShm;      // row of the control-board receive record
    int sndShm;      // row of the control-board send record
    int bridgeShm;   // row of the bridge flags
    int cardReader;  // 1: the local card reader; other: none
    int meter;       // 2: the built-in meter; other: none
};
extern const QuovantEntry Quovant[2];

// Size of a row's segment in bytes; -1 for a number that names no row.
int get_shm_size(int row);

// The row's key: ftok() of its key file, which is created empty (0700) when missing. -1 when
// the row has no key file or the key would be IPC_PRIVATE (errno EINVAL), which no other
// process could meet.
key_t qv_shm_key(int row);

// 0 when a new segment was created (create-exclusive, 0666), attached and zero-filled;
// -1 otherwise (a segment that exists already is left untouched).
int qv_shm_create(int row);
// 0 when the existing segment was attached (its content kept); -1 otherwise.
int qv_shm_attach(int row);
// 0 at once for a row that has a segment; else attach, and when that fails, create.
int shmctrl_attach(int row);
// Detach the row's address: 0 or -1. A detached row reads as having no segment.
int qv_shm_detach(int row);
int shmctrl_detach(int row);
// Detach, then remove the segment: -1 when the detach fails, else the removal's result.
int qv_shm_delete(int row);
int shmctrl_delete(int row);

// Low-level forms by key. Null on failure; *shmid receives the identifier.
void* shmcreate(key_t key, int size, int* shmid);
void* shmattach(key_t key, int size, int* shmid);
int shmdetach(void* address);
int shmdelete(int* shmid, void* address);
