// The device-state report sent to "/unitreport-msq": a type byte and a text that always
// fits its buffer and ends in a zero byte.
#pragma once

#include <cstddef>
#include <functional>

#define UNIT_REPORT_QUEUE "/unitreport-msq"
#define UNIT_REPORT_TYPE 4
#define UNIT_REPORT_SIZE 2049
// Room given to the protocol side to append its text; the part that does not fit the
// report's 2048-byte text is cut.
#define UNIT_REPORT_SCRATCH_SIZE 65536

// Fills message (UNIT_REPORT_SIZE bytes): zeros, the type, then deviceText followed by
// what appendService appends to it (given a zero-ended buffer and its size,
// UNIT_REPORT_SCRATCH_SIZE bytes), cut to 2047 characters and zero-ended.
void composeUnitReport(char* message, const char* deviceText,
                       const std::function<void(char* text, size_t size)>& appendService);
