/*
 * Gets one status report by sending a request on one message queue and reading the answer from
 * another. start() claims the process and opens the queue, ask() then takes the turn and runs the
 * tries, and stop() comes last. A try sets waiting_ and polls it until received(), called for a
 * queue message, or timedOut(), called by the timer, clears it. mutex_ guards waiting_ and
 * report_, while g_active leads the static callbacks to their object.
 */
#include "llm_status_exchange.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "bos_request.h"
#include "ctimer.h"
#include "qv_time_scale.h"

namespace {

constexpr int kTries = 3;
constexpr int64_t kWaitMs = 116000;
constexpr int kQueueDepth = 1024;
constexpr const char* kTurnLock = "/var/run/cgi-llm-msq.lock";

std::atomic<LlmStatusExchange*> g_active{nullptr};

}  // namespace

LlmStatusExchange::LlmStatusExchange(std::function<void(const std::string&)> trace)
    : trace_(std::move(trace)), turn_(kTurnLock) {
    // The destructor's stop() hands ctx_ to the ipc calls even when start() never ran, so it is
    // set up here.
    ipc_init(&ctx_);
}

LlmStatusExchange::~LlmStatusExchange() {
    stop();
}

bool LlmStatusExchange::start() {
    LlmStatusExchange* none = nullptr;
    // A failed claim leaves active_ false, so this object's stop() does not clear the pointer of
    // the exchange that holds it.
    if (!g_active.compare_exchange_strong(none, this))
        return false;
    active_ = true;
    pool_ = threadpool_init(1);
    if (!pool_) {
        stop();
        return false;
    }
    const int created = ipc_create_rcv_queue(&ctx_, IPC_CGI_LLM_MSQ, buffer_, sizeof buffer_,
                                             kQueueDepth, onMessage);
    // Copied at once, since building the trace line may change errno.
    const int error = errno;
    if (trace_)
        trace_(created == 0 ? std::string("mq_open success.\n")
                            : "mq_open fail. errno=" + std::to_string(error) + "\n");
    return true;
}

// The queue is read only by the run whose turn it is: reports are answers to its own
// requests, never taken from another run's wait.
bool LlmStatusExchange::takeTurn(int64_t wait_ms) {
    // A second ask() keeps the turn and the running loop, and nothing is drained again.
    if (looping_)
        return true;
    if (!turn_.acquire(wait_ms)) {
        const int error = errno;
        // Without the lock nobody's turn is sure: the queue is left alone.
        if (trace_)
            trace_(error == EWOULDBLOCK
                       ? std::string("no turn on " IPC_CGI_LLM_MSQ " within the time-out\n")
                       : std::string("no lock for " IPC_CGI_LLM_MSQ ": ") + std::strerror(error) +
                             "\n");
        return false;
    }
    if (ctx_.queue != static_cast<mqd_t>(-1)) {
        // Whatever waits now was sent for an earlier run.
        int stale = 0;
        // Drained before the loop starts, because the loop receives into the same buffer_ and
        // would pass old reports on as answers.
        while (mq_receive(ctx_.queue, buffer_, sizeof buffer_, nullptr) >= 0)
            ++stale;
        if (stale > 0 && trace_)
            trace_("dropped " + std::to_string(stale) + " earlier report(s)\n");
    }
    if (ipc_start_rcv_thread(pool_, &ctx_) != 0) {
        if (trace_)
            trace_("receive loop not started\n");
        // looping_ is still false here, so a later ask() starts over with taking the turn.
        turn_.release();
        return false;
    }
    looping_ = true;
    return true;
}

