/*
 * Runs tasks on threads created up front, moving a fixed set of entries between two rings:
 * threadpool_add_task() takes an entry from the free ring, fills it and queues it, and a worker in
 * threadpool_thread() pops it, runs it and gives it back. Each ring has its own mutex and
 * condition variable, and the two mutexes are not held together. An entry outside both rings
 * belongs to the thread that popped it. threadpool_destroy() raises the flag, joins the started
 * workers and then frees the record, so no other call may use the pool by then.
 */
#include "threadpool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void ringClear(threadpool_ring* ring) {
    std::memset(ring, 0, sizeof *ring);
}

// A full ring is not tested for: 50 entries exist and one sits in at most one ring, so count
// cannot pass 50. The tail wraps from 49 to 0.
void ringPush(threadpool_ring* ring, threadpool_task* task) {
    ring->ring[ring->tail] = task;
    ring->tail = (ring->tail + 1) % THREADPOOL_ENTRIES;
    ++ring->count;
}

// Needs a count above 0, which the callers check under the ring's lock; at 0 the unsigned count
// would wrap.
threadpool_task* ringPop(threadpool_ring* ring) {
    threadpool_task* task = ring->ring[ring->head];
    ring->ring[ring->head] = nullptr;
    ring->head = (ring->head + 1) % THREADPOOL_ENTRIES;
    if (--ring->count == 0)
        ring->head = ring->tail = 0;
    return task;
}

// pthread calls return the error number instead of setting errno.
bool failed(int rc, const char* what) {
    if (rc == 0)
        return false;
    errno = rc;
    std::perror(what);
    return true;
}

void* workerEntry(void* arg) {
    threadpool_thread(static_cast<threadpool*>(arg));
    return nullptr;
}

void* destroyEntry(void* arg) {
    threadpool_destroy(static_cast<threadpool*>(arg));
    return nullptr;
}

// Valid only once the four pthread objects are initialized and no thread uses them.
void freeRecord(threadpool* pool) {
    pthread_mutex_destroy(&pool->free_lock);
    pthread_mutex_destroy(&pool->task_lock);
    pthread_cond_destroy(&pool->slot_freed);
    pthread_cond_destroy(&pool->task_queued);
    std::free(pool->threads);
    std::free(pool);
}

}  // namespace

threadpool* threadpool_init(int n) {
    auto* pool = static_cast<threadpool*>(std::calloc(1, sizeof(threadpool)));
    if (!pool) {
        std::perror("malloc: ");
        return nullptr;
    }
    pool->shutdown = 0;
    if (failed(pthread_mutex_init(&pool->free_lock, nullptr), "pthread_mutex_init: ") ||
        failed(pthread_mutex_init(&pool->task_lock, nullptr), "pthread_mutex_init: ") ||
        failed(pthread_cond_init(&pool->slot_freed, nullptr), "pthread_mutex_init: ") ||
        failed(pthread_cond_init(&pool->task_queued, nullptr), "pthread_mutex_init: ")) {
        std::free(pool);
        return nullptr;
    }
    ringClear(&pool->tasks);
    ringClear(&pool->free);
    for (auto& entry : pool->entries) {
        entry = {nullptr, nullptr};
        ringPush(&pool->free, &entry);
    }
    if (n < 0)
        n = 0;
    pool->threads = static_cast<pthread_t*>(std::calloc(n > 0 ? n : 1, sizeof(pthread_t)));
    if (!pool->threads) {
        std::perror("malloc: ");
        freeRecord(pool);
        return nullptr;
    }

    // New threads inherit the signal mask, so signals are blocked while the workers are created
    // and the caller's mask is put back afterwards, on the failure path too.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pool->started = 0;
    for (int i = 0; i < n; ++i) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, THREADPOOL_STACK_SIZE);
        const int rc = pthread_create(&pool->threads[i], &attr, workerEntry, pool);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            errno = rc;
            std::perror("pthread_create:");
            // started counts the threads created so far, so the shutdown joins those and no unset
            // slot.
            threadpool_free(pool, 0);
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            return nullptr;
        }
        ++pool->started;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pool;
}

