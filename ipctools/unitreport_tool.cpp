#include "unitreport_tool.h"

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "bos_request.h"
#include "ctimer.h"
#include "ipc.h"
#include "qv_root.h"
#include "qv_time_scale.h"
#include "run_lock.h"
#include "threadpool.h"
#include "unitreport.h"

namespace {

constexpr int kReplyDepth = 1024;
constexpr int64_t kTimeoutMs = 45000;
constexpr const char* kTurnLock = "/var/run/unitreport-msq.lock";

// Shared by the main thread, the receive loop's worker and the timer's thread.
std::atomic<int> g_waiting{0};
std::atomic<int> g_replied{0};
// The receive loop's buffer, and the first reply copied out of it (written by the
// worker before g_replied is raised, read by the main thread after it is seen).
char g_receive[UNIT_REPORT_SIZE];
char g_reply[UNIT_REPORT_SIZE];

void onReply(void* buffer) {
    if (g_replied.load(std::memory_order_acquire))
        return;
    std::memcpy(g_reply, buffer, sizeof g_reply);
    g_replied.store(1, std::memory_order_release);
    g_waiting.store(0, std::memory_order_release);
}

void onTimeout(int, siginfo_t*, void*) {
    g_waiting.store(0, std::memory_order_release);
}

// A reply left by an earlier run that gave up is no answer to this one.
void dropStaleReplies(mqd_t queue) {
    while (mq_receive(queue, g_receive, sizeof g_receive, nullptr) >= 0) {
    }
}

void sleepMs(long ms) {
    nanosleep_full(timespec{ms / 1000, (ms % 1000) * 1000000L});
}

}  // namespace

int unitreport_main(int argc, char** /*argv*/, FILE* out) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: unitreport\n");
        return 1;
    }
    threadpool* pool = threadpool_init(1);

    static ipc_context ctx;
    ipc_init(&ctx);
    const int64_t timeoutMs = qv_scaled_ms(kTimeoutMs);
    // The wait for the turn counts within the time-out. The timer is armed for what is left;
    // the deadline itself is only a backstop for a timer that could not be armed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool looping = false;
    // The reply queue is read by one run at a time, so that each run takes the reply to
    // its own request.
    RunLock turn(kTurnLock);
    bool ask = true;
    if (ipc_create_rcv_queue(&ctx, UNIT_REPORT_QUEUE, g_receive, UNIT_REPORT_SIZE, kReplyDepth,
                             onReply) == 0) {
        const auto noLoop = [&] {
            std::fprintf(stderr, "unitreport: cannot start the reply queue's receive loop\n");
            ipc_close_rcv_queue(&ctx);
            if (pool)
                threadpool_free(pool, 1);
            return 1;
        };
        if (!pool)
            return noLoop();
        const bool held = turn.acquire(timeoutMs);
        if (!held) {
            // Another run kept the queue for the whole time-out, or no lock could be had:
            // a request now could be answered into another run's wait.
            if (errno == EWOULDBLOCK)
                std::fprintf(stderr, "unitreport: " UNIT_REPORT_QUEUE " stayed in use\n");
            else
                std::fprintf(stderr, "unitreport: no lock %s (%s)\n", kTurnLock,
                             std::strerror(errno));
            ask = false;
        } else {
            dropStaleReplies(ctx.queue);
            if (ipc_start_rcv_thread(pool, &ctx) != 0)
                return noLoop();
            looping = true;
        }
    }

    g_waiting.store(1);
    g_replied.store(0);
    ctimer timer;
    const bool timed = ctimer_create(SIGRTMAX, &timer, onTimeout) == 0;
    const int64_t leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
    const bool armed =
        timed && ctimer_start(&timer, static_cast<uint64_t>(std::max<int64_t>(leftMs, 1)), 1) != 0;
    if (!armed)
        std::fprintf(stderr, "unitreport: no timer, waiting by the clock\n");

    BosRequest request;
    std::memset(&request, 0, sizeof request);
    request.type = BOS_UNIT_REPORT;
    if (ask && ipc_send_message(BOS_MSQ_NAME, &request, sizeof request) == 0) {
        while (g_waiting.load(std::memory_order_acquire) &&
               (armed || std::chrono::steady_clock::now() < deadline))
            sleepMs(1);
    }

    if (timed) {
        ctimer_stop(&timer);
        ctimer_delete(&timer);
    }
    if (looping) {
        ipc_stop_rcv_thread(&ctx, 1000);
        ipc_close_rcv_queue(&ctx);
    }
    if (pool)
        threadpool_free(pool, 1);
    // The loop no longer reads the queue: the next run may.
    turn.release();

    std::fprintf(out, "unitreport:\n");
    if (g_replied.load(std::memory_order_acquire)) {
        // The text after the type byte, as text and within its 2048 bytes.
        const char* text = g_reply + 1;
        std::fwrite(text, 1, strnlen(text, UNIT_REPORT_SIZE - 1), out);
    } else {
        std::fprintf(out, "corvexd no response\n");
    }
    std::fflush(out);
    return 0;
}
