/*
 * Exercises the ctimer calls with real signals and real time, and nanosleep_full while signals
 * interrupt it. Expiry callbacks report through atomics at namespace level, which the test bodies
 * poll with waitUntil and then compare. The fixture creates a timer on SIGRTMAX before a test and
 * deletes it afterwards, so its tests only start, stop and inspect that timer. The plain tests
 * create and delete their own records.
 */
#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

#include <gtest/gtest.h>

#include "ctimer.h"
#include "wait_until.h"

namespace {

struct Fired {
    std::atomic<int> count{0};
    std::atomic<int> signo{0};
    std::atomic<bool> onCaller{false};
    std::atomic<bool> maskedOk{false};
    pthread_t caller{};
};
Fired g_fired;

// The counter goes up last, so a test that has seen the count rise also sees the signal number and
// the flags stored before it.
void onExpiry(int signo, siginfo_t* info, void*) {
    g_fired.signo = signo;
    // Set but not cleared here, so a single expiry on the test's own thread is enough to fail the
    // check.
    if (pthread_equal(pthread_self(), g_fired.caller)) g_fired.onCaller = true;
    // Work that is forbidden in a signal handler: take a lock, allocate.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    auto* t = static_cast<ctimer*>(info->si_value.sival_ptr);
    // Holds when the signal came from a timer and carries a non-null record pointer in si_value.
    g_fired.maskedOk = t != nullptr && info->si_code == SI_TIMER;
    delete new int(1);
    ++g_fired.count;
}

class CTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fired.count = 0;
        g_fired.onCaller = false;
        g_fired.caller = pthread_self();
        ASSERT_EQ(ctimer_create(SIGRTMAX, &timer, onExpiry), 0);
    }
    void TearDown() override { EXPECT_EQ(ctimer_delete(&timer), 0); }
    ctimer timer;
};

TEST_F(CTimerTest, PeriodicTimerFiresOnTheDispatcherUntilStopped) {
    ASSERT_NE(ctimer_start(&timer, 20, 0), 0);
    EXPECT_EQ(ctimer_is_running(&timer), 1);
    ASSERT_TRUE(waitUntil([] { return g_fired.count >= 3; }, 5000));
    EXPECT_EQ(g_fired.signo.load(), SIGRTMAX);
    EXPECT_FALSE(g_fired.onCaller.load());
    EXPECT_TRUE(g_fired.maskedOk.load());
    ctimer_stop(&timer);
    EXPECT_EQ(ctimer_is_running(&timer), 0);
    // Read after the stop, so an expiry counted until then belongs to the baseline and only a
    // later one breaks the comparison.
    const int stopped = g_fired.count;
    // Three more periods pass without an expiry.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(g_fired.count.load(), stopped);
}

