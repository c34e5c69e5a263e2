// Number-to-text converters and text validators. Plain functions without state.
#pragma once

#include <cstddef>

// Write the value into dst[size] ("%d", "%ld", "%lld", "%.1f") and return the number of
// characters written. When the text does not fit, dst becomes "" (when size > 0) and the
// result is -1: a cut number would be a wrong one.
int itostr(int value, char* dst, size_t size);
int ltostr(long value, char* dst, size_t size);
int lltostr(long long value, char* dst, size_t size);
int ftostr(float value, char* dst, size_t size);

template <size_t N>
int itostr(int value, char (&dst)[N]) {
    return itostr(value, dst, N);
}
template <size_t N>
int ltostr(long value, char (&dst)[N]) {
    return ltostr(value, dst, N);
}
template <size_t N>
int lltostr(long long value, char (&dst)[N]) {
    return lltostr(value, dst, N);
}
template <size_t N>
int ftostr(float value, char (&dst)[N]) {
    return ftostr(value, dst, N);
}

// Reads the leading decimal number of text as atoi() does (leading white space, an
// optional sign, digits; what follows is ignored; a text that is no number, or null,
// reads as 0), but checked: false, *value untouched, when that number lies outside
// the range of int.
bool atoi_checked(const char* text, int* value);

// A power limit in W as amperes per phase: W / (V x phases). 0 when the voltage or the
// number of phases is not above 0 (a board that measures nothing allows nothing).
double watts_to_amperes(double watts, double volts, int phases);
// The reverse: amperes per phase as W = V x A x phases; 0 under the same conditions.
double amperes_to_watts(double amperes, double volts, int phases);

// The validators look at the whole text and return 1 (valid) or 0; null is 0.

// An optional "+" or "-", then one or more decimal digits. No range check.
int IsValidInteger(const char* text);

// A decimal number: "1", "-1", "+1.5", "1.", "1.e5", ".5", "-.5", ".5e-3"; the exponent
// after "e" or "E" is a valid integer.
int IsValidFloat(const char* text);

// An optional "+" or "-", then one or more hexadecimal digits (no "0x").
int IsValidHex(const char* text);

// Exactly 1 or exactly 3 valid integers separated by ","; empty pieces between commas
// are skipped ("1,,2,3" holds 3).
int IsValidIntegerList(const char* text);
