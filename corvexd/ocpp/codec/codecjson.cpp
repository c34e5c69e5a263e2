/*
 * Converts between JSON values and the codec's C records. The read helpers report a failure
 * through an error code, and copied texts and optional numbers land in malloc storage that the
 * caller has to free. readRequiredEnum(), readRequiredInt() and readOptionalInt() write *result
 * only on failure, so a parse that uses them ends with finishKeys(), which sets it either way. The
 * put functions insert record fields into a payload map and leave out optional ones that are null
 * or do not fit.
 */
#include "codecjson_p.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "messageserializev16.h"

namespace codec {

E copyString(const QString& text, int maxLength, E tooLong, char** out) {
    if (text.contains(QChar(u'\0')))
        return E::PROPERTY_CONSTRAINT_VIOLATION;
    const QByteArray utf8 = text.toUtf8();
    // Measured on the UTF-8 form because the limit counts code points: an emoji can take two units
    // in a QString and four bytes here, yet counts as one character.
    if (!fitsLength(utf8.constData(), maxLength))
        return tooLong;
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(utf8.size()) + 1));
    if (!copy)
        return E::MOREMEMORY;
    std::memcpy(copy, utf8.constData(), static_cast<size_t>(utf8.size()));
    copy[utf8.size()] = '\0';
    *out = copy;
    return E::NONE;
}

int textLength(const char* utf8) {
    int length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); p && *p; ++p) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. For C3 A9 (one
        // accented letter), C3 & C0 is C0 and counts, while A9 & C0 is 80 and does not.
        if ((*p & 0xC0) != 0x80)
            ++length;
    }
    return length;
}

bool fitsLength(const char* utf8, int maxLength) {
    return maxLength < 0 || textLength(utf8) <= maxLength;
}

QString textOf(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

bool readInt32(const QJsonValue& value, int32_t* out) {
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is tested before the cast, because converting a double outside int32 is undefined.
    // 3.0 passes as 3; 3.5 fails the floor test and 2147483648 the upper bound.
    if (!std::isfinite(number) || std::floor(number) != number || number < INT32_MIN ||
        number > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(number);
    return true;
}

bool readEnum(OcppTypeItem item, const QJsonValue& value, int* out) {
    // The item indexes status_strings_v16 below, so one outside the enumeration has to be refused
    // first. *out stays untouched whenever the answer is false.
    if (item < OCPP_AuthorizationStatus || item > OCPP_ValueFormat)
        return false;
    // Same exact match as string_to_status_v16, without converting the text first.
    const QString text = textOf(value);
    const OcppTypeList_v16& list = status_strings_v16[item];
    for (int32_t i = 0; i < list.count; ++i) {
        if (text == QLatin1String(list.members[i].text)) {
            *out = list.members[i].value;
            return true;
        }
    }
    return false;
}

bool onlyKeys(const QJsonObject& object, std::initializer_list<const char*> allowed) {
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        bool known = false;
        for (const char* key : allowed) {
            if (it.key() == QLatin1String(key)) {
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

bool readRequiredEnum(const QJsonObject& object, const char* key, OcppTypeItem item, int* out,
                      E* result, E outside) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
        return false;
    }
    // Tested here because readEnum() reads a non-string as an empty text and would have it
    // reported as outside the list, not as a wrong type.
    if (!value.isString()) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return false;
    }
    if (!readEnum(item, value, out)) {
        *result = outside;
        return false;
    }
    return true;
}

bool readRequiredInt(const QJsonObject& object, const char* key, int32_t* out, E* result) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
        return false;
    }
    if (!readInt32(value, out)) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return false;
    }
    return true;
}

bool readOptionalInt(const QJsonObject& object, const char* key, int** out, E* result) {
    const QJsonValue value = object.value(QLatin1String(key));
    // An absent key is a success that leaves *out as it was, so the record has to hold null there
    // beforehand.
    if (value.isUndefined())
        return true;
    int32_t number = 0;
    if (!readInt32(value, &number)) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return false;
    }
    *out = newInt(number);
    if (!*out) {
        *result = E::MOREMEMORY;
        return false;
    }
    return true;
}

void finishKeys(const QJsonObject& object, std::initializer_list<const char*> keys, E* result) {
    *result = onlyKeys(object, keys) ? E::NONE : E::PROPERTY_CONSTRAINT_VIOLATION;
}

bool readTimeInPlace(const QJsonValue& value, timeval* out, E* result) {
    timeval* parsed = MessageSerializeV16::ws_get__dateTime(textOf(value), result);
    // Null means only that memory ran out. For a bad date-time a record still comes back, so it is
    // copied and freed before *result decides the answer.
    if (!parsed)
        return false;
    *out = *parsed;
    std::free(parsed);
    return *result == E::NONE;
}

int* newInt(int32_t value) {
    int* p = newZeroed<int>();
    if (p)
        *p = value;
    return p;
}

E copyDecimal(double value, char** out) {
    char text[64];
    const int length = std::snprintf(text, sizeof(text), "%.1f", value);
    // snprintf returns the full length even when text was too small, so a huge number is caught
    // here. OCPP_DECIMAL_TEXT_MAX has to stay below 64, since the copy reads length + 1 bytes from
    // text: 12.34 gives "12.3", length 4, 5 bytes.
    if (length < 0 || length > OCPP_DECIMAL_TEXT_MAX)
        return E::TYPE_CONSTRAINT_VIOLATION;
    *out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!*out)
        return E::MOREMEMORY;
    std::memcpy(*out, text, static_cast<size_t>(length) + 1);
    return E::NONE;
}

void putText(Payload* map, const char* key, const char* text, int maxLength, bool required) {
    if (!text) {
        if (required)
            map->insert(QLatin1String(key), QString());
        return;
    }
    if (!required && !fitsLength(text, maxLength))
        return;
    map->insert(QLatin1String(key), QString::fromUtf8(text));
}

void putEnum(Payload* map, OcppTypeItem item, const char* key, int value, bool required) {
    // Called without a buffer just to ask whether the value is in the list; a result other than 0
    // leaves the key out.
    if (!required && status_to_string_v16(item, value, nullptr, 0) != 0)
        return;
    MessageSerializeV16::ws_serialize__reference(item, key, map, value);
}

void putOptionalEnum(Payload* map, OcppTypeItem item, const char* key, const int* value) {
    if (value)
        putEnum(map, item, key, *value, false);
}

void putOptionalInt(Payload* map, const char* key, const int* value) {
    if (value)
        map->insert(QLatin1String(key), *value);
}

}  // namespace codec
