// Runs a program that cannot start a thread: its user's process limit (RLIMIT_NPROC) at 1,
// which the test process already takes, and none of the capabilities that would lift the
// limit. The program sees nothing else of it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "qv_process.h"

// program: a real path. The leak check at exit is left out: it starts a thread itself.
inline RunResult runWithoutThreads(const std::string& program, RunOptions options) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? asan : "") +
                                  (asan && *asan ? ":" : "") + "detect_leaks=0");
    return qv_run({"prlimit", "--nproc=1", "--", "setpriv", "--inh-caps=-all",
                   "--ambient-caps=-all", "--", program},
                  options);
}
