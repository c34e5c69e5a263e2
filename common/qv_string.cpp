/*
 * Copies text into fixed buffers without overrunning them, reads fields that may lack a
 * terminator, and formats in two passes, measuring first and writing second.
 */
#include "qv_string.h"

#include <cstdio>

#include <cstring>

size_t qv_strlcpy(char* dst, const char* src, size_t size) {
    if (!src)
        src = "";
    const size_t len = std::strlen(src);
    if (size == 0 || !dst)
        return len;
    const size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

// Steps back over continuation bytes to the last lead byte and compares the bytes present with the
// length it announces. For 'a' E2 82 and len 3 the lead sits at 1, needs 3 bytes and has 2, so 1
// is returned.
size_t qv_utf8_whole(const char* text, size_t len) {
    size_t start = len;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    // No lead byte to judge by, so the length stays.
    if (start == 0)
        return len;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return len - (start - 1) < need ? start - 1 : len;
}

size_t qv_strlcpy_utf8(char* dst, const char* src, size_t size) {
    if (!src)
        src = "";
    const size_t len = std::strlen(src);
    if (size == 0 || !dst)
        return len;
    const size_t n = len < size - 1 ? len : qv_utf8_whole(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

std::string qv_field_text(const char* field, size_t width) {
    if (!field)
        return {};
    const void* end = std::memchr(field, '\0', width);
    return std::string(field, end ? static_cast<const char*>(end) - field : width);
}

std::string qv_vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // vsnprintf uses up the list it is given, so the measuring pass takes a copy and leaves args
    // for the writing pass.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string qv_format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = qv_vformat(fmt, args);
    va_end(args);
    return text;
}
