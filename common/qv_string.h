// Bounded copies into fixed buffers and bounded reads of fixed-width text fields.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Copies src into dst[size], cutting it to size - 1 bytes, and always terminates dst
// when size > 0. A null src copies "". Returns strlen(src): a result >= size means
// the text was cut.
size_t qv_strlcpy(char* dst, const char* src, size_t size);

// Copies src into a fixed array field; false (and a cut, terminated copy) when src
// does not fit.
template <size_t N>
bool qv_copy_field(char (&dst)[N], const char* src) {
    return qv_strlcpy(dst, src, N) < N;
}

// The length of text[0..len) without a UTF-8 character cut in two at its end.
size_t qv_utf8_whole(const char* text, size_t len);

// As qv_strlcpy, but a cut never splits a UTF-8 character.
size_t qv_strlcpy_utf8(char* dst, const char* src, size_t size);

// Copies src into a fixed array field, cut on a UTF-8 character boundary and always
// terminated; false when src did not fit whole.
template <size_t N>
bool qv_copy_field_utf8(char (&dst)[N], const char* src) {
    return qv_strlcpy_utf8(dst, src, N) < N;
}

// The text of a fixed-width field that need not be NUL-terminated: at most width bytes.
std::string qv_field_text(const char* field, size_t width);

template <size_t N>
std::string qv_field_text(const char (&field)[N]) {
    return qv_field_text(field, N);
}

// printf into a string; "" when the format gives nothing or fails.
std::string qv_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string qv_vformat(const char* fmt, va_list args);
