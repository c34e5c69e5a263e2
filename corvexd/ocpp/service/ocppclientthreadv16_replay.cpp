// The replay of the offline transaction-message queue: one message per command, the oldest
// first; a delivered message is removed with its transaction id handed on in one step.
#include <memory>

#include "databasetransactionlistv16.h"
#include "ocppclientthreadv16.h"
#include "ocppservicev16.h"

void OCPPClientThreadV16::SendTransactionRelatedMessage() {
    if (!service_)
        return;
    service_->setTransactionReplaying(true);
    const auto finish = [this](bool resetAttempts) {
        if (resetAttempts) {
            transactionAttempts_ = 0;
            service_->changeSendTransactionInterval(0);
        }
        service_->setTransactionReplaying(false);
    };
    const OCPPServiceStatus_v16 state = service_->getCurrentStatus();
    DatabaseTransactionListV16* queue = service_->transactionList();
    db_transaction_info_v16 row{};
    for (int dropped = -1;;) {
        if ((state != IDLE_v16 && state != CHARGING_v16) || !queue || queue->count() == 0 ||
            !queue->get_firstrow(&row)) {
            finish(false);
            return;
        }
        if (row.operation >= 0 && row.operation <= 2)
            break;
        // No message of this kind is sent: dropped, so that it holds back none after it. A
        // row that outlives its removal waits for the next command.
        if (row.seqNo == dropped) {
            finish(true);
            return;
        }
        OCPPLogV16::postLog(6, LogEvent_Debug,
                            "Dropped queued message seq_no=%d of unknown operation %d", row.seqNo,
                            row.operation);
        if (service_->removeTransactionMessage(row.seqNo, row.operation, 0) !=
            OCPP_ERROR_v16::NONE) {
            finish(true);
            return;
        }
        dropped = row.seqNo;
        transactionAttempts_ = 0;
        row = db_transaction_info_v16{};
    }
    // On the heap: the client thread's stack is small.
    auto record = std::make_unique<MeterValueStruct_v16>();
    int result = 0;
    int handOn = 0;  // the id the next rows get once this one is gone
    switch (row.operation) {
        case 1: {
            int transactionId = row.transactionID;
            bool notAccepted = false;
            // Gone from the queue in the same commit that keeps its id, before the rest of
            // the answer is stored.
            result = sendStartTransaction(
                row.connectorID, row.idTag, row.meterValue, row.timestamp, row.reservationID,
                &transactionId, &notAccepted, [&](int answered) {
                    return service_->removeAnsweredStart(row.seqNo, row.operation, answered);
                });
            if (result != 1)
                break;
            OCPPLogV16::postLog(6, LogEvent_Debug, "getActiveSequenceNum()=%d info.seq_no=%d",
                                service_->getActiveSequenceNum(), row.seqNo);
            if (service_->getActiveSequenceNum() == row.seqNo) {
                if (!notAccepted) {
                    service_->SetCheckMaxEnergyOnInvalidId(false, true);
                } else if (service_->GetStopTransactionInvalidIdFlag()) {
                    OCPPLogV16::postLog(6, LogEvent_Debug, "stop transaction now");
                    finish(true);
                    service_->autoTerminateTransaction(row.connectorID, 10);
                    return;
                } else {
                    service_->SetCheckMaxEnergyOnInvalidId(true, false);
                }
            }
            finish(true);
            return;
        }
        case 2:
            record->timestamp = row.timestamp;
            result = sendMeterValues(row.connectorID, row.transactionID,
                                     queue->get_sampledvalue(row.seqNo, record.get()), *record);
            handOn = row.transactionID;
            break;
        case 0:
            record->timestamp = row.timestamp;
            result = sendStopTransaction(row.meterValue, row.timestamp, row.transactionID,
                                         static_cast<cs__Reason>(row.stopReason), row.idTag,
                                         queue->get_sampledvalue(row.seqNo, record.get()), *record);
            if (result == 2)
                result = 1;
            break;
        default:
            finish(true);
            return;
    }
    if (result == 1) {
        service_->removeTransactionMessage(row.seqNo, row.operation, handOn);
        finish(true);
    } else if (result == 0) {
        finish(true);
    } else if (++transactionAttempts_ < service_->GetTransactionMessageAttemps()) {
        service_->changeSendTransactionInterval(transactionAttempts_);
        finish(false);
    } else {
        // Given up. A MeterValues still hands its known id on, so that the session's
        // StopTransaction booked offline does not leave with transaction id 0.
        service_->removeTransactionMessage(row.seqNo, row.operation,
                                           row.operation == 2 ? row.transactionID : 0);
        finish(true);
    }
}