LlmStatusResult LlmStatusExchange::ask() {
    // The wait for the turn counts within the tries' whole time-out.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(kTries * qv_scaled_ms(kWaitMs));
    const auto left = [&end] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   end - std::chrono::steady_clock::now())
            .count();
    };
    if (!takeTurn(std::max<int64_t>(left(), 0)))
        return LLM_STATUS_NO_REPORT;
    LlmStatusResult result = LLM_STATUS_NO_REPORT;
    for (int i = 0; i < kTries; ++i) {
        const int64_t remaining = left();
        // With unscaled times the whole is 3 x 116 s = 348 s. If the turn took 200 s, 148 s are
        // left: the first try may wait 116 s, the second 32 s, and the third is not made.
        if (remaining <= 0)
            break;
        result = tryOnce(std::min<int64_t>(qv_scaled_ms(kWaitMs), remaining));
        if (result == LLM_STATUS_DONE)
            break;
    }
    return result;
}

LlmStatusResult LlmStatusExchange::tryOnce(int64_t wait_ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the request goes out, as received() drops a report that finds no try waiting.
        // Clearing report_ keeps an earlier answer from passing for this one.
        waiting_ = true;
        report_.reset();
    }
    ctimer timer;
    const bool timed = ctimer_create(SIGRTMAX, &timer, onTimer) == 0;
    if (!timed || !ctimer_start(&timer, static_cast<uint64_t>(std::max<int64_t>(wait_ms, 1)), 1)) {
        // Without its timer a try could wait for good.
        if (trace_)
            trace_("timer failed\n");
        if (timed)
            ctimer_delete(&timer);
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = false;
        return LLM_STATUS_NO_REPORT;
    }

    BosRequest request;
    // Clears the unused fields and any padding too, since the whole struct is sent as raw bytes.
    std::memset(&request, 0, sizeof request);
    request.type = BOS_REPORT_LLM_STATUS;
    const bool sent = ipc_send_message(BOS_MSQ_NAME, &request, sizeof request) == 0;
    if (sent) {
        for (;;) {
            {
                // The lock is held only for the look at waiting_ and not during the sleep, so that
                // the callbacks can get in to clear it.
                std::lock_guard<std::mutex> lock(mutex_);
                if (!waiting_)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else if (trace_) {
        trace_("send to " BOS_MSQ_NAME " failed\n");
    }
    ctimer_stop(&timer);
    ctimer_delete(&timer);

    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = false;
    if (!sent)
        return LLM_STATUS_NOT_SENT;
    // Report and timer may come together: whichever takes the lock first clears waiting_ and
    // decides the result.
    return report_ ? LLM_STATUS_DONE : LLM_STATUS_NO_REPORT;
}

std::optional<LLMStatusReport> LlmStatusExchange::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
}

void LlmStatusExchange::stop() {
    // A loop that was never started counts as ended. The queue is closed only once the loop has
    // ended, so that it is not closed under a reader.
    const bool ended = !looping_ || ipc_stop_rcv_thread(&ctx_, 5000) == 0;
    looping_ = false;
    if (ended) {
        ipc_close_rcv_queue(&ctx_);
        threadpool_free(pool_, 1);
    } else {
        // The loop never outlives its 10 ms pause; should it, nothing may wait on it.
        threadpool_free(pool_, 0);
    }
    pool_ = nullptr;
    // The loop no longer reads the queue: the next run may.
    turn_.release();
    if (active_)
        g_active.store(nullptr);
    active_ = false;
}

void LlmStatusExchange::received(const void* message) {
    LLMStatusReport report;
    std::memcpy(&report, message, sizeof report);
    // A message of another type leaves waiting_ set, so the try goes on until its timer runs out.
    if (report.type != LLM_REPORT_TYPE)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a waiting try takes a report: one after the last try is dropped.
    if (!waiting_)
        return;
    report_ = report;
    waiting_ = false;
}

void LlmStatusExchange::timedOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = false;
}

void LlmStatusExchange::onMessage(void* buffer) {
    // After stop() the pointer is null and a late message is ignored.
    if (LlmStatusExchange* self = g_active.load())
        self->received(buffer);
}

void LlmStatusExchange::onTimer(int, siginfo_t*, void*) {
    if (LlmStatusExchange* self = g_active.load())
        self->timedOut();
}
