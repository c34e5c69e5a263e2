// Internal result codes of the OCPP operations, their names and messages, and the small
// text-file readers of the OCPP service. Everything here is stateless and thread-safe.
#pragma once

#include <cstdint>

class QString;

// 0 is success; 37 has no meaning and no row.
enum class OCPP_ERROR_v16 : int32_t {
    NONE = 0,
    DATABASEOPENERROR = 1,
    DATABASENOTEXIST = 2,
    DATABASECREATETABLE = 3,
    DATABASEWRITEERROR = 4,
    DATABASEREADERROR = 5,
    DATABASEINVALIDDATA = 6,
    DATABASEOUTOFBUFFER = 7,
    CONFIGOPENERROR = 8,
    MQUEUECREATEERROR = 9,
    MQUEUESENDERROR = 10,
    TPOOL_CREATEERROR = 11,
    INVALIDCONNECTORID = 12,
    INVALIDTRANSACTIONID = 13,
    INVALIDIDENTITY = 14,
    INVALIDDATA = 15,
    CHARGINGSTARTSTOP = 16,
    METERVALUEREADERROR = 17,
    MOREMEMORY = 18,
    MEMORY = 19,
    BUSY = 20,
    CHARGING_UNAVAILABLE = 21,
    REGISTRATION_DENIED = 22,
    NONE_IDTAG = 23,
    IDENTITY_EXPIRED = 24,
    PARENTID_UNMATCHED = 25,
    AUTHORIZATION_FAILED = 26,
    DIAGNOSTICS_CREATEERROR = 27,
    FAULT_MODE = 28,
    NOTSUPPORTED = 29,
    NOTIMPLEMENTED = 30,
    NOSERVICE = 31,
    FORMATION_VIOLATION = 32,
    PROPERTY_CONSTRAINT_VIOLATION = 33,
    OCCURENCE_CONSTRAINT_VIOLATION = 34,
    TYPE_CONSTRAINT_VIOLATION = 35,
    UNKNOWN = 36,
    INVALIDMESSAGEID = 38,
    INVALIDVENDORID = 39,
    LOCALLIST_VERSION_MISMATCH = 40,
    RESERVE_UNMATCHED = 41,
    REBOOTREQUIRED = 42,
    BUSYUPDATEFIRMWARE = 43,
};

struct OcppErrorEntry_v16 {
    int32_t code;
    const char* name;     // null in the unused trailing rows
    const char* message;  // null in the unused trailing rows
};

// 48 rows: the 43 codes in order, then five rows of code 0 that no lookup reaches.
extern const OcppErrorEntry_v16 PrintErrorEntries_v16[48];

// Texts of a code's row (static storage), or null when no row holds the code.
const char* getErrorString(OCPP_ERROR_v16 code);
const char* getErrorName(OCPP_ERROR_v16 code);

// Read one small text file into a caller's zero-filled buffer (at most size - 1 bytes);
// one trailing line feed is dropped. The paths are board paths. The first two return the
// negative result of a failed open, else 0; a failure leaves the buffer untouched.
int getFirmwareVersion_v16(char* buffer, int size);
int getWebFirmwareFileName_v16(const char* path, char* buffer, int size);
void getChargingTimestamp_v16(const QString& folder, char* buffer, int size);
