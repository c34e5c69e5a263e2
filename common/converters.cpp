/*
 * Formats numbers into caller-supplied buffers, checks texts for number syntax, and converts
 * between watts and amperes. The formatters pass the result of snprintf through one helper that
 * rejects cut output. The validators scan characters without converting them, so a valid text can
 * still be out of range for a numeric type.
 */
#include "converters.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// snprintf returns the length the full text needs, without the NUL. 1234 in a 4-byte buffer gives
// 4, which is not below 4, so the cut "123" is replaced by "" and the result is -1.
int finish(int written, char* dst, size_t size) {
    if (written >= 0 && static_cast<size_t>(written) < size)
        return written;
    if (dst && size > 0)
        dst[0] = '\0';
    return -1;
}

// Unlike std::isdigit, this accepts a negative char without a cast.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int itostr(int value, char* dst, size_t size) {
    return finish(std::snprintf(dst, size, "%d", value), dst, size);
}

int ltostr(long value, char* dst, size_t size) {
    return finish(std::snprintf(dst, size, "%ld", value), dst, size);
}

int lltostr(long long value, char* dst, size_t size) {
    return finish(std::snprintf(dst, size, "%lld", value), dst, size);
}

int ftostr(float value, char* dst, size_t size) {
    return finish(std::snprintf(dst, size, "%.1f", static_cast<double>(value)), dst, size);
}

bool atoi_checked(const char* text, int* value) {
    long long n = 0;
    if (text) {
        // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
        // otherwise reject a good number.
        errno = 0;
        n = std::strtoll(text, nullptr, 10);
        // ERANGE catches what exceeds long long; the comparisons catch the rest, such as
        // 3000000000.
        if (errno == ERANGE || n < INT_MIN || n > INT_MAX)
            return false;
    }
    *value = static_cast<int>(n);
    return true;
}

int IsValidInteger(const char* text) {
    if (!text)
        return 0;
    if (*text == '+' || *text == '-')
        ++text;
    // Rejects "" and a lone sign, since the NUL isn't a digit.
    if (!isDigit(*text))
        return 0;
    while (isDigit(*text))
        ++text;
    return *text == '\0';
}

int IsValidHex(const char* text) {
    if (!text)
        return 0;
    if (*text == '+' || *text == '-')
        ++text;
    // The cast is needed because isxdigit is undefined for negative char values other than EOF.
    if (!std::isxdigit(static_cast<unsigned char>(*text)))
        return 0;
    while (std::isxdigit(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '\0';
}

int IsValidFloat(const char* text) {
    if (!text || !*text)
        return 0;
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    if (isDigit(*p)) {
        bool point = false;
        for (; *p; ++p) {
            if (isDigit(*p))
                continue;
            if (*p == '.' && !point) {
                point = true;
                continue;
            }
            // The exponent ends the scan: "1e-3" passes "-3" on, while "1e" passes "" and fails.
            if (*p == 'e' || *p == 'E')
                return IsValidInteger(p + 1);
            return 0;
        }
        return 1;
    }
    // Without a leading digit, a point must have one after it, so "." fails although "1." passes.
    if (*p != '.' || !isDigit(p[1]))
        return 0;
    for (++p; *p; ++p) {
        if (isDigit(*p))
            continue;
        if (*p == 'e' || *p == 'E')
            return IsValidInteger(p + 1);
        return 0;
    }
    return 1;
}

int IsValidIntegerList(const char* text) {
    if (!text)
        return 0;
    const std::string list(text);
    int pieces = 0;
    size_t start = 0;
    // With <=, a trailing comma leads to one last empty piece, which is skipped; start then passes
    // the size and ends the loop.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > start) {
            if (!IsValidInteger(list.substr(start, comma - start).c_str()))
                return 0;
            ++pieces;
        }
        start = comma + 1;
    }
    return pieces == 1 || pieces == 3;
}

double watts_to_amperes(double watts, double volts, int phases) {
    // Written as a negation so that a NaN voltage also gives 0.
    if (!(volts > 0.0) || phases <= 0)
        return 0.0;
    // 6900 W at 230 V on 3 phases is 6900 / 690 = 10 A.
    return watts / (volts * phases);
}

double amperes_to_watts(double amperes, double volts, int phases) {
    if (!(volts > 0.0) || phases <= 0)
        return 0.0;
    return volts * amperes * phases;
}
