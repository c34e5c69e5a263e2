/*
 * Builds the whole text in a large scratch buffer, so that the cut to the report's size happens
 * once, on the combined text.
 */
#include "unitreport.h"

#include <cstring>
#include <vector>

#include "qv_string.h"

void composeUnitReport(char* message, const char* deviceText,
                       const std::function<void(char* text, size_t size)>& appendService) {
    std::memset(message, 0, UNIT_REPORT_SIZE);
    message[0] = UNIT_REPORT_TYPE;
    std::vector<char> text(UNIT_REPORT_SCRATCH_SIZE, '\0');
    qv_strlcpy(text.data(), deviceText, text.size());
    if (appendService)
        appendService(text.data(), text.size());
    // Ends the text even if appendService filled the buffer to its last byte.
    text.back() = '\0';
    qv_strlcpy_utf8(message + 1, text.data(), UNIT_REPORT_SIZE - 1);
}
