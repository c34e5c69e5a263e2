// Every process a test starts ends with the test process, however it ends: the cases run in
// a PID namespace of their own, whose processes the kernel kills all at once when its first
// process (its init) ends.
//
// Three processes:
// - the one started (by CTest), which waits for the namespace and ends as its cases did: with
//   their exit status or by their signal;
// - the namespace's init (pid 1), which dies with the process started (PR_SET_PDEATHSIG, so
//   also when that one is killed with SIGKILL), mounts a /proc of the namespace in a mount
//   namespace of its own, reaps every orphan (daemons that fork away) and ends once the cases
//   have ended, taking with it all they left running;
// - the process that runs the cases (pid 2), for which this returns.
// Pids seen by the cases, in /proc, pid files and ps, are all the namespace's own. Network
// namespaces named by "ip netns" live in a /run/netns of the mount namespace's own, so they
// go with it too.
#pragma once

#include <string>

// Call before any thread exists, after the process's user and IPC namespace are settled
// (a user id derived from the pid must come from the real pid). Returns "" in the process
// that runs the cases, else the reason it could not be done; the other two processes never
// return. on_end runs in the process started, after everything in the namespace has ended.
std::string qv_run_cases_in_own_pid_namespace(void (*on_end)());
