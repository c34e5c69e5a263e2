/*
 * Four inputs are remembered, and each update first judges the new value alone, then weighs it
 * against the others. While any input is raised, only a fault is reported; once all are zero, the
 * status follows from the charging situation. That last step also changes flags in the caller's
 * situation, so an evaluation is not a pure query and repeating it can give another result.
 */
#include "connectorstatus.h"

#include <cstdio>

#include <syslog.h>

#include "chargepointlog.h"

namespace {

struct FaultRow {
    quint64 mask;
    ChargePointErrorCode code;
};

// In the order the bits are tested; the first match decides.
constexpr FaultRow kFaultRows[] = {
    {0x20, CHARGEPOINT_GROUND_FAILURE},
    {0x40, CHARGEPOINT_MISSING_GROUND_FAULT},
    {0xF, CHARGEPOINT_POWER_SWITCH_FAILURE},
    {0x1A0000000ULL, CHARGEPOINT_HIGH_TEMPERATURE},
    {0x640000000ULL, CHARGEPOINT_LOW_TEMPERATURE},
    {0xE000, CHARGEPOINT_OVER_VOLTAGE},
    {0x70000, CHARGEPOINT_UNDER_VOLTAGE},
    {0x880000, CHARGEPOINT_CONTROL_PILOT_FAULT},
    {0x390, CHARGEPOINT_SELF_TEST_FAILURE},
    {0x1C00, CHARGEPOINT_OVER_CURRENT_FAULT},
    {0x8000000, CHARGEPOINT_READER_FAILURE},
};

}  // namespace

// A row matches on any bit of its mask: 0x60 hits both ground rows and gives
// CHARGEPOINT_GROUND_FAILURE, the earlier one. A bit in no row, such as 0x100000, gives
// CHARGEPOINT_OTHER_ERROR.
ChargePointErrorCode chargepointFaultCode(quint64 word) {
    if (word == 0)
        return CHARGEPOINT_NO_ERROR;
    for (const FaultRow& row : kFaultRows) {
        if (word & row.mask)
            return row.code;
    }
    return CHARGEPOINT_OTHER_ERROR;
}

quint64 ConnectorStatus::stored(ChargePointErrorType kind) const {
    return kind >= 0 && kind < 4 ? inputs_[kind] : 0;
}

ConnectorStatus::Candidate ConnectorStatus::candidate(ChargePointErrorType kind, quint64 value) {
    switch (kind) {
        case CHARGEPOINT_ERROR_CONTROLBOARD:
            // 0x1000020 is stored as 0x20 and faults, while 0x1000000 is stored as 0 and counts as
            // no fault. The log line shows the value as received.
            inputs_[kind] = value & ~kChargingToTypeA;
            if (inputs_[kind] == 0)
                return {CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR};
            PostChargePointLog(LOG_ERR, LOG_MODULE_DEVICE, "BBOX Fault: 0x%llx\n",
                               static_cast<unsigned long long>(value));
            return {CHARGEPOINT_FAULTED, chargepointFaultCode(inputs_[kind])};
        case CHARGEPOINT_ERROR_METER:
            inputs_[kind] = value;
            return value ? Candidate{CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_METER_FAILURE}
                         : Candidate{CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR};
        case CHARGEPOINT_ERROR_CARDREADER:
            inputs_[kind] = value;
            // The reader input raises no fault here but is passed to the host;
            // CHARGEPOINT_READER_FAILURE comes only from bit 27 of the fault word.
            if (value)
                host_.setEVSEFault(1);
            return {CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR};
        case CHARGEPOINT_ERROR_SYSTEM:
            inputs_[kind] = value;
            if (value == CHARGEPOINT_EVENT_CONTROLBOARD_RX_TIMEOUT) {
                std::fprintf(stderr,
                             "updateChargePointStatus(CHARGEPOINT_ERROR_SYSTEM): "
                             "CHARGEPOINT_EVENT_CONTROLBOARD_RX_TIMEOUT\n");
                PostChargePointLog(LOG_ERR, LOG_MODULE_DEVICE, "BBOX Rx Timeout");
                return {CHARGEPOINT_FAULTED, CHARGEPOINT_OTHER_ERROR};
            }
            return {CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR};
        default:
            return {CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR};
    }
}

