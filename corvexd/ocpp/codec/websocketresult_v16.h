// Result of a charge-point call over OCPP-J, as the transport returns it and the OCPP
// log prints it.
#pragma once

enum WEBSOCKET_RESULT_v16 : int {
    WEBSOCKET_OK = 0,
    WEBSOCKET_CLIENT_FAULT = 1,
    WEBSOCKET_SERVER_FAULT = 2,
    WEBSOCKET_USER_ERROR = 3,
    WEBSOCKET_DATAENCODING_ERROR = 4,
    WEBSOCKET_DATADECODING_ERROR = 5,
    WEBSOCKET_SOCKET_ERROR = 6,
    WEBSOCKET_SOCKET_TIMEOUT = 7,
    WEBSOCKET_SSL_ERROR = 8,
    WEBSOCKET_CALL_ERROR = 9,
    WEBSOCKET_TRANSACTION_SERVER_INTERNAL_ERROR = 10,
    WEBSOCKET_UNKNOWN_ERROR = 11,
};

// The names of the results, indexed by value; "" outside 0..11.
const char* websocket_result_name_v16(int result);
