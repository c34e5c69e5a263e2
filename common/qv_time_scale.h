// Scaled waits for sandboxed runs. With QV_ROOT set, the environment variable
// QV_TIME_SCALE (a positive number) divides the station's long fixed waits, so that a
// test runs minutes of them in seconds. On the board (QV_ROOT unset or empty) it is
// ignored. Only the wait is scaled: configured and reported values keep their numbers.
// Thread-safe as long as nobody changes the environment concurrently (only tests do).
#pragma once

#include <atomic>
#include <cstdint>

// The divisor of the waits: QV_TIME_SCALE in a sandbox, else 1. Unset, empty or not a
// positive number reads as 1; a text that is no positive number is reported once per
// process on standard error.
double qv_time_scale();

// ms divided by the scale, rounded to the nearest millisecond; a positive ms stays at
// least 1 (a zero wait would spin). ms itself when it is 0 or less or the scale is 1.
int64_t qv_scaled_ms(int64_t ms);

// Sleeps qv_scaled_ms(ms) in slices of at most sliceMs: true once the time has passed,
// false as soon as *stop is set (never when stop is null).
bool qv_scaled_pause(int64_t ms, const std::atomic<bool>* stop, int sliceMs);

// The same for ms itself, not scaled.
bool qv_pause(int64_t ms, const std::atomic<bool>* stop, int sliceMs);
