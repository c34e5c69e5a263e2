// Helpers of the payload codec's sources: reading JSON values into owned C storage and
// writing record fields into payload maps. Not part of the codec's interface.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <type_traits>

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QVariant>

#include "ocpperror_v16.h"
#include "ocpptypes_v16.h"

namespace codec {

using Payload = QMap<QString, QVariant>;
using E = OCPP_ERROR_v16;

// Maximum lengths (characters) of the OCPP 1.6 string types.
constexpr int kCiString20 = 20;
constexpr int kCiString25 = 25;
constexpr int kCiString50 = 50;
constexpr int kCiString255 = 255;
constexpr int kCiString500 = 500;
constexpr int kUnlimited = -1;

// count records in zero-filled C storage (released with free()), or null when no memory.
template <typename T>
T* newZeroed(size_t count = 1) {
    static_assert(std::is_trivially_destructible<T>::value, "released with free()");
    T* records = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (records) {
        for (size_t i = 0; i < count; ++i)
            new (&records[i]) T();
    }
    return records;
}

// Frees a C-allocated member and leaves it null.
template <typename T>
void release(T*& member) {
    std::free(member);
    member = nullptr;
}

// The one way a parse stores a received text: a fresh UTF-8 copy (C allocator) into *out.
// 33 when the text holds U+0000, which would cut the C text short; tooLong when it has more
// than maxLength characters (kUnlimited: any length); 18 when no memory. *out is set only
// on 0.
E copyString(const QString& text, int maxLength, E tooLong, char** out);
// Characters (code points) of a UTF-8 text.
int textLength(const char* utf8);
// true when the text fits a string type of at most maxLength characters (kUnlimited: any).
bool fitsLength(const char* utf8, int maxLength);

// The value's string; any other JSON type reads as an empty text.
QString textOf(const QJsonValue& value);
// A JSON number holding a whole number within int32; anything else is refused.
bool readInt32(const QJsonValue& value, int32_t* out);
// The value looked up as text in an enumeration.
bool readEnum(OcppTypeItem item, const QJsonValue& value, int* out);
// The object's first key outside the allowed ones: false.
bool onlyKeys(const QJsonObject& object, std::initializer_list<const char*> allowed);
// A required key: absent 34, not a string 35, a text outside the list gives outside.
bool readRequiredEnum(const QJsonObject& object, const char* key, OcppTypeItem item, int* out,
                      E* result, E outside = E::TYPE_CONSTRAINT_VIOLATION);
// A required integer key: absent 34, not a whole int32 number 35.
bool readRequiredInt(const QJsonObject& object, const char* key, int32_t* out, E* result);
// An optional integer key into a new int32: not a whole int32 number 35, no memory 18.
bool readOptionalInt(const QJsonObject& object, const char* key, int** out, E* result);
// The last step of a parse: a key outside the schema's gives 33, else 0.
void finishKeys(const QJsonObject& object, std::initializer_list<const char*> keys, E* result);
// A date-time value copied into a time held in place: 35 (no date-time) sets it to zero,
// 18 (no memory) leaves it as it was.
bool readTimeInPlace(const QJsonValue& value, timeval* out, E* result);
// A new int32 holding value; null when no memory.
int* newInt(int32_t value);
// The number as "%.1f" text in fresh storage: 35 when longer than the field allows, 18
// when no memory.
E copyDecimal(double value, char** out);

// Writers. A text that does not fit its string type is left out when optional; a required
// text is always written (an empty text for null).
void putText(Payload* map, const char* key, const char* text, int maxLength, bool required);
// An enumeration value; an optional one outside its list is left out.
void putEnum(Payload* map, OcppTypeItem item, const char* key, int value, bool required);
void putOptionalEnum(Payload* map, OcppTypeItem item, const char* key, const int* value);
void putOptionalInt(Payload* map, const char* key, const int* value);

}  // namespace codec