std::optional<ConnectorStatus::Report> ConnectorStatus::update(ChargePointErrorType kind,
                                                               quint64 value,
                                                               ChargingSituation& situation) {
    // Also keeps the kind within the bounds of inputs_.
    if (kind < CHARGEPOINT_ERROR_METER || kind > CHARGEPOINT_ERROR_SYSTEM)
        return std::nullopt;
    Candidate result = candidate(kind, value);
    if (inputs_[0] || inputs_[1] || inputs_[2] || inputs_[3]) {
        // Clearing one input while another stands ends up here too. If the meter clears while the
        // fault word is 0x20, the ground failure is reported again; if the time-out clears while
        // only the meter is raised, there is no report.
        if (result.status != CHARGEPOINT_FAULTED) {
            // A raised card-reader input alone changes nothing; a raised fault word,
            // evaluated anew, decides.
            if (inputs_[CHARGEPOINT_ERROR_CONTROLBOARD] == 0)
                return std::nullopt;
            // The stored word has bit 24 removed already, so storing it again changes nothing, but
            // the fault is logged once more.
            result =
                candidate(CHARGEPOINT_ERROR_CONTROLBOARD, inputs_[CHARGEPOINT_ERROR_CONTROLBOARD]);
        }
    } else {
        host_.setEVSEFault(0);
        result = {situationStatus(situation), CHARGEPOINT_NO_ERROR};
    }
    return Report{result.status, result.error, inputs_[CHARGEPOINT_ERROR_CONTROLBOARD]};
}

ChargePointStatus ConnectorStatus::situationStatus(ChargingSituation& s) {
    // Comes before all else, and leaves both flags as they are.
    if (s.availability == 0)
        return CHARGEPOINT_UNAVAILABLE;
    const bool enabled = s.evseEnable != 0;
    // Not enabled while a vehicle is connected.
    auto ruleN = [&s] {
        if (!s.chargingStarted)
            return CHARGEPOINT_PREPARING;
        // The flag is only read here, so it survives until pilot state 1 uses it up.
        return s.stoppedAsDeauthorized ? CHARGEPOINT_SUSPENDED_EVSE : CHARGEPOINT_FINISHING;
    };
    switch (s.pilotState) {
        case 1:
            if (enabled)
                return host_.isAutoTerminateSession() ? CHARGEPOINT_FINISHING
                                                      : CHARGEPOINT_SUSPENDED_EV;
            // Must precede the flag test, so that this value leaves both flags untouched.
            if (s.authorizationSet == 7)
                return CHARGEPOINT_PREPARING;
            // Finishing is given once: the first evaluation clears the flag, and the next one in
            // the same situation falls through to Available and clears chargingStarted.
            if (s.stoppedAsDeauthorized) {
                s.stoppedAsDeauthorized = false;
                return CHARGEPOINT_FINISHING;
            }
            s.chargingStarted = false;
            return CHARGEPOINT_AVAILABLE;
        case 2:
        case 6:
            if (!enabled)
                return ruleN();
            return host_.getCurrentAmp() != 0 ? CHARGEPOINT_SUSPENDED_EV
                                              : CHARGEPOINT_SUSPENDED_EVSE;
        case 3:
        case 4:
            if (!enabled)
                return ruleN();
            // All three conditions are needed: 16 A with a duty cycle of 0 still gives
            // CHARGEPOINT_SUSPENDED_EVSE.
            if (host_.getCurrentAmp() >= 1 && host_.getDutyCycle() != 0 && !s.stoppedAsDeauthorized)
                return CHARGEPOINT_CHARGING;
            return CHARGEPOINT_SUSPENDED_EVSE;
        case 5:
            return CHARGEPOINT_FAULTED;
        default:  // 0, 7 and anything else
            return CHARGEPOINT_AVAILABLE;
    }
}
