/*
 * Starts the built boardlinkd inside a sandbox and judges it from outside: by exit status, printed
 * text, shared memory segments and a pseudo-terminal that plays the serial port. Commands enter
 * through segview, which changes the send record; the daemon puts that record on the port in
 * frames, and frames the test writes come back as the receive record. With --beBBox the daemon
 * answers the commands itself and no port is needed. A test of the link opens its PtyPeer before
 * the daemon starts, since a missing port ends the daemon, and attaches the segments only after
 * the daemon or the test has made them.
 */
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "board_frame.h"
#include "cb_bridge.h"
#include "cb_inst.h"
#include "frame_fixtures.h"
#include "nb_inst.h"
#include "pty_peer.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "wait_until.h"

// POSIX leaves this declaration to the program. The spawned daemon gets this process's environment
// through it, because execve takes the environment as an argument.
extern char** environ;

namespace {

// Starts program with the terminal-setting ioctls failing with EIO (a seccomp filter
// inherited across exec), its output going to out. The child's pid, or -1.
pid_t spawnRefusingTerminalSettings(const std::string& program, const std::string& out) {
#if defined(__x86_64__)
    // System call numbers differ between architectures, so the filter compares this value first
    // and lets calls made under another one through; there the number of ioctl could mean a
    // different call.
    const uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const uint32_t arch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif
    // The low half of the request argument; both targets are little-endian.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCSETS, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCSETSW, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCSETSF, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
    };
    // The last two numbers of each jump count the instructions to skip on a match and on a
    // mismatch. TCSETSW fails the first request test, matches the second, skips two and lands on
    // the EIO return. A request that matches none of the three, such as TCGETS, falls through to
    // the allow, so reading the settings still works.
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Opened before the fork so that a failure can be returned as -1. The copies dup2 makes on 1
    // and 2 do not inherit O_CLOEXEC, so they survive the exec while this descriptor does not.
    // O_APPEND keeps text already in the file, so a caller that runs twice removes it in between.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Without PR_SET_NO_NEW_PRIVS the kernel refuses a filter from an unprivileged process.
        // Status 126 means the preparation failed and 127 that the exec did; neither is a status
        // the tests expect from boardlinkd, so a broken set-up cannot pass for a result.
        if (::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 ||
            ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            ::_exit(126);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::close(fd);
    // A failed fork takes this way too: its -1 is not 0, so the parent branch closes the file and
    // hands the -1 on.
    return pid;
}

// The exit status of a child (128 + signal when killed); -1 after the time-out, when the
// child is killed.
int waitForExit(pid_t pid, int timeout_ms) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so the condition holds only once the
    // child has been reaped. After the time-out the second waitpid may block, since SIGKILL cannot
    // be ignored, and it leaves no zombie behind.
    if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms, 5)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // Only the low eight bits of an exit status survive, so exit(-1) is seen as 255. A child
    // killed by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The real boardlinkd and segview in the sandbox, in this test's IPC namespace.
