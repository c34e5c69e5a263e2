/*
 * Drives the thread pool through its C interface with jobs that log themselves in a shared Record.
 * A Gate holds workers inside their tasks, so a test can fix how many are busy before it looks at
 * the queue. The usual order is to add jobs, wait until enough are at the gate, check, release,
 * wait for the done count and then free the pool. Gate, Record and jobs live on the test's stack,
 * so the tasks have to finish before the test returns.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threadpool.h"
#include "wait_until.h"

namespace {

// A gate that tasks wait on until the test opens it.
struct Gate {
    // Guards open and waiting; the one condition variable signals changes of both, hence
    // notify_all everywhere.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;

    // Counts the caller before it blocks, so the test can see it arrive. Once the gate is open,
    // later callers go straight through.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Counts arrivals in total, since waiting is never lowered; false after five seconds.
    bool waitForWaiting(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting >= n; });
    }
};

struct Record {
    std::mutex mutex;
    std::vector<int> order;
    std::set<pthread_t> threads;
    std::atomic<int> done{0};
};

struct Job {
    Record* record;
    int id;
    Gate* gate;
};

// Raises done last, after the lock is released, so a test that has seen the full count finds order
// and threads complete and reads them without the lock.
void runJob(void* arg) {
    auto* job = static_cast<Job*>(arg);
    if (job->gate) job->gate->pass();
    {
        std::lock_guard<std::mutex> lock(job->record->mutex);
        job->record->order.push_back(job->id);
        job->record->threads.insert(pthread_self());
    }
    ++job->record->done;
}

TEST(ThreadPool, RunsTasksOnItsWorkers) {
    threadpool* pool = threadpool_init(3);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->started, 3);
    Record record;
    Gate gate;
    std::vector<Job> jobs;
    for (int i = 0; i < 3; ++i) jobs.push_back({&record, i, &gate});
    // Tasks get pointers into the vector, so it is filled before the first add; a later push_back
    // could move the jobs.
    for (auto& job : jobs) ASSERT_EQ(threadpool_add_task(pool, runJob, &job, 0), 0);
    // All three wait at the gate together: three workers run at once.
    ASSERT_TRUE(gate.waitForWaiting(3));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return record.done == 3; }, 5000));
    threadpool_free(pool, 1);
    EXPECT_EQ(record.threads.size(), 3u);
    EXPECT_EQ(record.threads.count(pthread_self()), 0u);
}

TEST(ThreadPool, OneWorkerRunsTasksInOrder) {
    threadpool* pool = threadpool_init(1);
    ASSERT_NE(pool, nullptr);
    Record record;
    std::vector<Job> jobs;
    for (int i = 0; i < 20; ++i) jobs.push_back({&record, i, nullptr});
    for (auto& job : jobs) ASSERT_EQ(threadpool_add_task(pool, runJob, &job, 1), 0);
    ASSERT_TRUE(waitUntil([&] { return record.done == 20; }, 5000));
    threadpool_free(pool, 1);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(record.order, expected);
}

TEST(ThreadPool, FiftyEntriesAreTheCapacity) {
    threadpool* pool = threadpool_init(1);
    ASSERT_NE(pool, nullptr);
    Record record;
    Gate gate;
    std::vector<Job> jobs;
    for (int i = 0; i < 52; ++i) jobs.push_back({&record, i, &gate});
    // One running at the gate and 49 queued use all 50 entries.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(threadpool_add_task(pool, runJob, &jobs[i], 0), 0);
    ASSERT_TRUE(gate.waitForWaiting(1));
    EXPECT_EQ(threadpool_add_task(pool, runJob, &jobs[50], 0), -2);

    // A blocking add waits until a worker gives an entry back.
    std::atomic<int> added{-100};
    // No add in these tests returns -100, so that value means the call has not come back yet.
    std::thread adder([&] { added = threadpool_add_task(pool, runJob, &jobs[51], 1); });
    EXPECT_EQ(added.load(), -100);
    gate.release();
    adder.join();
    EXPECT_EQ(added.load(), 0);
    // 50 jobs from the loop and the blocking one make 51; jobs[50] was refused with -2 and never
    // runs.
    ASSERT_TRUE(waitUntil([&] { return record.done == 51; }, 5000));
    threadpool_free(pool, 1);
}

TEST(ThreadPool, NeverEndingTasksHoldTheirWorkers) {
    threadpool* pool = threadpool_init(3);
    ASSERT_NE(pool, nullptr);
    Record record;
    Gate gate;
    std::vector<Job> jobs;
    // The fourth job has no gate and would finish at once if a worker were free, so done staying 0
    // shows all three are held.
    for (int i = 0; i < 4; ++i) jobs.push_back({&record, i, i < 3 ? &gate : nullptr});
    for (auto& job : jobs) ASSERT_EQ(threadpool_add_task(pool, runJob, &job, 0), 0);
    ASSERT_TRUE(gate.waitForWaiting(3));
    EXPECT_EQ(record.done, 0) << "the fourth task must wait for a worker";
    EXPECT_EQ(pool->tasks.count, 1u);
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return record.done == 4; }, 5000));
    threadpool_free(pool, 1);
}

TEST(ThreadPool, NullPoolAndNullTask) {
    EXPECT_EQ(threadpool_add_task(nullptr, runJob, nullptr, 0), -1);
    threadpool_free(nullptr, 1);
    threadpool* pool = threadpool_init(1);
    ASSERT_NE(pool, nullptr);
    Record record;
    Job job{&record, 1, nullptr};
    // A null function is accepted and skipped; the real job after it shows that the single worker
    // carries on.
    ASSERT_EQ(threadpool_add_task(pool, nullptr, nullptr, 0), 0);
    ASSERT_EQ(threadpool_add_task(pool, runJob, &job, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return record.done == 1; }, 5000));
    // done rises inside the task, before its entry is given back, so the ring has to be polled
    // until all 50 are there.
    const bool allFree = waitUntil([pool] {
        pthread_mutex_lock(&pool->free_lock);
        const bool full = pool->free.count == 50;
        pthread_mutex_unlock(&pool->free_lock);
        return full;
    }, 5000);
    EXPECT_TRUE(allFree) << "the skipped entry goes back to the free ring";
    threadpool_free(pool, 1);
}

}  // namespace