TEST_F(CTimerTest, OneShotFiresOnceAndStillReadsRunning) {
    ASSERT_NE(ctimer_start(&timer, 10, 1), 0);
    ASSERT_TRUE(waitUntil([] { return g_fired.count >= 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_fired.count.load(), 1);
    // The expiry itself does not end the running state of a one-shot timer.
    EXPECT_EQ(ctimer_is_running(&timer), 1);
    EXPECT_EQ(timer.oneshot, 1);
}

TEST_F(CTimerTest, ZeroPeriodArmsNothingButCountsAsStarted) {
    EXPECT_NE(ctimer_start(&timer, 0, 0), 0);
    EXPECT_EQ(ctimer_is_running(&timer), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_fired.count.load(), 0);
}

TEST_F(CTimerTest, RestartAndPeriodBits) {
    // The period is kept in 32 bits: 5000000000 - 4294967296 = 705032704, which is what
    // ctimer_get_msec reports.
    EXPECT_NE(ctimer_start(&timer, 5000000000ULL, 1), 0);
    EXPECT_EQ(ctimer_get_msec(&timer), 705032704u);
    ctimer_restart(&timer, 15);
    EXPECT_EQ(ctimer_get_msec(&timer), 15u);
    // The restart turned the one-shot timer into a periodic one; the second expiry awaited below
    // confirms it.
    EXPECT_EQ(timer.oneshot, 0);
    EXPECT_TRUE(waitUntil([] { return g_fired.count >= 2; }, 5000));
}

TEST(CTimer, NullRecords) {
    EXPECT_EQ(ctimer_start(nullptr, 10, 0), 0);
    ctimer_stop(nullptr);
    ctimer_restart(nullptr, 10);
    EXPECT_EQ(ctimer_delete(nullptr), 0);
    EXPECT_EQ(ctimer_get_msec(nullptr), 0u);
    EXPECT_EQ(ctimer_is_running(nullptr), 0);
    EXPECT_EQ(ctimer_create(SIGKILL, nullptr, onExpiry), -1);
    ctimer t;
    EXPECT_EQ(ctimer_create(SIGKILL, &t, onExpiry), -1) << "SIGKILL cannot be caught";
}

// Two timers on two signals, each counted apart; deleting one while the other runs.
std::atomic<int> g_a{0}, g_b{0};
void countA(int, siginfo_t*, void*) { ++g_a; }
void countB(int, siginfo_t*, void*) { ++g_b; }

TEST(CTimer, TimersOnSeveralSignalsAreTold) {
    ctimer a, b, c;
    ASSERT_EQ(ctimer_create(SIGRTMAX, &a, countA), 0);
    ASSERT_EQ(ctimer_create(SIGRTMAX - 1, &b, countB), 0);
    // Shares its signal with b and is never started: two records on one signal must both be
    // created and deleted without trouble.
    ASSERT_EQ(ctimer_create(SIGRTMAX - 1, &c, countB), 0);
    ASSERT_NE(ctimer_start(&a, 10, 0), 0);
    ASSERT_NE(ctimer_start(&b, 10, 0), 0);
    EXPECT_TRUE(waitUntil([] { return g_a >= 3 && g_b >= 3; }, 5000));
    EXPECT_EQ(ctimer_delete(&a), 0);
    const int afterDelete = g_a;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(g_a.load(), afterDelete);
    EXPECT_EQ(ctimer_delete(&b), 0);
    EXPECT_EQ(ctimer_delete(&c), 0);
}

// A callback that is still running when its timer is deleted is waited for.
std::atomic<int> g_inside{0};
std::atomic<bool> g_leave{false};
void slowCallback(int, siginfo_t*, void*) {
    g_inside = 1;
    while (!g_leave) std::this_thread::yield();
    g_inside = 2;
}

TEST(CTimer, DeleteWaitsForARunningCallback) {
    ctimer t;
    ASSERT_EQ(ctimer_create(SIGRTMAX, &t, slowCallback), 0);
    ASSERT_NE(ctimer_start(&t, 5, 1), 0);
    ASSERT_TRUE(waitUntil([] { return g_inside == 1; }, 5000));
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        g_leave = true;
    });
    // Called while the callback still spins on g_leave, which the releaser sets after about 30 ms.
    // A delete that did not wait would leave g_inside at 1 for the next check.
    EXPECT_EQ(ctimer_delete(&t), 0);
    EXPECT_EQ(g_inside.load(), 2) << "delete returned while the callback was running";
    releaser.join();
}

TEST(NanosleepFull, SleepsTheWholeIntervalThroughSignals) {
    struct sigaction action {};
    // A handler has to be installed: by default SIGUSR1 ends the process, and an ignored signal
    // would not interrupt the sleep.
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);
    const pthread_t self = pthread_self();
    std::thread interrupter([self] {
        // Five signals 10 ms apart arrive at roughly 10 to 50 ms, all meant to fall inside the 100
        // ms sleep.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pthread_kill(self, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nanosleep_full({0, 100 * 1000000L}), 0);
    const auto slept = std::chrono::steady_clock::now() - start;
    interrupter.join();
    EXPECT_GE(slept, std::chrono::milliseconds(100));
}

}  // namespace
