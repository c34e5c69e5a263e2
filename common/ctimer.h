// POSIX timers (monotonic clock) that call a function at every expiry. Expiries are
// delivered as the timer's signal to one process-wide dispatcher thread, which blocks
// that signal and reads it, so callbacks run on the dispatcher thread, one at a time,
// never in signal-handler context. A callback may start, stop or restart any timer,
// and delete any other timer.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>

typedef void (*ctimer_callback)(int signo, siginfo_t* info, void* context);

// One timer, owned by the caller (usually embedded in its object).
struct ctimer {
    timer_t timer;
    uint64_t msec;             // the period last given to ctimer_start
    std::atomic<int> running;  // 1 after a successful start, 0 after a stop or failed start
    int oneshot;               // one-shot flag of the last successful start
    struct sigevent event;     // the timer's signal, directed to the dispatcher thread
    struct sigaction action;   // installed for the signal: ignores stray deliveries
    struct itimerspec timerspec;  // interval, then first expiry
    ctimer_callback callback;  // called with (signal, information, null) at every expiry
};

// Clears t and creates its timer on the given signal. Several timers may share one
// signal. 0, or -1 when the signal action or the POSIX timer cannot be set up.
int ctimer_create(int signo, ctimer* t, ctimer_callback callback);

// Arms t for ms milliseconds, periodic unless oneshot; a running timer is re-armed from
// now. 0 ms arms nothing but counts as started. Nonzero when armed, 0 for a null t
// or when the system refused.
int ctimer_start(ctimer* t, uint64_t ms, int oneshot);

// Disarms t; an expiry already on its way is not delivered. Null is ignored.
void ctimer_stop(ctimer* t);

// Stops t when running, then starts it periodic with ms. Null is ignored.
void ctimer_restart(ctimer* t, uint32_t ms);

// Deletes the POSIX timer: 0, or -1; 0 for null. When it returns, t's callback is
// not running and will not run again (unless called from that callback itself).
int ctimer_delete(ctimer* t);

uint32_t ctimer_get_msec(ctimer* t);  // low 32 bits of msec; 0 for null
int ctimer_is_running(ctimer* t);     // running; 0 for null

// Calls the callback of the timer named by info's value with the three arguments.
void ctimer_signal_handler(int signo, siginfo_t* info, void* context);

// Sleeps the whole interval, resuming after interruptions. Returns 0.
int nanosleep_full(struct timespec interval);