class BoardlinkdProcess : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/sbin/boardlinkd", testProgram("boardlinkd"));
        root.linkProgram("/usr/bin/segview", testProgram("segview"));
    }
    // The daemon object goes before the segments it works on. System V segments outlive the
    // processes that made them, so they have to be deleted explicitly; a row whose shmid is -1 was
    // not attached here and is skipped.
    void TearDown() override {
        daemon.reset();
        for (int row = 0; row < QV_SHM_ROWS; ++row)
            if (qv_shm_mapping[row].shmid != -1)
                qv_shm_delete(row);
    }
    void startDaemon(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/sbin/boardlinkd"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The new object is built before the assignment destroys the previous one. A test that
        // starts a second daemon must therefore stop the first or wait for its end, or the new one
        // meets the locked pid file.
        daemon = std::make_unique<BackgroundProcess>(argv, root.real("/tmp/boardlinkd.out"));
        ASSERT_TRUE(daemon->started());
    }
    std::string output() { return root.readFile("/tmp/boardlinkd.out"); }
    // Attaches the three segments once boardlinkd has made them (never creating one).
    bool attachSegments() {
        return waitUntil(
            [&] {
                // Rows attached earlier are skipped, both on a retry and on a later call. After a
                // restart this therefore succeeds at once and says nothing about the new daemon;
                // the contents have to show that.
                for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
                    if (qv_shm_mapping[row].shmid == -1 && qv_shm_attach(row) != 0)
                        return false;
                return true;
            },
            10000, 10);
    }
    void* segment(int row) { return qv_shm_mapping[row].address; }
    // Copies the whole record, zero bytes included, so that a comparison covers its full length.
    // The row must be attached already.
    std::string content(int row) {
        return std::string(static_cast<const char*>(segment(row)),
                           static_cast<size_t>(get_shm_size(row)));
    }
    // Fills the segments this process has attached with all ones, as a board and corvexd
    // might leave them: the board active and gone silent, every command set; the bridge's
    // port bits only when `portTaken`.
    void leaveJunk(bool portTaken = false) {
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            if (qv_shm_mapping[row].shmid != -1)
                std::memset(segment(row), 0xFF, static_cast<size_t>(get_shm_size(row)));
        // All ones would also tell the next daemon to leave the port alone, and its board would
        // never be heard. Clearing the two port bits leaves com_rx_timeout and the other bits set
        // as junk.
        if (!portTaken && qv_shm_mapping[QV_SHM_BRIDGE].shmid != -1)
            bridge_clear(segment(QV_SHM_BRIDGE), BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP);
    }
    // Attaches the three segments and waits until boardlinkd has set up the board's side
    // as new: the receive record zero, com_rx_timeout clear.
    bool segmentsSetUp() {
        // Over junk of all ones this can hold only after the new daemon has reset both parts; a
        // segment just created is zero from the kernel. Call it before the board writes a frame,
        // because a mirrored record is no longer zero and the wait would run out.
        const auto asNew = [&] {
            return content(QV_SHM_CB_RCV) == std::string(207, '\0') &&
                   !(bridge_load(segment(QV_SHM_BRIDGE)) & BRIDGE_COM_RX_TIMEOUT);
        };
        return attachSegments() && waitUntil(asNew, 10000);
    }
    // Reads the board's side of the port until a good frame carries a send record that
    // `wanted` accepts.
    bool boardReceives(PtyPeer& board,
                       const std::function<bool(const Common_Shm_NB_Inst_S&)>& wanted) {
        // Reassembly starts empty on each call, so the first bytes read may be the middle of a
        // frame. Such a piece is refused and skipped, and the search goes on with the next frame.
        FrameReceiver frames(79);
        return waitUntil(
            [&] {
                const std::string bytes = board.read(FrameReceiver::kReadSize, 50, 5);
                // Bytes beyond the free room are dropped rather than written past the buffer. That
                // may spoil one frame, which costs only time, as the daemon keeps sending the
                // record.
                frames.append(reinterpret_cast<const uint8_t*>(bytes.data()),
                              std::min(bytes.size(), frames.room()));
                // One read may bring several frames, so they are taken until the receiver needs
                // more bytes. Stopping at the first would let a backlog build up.
                for (FrameResult r; (r = frames.take()) != FrameResult::NeedMore;) {
                    if (r != FrameResult::Good)
                        continue;
                    Common_Shm_NB_Inst_S nb;
                    std::memcpy(&nb, frames.payload(), sizeof nb);
                    if (wanted(nb))
                        return true;
                }
                return false;
            },
            10000, 1);
    }
    // The board's frames reach the receive record.
    bool mirrorsBoardRecord(PtyPeer& board) {
        // A receive record that already equals this one would pass without any work by the daemon,
        // so before a second daemon is checked the old contents must be overwritten, as leaveJunk
        // and the restart test do.
        std::string record(207, 0x42);
        record[1] = 0x08;  // cb_ready
        std::memcpy(&record[116], "BBOX", 4);
        // Send until mirrored: the first bytes may meet the port set-up's flush.
        return waitUntil(
            [&] {
                board.write(frameOf(1, record));
                // The record is compared in place while the daemon may be writing it. A
                // half-written one just fails the comparison and is looked at again; after 400 ms
                // without a match the frame is sent once more.
                return waitUntil(
                    [&] { return std::memcmp(segment(QV_SHM_CB_RCV), record.data(), 207) == 0; },
                    400);
            },
            10000, 1);
    }
    // Waits for segview to end, so when this returns with success the command has been run. The
    // output is captured for the test that reads what SHOW prints.
    RunResult segview(const std::string& name, const std::string& value) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        return qv_run({"/usr/bin/segview", name, value}, options);
    }

    std::unique_ptr<BackgroundProcess> daemon;
};

