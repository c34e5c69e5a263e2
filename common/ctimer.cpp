/*
 * Runs timer callbacks on one shared dispatcher thread, using POSIX timers whose signals are
 * directed at that thread and read through a signalfd. Creating a timer starts the thread if
 * needed and registers the signal; deleting the last one from another thread ends it. The mutex
 * guards the set of live timers, the signal mask and the thread's state, and is released while a
 * callback runs.
 */
#include "ctimer.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// The process-wide dispatcher: one thread that blocks every signal and reads the
// timers' signals, directed at it alone, through a signalfd.
struct Dispatcher {
    std::mutex mutex;
    std::condition_variable changed;
    // Timers are looked up here by address before being dereferenced, since a signal can still be
    // queued after its timer was deleted.
    std::set<ctimer*> live;
    sigset_t signals;  // the signals of the timers created so far
    int sigfd = -1;
    int wakefd = -1;            // eventfd: the mask changed, or stop
    unsigned wanted = 0;        // generation of signals asked for
    // When this catches up with a caller's generation, that caller's signal is in the signalfd.
    unsigned applied = 0;       // generation the signalfd carries
    bool stopping = false;
    bool started = false;
    pthread_t thread{};
    pid_t tid = 0;
    ctimer* current = nullptr;  // the timer whose callback runs now
};

Dispatcher& dispatcher() {
    static Dispatcher* d = new Dispatcher;  // never destroyed: timers may outlive statics
    return *d;
}

// Does nothing, but its presence replaces the default action, which for SIGALRM or a real-time
// signal would end the process.
void strayHandler(int, siginfo_t*, void*) {}

bool onDispatcher(const Dispatcher& d) { return d.started && pthread_equal(pthread_self(), d.thread); }

void* dispatcherLoop(void* arg) {
    auto& d = *static_cast<Dispatcher*>(arg);
    int sigfd, wakefd;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // Tells startDispatcher that the thread runs, and supplies the id that timers direct their
        // signals at.
        d.tid = gettid();
        sigfd = d.sigfd;
        wakefd = d.wakefd;
        d.changed.notify_all();
    }
    for (;;) {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {wakefd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            uint64_t value;
            // Reading resets the eventfd counter; otherwise poll would return at once every time.
            if (read(wakefd, &value, sizeof value) < 0 && errno != EAGAIN) break;
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.stopping) break;
            // Only this thread touches the signalfd once it runs.
            signalfd(sigfd, &d.signals, 0);
            // One wake-up may serve several callers, because the mask holds everything added up to
            // now.
            d.applied = d.wanted;
            d.changed.notify_all();
            continue;
        }
        signalfd_siginfo si;
        // Signals directed at a thread can be read only by that thread, so this read must stay
        // here.
        if (read(sigfd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
        // Signals sent by kill or sigqueue carry no timer pointer and are dropped.
        if (si.ssi_code != SI_TIMER) continue;
        auto* t = reinterpret_cast<ctimer*>(static_cast<uintptr_t>(si.ssi_ptr));
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (!d.live.count(t) || !t->running.load()) continue;
            // Set under the same lock as the lookup, so ctimer_delete either removes the timer
            // first or sees that it must wait.
            d.current = t;
        }
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = static_cast<int>(si.ssi_signo);
        info.si_code = si.ssi_code;
        info.si_value.sival_ptr = t;
        info.si_overrun = static_cast<int>(si.ssi_overrun);
        // Called without the lock, so a callback may itself create, stop or delete timers. It may
        // delete its own, as t isn't dereferenced afterwards.
        ctimer_signal_handler(info.si_signo, &info, nullptr);
        std::lock_guard<std::mutex> lock(d.mutex);
        d.current = nullptr;
        d.changed.notify_all();
    }
    return nullptr;
}

void wake(int fd) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Adds a signal to the dispatcher's signalfd; returns once the dispatcher carries it.
// The caller holds the lock.
void addSignal(Dispatcher& d, std::unique_lock<std::mutex>& lock, int signo) {
    if (sigismember(&d.signals, signo) == 1) return;
    sigaddset(&d.signals, signo);
    // The dispatcher would wait for itself for ever below, so from a callback it updates the
    // signalfd directly.
    if (onDispatcher(d)) {
        signalfd(d.sigfd, &d.signals, 0);
        d.applied = ++d.wanted;
        return;
    }
    const unsigned generation = ++d.wanted;
    wake(d.wakefd);
    // The unsigned difference survives wrap-around: for generation 5, applied 4 gives 0xFFFFFFFF
    // and waits, while applied 6 gives 1 and goes on.
    d.changed.wait(lock, [&d, generation] { return d.applied - generation < 0x80000000u; });
}

// Starts the dispatcher thread; the caller holds the lock.
bool startDispatcher(Dispatcher& d, std::unique_lock<std::mutex>& lock) {
    if (d.started) return true;
    sigemptyset(&d.signals);
    d.sigfd = signalfd(-1, &d.signals, SFD_NONBLOCK | SFD_CLOEXEC);
    d.wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.sigfd < 0 || d.wakefd < 0) {
        if (d.sigfd >= 0) close(d.sigfd);
        if (d.wakefd >= 0) close(d.wakefd);
        d.sigfd = d.wakefd = -1;
        return false;
    }
    d.stopping = false;
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so blocking here leaves no moment in which the
    // dispatcher could take a signal through a handler. The caller's mask is restored right after.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    d.tid = 0;
    const int rc = pthread_create(&d.thread, nullptr, dispatcherLoop, &d);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        close(d.sigfd);
        close(d.wakefd);
        d.sigfd = d.wakefd = -1;
        return false;
    }
    d.started = true;
    // Waiting releases the mutex, which the new thread needs before it can set tid.
    d.changed.wait(lock, [&d] { return d.tid != 0; });
    return true;
}

