// llmreq-cgi's exchange with corvexd: a BosRequest of type 6 on "/bos-msq", answered by an
// LLMStatusReport on the program's own queue "/cgi-llm-msq", read by a receive loop on the
// one worker of a thread pool. The worker only hands an accepted report over under a lock;
// the calling thread formats it. One exchange may be active in a process at a time (the
// receive loop and the timer reach it through a process-wide pointer). The queue is shared
// by every run: a run reads it only during its turn (the lock file
// "/var/run/cgi-llm-msq.lock"), from its first ask() until stop().
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ipc.h"
#include "llm_records.h"
#include "run_lock.h"
#include "threadpool.h"

// Results of ask(), as the web reply's codes.
enum LlmStatusResult {
    LLM_STATUS_DONE = 1000,
    LLM_STATUS_NO_REPORT = 3901,
    LLM_STATUS_NOT_SENT = 9008
};

class LlmStatusExchange {
public:
    // trace receives the log lines ("mq_open success.\n" and the like); may be empty.
    explicit LlmStatusExchange(std::function<void(const std::string&)> trace = {});
    ~LlmStatusExchange();  // stop()
    LlmStatusExchange(const LlmStatusExchange&) = delete;
    LlmStatusExchange& operator=(const LlmStatusExchange&) = delete;

    // The pool of one worker and the reply queue (the deepest that fits), opened without
    // reading it. Without the queue the exchange goes on, and no report can come. False
    // when the pool cannot be started, or another exchange is active.
    bool start();

    // Waits for the queue's turn, throws away the reports an earlier run left in the queue
    // and starts the receive loop; then up to three tries, stopping at the first report:
    // each sends the request and waits for a report until a one-shot timer of 116 s
    // (scaled) on SIGRTMAX runs out. The wait for the turn and the tries share the whole
    // time-out of three tries: a later try gets what is left of it. A try whose request
    // cannot be sent ends at once. No report when the turn did not come (or no lock could
    // be had) or the loop could not start. Called on one thread, after start().
    LlmStatusResult ask();

    // The report the last ask() accepted; none after a time-out. A report that comes after
    // ask() has returned is dropped.
    std::optional<LLMStatusReport> report() const;

    // Ends the receive loop, frees the pool and gives the turn back; the queue stays in the
    // system. Idempotent.
    void stop();

private:
    bool takeTurn(int64_t wait_ms);
    LlmStatusResult tryOnce(int64_t wait_ms);
    void received(const void* message);
    void timedOut();
    static void onMessage(void* buffer);
    static void onTimer(int signo, siginfo_t* info, void* context);

    std::function<void(const std::string&)> trace_;
    threadpool* pool_ = nullptr;
    ipc_context ctx_;
    RunLock turn_;
    bool looping_ = false;
    bool active_ = false;
    char buffer_[sizeof(LLMStatusReport)];

    mutable std::mutex mutex_;
    bool waiting_ = false;  // a try waits for its report
    std::optional<LLMStatusReport> report_;
};
