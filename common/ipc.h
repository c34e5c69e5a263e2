// POSIX message queues: a receiving queue whose receive loop runs as a task of a
// thread pool, and a sender that opens the queue, sends one message and closes it
// again, with a bounded number of tries. Queue names are IPC names ("/bos-msq"),
// not board paths.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mqueue.h>
#include <mutex>

#include "threadpool.h"

typedef void (*ipc_callback)(void* buffer);

// The context of one receiving queue, owned by the caller and kept for the life of
// its receive loop.
struct ipc_context {
    mqd_t queue;            // -1 while no queue is open
    ipc_callback callback;  // called with buffer after each message, on the loop's worker
    void* buffer;           // at least msgsize bytes; valid only until the callback returns
    int msgsize;            // receive length: the queue's message size
    std::atomic<int> stop;     // set by ipc_stop_rcv_thread
    std::atomic<int> running;  // 1 while the receive loop runs
    std::mutex mutex;
    std::condition_variable ended;
};

// Clears the context: no queue, no callback. Must precede ipc_create_rcv_queue.
void ipc_init(ipc_context* ctx);

// Opens (creating when missing, mode 0666 whatever the umask) the queue for
// receiving, non-blocking. 0 when it is open; 1 when ctx is null, already holds a
// queue, or the queue cannot be opened, or exists with a message size larger than
// msgsize (it could never deliver). When the per-user queue memory forbids maxmsg,
// the deepest queue that fits within an eighth of that memory (at least one message)
// is created and one warning line is printed.
int ipc_create_rcv_queue(ipc_context* ctx, const char* name, void* buffer, int msgsize, int maxmsg,
                         ipc_callback callback);

// Queues the receive loop on the pool (waiting for a free entry if need be); the loop
// holds one worker until ipc_stop_rcv_thread. 0 queued, 1 for a null ctx or a refusal.
int ipc_start_rcv_thread(threadpool* pool, ipc_context* ctx);

// The receive loop: polls the non-blocking queue, calls the callback for every
// message of at least one byte (the rest of the buffer zeroed), sleeps 10 ms after
// every attempt, and returns once the stop flag is set. Argument: ipc_context*.
void rcv_thread_function(void* ctx);

// Tells the loop to stop and waits up to timeout_ms for it to end. 0 when no loop
// runs any more, 1 on time-out. Must not be called from the loop's own callback.
int ipc_stop_rcv_thread(ipc_context* ctx, int timeout_ms);

// Closes the context's descriptor (the queue itself stays in the system); the loop
// must have been stopped. The context can then be used again.
void ipc_close_rcv_queue(ipc_context* ctx);

// Sends one message with priority 1: at most 6 tries, 30 ms apart, each opening the
// queue write-only and non-blocking without creating it. 0 when queued, 1 otherwise.
int ipc_send_message(const char* name, const void* message, int length);

// The receive loop's pause after every attempt, in milliseconds.
#define IPC_RCV_PAUSE_MS 10
