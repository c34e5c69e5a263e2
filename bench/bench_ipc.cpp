// Round trip of a 14408-byte message (the size of a settings request) between two
// threads through the queue layer, beside a bare mq_send/mq_receive pair of the same
// size, and the layer's own period per message beside its prescribed receive pause.
#include <mqueue.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc.h"
#include "ipc_namespace.h"

namespace {

constexpr int kSize = 14408;
constexpr int kDepth = 15;
using Clock = std::chrono::steady_clock;

struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<Clock::time_point> stamps;

    void bump() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        stamps.push_back(Clock::now());
        cv.notify_all();
    }
    void waitFor(long n) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        count = 0;
        stamps.clear();
    }
};

Signal g_pong;
std::vector<char> g_message(kSize, 'm');

void echo(void* buffer) {
    ipc_send_message("/bench-pong", buffer, kSize);
}
void pong(void*) {
    g_pong.bump();
}

bool g_failed = false;

// Ends the benchmark with its reason; the program then ends non-zero.
void fail(benchmark::State& state, const char* why) {
    g_failed = true;
    state.SkipWithError(why);
}

// Depth the queue layer gave a queue; 0 when it could not create it.
long depthOf(const ipc_context& ctx) {
    mq_attr attr{};
    if (ctx.queue == static_cast<mqd_t>(-1) || mq_getattr(ctx.queue, &attr) != 0)
        return 0;
    return attr.mq_maxmsg;
}

struct Queue {
    ipc_context ctx;
    std::vector<char> buffer = std::vector<char>(kSize);
    const char* name;
    Queue(const char* n, ipc_callback cb) : name(n) {
        ipc_init(&ctx);
        ipc_create_rcv_queue(&ctx, n, buffer.data(), kSize, kDepth, cb);
    }
    // Only a queue of full depth measures what the benchmark claims.
    bool ready() const { return depthOf(ctx) == kDepth; }
    ~Queue() {
        ipc_stop_rcv_thread(&ctx, 5000);
        ipc_close_rcv_queue(&ctx);
        mq_unlink(name);
    }
};

void BM_QueueLayerRoundTrip(benchmark::State& state) {
    threadpool* pool = threadpool_init(2);
    {
        Queue ping("/bench-ping", echo);
        Queue back("/bench-pong", pong);
        if (!ping.ready() || !back.ready()) {
            threadpool_free(pool, 1);
            fail(state, "cannot create the two queues at full depth");
            return;
        }
        ipc_start_rcv_thread(pool, &ping.ctx);
        ipc_start_rcv_thread(pool, &back.ctx);
        g_pong.reset();
        long sent = 0;
        for (auto _ : state) {
            ipc_send_message("/bench-ping", g_message.data(), kSize);
            g_pong.waitFor(++sent);
        }
    }
    threadpool_free(pool, 1);
    state.counters["prescribed_pause_ms"] = 2 * IPC_RCV_PAUSE_MS;
    state.SetLabel("two hops, each waiting up to one receive pause");
}

void BM_BareMqRoundTrip(benchmark::State& state) {
    mq_attr attr{};
    attr.mq_maxmsg = kDepth;
    attr.mq_msgsize = kSize;
    const mqd_t ping = mq_open("/bare-ping", O_RDWR | O_CREAT, 0600, &attr);
    const mqd_t back = mq_open("/bare-pong", O_RDWR | O_CREAT, 0600, &attr);
    if (ping == static_cast<mqd_t>(-1) || back == static_cast<mqd_t>(-1)) {
        if (ping != static_cast<mqd_t>(-1))
            mq_close(ping);
        if (back != static_cast<mqd_t>(-1))
            mq_close(back);
        mq_unlink("/bare-ping");
        mq_unlink("/bare-pong");
        fail(state, "cannot create the two bare queues");
        return;
    }
    std::thread echoer([&] {
        std::vector<char> buffer(kSize);
        for (;;) {
            const ssize_t n = mq_receive(ping, buffer.data(), kSize, nullptr);
            if (n <= 1)
                break;  // a one-byte message ends the echo
            mq_send(back, buffer.data(), static_cast<size_t>(n), 1);
        }
    });
    std::vector<char> buffer(kSize);
    for (auto _ : state) {
        mq_send(ping, g_message.data(), kSize, 1);
        mq_receive(back, buffer.data(), kSize, nullptr);
    }
    mq_send(ping, "x", 1, 1);
    echoer.join();
    mq_close(ping);
    mq_close(back);
    mq_unlink("/bare-ping");
    mq_unlink("/bare-pong");
}

// A full queue is drained one message per loop turn: the turn's length minus the
// prescribed pause is what the layer itself adds to each wait.
void BM_QueueLayerPeriod(benchmark::State& state) {
    threadpool* pool = threadpool_init(1);
    double added = 0;
    for (auto _ : state) {
        Queue q("/bench-period", pong);
        if (!q.ready()) {
            fail(state, "cannot create the queue at full depth");
            break;
        }
        for (int i = 0; i < kDepth; ++i)
            ipc_send_message("/bench-period", g_message.data(), kSize);
        g_pong.reset();
        ipc_start_rcv_thread(pool, &q.ctx);
        g_pong.waitFor(kDepth);
        if (g_pong.stamps.size() != static_cast<size_t>(kDepth)) {
            fail(state, "the receive loop did not drain the queue");
            break;
        }
        const double span =
            std::chrono::duration<double, std::milli>(g_pong.stamps.back() - g_pong.stamps.front())
                .count();
        added += span / (kDepth - 1) - IPC_RCV_PAUSE_MS;
    }
    threadpool_free(pool, 1);
    state.counters["prescribed_pause_ms"] = IPC_RCV_PAUSE_MS;
    state.counters["added_ms_per_wait"] = added / static_cast<double>(state.iterations());
    state.counters["bound_ms"] = 1.0;
}

BENCHMARK(BM_QueueLayerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareMqRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueLayerPeriod)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "bench_ipc: %s\n", error.c_str());
        return 1;
    }
    // Queue memory is counted per user across the machine: without room for the
    // queues there is nothing to measure.
    {
        Queue probe("/bench-probe", pong);
        const long depth = depthOf(probe.ctx);
        if (depth != kDepth) {
            std::fprintf(
                stderr,
                "bench_ipc: cannot set up: a queue of %d messages of %d bytes gets depth %ld "
                "(the user's queue memory, RLIMIT_MSGQUEUE, is held by other processes)\n",
                kDepth, kSize, depth);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
