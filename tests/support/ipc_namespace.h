// Entering an IPC namespace of the process's own, with the queue limits raised inside
// it, so full-sized queues fit and nothing is left on the host.
#pragma once

#include <string>

// Must run before the process starts any thread. Returns "" on success, else the
// reason for a clear message.
std::string qv_enter_private_ipc();

// Queue memory (RLIMIT_MSGQUEUE) is counted per real user id across the machine, whatever
// the IPC namespace, and this machine cannot raise it. So that no test waits on another for
// it, a test process running as root takes a user id of its own (unique while it lives) and
// keeps root's capabilities as ambient ones: it and every program it starts still act as
// root, on a queue budget of their own. After qv_enter_private_ipc (the sysctls need user
// 0), before any thread. "" on success (or when not root), else the reason.
std::string qv_take_own_queue_budget();