TEST_F(BoardlinkdProcess, LinksTheConsolePortToTheSegments) {
    const struct {
        const char* name;
        const char* console;  // null: no console file
        const char* port;
    } cases[] = {
        {"no console file", nullptr, "/dev/ttyS0"},
        {"console on ttyS0 moves the board to ttyS2", "ttyS0\n", "/dev/ttyS2"},
        {"console elsewhere", "ttyS1\n", "/dev/ttyS0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is not removed between cases, so the case without one has to come first.
        if (c.console)
            root.writeFile("/sys/devices/virtual/tty/console/active", c.console);
        PtyPeer board(c.port);
        startDaemon({});
        ASSERT_TRUE(segmentsSetUp()) << output();
        ASSERT_TRUE(mirrorsBoardRecord(board)) << output();

        ASSERT_TRUE(segview("assign_ampere", "160").ok());
        FrameReceiver frames(79);
        // -1 means no frame seen yet. Frames already went out while the board's record was being
        // mirrored, so the check starts from whatever number the first good frame carries instead
        // of from 0.
        int last = -1;
        int seen = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string bytes = board.read(FrameReceiver::kReadSize, 50, 5);
                frames.append(reinterpret_cast<const uint8_t*>(bytes.data()),
                              std::min(bytes.size(), frames.room()));
                if (frames.take() != FrameResult::Good)
                    return false;
                // The payload lies directly behind the header, so stepping back by the header's
                // length reaches address, type and the sequence number, high byte first: 0x01 and
                // 0x2C give 300.
                const uint8_t* body = frames.payload() - kFrameHeader;
                EXPECT_EQ(body[0], 0xFF);
                EXPECT_EQ(body[1], 0x13);
                const int seq = (body[2] << 8) | body[3];
                if (last >= 0) {
                    // Every frame must follow the one before it without a gap. The sum is not
                    // reduced to 16 bits, so this relies on a freshly started daemon staying well
                    // below 65535 here.
                    EXPECT_EQ(seq, last + 1);
                }
                last = seq;
                Common_Shm_NB_Inst_S nb;
                std::memcpy(&nb, frames.payload(), sizeof nb);
                // Frames built before segview ran still carry the earlier value, so they are
                // checked for their sequence but not counted. Three with the new value are needed.
                if (nb.assign_ampere == 160)
                    ++seen;
                return seen >= 3;
            },
            10000, 1))
            << output();

        EXPECT_EQ(daemon->stop(), 0);
        const std::string out = output();
        EXPECT_NE(out.find("rcv size = 207 \nsnd size = 79 \nbridge size = 8 \n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("RCV_CB_SHM_KEY = "), std::string::npos);
        // The next case starts over the segments this one left.
        leaveJunk();
        // Removed so that text found in the next case was printed by that case's own daemon.
        std::remove(root.real("/tmp/boardlinkd.out").c_str());
    }
}

TEST_F(BoardlinkdProcess, SegmentsThatExistAreTakenOverWithCorvexdsPartKept) {
    // Segments made by corvexd or segview, or left by a boardlinkd that was killed, with
    // the port taken away through the bridge.
    for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
        ASSERT_EQ(qv_shm_create(row), 0);
    // With true the port bits stay set as well, so the daemon must reset the board's side while it
    // is kept off the port.
    leaveJunk(true);
    PtyPeer board("/dev/ttyS0");
    startDaemon({});
    EXPECT_TRUE(segmentsSetUp()) << output();
    EXPECT_EQ(content(QV_SHM_CB_SND), std::string(79, '\xFF'));
    std::string bridge(8, '\xFF');
    // Only com_rx_timeout, in the first byte, may have changed. Everything else in the eight
    // bytes, port bits included, must still be ones.
    bridge[0] = static_cast<char>(0xFF & ~BRIDGE_COM_RX_TIMEOUT);
    EXPECT_EQ(content(QV_SHM_BRIDGE), bridge);

    // Given back as corvexd does, the port carries the kept send record.
    ASSERT_TRUE(segview("trans_stop", "0").ok());
    ASSERT_TRUE(segview("close_com", "0").ok());
    // The board has to speak first: the link sends nothing until a record with cb_ready set has
    // arrived.
    ASSERT_TRUE(mirrorsBoardRecord(board)) << output();
    EXPECT_TRUE(boardReceives(board, [](const Common_Shm_NB_Inst_S& nb) {
        return std::string(reinterpret_cast<const char*>(&nb), sizeof nb) ==
               std::string(79, '\xFF');
    })) << output();
    EXPECT_TRUE(daemon->running());
    EXPECT_EQ(output().find("create_get"), std::string::npos) << output();
}

