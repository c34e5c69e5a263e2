// The station's own processes in a sandbox root: the simulated control board and the
// daemons that fork away from their starter.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "background_process.h"
#include "sandbox.h"

// Links boardlinkd, corvexd and segview of the build into the root and configures the
// simulated card reader in its unit.conf.
void prepareStationRoot(const SandboxRoot& root);

// boardlinkd --beBBox from /usr/sbin/boardlinkd of the root, its output in
// /tmp/boardlinkd.log; returned once its three segments exist and the receive record reads
// as the simulator's (attached in this process), null after a failure was reported.
std::unique_ptr<BackgroundProcess> startSimulatedBoard(const SandboxRoot& root);

// Runs a daemon that forks (argv[0] a board path) and waits for the pid file to name a live
// process: its pid, or 0 after a failure was reported.
pid_t startDaemon(const SandboxRoot& root, const std::vector<std::string>& argv,
                  const std::string& pidFile);

// SIGTERM, then SIGKILL when the daemon outlives 10 s.
void stopDaemon(pid_t pid);
