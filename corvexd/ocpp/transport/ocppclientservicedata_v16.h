// The request record the OCPP client thread fills for every charge-point request and
// hands to the client facade. The caller owns it.
#pragma once

#include <QString>

struct OCPPClientServiceData_v16 {
    const char* protocol = nullptr;  // static text, "ocpp1.6": the subprotocol offered
    const char* action = nullptr;    // static text: the OCPP action of the request
    bool secure = false;             // wss: the Authorization header is sent
    QString user;                    // Basic authorization
    QString password;
    QString baseUrl;        // central-system URL without the identity
    QString secondAddress;  // not read by the transport
    QString identity;       // last path segment of the URL
    QString faultLogPath;   // not read by the transport
};
