// netwarden's way to run a board program: the process runner, with every run ended (and
// counted as failed) once netwarden quits or the device thread that runs it is stopped.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "qv_process.h"

// qv_run with the runner's options, plus a watch that kills the program's group within
// options.poll_ms once netwarden_quit_requested() holds or the calling thread's stop flag
// (nw_run_bind_stop) is set; such a run is not ok(). A watch of options is kept.
RunResult nw_run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A bound of ms on something netwarden waits for (a program's run, a device loop's answer): a
// sandbox scales it as the waits (QV_TIME_SCALE), but never below floorMs, which leaves the
// awaited side its time on a loaded machine. Never above ms.
int nw_bound_ms(int ms, int floorMs);

// True once the programs the calling thread runs are ended: netwarden quits or the
// thread's stop flag is set. A run that failed then was ended, and its failure is no
// failure of the program.
bool nw_run_stopping();

// The stop flag that ends the programs the calling thread runs from then on; null unbinds.
// The flag must outlive the thread's later runs.
void nw_run_bind_stop(const std::atomic<bool>* stop);
