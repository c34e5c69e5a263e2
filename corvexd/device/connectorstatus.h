// The outlet's connector status: the four stored status inputs of the device side, the
// fault-bit priority that turns a fault word into an error code, and the status derived
// from the charging situation when no input is raised. Plain object, used on the
// device-service thread only.
#pragma once

#include <QtGlobal>
#include <optional>

#include "devicetypes.h"

// The kind of a status input.
enum ChargePointErrorType : int {
    CHARGEPOINT_ERROR_METER = 0,         // MeterState
    CHARGEPOINT_ERROR_CARDREADER = 1,    // ReaderState
    CHARGEPOINT_ERROR_CONTROLBOARD = 2,  // fault word
    CHARGEPOINT_ERROR_SYSTEM = 3,        // receive time-out of the board link
    CHARGEPOINT_ERROR_NONE = 4,
};

enum { CHARGEPOINT_EVENT_CONTROLBOARD_RX_TIMEOUT = 1 };

// Bit 24 (charging_to_typeA) never raises a fault by itself.
constexpr quint64 kChargingToTypeA = quint64(1) << 24;
// Bit 27 (evse_fault).
constexpr quint64 kEvseFault = quint64(1) << 27;

// The error code of a fault word by the fixed priority of its bits; NO_ERROR for 0.
ChargePointErrorCode chargepointFaultCode(quint64 word);

// What the charging situation of the device side holds when the status is derived.
struct ChargingSituation {
    quint8 availability = 1;
    quint8 pilotState = 0;
    quint8 evseEnable = 0;               // last value posted
    quint8 authorizationSet = 0;         // last status given to setAuthorizationState
    bool stoppedAsDeauthorized = false;  // cleared when it decides a Finishing
    bool chargingStarted = false;        // cleared when the outlet is found Available
};

class ConnectorStatus {
public:
    // What the evaluation asks of its owner.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isAutoTerminateSession() = 0;
        virtual int getCurrentAmp() = 0;
        virtual quint16 getDutyCycle() = 0;
        virtual void setEVSEFault(quint8 value) = 0;
    };

    struct Report {
        ChargePointStatus status;
        ChargePointErrorCode error;
        quint64 faults;  // the stored fault word, bit 24 cleared
    };

    explicit ConnectorStatus(Host& host) : host_(host) {}

    // Stores the input of the kind and evaluates; the report to pass on, or none.
    std::optional<Report> update(ChargePointErrorType kind, quint64 value,
                                 ChargingSituation& situation);
    // The stored input of a kind 0 to 3; 0 for other kinds.
    quint64 stored(ChargePointErrorType kind) const;

private:
    struct Candidate {
        ChargePointStatus status;
        ChargePointErrorCode error;
    };
    Candidate candidate(ChargePointErrorType kind, quint64 value);
    ChargePointStatus situationStatus(ChargingSituation& situation);

    Host& host_;
    quint64 inputs_[4] = {0, 0, 0, 0};
};
