// Runs the queue and segment test peer, linked by the test at "/usr/bin/ipc_peer" in its
// sandbox root, with the arguments; its standard output is captured, with standard error
// when merge_stderr.
#pragma once

#include <string>
#include <vector>

#include "qv_process.h"

inline RunResult runIpcPeer(const std::vector<std::string>& args, int timeout_ms,
                            bool merge_stderr = false) {
    std::vector<std::string> argv{"/usr/bin/ipc_peer"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = merge_stderr;
    options.timeout_ms = timeout_ms;
    return qv_run(argv, options);
}