// Ends the dispatcher once no timer is left, so an idle process keeps no thread.
void stopDispatcherIfIdle(Dispatcher& d) {
    std::unique_lock<std::mutex> lock(d.mutex);
    // A thread can't join itself, so a delete from a callback leaves the dispatcher running.
    if (!d.started || !d.live.empty() || onDispatcher(d)) return;
    const pthread_t thread = d.thread;
    const int sigfd = d.sigfd, wakefd = d.wakefd;
    d.stopping = true;
    wake(wakefd);
    // The dispatcher takes the mutex to see stopping, so joining with it held would deadlock.
    lock.unlock();
    pthread_join(thread, nullptr);
    lock.lock();
    close(sigfd);
    close(wakefd);
    d.sigfd = d.wakefd = -1;
    d.tid = 0;
    d.started = false;
    d.stopping = false;
    d.changed.notify_all();
}

void toSpec(uint64_t ms, timespec* ts) {
    // 1500 ms becomes 1 s and 500000000 ns.
    ts->tv_sec = static_cast<time_t>(ms / 1000);
    ts->tv_nsec = static_cast<long>((ms % 1000) * 1000000);
}

}  // namespace

int ctimer_create(int signo, ctimer* t, ctimer_callback callback) {
    if (!t) return -1;
    std::memset(&t->timer, 0, sizeof t->timer);
    t->msec = 0;
    t->running = 0;
    t->oneshot = 0;
    std::memset(&t->event, 0, sizeof t->event);
    std::memset(&t->action, 0, sizeof t->action);
    std::memset(&t->timerspec, 0, sizeof t->timerspec);
    t->callback = nullptr;

    t->action.sa_flags = SA_SIGINFO;
    t->action.sa_sigaction = strayHandler;
    sigemptyset(&t->action.sa_mask);
    sigaddset(&t->action.sa_mask, signo);
    // Replaces the handler of this signal for the whole process.
    if (sigaction(signo, &t->action, nullptr) != 0) return -1;

    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    // Waits out a dispatcher that is being ended, whose thread id would soon be invalid.
    d.changed.wait(lock, [&d] { return !d.stopping; });
    if (!startDispatcher(d, lock)) return -1;
    addSignal(d, lock, signo);

    t->event.sigev_notify = SIGEV_THREAD_ID;
    t->event.sigev_signo = signo;
    t->event.sigev_value.sival_ptr = t;
    t->event.sigev_notify_thread_id = d.tid;
    t->callback = callback;
    if (timer_create(CLOCK_MONOTONIC, &t->event, &t->timer) != 0) return -1;
    d.live.insert(t);
    return 0;
}

int ctimer_start(ctimer* t, uint64_t ms, int oneshot) {
    if (!t) return 0;
    t->msec = ms;
    toSpec(ms, &t->timerspec.it_value);
    if (oneshot) {
        t->timerspec.it_interval = {0, 0};
    } else {
        // An interval equal to the first delay makes the timer periodic; zero above makes it fire
        // once.
        t->timerspec.it_interval = t->timerspec.it_value;
    }
    if (timer_settime(t->timer, 0, &t->timerspec, nullptr) != 0) {
        t->running = 0;
        return 0;
    }
    t->oneshot = oneshot;
    t->running = 1;
    return 1;  // the handle itself may be 0, so success is reported as 1
}

void ctimer_stop(ctimer* t) {
    if (!t) return;
    itimerspec off;
    std::memset(&off, 0, sizeof off);
    timer_settime(t->timer, 0, &off, nullptr);
    // The dispatcher skips signals still queued while this is 0. A callback already running isn't
    // waited for.
    t->running = 0;
}

void ctimer_restart(ctimer* t, uint32_t ms) {
    if (!t) return;
    if (t->running) ctimer_stop(t);
    // Arms a periodic timer whatever mode was used before.
    ctimer_start(t, ms, 0);
}

int ctimer_delete(ctimer* t) {
    if (!t) return 0;
    Dispatcher& d = dispatcher();
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        d.live.erase(t);
        // Waits for a running callback of this timer, so the caller must not hold a lock that the
        // callback needs. A callback deleting its own timer skips the wait.
        if (!onDispatcher(d)) d.changed.wait(lock, [&d, t] { return d.current != t; });
    }
    t->running = 0;
    const int rc = timer_delete(t->timer);
    stopDispatcherIfIdle(d);
    return rc;
}

uint32_t ctimer_get_msec(ctimer* t) { return t ? static_cast<uint32_t>(t->msec) : 0; }

int ctimer_is_running(ctimer* t) { return t ? t->running.load() : 0; }

void ctimer_signal_handler(int signo, siginfo_t* info, void* context) {
    if (!info) return;
    auto* t = static_cast<ctimer*>(info->si_value.sival_ptr);
    if (t && t->callback) t->callback(signo, info, context);
}

int nanosleep_full(struct timespec interval) {
    // nanosleep writes the remaining time back into interval, so an interrupted sleep continues
    // instead of starting over.
    while (nanosleep(&interval, &interval) != 0 && errno == EINTR) {
    }
    return 0;
}
