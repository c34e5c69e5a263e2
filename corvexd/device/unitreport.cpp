#include "unitreport.h"

#include <cstring>
#include <vector>

#include "qv_string.h"

void composeUnitReport(char* message, const char* deviceText,
                       const std::function<void(char*)>& appendService) {
    std::memset(message, 0, UNIT_REPORT_SIZE);
    message[0] = UNIT_REPORT_TYPE;
    std::vector<char> text(UNIT_REPORT_SCRATCH_SIZE, '\0');
    qv_strlcpy(text.data(), deviceText, text.size());
    if (appendService)
        appendService(text.data());
    text.back() = '\0';
    qv_strlcpy(message + 1, text.data(), UNIT_REPORT_SIZE - 1);
}
