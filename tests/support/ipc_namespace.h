// Entering an IPC namespace of the process's own, with the queue limits raised inside
// it, so full-sized queues fit and nothing is left on the host.
#pragma once

#include <string>

// Must run before the process starts any thread. Returns "" on success, else the
// reason for a clear message.
std::string qv_enter_private_ipc();