// boardlinkd killed while the outlet charges and started again: the outlet enabled and the
// current corvexd wrote go on reaching the board, or the simulator, which reports them.
TEST_F(BoardlinkdProcess, ARestartKeepsTheOutletEnabled) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"the link", {}},
        {"the simulator", {"--beBBox"}},
    };
    const ShmField* current = shm_field_find(kCbInstFields, "current_ampere");
    // Both commands must be in the same record; one alone would not show that the outlet's state
    // came through whole.
    const auto commanded = [](const Common_Shm_NB_Inst_S& nb) {
        return nb.evse_enable == 1 && nb.assign_ampere == 160;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool link = c.args.empty();
        std::unique_ptr<PtyPeer> board;
        if (link)
            board = std::make_unique<PtyPeer>("/dev/ttyS0");
        startDaemon(c.args);
        ASSERT_TRUE(attachSegments()) << output();
        if (link) {
            ASSERT_TRUE(mirrorsBoardRecord(*board)) << output();
        }
        ASSERT_TRUE(segview("assign_ampere", "160").ok());
        ASSERT_TRUE(segview("evse_enable", "1").ok());
        if (link) {
            // Waiting here makes sure the commands have taken effect before the kill, so the
            // restart is tested in the middle of charging.
            ASSERT_TRUE(boardReceives(*board, commanded)) << output();
        } else {
            ASSERT_TRUE(waitUntil(
                [&] { return shm_field_get(segment(QV_SHM_CB_RCV), *current) == 160; }, 10000));
        }

        ::kill(daemon->pid(), SIGKILL);
        // SIGKILL leaves the daemon no chance to tidy up, and 128 + 9 is reported as 137. Waiting
        // for its end also ensures that its lock on the pid file is gone before the next start.
        EXPECT_EQ(daemon->wait(10000), 128 + SIGKILL);
        // What the killed one left of the board's side must not pass for the new one's.
        std::memset(segment(QV_SHM_CB_RCV), 0xEE, 207);
        bridge_set(segment(QV_SHM_BRIDGE), BRIDGE_COM_RX_TIMEOUT);
        std::remove(root.real("/tmp/boardlinkd.out").c_str());
        startDaemon(c.args);
        if (link) {
            ASSERT_TRUE(mirrorsBoardRecord(*board)) << output();
            EXPECT_TRUE(boardReceives(*board, commanded)) << output();
        } else {
            // The simulator reports the commands it finds and answers them.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return output().find("shmptr_nb_inst->evse_enable changed.\n") !=
                           std::string::npos;
                },
                10000))
                << output();
            EXPECT_EQ(shm_field_get(segment(QV_SHM_CB_RCV), *current), 160);
            // The record was filled with 0xEE above, so this name can only come from the simulator
            // just started.
            EXPECT_EQ(qv_field_text(cb_inst_snapshot(segment(QV_SHM_CB_RCV)).model), "Simu");
        }
        // Read straight from memory: neither the kill nor the new start may have changed the send
        // record.
        EXPECT_TRUE(commanded(nb_inst_snapshot(segment(QV_SHM_CB_SND))));
        EXPECT_FALSE(bridge_load(segment(QV_SHM_BRIDGE)) & BRIDGE_COM_RX_TIMEOUT);
        EXPECT_EQ(daemon->stop(), 0);
        std::remove(root.real("/tmp/boardlinkd.out").c_str());
    }
}

