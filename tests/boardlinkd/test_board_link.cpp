#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_frame.h"
#include "board_link.h"
#include "cb_bridge.h"
#include "cb_inst.h"
#include "frame_fixtures.h"
#include "nb_inst.h"
#include "pty_peer.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

// The link over records in memory and a pseudo-terminal whose master plays the board.
class BoardLinkTest : public SandboxTest {
protected:
    void SetUp() override {
        std::memset(&cb, 0, sizeof cb);
        std::memset(&nb, 0, sizeof nb);
        std::memset(&bridge, 0, sizeof bridge);
        logPath = root.real("/tmp/boardlinkd.log");
        log = std::fopen(logPath.c_str(), "w");
        ASSERT_NE(log, nullptr);
        std::setvbuf(log, nullptr, _IOLBF, 0);
    }
    void TearDown() override {
        if (link)
            link->stop();
        if (log)
            std::fclose(log);
    }

    void start(BoardLinkOptions options = {}) {
        ASSERT_TRUE(peer.isOpen());
        options.port = root.real("/dev/ttyS0");
        options.period_ms = 50;
        options.select_timeout_ms = 50;
        options.stopped_pause_ms = 20;
        options.framing_pause_ms = 20;
        options.log = log;
        link = std::make_unique<BoardLink>(&cb, &nb, &bridge, options);
        ASSERT_TRUE(link->start());
    }
    std::string logText() {
        std::fflush(log);
        return root.readFile("/tmp/boardlinkd.log");
    }
    Common_Shm_CB_Inst_S received() { return cb_inst_snapshot(&cb); }
    // The board's record: active, plus a recognisable body.
    static std::string readyRecord(char fill = 0x33) {
        std::string r(207, fill);
        r[1] = 0x08;  // cb_ready
        r[50] = 0x7E;
        r[51] = 0x7D;
        return r;
    }
    bool mirrored(const std::string& record, int timeout_ms = 5000) {
        return waitUntil(
            [&] {
                const Common_Shm_CB_Inst_S now = received();
                return std::memcmp(&now, record.data(), 207) == 0;
            },
            timeout_ms);
    }
    // The first frame after the port is (re)opened may meet the set-up's flush: send it
    // until it is mirrored.
    bool deliver(const std::string& record) {
        return waitUntil([&] { return peer.write(frameOf(0, record)) && mirrored(record, 300); },
                         10000, 1);
    }
    // Bytes waiting in the slave's input queue.
    int pendingInput() {
        const int fd = ::open(peer.slaveName().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        int n = -1;
        if (fd >= 0) {
            ::ioctl(fd, FIONREAD, &n);
            ::close(fd);
        }
        return n;
    }
    // Descriptors of this process open on the pty slave (the peer holds one itself).
    int slaveOpenCount() {
        int count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code rc;
            if (fs::read_symlink(entry.path(), rc).string() == peer.slaveName())
                ++count;
        }
        return count;
    }
    // Reads frames from the master until one is complete; its sequence number and payload.
    bool nextSentFrame(uint16_t* seq, std::string* payload, int timeout_ms = 3000) {
        return waitUntil(
            [&] {
                const std::string bytes = peer.read(FrameReceiver::kReadSize, 20, 5);
                if (!bytes.empty())
                    sent.append(reinterpret_cast<const uint8_t*>(bytes.data()),
                                std::min(bytes.size(), sent.room()));
                if (sent.take() != FrameResult::Good)
                    return false;
                *seq = static_cast<uint16_t>((sent.payload()[-2] << 8) | sent.payload()[-1]);
                payload->assign(reinterpret_cast<const char*>(sent.payload()), 79);
                return true;
            },
            timeout_ms, 1);
    }

    PtyPeer peer{"/dev/ttyS0"};
    Common_Shm_CB_Inst_S cb;
    Common_Shm_NB_Inst_S nb;
    Common_Shm_Bridge_S bridge;
    std::string logPath;
    FILE* log = nullptr;
    std::unique_ptr<BoardLink> link;
    FrameReceiver sent{79};
};

