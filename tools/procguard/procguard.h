// procguard: the station's process watchdog. Looks for boardlinkd, netwarden and corvexd
// in "/proc" every 10 s; when one is gone it counts down 30 s, appends the date to its
// log and reboots the unit through the system actions. Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "system_actions.h"

// The watched programs, in the order they are checked.
extern const char* const kProcguardPrograms[3];

// True when some "/proc/<digits...>/cmdline" has a first argument (at most 127 bytes
// read) that begins with program. False when "/proc" cannot be opened.
bool procguard_running(const char* program);

// The first watched program that does not run, or nullptr when all three run.
const char* procguard_first_missing();

// Appends the local date in the form `date` prints ("%a %b %e %H:%M:%S %Z %Y") and a line
// end to the board file "/mnt/config/qv/log/procguard.log". False when it cannot.
bool procguard_log_date();

struct ProcguardContext {
    // Sleeps the given milliseconds (already scaled).
    std::function<void(int64_t ms)> sleep;
    SystemActions& actions;
    FILE* out;
    FILE* err;
};

// The tool; argv as given to main. Returns only after the reboot was requested: 0 when
// it was carried out, 1 when it failed; 1 after the usage line when given arguments.
int procguard_main(int argc, char** argv, ProcguardContext& context);
