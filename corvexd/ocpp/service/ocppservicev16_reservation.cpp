// Reservations: ReserveNow, CancelReservation and the reservation timer. The reservation
// lives in five dynamic values; it is held while ReservationId is not empty.
#include <algorithm>
#include <cstdio>
#include <string>

#include "chargepointservice.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"

namespace {

// Takes a reservation in two steps: a request is checked and posted to the service thread, then
// stored, shown to the board and given a timer. setReserveNow claims the id, startReserveConnector
// stores it, and reserveConnector either arms the wait or ends what has already expired. Each end
// goes through cancelReservation, which empties the stored values again. reservationMutex_ covers
// the stored values and pendingReservationId_ together, so the claim passes from one to the other
// without a gap.
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
// The reservation ends this long after its expiry.
constexpr long long kExpiryGraceMs = 1000;
// A timer's wait is an int of milliseconds: a longer reservation re-arms towards its end.
constexpr long long kLongestWaitMs = 24LL * 3600 * 1000;

// Milliseconds on the scale of OCPPClockV16::wallMs(), so an expiry and the present time can be
// compared and subtracted directly.
long long toMs(const timeval& t) {
    return static_cast<long long>(time_to_msec_v16(t, nullptr));
}

}  // namespace

// The five values are written one after another, so callers hold reservationMutex_ around the
// call. Five empty strings end the reservation.
void OCPPServiceV16::storeReservation(const char* id, const char* connector, const char* expiry,
                                      const char* idTag, const char* parent) {
    storeDynamicText("ReservationId", id);
    storeDynamicText("ReservationConnectorId", connector);
    storeDynamicText("ReservationExpiryDate", expiry);
    storeDynamicText("ReservationIdTag", idTag);
    storeDynamicText("ReservationParentIdType", parent);
}

OCPP_ERROR_v16 OCPPServiceV16::setReserveNow(int connectorId, timeval expiryDate, char* idTag,
                                             char* parentIdTag, int reservationId) {
    std::fprintf(stderr, "setReserveNow(connectorId=%d, idTag=%s, reservationId%d)\n", connectorId,
                 idTag ? idTag : "(null)", reservationId);
    if (connectorId != 0 && connectorId != 1)
        return OCPP_ERROR_v16::INVALIDCONNECTORID;
    if (configuration_->integer(kConfiguration, "ReservationSupported") == 0)
        return OCPP_ERROR_v16::NOSERVICE;
    if (!isChargeAvailable())
        return OCPP_ERROR_v16::CHARGING_UNAVAILABLE;
    // Read once: the fault check and the busy check below judge the same status even if the device
    // side reports a new one in between.
    const int status = connectorStatus_;
    if (status == CHARGEPOINT_FAULTED || status == CHARGEPOINT_WARNING)
        return OCPP_ERROR_v16::FAULT_MODE;
    if (toMs(expiryDate) < OCPPClockV16::wallMs())
        return OCPP_ERROR_v16::INVALIDDATA;

    // The check of the held (or posted, not yet made) reservation and the posting are one
    // step: of two requests with different ids only the first is taken.
    std::lock_guard<std::mutex> lock(reservationMutex_);
    const std::string held = configuration_->text(kDynamic, "ReservationId");
    // A stored id counts before a posted one, and -1 means that none is posted. With "12" stored,
    // a request for 12 passes and one for 13 is BUSY. With nothing stored and 7 posted, only 7
    // passes.
    const int claimed = held.empty() ? pendingReservationId_ : std::atoi(held.c_str());
    const bool taken = !held.empty() || pendingReservationId_ >= 0;
    if (status_ != IDLE_v16 ||
        (status != CHARGEPOINT_AVAILABLE && status != CHARGEPOINT_RESERVED) ||
        (taken && claimed != reservationId))
        return OCPP_ERROR_v16::BUSY;
    if (!postMessage_)
        return OCPP_ERROR_v16::NOTIMPLEMENTED;
    // Posted under the lock: startReserveConnector needs the same lock to release the claim, so it
    // cannot do so before the claim is made below. A failed post leaves no claim and its code is
    // returned as it is.
    const int posted = postMessage_->postReserveConnector(
        serviceThread_.get(), connectorId, expiryDate, idTag, parentIdTag, reservationId);
    if (posted != 0)
        return static_cast<OCPP_ERROR_v16>(posted);
    // The same id again replaces the held reservation and is accepted.
    pendingReservationId_ = reservationId;
    return OCPP_ERROR_v16::NONE;
}