TEST_F(BoardlinkdProcess, ASegmentOfAnotherSizeIsRefusedAndLeftAlone) {
    const struct {
        const char* name;
        int row;
        int size;
        const char* message;
    } cases[] = {
        {"smaller", QV_SHM_CB_SND, 40,
         "segment of /dev/shm/if_cb_shm_snd_proc has 40 bytes instead of 79: not taken over\n"},
        {"larger", QV_SHM_BRIDGE, 16,
         "segment of /dev/shm/if_bridge_nb_proc has 16 bytes instead of 8: not taken over\n"},
    };
    // The port exists, so a missing port cannot be the reason for the exit status of 1 expected
    // below.
    PtyPeer board("/dev/ttyS0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string keyFile = root.real(qv_shm_mapping[c.row].keyFile);
        // ftok derives the key from an existing file, so the key file has to be there before the
        // segment can be made.
        root.writeFile(qv_shm_mapping[c.row].keyFile, "");
        // IPC_EXCL makes this fail if a segment with that key exists, so the odd-sized one is
        // surely the test's own. Its id is not entered in qv_shm_mapping, so TearDown would miss
        // it and the case removes it itself.
        const int id = ::shmget(::ftok(keyFile.c_str(), 0), static_cast<size_t>(c.size),
                                IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_GE(id, 0);
        void* other = ::shmat(id, nullptr, 0);
        // shmat reports failure as the address -1, not as null.
        ASSERT_NE(other, reinterpret_cast<void*>(-1));
        const std::string content(static_cast<size_t>(c.size), 0x5A);
        std::memcpy(other, content.data(), content.size());

        startDaemon({});
        EXPECT_EQ(daemon->wait(10000), 1);
        EXPECT_NE(output().find(c.message), std::string::npos) << output();
        shmid_ds info{};
        // That the id can still be queried shows the segment was not deleted; size and contents
        // then show it was neither replaced nor written to.
        ASSERT_EQ(::shmctl(id, IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_segsz, static_cast<size_t>(c.size));
        EXPECT_EQ(std::string(static_cast<const char*>(other), content.size()), content);

        ::shmdt(other);
        ::shmctl(id, IPC_RMID, nullptr);
        std::remove(root.real("/tmp/boardlinkd.out").c_str());
    }
}

TEST_F(BoardlinkdProcess, ASecondBoardlinkdIsRefusedWhileOneRuns) {
    // The simulator needs no port, so the pid file is the one thing the two processes compete for.
    startDaemon({"--beBBox"});
    ASSERT_TRUE(attachSegments());
    ASSERT_TRUE(segview("assign_ampere", "160").ok());
    const ShmField* current = shm_field_find(kCbInstFields, "current_ampere");
    ASSERT_TRUE(
        waitUntil([&] { return shm_field_get(segment(QV_SHM_CB_RCV), *current) == 160; }, 10000));
    const std::string pidFile = "/var/run/boardlinkd.pid";
    EXPECT_EQ(root.readFile(pidFile), std::to_string(daemon->pid()) + "\n");

    const struct {
        const char* name;
        std::vector<std::string> argv;
        const char* first;  // what it prints before it is refused
    } cases[] = {
        {"the link", {"/usr/sbin/boardlinkd"}, ""},
        {"the simulator", {"/usr/sbin/boardlinkd", "--beBBox"}, "Start BBoxSimulater\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = root.real("/tmp/second.out");
        BackgroundProcess second(c.argv, out);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait(10000), 1);
        // The whole output is compared, so the refusal must come before anything else is printed,
        // such as the segment sizes.
        EXPECT_EQ(root.readFile("/tmp/second.out"),
                  std::string(c.first) + "boardlinkd runs already (pid " +
                      std::to_string(daemon->pid()) + "): " + root.real(pidFile) + " is locked\n");
        std::remove(out.c_str());
    }
    // The running simulator's segments were not touched.
    EXPECT_TRUE(daemon->running());
    EXPECT_EQ(
        shm_field_get(segment(QV_SHM_CB_SND), *shm_field_find(kNbInstFields, "assign_ampere")),
        160);
    EXPECT_EQ(shm_field_get(segment(QV_SHM_CB_RCV), *current), 160);
    // The refused start must not have emptied or rewritten the file either, or the running
    // daemon's number would be lost.
    EXPECT_EQ(root.readFile(pidFile), std::to_string(daemon->pid()) + "\n");
}

TEST_F(BoardlinkdProcess, MissingPortEndsWithStatusOne) {
    startDaemon({});
    EXPECT_EQ(daemon->wait(10000), 1);
    EXPECT_NE(output().find("Error: Can't open " + root.real("/dev/ttyS0") + " \n"),
              std::string::npos)
        << output();
}

TEST_F(BoardlinkdProcess, APortThatCannotBeSetUpEndsIt) {
    const struct {
        const char* name;
        bool terminal;  // a pty that refuses its settings; else a regular file
        int status;
        std::string message;
    } cases[] = {
        {"not a terminal", false, 255,
         "tcgetattr (errno)=" + std::string(std::strerror(ENOTTY)) + "\n"},
        {"a terminal that refuses its settings", true, 1,
         "Error: Can't open " + root.real("/dev/ttyS0") + " \n" + std::strerror(EIO) + "\n"},
    };
    // The two cases fail at different steps. A regular file opens but cannot report terminal
    // settings, which gives ENOTTY and status 255. The pty reports them, but the filter answers
    // the attempt to change them with EIO, which gives status 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PtyPeer> board;
        if (c.terminal)
            board = std::make_unique<PtyPeer>("/dev/ttyS0");
        else
            root.writeFile("/dev/ttyS0", "");
        // Started without BackgroundProcess, so the program and output paths are turned into real
        // ones here and the pid is reaped with waitForExit.
        const pid_t pid = spawnRefusingTerminalSettings(root.real("/usr/sbin/boardlinkd"),
                                                        root.real("/tmp/boardlinkd.out"));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitForExit(pid, 10000), c.status) << output();
        EXPECT_NE(output().find(c.message), std::string::npos) << output();
        board.reset();
        std::remove(root.real("/dev/ttyS0").c_str());
        std::remove(root.real("/tmp/boardlinkd.out").c_str());
    }
}

