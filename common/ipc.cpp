/*
 * Receives and sends messages over POSIX queues by polling instead of blocking. The receiving side
 * runs in a fixed order on one context: ipc_init, ipc_create_rcv_queue, ipc_start_rcv_thread,
 * ipc_stop_rcv_thread, ipc_close_rcv_queue. The loop runs on a pool worker and shares the stop and
 * running flags with the stopping thread, which waits on the context's condition variable. Sending
 * needs no context and opens the queue anew for each try.
 */
#include "ipc.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ctimer.h"

namespace {

void sleepMs(long ms) {
    // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep_full(ts);
}

// Without CAP_SYS_RESOURCE only the soft limit can go up, as far as the hard one.
void raiseQueueLimit() {
    rlimit limit{0x7fffffff, 0x7fffffff};
    if (setrlimit(RLIMIT_MSGQUEUE, &limit) != 0 && getrlimit(RLIMIT_MSGQUEUE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_MSGQUEUE, &limit);
    }
}

// What the kernel charges a queue against RLIMIT_MSGQUEUE, per message: the message
// itself, its pointer and at most one priority-tree node.
constexpr long kQueueOverheadPerMessage = 8 + 48;

// Deepest queue within an eighth of the user's queue memory, so that one shallow queue
// left behind (a reply queue of a tool) cannot starve the others; at least one message.
int degradedDepth(int msgsize, int maxmsg) {
    rlimit limit{};
    if (getrlimit(RLIMIT_MSGQUEUE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return maxmsg - 1;
    const long budget = static_cast<long>(limit.rlim_cur / 8);
    // With a limit of 819200 bytes the budget is 102400; messages of 1024 bytes cost 1080 each, so
    // the depth is 94, or maxmsg - 1 if that is lower. The clamp needs maxmsg of at least 2, which
    // createQueue ensures by returning early for 1.
    const long depth = budget / (msgsize + kQueueOverheadPerMessage);
    return static_cast<int>(std::clamp<long>(depth, 1, maxmsg - 1));
}

mqd_t tryOpen(const char* name, int msgsize, int depth) {
    mq_attr attr{};
    attr.mq_msgsize = msgsize;
    attr.mq_maxmsg = depth;
    // O_EXCL makes success mean that the queue is new, with the depth asked for; an existing one
    // fails with EEXIST, which ipc_create_rcv_queue handles. The umask trims the mode given here,
    // hence the fchmod.
    const mqd_t q =
        mq_open(name, O_RDONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666, &attr);
    if (q != static_cast<mqd_t>(-1))
        fchmod(q, 0666);
    return q;
}

mqd_t createQueue(const char* name, int msgsize, int maxmsg) {
    mqd_t q = tryOpen(name, msgsize, maxmsg);
    // Only the memory limit is worth a shallower try.
    if (q != static_cast<mqd_t>(-1) || errno != EMFILE || maxmsg == 1)
        return q;
    // The user's other queues may already use part of the memory, so even the computed depth can
    // fail; it then drops by one per try. Any other error ends the search with errno intact for
    // the caller.
    for (int depth = degradedDepth(msgsize, maxmsg); depth >= 1; --depth) {
        q = tryOpen(name, msgsize, depth);
        if (q != static_cast<mqd_t>(-1)) {
            std::fprintf(stderr, "mq_open %s: depth %d of %d (RLIMIT_MSGQUEUE)\n", name, depth,
                         maxmsg);
            return q;
        }
        if (errno != EMFILE)
            return q;
    }
    return static_cast<mqd_t>(-1);
}

}  // namespace

void ipc_init(ipc_context* ctx) {
    if (!ctx)
        return;
    // The -1 must be in place before ipc_create_rcv_queue, which refuses a context whose queue is
    // anything else.
    ctx->queue = static_cast<mqd_t>(-1);
    ctx->callback = nullptr;
    ctx->buffer = nullptr;
    ctx->msgsize = 0;
    ctx->stop = 0;
    ctx->running = 0;
}

int ipc_create_rcv_queue(ipc_context* ctx, const char* name, void* buffer, int msgsize, int maxmsg,
                         ipc_callback callback) {
    if (!ctx || ctx->queue != static_cast<mqd_t>(-1) || !name || msgsize <= 0 || maxmsg <= 0)
        return 1;
    raiseQueueLimit();
    ctx->callback = callback;
    ctx->buffer = buffer;
    ctx->msgsize = msgsize;

    mqd_t q = createQueue(name, msgsize, maxmsg);
    if (q == static_cast<mqd_t>(-1) && errno == EEXIST) {
        // An existing queue keeps its attributes; it is of use only if its messages fit.
        q = mq_open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        mq_attr attr{};
        // mq_receive fails when its buffer length is below the queue's message size, so a larger
        // size is refused here. A smaller one fits the buffer.
        if (q != static_cast<mqd_t>(-1) && mq_getattr(q, &attr) == 0 && attr.mq_msgsize > msgsize) {
            std::fprintf(stderr,
                         "mq_open %s: existing queue carries %ld-byte messages, more than %d\n",
                         name, attr.mq_msgsize, msgsize);
            mq_close(q);
            return 1;
        }
    }
    if (q == static_cast<mqd_t>(-1)) {
        std::fprintf(stderr, "mq_open %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    ctx->queue = q;
    return 0;
}

void rcv_thread_function(void* arg) {
    auto* ctx = static_cast<ipc_context*>(arg);
    auto* buffer = static_cast<char*>(ctx->buffer);
    while (!ctx->stop.load()) {
        const ssize_t n =
            mq_receive(ctx->queue, buffer, static_cast<size_t>(ctx->msgsize), nullptr);
        // An empty queue gives -1 at once, since the descriptor is non-blocking, and is simply
        // polled again. With the pause after each pass, the loop takes at most about 100 messages
        // a second.
        if (n > 0) {
            // A short message must not carry the tail of the one before it.
            std::memset(buffer + n, 0, static_cast<size_t>(ctx->msgsize - n));
            if (ctx->callback)
                ctx->callback(buffer);
        }
        sleepMs(IPC_RCV_PAUSE_MS);
    }
    // Changing running under the mutex keeps the waiter from missing the wake-up between its test
    // and its sleep. Notifying under it means ended is no longer needed once ipc_stop_rcv_thread
    // sees 0.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ctx->running = 0;
    ctx->ended.notify_all();
}

int ipc_start_rcv_thread(threadpool* pool, ipc_context* ctx) {
    if (!ctx)
        return 1;
    ctx->stop = 0;
    // Set before queueing, so that a stop arriving before a worker picks up the task waits for it;
    // the loop then ends without receiving.
    ctx->running = 1;
    if (threadpool_add_task(pool, rcv_thread_function, ctx, 1) != 0) {
        ctx->running = 0;
        return 1;
    }
    return 0;
}

int ipc_stop_rcv_thread(ipc_context* ctx, int timeout_ms) {
    if (!ctx)
        return 0;
    ctx->stop = 1;
    std::unique_lock<std::mutex> lock(ctx->mutex);
    // Returns at once when no loop runs. After a time-out stop remains set and the loop may still
    // be using the context, its buffer and its queue.
    const bool ended = ctx->ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                           [ctx] { return ctx->running.load() == 0; });
    return ended ? 0 : 1;
}

void ipc_close_rcv_queue(ipc_context* ctx) {
    if (!ctx || ctx->queue == static_cast<mqd_t>(-1))
        return;
    mq_close(ctx->queue);
    ctx->queue = static_cast<mqd_t>(-1);
}

int ipc_send_message(const char* name, const void* message, int length) {
    if (!name || !message || length < 0)
        return 1;
    for (int attempt = 0; attempt < 6; ++attempt) {
        const mqd_t q = mq_open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (q != static_cast<mqd_t>(-1)) {
            if (mq_send(q, static_cast<const char*>(message), static_cast<size_t>(length), 1) ==
                0) {
                mq_close(q);
                return 0;
            }
            // Saved at once because printing and closing may change errno. A full queue ends up
            // here too, as the non-blocking send does not wait for room.
            const int err = errno;
            std::fprintf(stderr, "mq_send failure on %s, errno=%d (%s)\n", name, err,
                         std::strerror(err));
            mq_close(q);
        }
        // The pause also follows the last try, so a failed call takes at least 6 × 30 = 180 ms.
        sleepMs(30);
    }
    return 1;
}
