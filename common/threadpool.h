// Fixed-capacity thread pool: 50 task entries shared by the queued and the running
// tasks, no allocation after creation. Workers block every signal. Tasks run in
// first-in first-out order; which worker takes one is not defined.
#pragma once

#include <pthread.h>
#include <cstdint>

#define THREADPOOL_ENTRIES 50
#define THREADPOOL_STACK_SIZE 0x40000

struct threadpool_task {
    void (*function)(void*);
    void* argument;
};

struct threadpool_ring {
    uint32_t head;
    uint32_t tail;
    uint32_t count;
    threadpool_task* ring[THREADPOOL_ENTRIES];
};

struct threadpool {
    threadpool_ring tasks;  // waiting for a worker
    threadpool_ring free;   // entries not in use
    threadpool_task entries[THREADPOOL_ENTRIES];
    pthread_t* threads;
    uint16_t started;
    uint16_t shutdown;  // under the task lock: 1 tells the workers to stop
    pthread_mutex_t free_lock;
    pthread_mutex_t task_lock;
    pthread_cond_t slot_freed;
    pthread_cond_t task_queued;
};

// A pool of n workers (256 KB stacks), or null on any failure.
threadpool* threadpool_init(int n);

// 0 queued; -2 when all entries are in use and blocking is 0 (with blocking nonzero
// it waits for a worker to finish a task); -1 for a null pool or a lock failure.
int threadpool_add_task(threadpool* pool, void (*function)(void*), void* argument, int blocking);

// Shuts the pool down and frees it: in the calling thread when blocking is nonzero
// (returning once every worker has ended), else in a detached thread of its own.
// Queued tasks are dropped; running ones finish first, so a never-ending task must
// be told to stop (ipc_stop_rcv_thread) before a blocking free.
void threadpool_free(threadpool* pool, int blocking);

// The worker loop; returns 0 when the worker stops.
int threadpool_thread(threadpool* pool);
// The shutdown itself; returns 0.
int threadpool_destroy(threadpool* pool);
