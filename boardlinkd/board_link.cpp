/*
 * Moves records between shared memory and the board's port with two threads, each using its own
 * descriptor. The receiving thread turns bytes into frames, publishes the good records and
 * maintains the time-out bit. The sending thread frames the send record once per period while the
 * bridge bits and the ready bit in the receive record allow it. Both end through stop_, which
 * stop() or a fatal error in either thread requests. The owner calls start(), may block in
 * waitFatal(), and calls stop() to join the threads, also after a failed start().
 */
#include "board_link.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/select.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board_port.h"
#include "cb_bridge.h"
#include "cb_inst.h"
#include "nb_inst.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackSize = 1 << 20;  // sanitizers need far more than the board does
#else
constexpr size_t kStackSize = 32768;
#endif

constexpr size_t kRcvSize = sizeof(Common_Shm_CB_Inst_S);
constexpr size_t kSndSize = sizeof(Common_Shm_NB_Inst_S);
// Empty rounds in a row before the time-out bit is set; with a select time-out of 100 ms that
// would be about 2 s of silence.
constexpr int kEmptyReadLimit = 20;

}  // namespace

BoardLink::BoardLink(void* rcv, const void* snd, void* bridge, BoardLinkOptions options)
    : rcv_(rcv), snd_(snd), bridge_(bridge), options_(std::move(options)), receiver_(kRcvSize) {}

// The threads work on this object, so they must be joined before its members go away.
BoardLink::~BoardLink() {
    stop();
}

bool BoardLink::startThread(pthread_t* thread, void* (*entry)(void*)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The system refuses a stack below PTHREAD_STACK_MIN, hence the larger of the two. Pthread
    // calls return their error instead of setting errno, so rc is what gets printed.
    const int rc =
        pthread_attr_setstacksize(&attr, std::max<size_t>(kStackSize, PTHREAD_STACK_MIN));
    if (rc != 0) {
        std::fprintf(options_.log, "error in pthread_attr_setstacksize: %s\n", std::strerror(rc));
        pthread_attr_destroy(&attr);
        fail(2);
        return false;
    }
    const int created = pthread_create(thread, &attr, entry, this);
    if (created != 0)
        std::fprintf(options_.log, "pthread create (errno)=%s\n", std::strerror(created));
    const int destroyed = pthread_attr_destroy(&attr);
    if (destroyed != 0)
        std::fprintf(options_.log, "pthread destroy (errno)=%s\n", std::strerror(destroyed));
    return created == 0;
}

bool BoardLink::start() {
    receiveStarted_ = startThread(&receiveThread_, &BoardLink::receiveEntry);
    // Set by a refused stack size, or already by the new thread if it could not open the port.
    if (fatal_.load() != 0)
        return false;
    sendStarted_ = startThread(&sendThread_, &BoardLink::sendEntry);
    return receiveStarted_ && sendStarted_;
}

// The request comes first, or the joins would wait for loops that have no reason to end. Clearing
// the flags makes a second call harmless, such as the destructor's after an explicit stop().
// Neither thread may call this, as it would join itself.
void BoardLink::stop() {
    stop_.request();
    if (receiveStarted_)
        pthread_join(receiveThread_, nullptr);
    if (sendStarted_)
        pthread_join(sendThread_, nullptr);
    receiveStarted_ = sendStarted_ = false;
}

// Returns 0 when outer ended the wait. The sleep watches outer and not stop_, so a fatal status
// can be noticed up to 500 ms late.
int BoardLink::waitFatal(const StopSignal& outer) {
    while (fatal_.load() == 0 && !outer.sleepMs(500)) {
    }
    return fatal_.load();
}

void BoardLink::fail(int status) {
    int expected = 0;
    // Only the first status is kept: if one thread fails with 255 and the other then with 1,
    // waitFatal() reports 255.
    fatal_.compare_exchange_strong(expected, status);
    stop_.request();
}

void* BoardLink::sendEntry(void* self) {
    static_cast<BoardLink*>(self)->sendLoop();
    return nullptr;
}

void* BoardLink::receiveEntry(void* self) {
    static_cast<BoardLink*>(self)->receiveLoop();
    return nullptr;
}

int BoardLink::openPort(int access, bool setup) {
    const int fd = board_port_open(options_.port, access);
    PortSetup result = PortSetup::Done;
    if (fd >= 0 && setup)
        result = board_port_setup(fd);
    if (fd >= 0 && result == PortSetup::Done)
        return fd;
    // Saved at once, because close() and fprintf() may change errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    // A port that cannot take its settings is as unusable as one that cannot be opened.
    if (result == PortSetup::AttributesUnreadable) {
        std::fprintf(options_.log, "tcgetattr (errno)=%s\n", std::strerror(error));
        fail(255);
    } else {
        std::fprintf(options_.log, "Error: Can't open %s \n%s\n", options_.port.c_str(),
                     std::strerror(error));
        fail(1);
    }
    return -1;
}

bool BoardLink::waitReady(int fd, bool forWrite) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Having the stop descriptor in the set lets a stop request end the wait early.
    FD_SET(stop_.fd(), &set);
    fd_set stopSet;
    FD_ZERO(&stopSet);
    FD_SET(stop_.fd(), &stopSet);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval tv{options_.select_timeout_ms / 1000, (options_.select_timeout_ms % 1000) * 1000};
    // When writing, the port is watched for room while the stop descriptor must still be watched
    // for reading, so the two need separate sets.
    const int n = ::select(std::max(fd, stop_.fd()) + 1, forWrite ? &stopSet : &set,
                           forWrite ? &set : nullptr, nullptr, &tv);
    if (n < 0 || stop_.requested())
        return false;
    // A time-out still lets a read go ahead (it returns at once); a write that could not
    // go out within the time-out is skipped, since a blocking write would hang the thread.
    return !forWrite || n > 0;
}

