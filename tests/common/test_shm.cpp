#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "ipc_peer_run.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "sandbox.h"

namespace {

// Set by a case to have ftok() give IPC_PRIVATE, as it does for a key file whose inode and
// device numbers end in zero bits.
bool g_ftokGivesPrivate = false;

}  // namespace

extern "C" key_t ftok(const char* path, int id) noexcept {
    if (g_ftokGivesPrivate)
        return IPC_PRIVATE;
    using Ftok = key_t (*)(const char*, int);
    static const auto real = reinterpret_cast<Ftok>(::dlsym(RTLD_NEXT, "ftok"));
    return real(path, id);
}

namespace {

// Segments of this process's IPC namespace.
int segmentCount() {
    shm_info info{};
    return ::shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info)) < 0 ? -1 : info.used_ids;
}

// Each case gets a fresh root; the rows of this process are reset around it.
class ShmTest : public SandboxTest {
protected:
    void TearDown() override {
        for (int row = 0; row < QV_SHM_ROWS; ++row) {
            if (qv_shm_mapping[row].shmid != -1)
                qv_shm_delete(row);
        }
    }

    void SetUp() override { root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer")); }

    RunResult peer(const std::vector<std::string>& args) { return runIpcPeer(args, 10000); }

    key_t keyOf(int row) { return ::ftok(qv_path(qv_shm_mapping[row].keyFile).c_str(), 0); }
};

TEST(ShmTable, SizesAndOutlets) {
    const int sizes[] = {4236, 207, 79, 8, 200};
    for (int row = 0; row < QV_SHM_ROWS; ++row)
        EXPECT_EQ(get_shm_size(row), sizes[row]);
    EXPECT_EQ(get_shm_size(5), -1);
    EXPECT_EQ(get_shm_size(-1), -1);
    EXPECT_EQ(qv_shm_create(5), -1);
    EXPECT_EQ(qv_shm_attach(-1), -1);
    for (const auto& outlet : Quovant) {
        EXPECT_EQ(outlet.rcvShm, QV_SHM_CB_RCV);
        EXPECT_EQ(outlet.sndShm, QV_SHM_CB_SND);
        EXPECT_EQ(outlet.bridgeShm, QV_SHM_BRIDGE);
        EXPECT_EQ(outlet.cardReader, 1);
        EXPECT_EQ(outlet.meter, 2);
    }
    EXPECT_EQ(Quovant[1].index, 1);
}

TEST_F(ShmTest, TwoProcessesMeetByKeyFile) {
    // The sandbox lays the key files: the first program makes this one anew.
    ASSERT_EQ(::unlink(root.real("/dev/shm/if_cb_shm_rcv_proc").c_str()), 0);
    ASSERT_TRUE(peer({"shm-create", "1"}).ok());
    struct stat st;
    ASSERT_EQ(::stat(root.real("/dev/shm/if_cb_shm_rcv_proc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(peer({"shm-write", "1", "108", "s.41"}).ok());
    ASSERT_EQ(qv_shm_attach(QV_SHM_CB_RCV), 0);
    const char* base = static_cast<const char*>(qv_shm_mapping[QV_SHM_CB_RCV].address);
    EXPECT_EQ(std::memcmp(base + 108, "s.41", 4), 0);

    // And back: what this process writes, the other reads.
    std::memcpy(const_cast<char*>(base) + 200, "\x01\x02\x03", 3);
    const RunResult read = peer({"shm-read", "1", "199", "5"});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.output, "0001020300\n");
}

// A key file whose key is IPC_PRIVATE cannot be met by another process: every use would make
// a new segment of its own. No row takes one.
TEST_F(ShmTest, PrivateKeyNamesNoSegment) {
    const int before = segmentCount();
    ASSERT_GE(before, 0);
    g_ftokGivesPrivate = true;
    const struct {
        const char* name;
        int (*use)(int);
    } uses[] = {{"create", qv_shm_create}, {"attach", qv_shm_attach},
                {"ctrl attach", shmctrl_attach}};
    for (const auto& u : uses) {
        SCOPED_TRACE(u.name);
        errno = 0;
        EXPECT_EQ(u.use(QV_SHM_CB_RCV), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(qv_shm_mapping[QV_SHM_CB_RCV].shmid, -1);
    }
    EXPECT_EQ(qv_shm_key(QV_SHM_CB_RCV), -1);
    g_ftokGivesPrivate = false;
    EXPECT_EQ(segmentCount(), before);
    EXPECT_GT(qv_shm_key(QV_SHM_CB_RCV), 0);
}

TEST_F(ShmTest, CreateIsExclusiveAndLeavesTheFirstSegmentUntouched) {
    ASSERT_EQ(qv_shm_create(QV_SHM_BRIDGE), 0);
    const int first = qv_shm_mapping[QV_SHM_BRIDGE].shmid;
    std::memcpy(qv_shm_mapping[QV_SHM_BRIDGE].address, "ABCDEFGH", 8);

    const RunResult second = peer({"shm-create", "3"});
    EXPECT_TRUE(second.started);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(std::memcmp(qv_shm_mapping[QV_SHM_BRIDGE].address, "ABCDEFGH", 8), 0);
    shmid_ds info;
    ASSERT_EQ(::shmctl(first, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);

    // In this process too: the row is left without a segment.
    EXPECT_EQ(qv_shm_detach(QV_SHM_BRIDGE), 0);
    EXPECT_EQ(qv_shm_create(QV_SHM_BRIDGE), -1);
    EXPECT_EQ(qv_shm_mapping[QV_SHM_BRIDGE].shmid, -1);
    EXPECT_EQ(qv_shm_mapping[QV_SHM_BRIDGE].address, nullptr);
    ASSERT_EQ(qv_shm_attach(QV_SHM_BRIDGE), 0);
    EXPECT_EQ(std::memcmp(qv_shm_mapping[QV_SHM_BRIDGE].address, "ABCDEFGH", 8), 0);
}

TEST_F(ShmTest, CtrlAttachCreatesMissingSegmentZeroFilledOnce) {
    ASSERT_EQ(shmctrl_attach(QV_SHM_CB_SND), 0);
    const auto* bytes = static_cast<const unsigned char*>(qv_shm_mapping[QV_SHM_CB_SND].address);
    for (int i = 0; i < 79; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    const int id = qv_shm_mapping[QV_SHM_CB_SND].shmid;
    // A second call answers from the row without touching the system.
    ::unlink(root.real("/dev/shm/if_cb_shm_snd_proc").c_str());
    EXPECT_EQ(shmctrl_attach(QV_SHM_CB_SND), 0);
    EXPECT_EQ(qv_shm_mapping[QV_SHM_CB_SND].shmid, id);
}

TEST_F(ShmTest, CtrlAttachKeepsTheOwnersContent) {
    ASSERT_TRUE(peer({"shm-create", "0"}).ok());
    ASSERT_TRUE(peer({"shm-write", "0", "4216", "10.0.0.1"}).ok());
    ASSERT_EQ(shmctrl_attach(QV_SHM_NETWARDEN), 0);
    EXPECT_STREQ(static_cast<const char*>(qv_shm_mapping[QV_SHM_NETWARDEN].address) + 4216,
                 "10.0.0.1");
}

TEST_F(ShmTest, AttachFailsWhenSegmentIsSmallerOrMissing) {
    EXPECT_EQ(qv_shm_attach(QV_SHM_OLED), -1);
    EXPECT_EQ(qv_shm_mapping[QV_SHM_OLED].address, nullptr);
    int id = -1;
    void* small = shmcreate(keyOf(QV_SHM_OLED), 100, &id);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(qv_shm_attach(QV_SHM_OLED), -1);
    // The smaller segment is not removed by the failed attach.
    shmid_ds info;
    EXPECT_EQ(::shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(shmdelete(&id, small), 0);
    EXPECT_EQ(id, -1);
}

TEST_F(ShmTest, NewKeyFileGivesANewKey) {
    ASSERT_EQ(qv_shm_create(QV_SHM_BRIDGE), 0);
    const key_t before = keyOf(QV_SHM_BRIDGE);
    // Hold the old inode so the new file cannot reuse its number.
    const std::string keyFile = root.real("/dev/shm/if_bridge_nb_proc");
    ASSERT_EQ(::rename(keyFile.c_str(), (keyFile + ".old").c_str()), 0);
    EXPECT_EQ(peer({"shm-create", "3"}).exit_code, 0) << "a new key file names a new segment";
    EXPECT_NE(keyOf(QV_SHM_BRIDGE), before);
    // Programs that derive the key now reach the new segment, not the first one.
    const int first = qv_shm_mapping[QV_SHM_BRIDGE].shmid;
    ASSERT_EQ(qv_shm_detach(QV_SHM_BRIDGE), 0);
    ASSERT_EQ(qv_shm_attach(QV_SHM_BRIDGE), 0);
    EXPECT_NE(qv_shm_mapping[QV_SHM_BRIDGE].shmid, first);
}

TEST_F(ShmTest, DeleteRemovesTheSegment) {
    ASSERT_EQ(qv_shm_create(QV_SHM_CB_RCV), 0);
    const int id = qv_shm_mapping[QV_SHM_CB_RCV].shmid;
    EXPECT_EQ(shmctrl_delete(QV_SHM_CB_RCV), 0);
    EXPECT_EQ(qv_shm_mapping[QV_SHM_CB_RCV].shmid, -1);
    shmid_ds info;
    EXPECT_EQ(::shmctl(id, IPC_STAT, &info), -1);
    EXPECT_EQ(shmctrl_delete(QV_SHM_CB_RCV), -1);
    EXPECT_EQ(qv_shm_attach(QV_SHM_CB_RCV), -1);
}

}  // namespace