TEST_F(BoardLinkTest, SendsFramesWithRisingSequenceOnceTheBoardIsReady) {
    start();
    // Nothing goes out before the board has said it is active.
    EXPECT_EQ(peer.read(512, 300), "");
    EXPECT_EQ(link->nextSequence(), 0);

    shm_field_set(&nb, *shm_field_find(kNbInstFields, "assign_ampere"), 160);
    shm_field_set(&nb, *shm_field_find(kNbInstFields, "nb_ready"), 1);
    ASSERT_TRUE(deliver(readyRecord()));

    uint16_t seq = 0xFFFF;
    std::string payload;
    ASSERT_TRUE(nextSentFrame(&seq, &payload));
    EXPECT_EQ(seq, 0);
    EXPECT_EQ(std::memcmp(payload.data(), &nb, 79), 0);
    for (uint16_t expected = 1; expected < 4; ++expected) {
        ASSERT_TRUE(nextSentFrame(&seq, &payload));
        EXPECT_EQ(seq, expected);
    }
}

TEST_F(BoardLinkTest, SequenceNumberWrapsFrom65535ToZero) {
    // Frames go out back to back, and a write waits for the reader rather than being
    // skipped with its number spent.
    BoardLinkOptions options;
    options.port = root.real("/dev/ttyS0");
    options.period_ms = 0;
    options.select_timeout_ms = 5000;
    options.log = log;
    link = std::make_unique<BoardLink>(&cb, &nb, &bridge, options);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(deliver(readyRecord()));

    FrameReceiver frames(79);
    std::vector<uint8_t> chunk(65536);
    long count = 0;
    int last = -1;
    std::string broken;
    // 0 .. 65535, then 0 and 1 again.
    while (count < 65538 && broken.empty()) {
        pollfd p{peer.masterFd(), POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::read(p.fd, chunk.data(), chunk.size()) : -1;
        if (n <= 0) {
            broken = "no bytes after frame " + std::to_string(count);
            break;
        }
        for (size_t used = 0; used < static_cast<size_t>(n) && broken.empty();) {
            const size_t piece = std::min(static_cast<size_t>(n) - used, frames.room());
            if (piece == 0) {
                broken = "no frame in a full reassembly buffer";
                break;
            }
            frames.append(chunk.data() + used, piece);
            used += piece;
            for (FrameResult r = frames.take();
                 r != FrameResult::NeedMore && broken.empty() && count < 65538; r = frames.take()) {
                if (r != FrameResult::Good) {
                    broken = "a broken frame after frame " + std::to_string(count);
                    break;
                }
                const uint8_t* body = frames.payload() - kFrameHeader;
                const int seq = (body[2] << 8) | body[3];
                const int expected = last < 0 ? 0 : (last + 1) & 0xFFFF;
                if (seq != expected)
                    broken = "frame " + std::to_string(count) + " carries " + std::to_string(seq) +
                             " instead of " + std::to_string(expected);
                last = seq;
                ++count;
            }
        }
    }
    // A write blocks while the pty is full: keep reading until the link has stopped.
    std::atomic<bool> stopped{false};
    std::thread drain([&] {
        while (!stopped.load()) {
            pollfd p{peer.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) == 1 && ::read(p.fd, chunk.data(), chunk.size()) < 0)
                break;
        }
    });
    link->stop();
    stopped.store(true);
    drain.join();
    ASSERT_EQ(broken, "");
    EXPECT_EQ(last, 1);
}