TEST_F(BoardlinkdProcess, UnknownArgumentPrintsTheParameterList) {
    startDaemon({"--help"});
    EXPECT_EQ(daemon->wait(10000), 0);
    EXPECT_EQ(output(), "Parameter List:\n\t--beBBox: Start BBoxSimulater\n");
    EXPECT_EQ(qv_shm_attach(QV_SHM_CB_RCV), -1);  // nothing created
}

TEST_F(BoardlinkdProcess, SimulatorShowsItselfAndAnswersCommands) {
    startDaemon({"--beBBox"});
    ASSERT_TRUE(attachSegments());
    // The segments can be attached before the simulator has filled them in, so the model name is
    // awaited before SHOW is run.
    ASSERT_TRUE(waitUntil(
        [&] { return qv_field_text(cb_inst_snapshot(segment(QV_SHM_CB_RCV)).model) == "Simu"; },
        10000));

    const RunResult show = segview("SHOW", "CB");
    ASSERT_TRUE(show.ok());
    const std::string header = "default_ampere  current_ampere  dip_switch  version  model  data\n";
    const size_t at = show.output.find(header);
    ASSERT_NE(at, std::string::npos) << show.output;
    // The header text ends with its own newline, so this search finds the end of the line after
    // it; the values start behind that. If there is no such line, npos + 1 is 0 and the comparison
    // below fails on the first line of output.
    const size_t valueLine = show.output.find('\n', at + header.size()) + 1;
    const std::string line =
        show.output.substr(valueLine, show.output.find('\n', valueLine) - valueLine);
    // The first four values are padded to their label's length plus two: default_ampere has 14
    // letters, so its 0 fills 16 columns. 320 is the current shown before any command.
    EXPECT_EQ(line, "0               320             1111        s.41     Simu                  ");

    const struct {
        const char* name;
        const char* value;
        const char* field;
        int64_t expected;
    } cases[] = {
        {"nb_ready", "1", "resp_nb_ready", 1},
        {"assign_ampere", "160", "current_ampere", 160},
        {"Auth_situ_snd", "19", "Auth_situ_rcv", 3},
        {"pwm_n12_on", "1", "evse_state", 6},
        {"evse_fault", "1", "evse_fault", 1},
    };
    // All cases run against one simulator and earlier commands stay set. The answer is not always
    // an echo: 19 in Auth_situ_snd comes back as 3, and pwm_n12_on set to 1 shows as evse_state 6.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(segview(c.name, c.value).ok());
        const ShmField* f = shm_field_find(kCbInstFields, c.field);
        EXPECT_TRUE(waitUntil(
            [&] { return shm_field_get(segment(QV_SHM_CB_RCV), *f) == c.expected; }, 5000));
    }
    EXPECT_EQ(daemon->stop(), 0);
    const std::string out = output();
    EXPECT_EQ(out.find("Start BBoxSimulater\n"), 0u) << out;
    const std::string message = "shmptr_nb_inst->nb_basic.nb_ready changed.\n";
    EXPECT_NE(out.find(message), std::string::npos) << out;
    // nb_ready was changed once, so a second message would mean the simulator reports the value
    // repeatedly instead of its change.
    EXPECT_EQ(out.find(message, out.find(message) + 1), std::string::npos) << out;
}

}  // namespace
