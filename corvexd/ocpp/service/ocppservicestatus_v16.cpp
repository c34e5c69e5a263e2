/*
 * Turns an operation state number into its log text; the range check keeps 10 or -1 from indexing
 * past the ten-entry table.
 */
#include "ocppservicestatus_v16.h"

const char* const ocppStatusStrings_v16[10] = {
    "idle",
    "waiting to start charge",
    "waiting to stop charge",
    "waiting to cancel charge",
    "waiting for authorization",
    "waiting for response from controlboard",
    "charging",
    "reset",
    "update firmware",
    "update local list",
};

const char* ocppStatusText_v16(int status) {
    return status >= 0 && status < 10 ? ocppStatusStrings_v16[status] : "";
}