void BoardLink::sendLoop() {
    // The first open relies on the receive thread's set-up of the same device.
    int fd = openPort(O_WRONLY, false);
    uint8_t record[kSndSize];
    uint8_t frame[frame_max_wire(kSndSize)];
    // If the first open failed, openPort() has already requested stop and the loop body never
    // runs.
    while (!stop_.requested()) {
        // Loaded once per round, so the close and transmit decisions rest on the same bits.
        // BRIDGE_CLOSE_COM concerns this thread alone; the receiving thread closes its descriptor
        // on BRIDGE_TRANS_STOP.
        const uint8_t bridge = bridge_load(bridge_);
        if ((bridge & BRIDGE_CLOSE_COM) && fd >= 0) {
            std::fprintf(options_.log, "close tty to write \n");
            ::close(fd);
            fd = -1;
        } else if (!(bridge & BRIDGE_CLOSE_COM) && fd < 0) {
            std::fprintf(options_.log, "reinitail tty to write \n");
            fd = openPort(O_WRONLY, true);
            if (fd < 0)
                break;
        }
        // Bit 3 of byte 1 in the receive record; a byte of 0x08 counts as ready. While it is 0
        // nothing is sent.
        const bool cbReady = (shm_load_byte(rcv_, 1) >> 3) & 1u;
        if (!(bridge & BRIDGE_TRANS_STOP) && cbReady && fd >= 0) {
            // The frame is built from a local copy, so its CRC matches the bytes sent even if the
            // segment changes meanwhile.
            shm_read_bytes(record, snd_, 0, kSndSize);
            // The number is used up even if the write is then skipped, so the board can see gaps
            // in the sequence.
            const size_t len =
                frame_build(sequence_.fetch_add(1), record, kSndSize, frame, sizeof frame);
            if (len > 0 && waitReady(fd, true)) {
                const ssize_t written = ::write(fd, frame, len);
                (void)written;
            }
        }
        if (stop_.sleepMs(options_.period_ms))
            break;
    }
    if (fd >= 0)
        ::close(fd);
}

void BoardLink::receiveLoop() {
    int fd = -1;
    uint8_t bytes[FrameReceiver::kReadSize];
    while (!stop_.requested()) {
        // Checked before the port is opened, so a stopped link holds no read descriptor. Paused
        // rounds do not count as empty reads.
        if (bridge_load(bridge_) & BRIDGE_TRANS_STOP) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
            stop_.sleepMs(options_.stopped_pause_ms);
            continue;
        }
        if (fd < 0) {
            fd = openPort(O_RDONLY, true);
            if (fd < 0)
                break;
            // Half a frame from before the port was closed must not be joined to the first new
            // bytes.
            receiver_.clear();
        }
        ssize_t n = -1;
        if (waitReady(fd, false))
            n = ::read(fd, bytes, receiver_.room());
        // Comes before the counting, so that a wait ended by a stop request is not taken for
        // silence.
        if (stop_.requested())
            break;
        if (n <= 0) {
            // The counter stays at the limit, so each further empty round sets the bit again, even
            // if someone else cleared it.
            if (emptyReads_ < kEmptyReadLimit)
                ++emptyReads_;
            if (emptyReads_ == kEmptyReadLimit)
                bridge_set(bridge_, BRIDGE_COM_RX_TIMEOUT);
            continue;
        }
        emptyReads_ = 0;
        bridge_clear(bridge_, BRIDGE_COM_RX_TIMEOUT);
        receiver_.append(bytes, static_cast<size_t>(n));
        takeFrames();
    }
    if (fd >= 0)
        ::close(fd);
}

// One read can complete several frames, so this loops until the receiver needs more bytes.
void BoardLink::takeFrames() {
    for (;;) {
        switch (receiver_.take()) {
            case FrameResult::NeedMore:
                return;
            case FrameResult::FramingFailed:
                std::fprintf(options_.log, "Cannot find end PPP_FRAME_FLAG\n");
                std::fprintf(options_.log, "if_basic_breakup_frame() failed.\n");
                std::fprintf(options_.log, "if_basic_breakup_frame counter=%u\n",
                             framingFailures_.fetch_add(1) + 1);
                // The receiver has already emptied itself; this pause delays the next read but
                // ends early on a stop request.
                stop_.sleepMs(options_.framing_pause_ms);
                return;
            case FrameResult::BadCrc:
            case FrameResult::TooShort:
            case FrameResult::BadHeader:
                crcErrCnt_.fetch_add(1);
                // Bad frames are reported once, together with the next good one: three bad frames
                // and then a good one print a single line with crcerrcnt = 3.
                crcUnreported_.store(true);
                break;
            case FrameResult::Good:
                // Counted before it is published: whoever sees the record sees its count.
                rcvPkt_.fetch_add(1);
                // payload() points into the receiver's buffer, so the record is published before
                // the next take() overwrites it.
                cb_inst_publish(rcv_, receiver_.payload());
                if (crcUnreported_.exchange(false))
                    std::fprintf(options_.log, "crcerrcnt = %u rcv_pkt =%u \n", crcErrCnt_.load(),
                                 rcvPkt_.load());
                break;
        }
    }
}