OCPP_ERROR_v16 OCPPServiceV16::startReserveConnector(int connectorId, timeval expiryDate,
                                                     char* idTag, char* parentIdTag,
                                                     int reservationId) {
    // The wait of a reservation that is being replaced must not run out between the old values and
    // the new ones.
    startReserveConnectorTimer(false, 0);
    char id[16];
    char connector[16];
    char expiry[32] = {};
    std::snprintf(id, sizeof id, "%d", reservationId);
    std::snprintf(connector, sizeof connector, "%d", connectorId);
    time_to_string_v16(&expiryDate, OCPP_TIME_FORMAT_LOG, sizeof expiry, expiry);
    {
        std::lock_guard<std::mutex> lock(reservationMutex_);
        storeReservation(id, connector, expiry, idTag ? idTag : "", parentIdTag ? parentIdTag : "");
        if (pendingReservationId_ == reservationId)
            pendingReservationId_ = -1;
    }
    // Called after the lock is released: for an expired reservation this ends in
    // cancelReservation, which takes the same mutex and would block forever.
    reserveConnector(expiry);
    setChargePointStatus(kRememberedStatus, kRememberedError, false, true, false);
    return OCPP_ERROR_v16::NONE;
}

// Time left including the grace, zero or less once it is over: an expiry 10 s ahead gives 11000,
// one 400 ms ago 600, one 1500 ms ago -500. A missing or unreadable text gives 0 and so counts as
// over.
long long OCPPServiceV16::reservationRemainingMs(const char* expiryText) const {
    timeval expiry{};
    if (!expiryText || string_to_time_v16(expiryText, &expiry) != 1)
        return 0;
    return toMs(expiry) + kExpiryGraceMs - OCPPClockV16::wallMs();
}

void OCPPServiceV16::reserveConnector(char* expiryDate) {
    const long long remaining = reservationRemainingMs(expiryDate);
    if (remaining <= 0) {
        cancelReservation(false);
        return;
    }
    if (service_)
        service_->setChargeReserved(1);
    startReserveConnectorTimer(true, static_cast<unsigned long long>(remaining));
}

void OCPPServiceV16::resumeReserveConnector() {
    if (!isReservationHeld()) {
        // Ended at the service's start, before the device side existed: the board has not
        // been told yet.
        if (reservedMarkStale_.exchange(false) && service_)
            service_->setChargeReserved(0);
        return;
    }
    startReserveConnectorTimer(false, 0);
    std::string expiry = configuration_->text(kDynamic, "ReservationExpiryDate");
    reserveConnector(expiry.data());
}

void OCPPServiceV16::startReserveConnectorTimer(bool on, unsigned long long ms) {
    // Three days are 259200000 ms and become a wait of 86400000; timeoutReservation then works out
    // the rest. Without the cap an int would overflow after about 24.8 days.
    const int wait = static_cast<int>(std::min<unsigned long long>(ms, kLongestWaitMs));
    setTimerRunning(TIMER_RESERVATION, on, wait);
}

OCPP_ERROR_v16 OCPPServiceV16::setCancelReservation(int reservationId) {
    const std::string held = configuration_->text(kDynamic, "ReservationId");
    // The configuration is asked only when nothing is held, so a held reservation can still be
    // cancelled after ReservationSupported has been set to 0.
    if (held.empty()) {
        return configuration_->integer(kConfiguration, "ReservationSupported") == 0
                   ? OCPP_ERROR_v16::NOSERVICE
                   : OCPP_ERROR_v16::RESERVE_UNMATCHED;
    }
    if (std::atoi(held.c_str()) != reservationId)
        return OCPP_ERROR_v16::RESERVE_UNMATCHED;
    if (!postMessage_)
        return OCPP_ERROR_v16::NOTIMPLEMENTED;
    return static_cast<OCPP_ERROR_v16>(postMessage_->postCancelReservation(serviceThread_.get()));
}

// May be called with nothing held: it then writes the empty values again. Callers that lead the
// connector into another state, such as a starting session, pass false so that it is not shown as
// available in between. A claim in pendingReservationId_ is left alone.
void OCPPServiceV16::cancelReservation(bool notify) {
    startReserveConnectorTimer(false, 0);
    if (service_)
        service_->setChargeReserved(0);
    {
        std::lock_guard<std::mutex> lock(reservationMutex_);
        storeReservation("", "", "", "", "");
    }
    if (notify)
        setChargePointStatus(CHARGEPOINT_AVAILABLE, kRememberedError, true, true, false);
}

void OCPPServiceV16::timeoutReservation() {
    // The timer waits at most a day at a time: a reservation ends at its expiry however
    // far ahead it lies.
    std::string expiry = configuration_->text(kDynamic, "ReservationExpiryDate");
    const long long remaining = reservationRemainingMs(expiry.c_str());
    if (isReservationHeld() && remaining > 0) {
        startReserveConnectorTimer(true, static_cast<unsigned long long>(remaining));
        return;
    }
    cancelReservation(true);
}
