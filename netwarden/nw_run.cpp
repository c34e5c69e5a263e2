// The program runs of netwarden's threads, ended at quit or at their device's stop.
#include "nw_run.h"

#include <algorithm>
#include <cstdint>

#include "netwarden.h"
#include "qv_time_scale.h"

namespace {

thread_local const std::atomic<bool>* t_stop = nullptr;

}  // namespace

void nw_run_bind_stop(const std::atomic<bool>* stop) {
    t_stop = stop;
}

bool nw_run_stopping() {
    return netwarden_quit_requested() || (t_stop && t_stop->load());
}

RunResult nw_run(const std::vector<std::string>& argv, const RunOptions& options) {
    RunOptions watched = options;
    // Copied into the watch, which therefore keeps the flag bound at the start, whichever thread
    // calls it.
    const std::atomic<bool>* stop = t_stop;
    watched.watch = [stop, own = options.watch] {
        if (netwarden_quit_requested() || (stop && stop->load()))
            return false;
        // An empty caller's watch lets the run go on.
        return !own || own();
    };
    return qv_run(argv, watched);
}

int nw_bound_ms(int ms, int floorMs) {
    // With ms 1000 scaled to 10, a floor of 200 gives 200, while a floor of 3000 gives 1000.
    return static_cast<int>(std::min<int64_t>(ms, std::max<int64_t>(qv_scaled_ms(ms), floorMs)));
}
