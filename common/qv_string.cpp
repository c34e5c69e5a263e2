#include "qv_string.h"

#include <cstring>

size_t qv_strlcpy(char* dst, const char* src, size_t size) {
    if (!src) src = "";
    const size_t len = std::strlen(src);
    if (size == 0 || !dst) return len;
    const size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

std::string qv_field_text(const char* field, size_t width) {
    if (!field) return {};
    const void* end = std::memchr(field, '\0', width);
    return std::string(field, end ? static_cast<const char*>(end) - field : width);
}
