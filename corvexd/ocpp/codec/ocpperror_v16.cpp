/*
 * Turns internal result codes into fixed texts and copies small text files into buffers that the
 * caller owns. Both text lookups share one linear search of the table and hand back pointers into
 * it, so the caller frees nothing. The file readers differ in where their path comes from and
 * whether they report a result; one helper does the opening, reading and trimming for all of them.
 */
#include "ocpperror_v16.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QString>

#include "qv_root.h"

// Rows are found by their code field, not by position: code 36 sits at index 36, but with no row
// for 37, code 38 sits at index 37. Indexing with a code would therefore go wrong from 38 on.
const OcppErrorEntry_v16 PrintErrorEntries_v16[48] = {
    {0, "NONE", "No error."},
    {1, "DATABASEOPENERROR", "Error opening database."},
    {2, "DATABASENOTEXIST", "Error opening database, it doesn't exist."},
    {3, "DATABASECREATETABLE", "Can not create database table."},
    {4, "DATABASEWRITEERROR", "Error writing to the database."},
    {5, "DATABASEREADERROR", "Error during reading from the database."},
    {6, "DATABASEINVALIDDATA", "Invalid data given to database."},
    {7, "DATABASEOUTOFBUFFER", "Database out of buffer."},
    {8, "CONFIGOPENERROR", "Error opening config file."},
    {9, "MQUEUECREATEERROR", "Can not create message queue."},
    {10, "MQUEUESENDERROR", "Error during send a message to a message queue."},
    {11, "TPOOL_CREATEERROR", "Can not create thread pool."},
    {12, "INVALIDCONNECTORID", "Invalid Connector ID."},
    {13, "INVALIDTRANSACTIONID", "Invalid Transaction ID."},
    {14, "INVALIDIDENTITY", "Invalid Charge Box Identity."},
    {15, "INVALIDDATA", "Invalid data."},
    {16, "CHARGINGSTARTSTOP", "Charging Start/Stop rejected"},
    {17, "METERVALUEREADERROR", "Error during reading meter value."},
    {18, "MOREMEMORY", "More memory required."},
    {19, "MEMORY", "Memory error."},
    {20, "BUSY", "Command rejected because device was busy."},
    {21, "CHARGING_UNAVAILABLE", "Charge point is not available for charging."},
    {22, "REGISTRATION_DENIED", "Charge point is registration denied."},
    {23, "NONE_IDTAG", "No such idtag exists."},
    {24, "IDENTITY_EXPIRED", "Identifier has expired."},
    {25, "PARENTID_UNMATCHED", "Parent identifier doesn't match."},
    {26, "AUTHORIZATION_FAILED", "Authorization failed."},
    {27, "DIAGNOSTICS_CREATEERROR", "Failed to create diagnostics file."},
    {28, "FAULT_MODE", "Charger fault."},
    {29, "NOTSUPPORTED", "Function not supported."},
    {30, "NOTIMPLEMENTED", "Functionality not implemented."},
    {31, "NOSERVICE", "Service configuration is missing."},
    {32, "FORMATION_VIOLATION", "Sender's message is not well-formed."},
    {33, "PROPERTY_CONSTRAINT_VIOLATION",
     "A property name in sender's message is not conform to the PDU structure."},
    {34, "OCCURENCE_CONSTRAINT_VIOLATION", "Sender's message violates occurence constraints."},
    {35, "TYPE_CONSTRAINT_VIOLATION", "Sender's message violates data type constraints."},
    {36, "UNKNOWN", "Unknown error."},
    {38, "INVALIDMESSAGEID", "Invalid Message ID."},
    {39, "INVALIDVENDORID", "Invalid Vendor ID."},
    {40, "LOCALLIST_VERSION_MISMATCH", "Local list version is mismatch."},
    {41, "RESERVE_UNMATCHED", "Failed to match the IdTag or ParentIdTag in the reservation."},
    {42, "REBOOTREQUIRED", "Reboot is required to apply the configuration changes."},
    {43, "BUSYUPDATEFIRMWARE", "Command rejected when upgrading the firmware."},
    {0, nullptr, nullptr},
    {0, nullptr, nullptr},
    {0, nullptr, nullptr},
    {0, nullptr, nullptr},
    {0, nullptr, nullptr},
};

namespace {

// The first match wins, so code 0 gives the "NONE" row and not one of the null rows at the end,
// which carry the same code.
const OcppErrorEntry_v16* findEntry(OCPP_ERROR_v16 code) {
    for (const auto& entry : PrintErrorEntries_v16) {
        if (entry.code == static_cast<int32_t>(code))
            return &entry;
    }
    return nullptr;
}

// Reads at most size - 1 bytes into the zero-filled buffer and drops one final line feed.
int readTextFile(const std::string& board_path, char* buffer, int size) {
    const int fd = ::open(qv_path(board_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fd;
    // With a null buffer or a size of 1 or less nothing is read or written, yet the result still
    // tells whether the file could be opened.
    if (buffer && size > 1) {
        size_t done = 0;
        const size_t want = static_cast<size_t>(size) - 1;
        // A read may deliver fewer bytes than asked for, so the loop goes on until the buffer is
        // full, the file ends or a read fails.
        while (done < want) {
            const ssize_t n = ::read(fd, buffer + done, want - done);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file and a read error both end the loop; what was read so far is kept and
            // trimmed.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        buffer[done] = '\0';
        // A text that starts with a NUL is empty: look for the line feed in the text only.
        const size_t length = strnlen(buffer, done);
        // For a file holding "1.2" and a line feed, done and length are both 4 and index 3 is
        // overwritten, leaving "1.2".
        if (length > 0 && buffer[length - 1] == '\n')
            buffer[length - 1] = '\0';
    }
    return ::close(fd);
}

}  // namespace

const char* getErrorString(OCPP_ERROR_v16 code) {
    const OcppErrorEntry_v16* entry = findEntry(code);
    return entry ? entry->message : nullptr;
}

const char* getErrorName(OCPP_ERROR_v16 code) {
    const OcppErrorEntry_v16* entry = findEntry(code);
    return entry ? entry->name : nullptr;
}

int getFirmwareVersion_v16(char* buffer, int size) {
    return readTextFile("/usr/local/qv/etc//qv.version", buffer, size);
}

int getWebFirmwareFileName_v16(const char* path, char* buffer, int size) {
    // A std::string must not be built from a null pointer, so this case ends before the helper is
    // called.
    if (!path)
        return -1;
    return readTextFile(path, buffer, size);
}

// The helper's result is dropped, so after a failed open the caller just finds its buffer as it
// was.
void getChargingTimestamp_v16(const QString& folder, char* buffer, int size) {
    const std::string path = folder.toLatin1().toStdString() + "//tmp/check_dying_gasp";
    readTextFile(path, buffer, size);
}