int threadpool_add_task(threadpool* pool, void (*function)(void*), void* argument, int blocking) {
    if (!pool)
        return -1;
    if (failed(pthread_mutex_lock(&pool->free_lock), "pthread_mutex_lock: "))
        return -1;
    // A loop, because a broadcast wakes all waiting callers and another may have taken the entry
    // first.
    while (pool->free.count == 0) {
        if (!blocking) {
            if (failed(pthread_mutex_unlock(&pool->free_lock), "pthread_mutex_unlock: "))
                return -1;
            return -2;
        }
        if (failed(pthread_cond_wait(&pool->slot_freed, &pool->free_lock), "pthread_cond_wait: ")) {
            pthread_mutex_unlock(&pool->free_lock);
            return -1;
        }
    }
    threadpool_task* task = ringPop(&pool->free);
    if (failed(pthread_mutex_unlock(&pool->free_lock), "pthread_mutex_unlock: "))
        return -1;
    // No lock is needed here: the entry has left the free ring and is not yet queued, so no other
    // thread can reach it.
    task->function = function;
    task->argument = argument;

    if (failed(pthread_mutex_lock(&pool->task_lock), "pthread_mutex_lock: "))
        return -1;
    ringPush(&pool->tasks, task);
    // Workers sleep only while the ring is empty, so waking them at the change from 0 to 1 is
    // enough. It has to be a broadcast: if two tasks arrive before a worker wakes, the second push
    // sees count 2 and wakes nobody.
    if (pool->tasks.count == 1 &&
        failed(pthread_cond_broadcast(&pool->task_queued), "pthread_cond_broadcast: ")) {
        pthread_mutex_unlock(&pool->task_lock);
        return -1;
    }
    if (failed(pthread_mutex_unlock(&pool->task_lock), "pthread_mutex_unlock: "))
        return -1;
    return 0;
}

int threadpool_thread(threadpool* pool) {
    for (;;) {
        if (failed(pthread_mutex_lock(&pool->task_lock), "pthread_mutex_lock: "))
            return 0;
        while (pool->tasks.count == 0) {
            if (pool->shutdown) {
                pthread_mutex_unlock(&pool->task_lock);
                return 0;
            }
            if (failed(pthread_cond_wait(&pool->task_queued, &pool->task_lock),
                       "pthread_cond_wait: ")) {
                pthread_mutex_unlock(&pool->task_lock);
                return 0;
            }
        }
        // Tested even with tasks queued, which is how a shutdown drops them.
        if (pool->shutdown) {
            pthread_mutex_unlock(&pool->task_lock);
            return 0;
        }
        threadpool_task* task = ringPop(&pool->tasks);
        // Released before the task runs, so other threads can queue and take tasks meanwhile.
        if (failed(pthread_mutex_unlock(&pool->task_lock), "pthread_mutex_unlock: "))
            return 0;

        if (task->function) {
            task->function(task->argument);
        }
        task->function = nullptr;
        task->argument = nullptr;

        if (failed(pthread_mutex_lock(&pool->free_lock), "pthread_mutex_lock: "))
            return 0;
        ringPush(&pool->free, task);
        if (pool->free.count == 1 &&
            failed(pthread_cond_broadcast(&pool->slot_freed), "pthread_cond_broadcast: ")) {
            pthread_mutex_unlock(&pool->free_lock);
            return 0;
        }
        if (failed(pthread_mutex_unlock(&pool->free_lock), "pthread_mutex_unlock: "))
            return 0;
    }
}

int threadpool_destroy(threadpool* pool) {
    if (!pool)
        return 0;
    if (failed(pthread_mutex_lock(&pool->task_lock), "pthread_mutex_lock: "))
        return 0;
    // Set under the task lock so that a worker cannot miss it between its test of the flag and its
    // wait.
    pool->shutdown = 1;
    if (failed(pthread_cond_broadcast(&pool->task_queued), "pthread_cond_broadcast: ")) {
        pthread_mutex_unlock(&pool->task_lock);
        return 0;
    }
    if (failed(pthread_mutex_unlock(&pool->task_lock), "pthread_mutex_unlock: "))
        return 0;
    for (uint16_t i = 0; i < pool->started; ++i) {
        failed(pthread_join(pool->threads[i], nullptr), "pthread_join: ");
    }
    freeRecord(pool);
    return 0;
}

void threadpool_free(threadpool* pool, int blocking) {
    if (!pool)
        return;
    if (blocking) {
        threadpool_destroy(pool);
        return;
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, destroyEntry, pool);
    if (rc != 0) {
        errno = rc;
        std::perror("pthread_create: ");
        pthread_mutex_lock(&pool->task_lock);
        pool->shutdown = 1;
        pthread_mutex_unlock(&pool->task_lock);
        return;
    }
    // Nothing joins this thread, so detaching lets its resources go when it ends.
    pthread_detach(thread);
}
