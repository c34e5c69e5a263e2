// cpumemlog: samples the CPU busy share from "/proc/stat" and the used memory from
// "/proc/meminfo" at a fixed interval and writes one line per sample, until a character
// (or the end) arrives on standard input. Single-threaded; a timer descriptor wakes the
// main loop, which does all the reading and writing.
#pragma once

#include <cstdint>
#include <cstdio>

// The eight counters of the "cpu" line: user, nice, system, idle, iowait, irq, softirq,
// steal.
struct CpuCounters {
    unsigned long long value[8] = {};
};
constexpr int kCpuIdle = 3;

// Reads the first line containing "cpu". False when there is none or it lacks one of the
// eight counters.
bool cpumemlog_read_stat(FILE* file, CpuCounters& counters);

// Reads lines until both "MemTotal:" and "MemFree:" were seen. False at the end of the
// file without both.
bool cpumemlog_read_meminfo(FILE* file, unsigned long long& total, unsigned long long& free);

// Busy percentage between two snapshots: 100 - idle difference * 100 / total difference,
// with the factor 100 when the total difference is 0.
double cpumemlog_busy(const CpuCounters& previous, const CpuCounters& current);

// The sample line "<ms since the epoch>, <busy %5.2f>, <used kB>\n" into buf (always
// terminated). Returns the length written.
int cpumemlog_format(char* buf, size_t size, uint64_t epoch_ms, double busy,
                     unsigned long long used_kb);

// The tool; argv as given to main. Reads one character from input_fd to stop. Returns 0
// when stopped, 1 on bad arguments (after the SYNTAX line).
int cpumemlog_main(int argc, char** argv, int input_fd, FILE* out, FILE* err);