TEST_F(BoardLinkTest, MirrorsGoodFramesAndDropsBadOnes) {
    start();
    const std::string first = readyRecord(0x11);
    ASSERT_TRUE(deliver(first));
    const uint32_t good = link->goodFrames();
    ASSERT_GE(good, 1u);

    // A corrupted frame and a frame too short for the record (its CRC good) change
    // nothing and are counted.
    std::string corrupt = frameOf(2, readyRecord(0x22));
    corrupt[30] = static_cast<char>(corrupt[30] ^ 0x40);
    ASSERT_TRUE(peer.write(corrupt));
    ASSERT_TRUE(waitUntil([&] { return link->crcErrors() == 1; }, 5000));
    ASSERT_TRUE(peer.write(frameOf(3, std::string(100, 0x44))));
    ASSERT_TRUE(waitUntil([&] { return link->crcErrors() == 2; }, 5000));
    const Common_Shm_CB_Inst_S now = received();
    EXPECT_EQ(std::memcmp(&now, first.data(), 207), 0);
    EXPECT_EQ(logText().find("crcerrcnt"), std::string::npos);

    // A longer frame is taken up to the record's length.
    const std::string second = readyRecord(0x55);
    ASSERT_TRUE(peer.write(frameOf(4, second + "tail")));
    ASSERT_TRUE(mirrored(second));
    // The next good frame reports the counters once.
    const std::string third = readyRecord(0x66);
    ASSERT_TRUE(peer.write(frameOf(5, third)));
    ASSERT_TRUE(mirrored(third));
    const std::string text = logText();
    EXPECT_NE(text.find("crcerrcnt = 2 rcv_pkt =" + std::to_string(good + 1) + " \n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("crcerrcnt", text.find("crcerrcnt") + 1), std::string::npos) << text;
}

TEST_F(BoardLinkTest, EscapedAndRepeatedFlagsAndSplitWrites) {
    start();
    ASSERT_TRUE(deliver(readyRecord()));
    const std::string record = readyRecord(0x7E);  // every byte needs escaping
    const std::string frame = frameOf(9, record);
    ASSERT_TRUE(peer.write("\x7e\x7e" + frame.substr(0, 60)));
    ASSERT_TRUE(waitUntil([&] { return pendingInput() == 0; }, 3000));
    ASSERT_TRUE(peer.write(frame.substr(60)));
    ASSERT_TRUE(mirrored(record));
    EXPECT_EQ(link->crcErrors(), 0u);
}

TEST_F(BoardLinkTest, BrokenInputBeforeAGoodFrameInOneWriteLosesNothing) {
    start();
    ASSERT_TRUE(deliver(readyRecord()));
    const std::string earlier = frameOf(1, readyRecord(0x41));
    const struct {
        const char* name;
        std::string before;  // written together with the good frame
        uint32_t refused;
        uint32_t mirroredBefore;
    } cases[] = {
        {"junk", "junk", 1, 0},
        {"truncated frame", earlier.substr(0, 100), 1, 0},
        {"two frames sharing one flag", earlier.substr(0, earlier.size() - 1), 0, 1},
        {"wrong address", frameWithHeader(0x01, kFrameType, readyRecord(0x42)), 1, 0},
        {"wrong type", frameWithHeader(kFrameAddress, 0x12, readyRecord(0x43)), 1, 0},
    };
    char fill = 0x50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t good = link->goodFrames();
        const uint32_t errors = link->crcErrors();
        const std::string record = readyRecord(++fill);
        ASSERT_TRUE(peer.write(c.before + frameOf(2, record)));
        const uint32_t expected = good + c.mirroredBefore + 1;
        // A frame is counted before its record is published: once the record shows, every
        // frame before it is counted.
        ASSERT_TRUE(mirrored(record));
        EXPECT_EQ(link->goodFrames(), expected);
        EXPECT_EQ(link->crcErrors(), errors + c.refused);
    }
}

TEST_F(BoardLinkTest, EveryWholeFrameOfAReadIsTaken) {
    start();
    ASSERT_TRUE(deliver(readyRecord()));
    const uint32_t errors = link->crcErrors();
    // An unclosed start of a frame waits in the buffer.
    ASSERT_TRUE(peer.write("\x7ejunk"));
    ASSERT_TRUE(waitUntil([&] { return pendingInput() == 0; }, 3000));
    // One read then brings the flag that closes it and a whole frame behind it.
    std::string record(207, 0x31);
    record[1] = 0x08;  // cb_ready
    const std::string frame = frameOf(3, record);
    ASSERT_LE(frame.size(), FrameReceiver::kReadSize);
    ASSERT_TRUE(peer.write(frame));
    EXPECT_TRUE(mirrored(record));
    EXPECT_EQ(link->crcErrors(), errors + 1);
}

TEST_F(BoardLinkTest, NoiseWithoutFlagsIsBoundedAndCounted) {
    start();
    ASSERT_TRUE(deliver(readyRecord()));
    const std::string noise(900, 'n');
    ASSERT_TRUE(peer.write(noise));
    ASSERT_TRUE(waitUntil([&] { return link->framingFailures() == 1; }, 5000));
    const std::string text = logText();
    EXPECT_NE(text.find("Cannot find end PPP_FRAME_FLAG\nif_basic_breakup_frame() failed.\n"
                        "if_basic_breakup_frame counter=1\n"),
              std::string::npos)
        << text;
    // The link goes on: a good frame after the noise is mirrored.
    ASSERT_TRUE(deliver(readyRecord(0x12)));
}

TEST_F(BoardLinkTest, BridgeBitsReleaseAndRetakeThePort) {
    start();
    ASSERT_TRUE(deliver(readyRecord()));
    ASSERT_TRUE(waitUntil([&] { return slaveOpenCount() == 3; }, 3000));  // peer, rx, tx
    uint16_t seq;
    std::string payload;
    ASSERT_TRUE(nextSentFrame(&seq, &payload));

    bridge_set(&bridge, BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP);
    ASSERT_TRUE(waitUntil([&] { return slaveOpenCount() == 1; }, 3000));
    peer.read(4096, 200);                // what was on its way
    EXPECT_EQ(peer.read(512, 300), "");  // nothing is sent while stopped

    // Half a frame while the port is away is discarded when it comes back.
    const std::string next = readyRecord(0x21);
    ASSERT_TRUE(peer.write(frameOf(1, next).substr(0, 100)));
    ASSERT_TRUE(waitUntil([&] { return pendingInput() == 100; }, 3000));
    bridge_clear(&bridge, BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP);
    ASSERT_TRUE(waitUntil([&] { return slaveOpenCount() == 3 && pendingInput() == 0; }, 3000));
    // Both ports flush the input when set up again, and either may do it last: a frame
    // written before the second flush is gone, so it goes until one arrives. The stale
    // half frame, had it been kept, would make the first one fail its check.
    const uint32_t errors = link->crcErrors();
    ASSERT_TRUE(deliver(next));
    EXPECT_EQ(link->crcErrors(), errors);
    sent.clear();
    ASSERT_TRUE(nextSentFrame(&seq, &payload));
    EXPECT_NE(logText().find("close tty to write \nreinitail tty to write \n"), std::string::npos);
}

TEST_F(BoardLinkTest, TransStopAloneKeepsTheSendPortButSendsNothing) {
    start();
    ASSERT_TRUE(deliver(readyRecord()));
    bridge_set(&bridge, BRIDGE_TRANS_STOP);
    ASSERT_TRUE(waitUntil([&] { return slaveOpenCount() == 2; }, 3000));  // peer and tx
    peer.read(4096, 200);
    EXPECT_EQ(peer.read(512, 300), "");
    bridge_clear(&bridge, BRIDGE_TRANS_STOP);
    uint16_t seq;
    std::string payload;
    ASSERT_TRUE(nextSentFrame(&seq, &payload));
}

TEST_F(BoardLinkTest, SilentBoardSetsRxTimeoutAndBytesClearIt) {
    bridge_set(&bridge, BRIDGE_CLOSE_COM);  // the other writer's bit must survive
    start();
    ASSERT_TRUE(waitUntil([&] { return bridge_load(&bridge) & BRIDGE_COM_RX_TIMEOUT; }, 10000));
    ASSERT_TRUE(peer.write("x"));
    ASSERT_TRUE(waitUntil([&] { return !(bridge_load(&bridge) & BRIDGE_COM_RX_TIMEOUT); }, 5000));
    EXPECT_TRUE(bridge_load(&bridge) & BRIDGE_CLOSE_COM);
}

TEST_F(BoardLinkTest, MissingPortIsFatal) {
    BoardLinkOptions options;
    options.port = root.real("/dev/ttyS9");
    options.log = log;
    options.select_timeout_ms = 50;
    link = std::make_unique<BoardLink>(&cb, &nb, &bridge, options);
    link->start();
    StopSignal never;
    EXPECT_EQ(link->waitFatal(never), 1);
    link->stop();
    EXPECT_NE(logText().find("Error: Can't open " + root.real("/dev/ttyS9") + " \n"),
              std::string::npos);
}

}  // namespace
