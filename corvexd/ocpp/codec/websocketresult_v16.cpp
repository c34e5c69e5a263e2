/*
 * Turns a result code of the transport into its printable name by a table lookup.
 */
#include "websocketresult_v16.h"

namespace {

// The position is the enum value, so entry 7 has to stay WEBSOCKET_SOCKET_TIMEOUT.
const char* const kResultNames[] = {"WEBSOCKET_OK",
                                    "WEBSOCKET_CLIENT_FAULT",
                                    "WEBSOCKET_SERVER_FAULT",
                                    "WEBSOCKET_USER_ERROR",
                                    "WEBSOCKET_DATAENCODING_ERROR",
                                    "WEBSOCKET_DATADECODING_ERROR",
                                    "WEBSOCKET_SOCKET_ERROR",
                                    "WEBSOCKET_SOCKET_TIMEOUT",
                                    "WEBSOCKET_SSL_ERROR",
                                    "WEBSOCKET_CALL_ERROR",
                                    "WEBSOCKET_TRANSACTION_SERVER_INTERNAL_ERROR",
                                    "WEBSOCKET_UNKNOWN_ERROR"};

}  // namespace

// 11 is the last index of kResultNames and grows with it; -1 or 12 gives an empty text, not null.
const char* websocket_result_name_v16(int result) {
    return result >= 0 && result <= 11 ? kResultNames[result] : "";
}
