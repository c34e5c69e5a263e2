/*
 * Supplies the frame that the share-out policies have in common. allotUnderLock takes the mutex,
 * checks the inputs, works out the reserve for absent stations and hands the list to the policy.
 * The trace is written once the lock is gone, from the text the policy gathered through traceId.
 */
#include "cloadmanagementalgorithm.h"

#include <cstdio>

#include "qv_string.h"

int CLoadManagementAlgorithm::calcMaxAmp(int, int, int*, int*, _ChargePointLLMData&) {
    return 60;
}

QVector<_ChargePointLLMListData> CLoadManagementAlgorithm::snapshot() {
    QMutexLocker lock(&mutex_);
    return list_;
}

std::string CLoadManagementAlgorithm::traceId(const _ChargePointLLMListData& record) {
    return " [" + qv_field_text(record.data.logicalid) + "]";
}

bool CLoadManagementAlgorithm::sameAddress(const _ChargePointLLMListData& record,
                                           const _ChargePointLLMData& request) {
    return qv_field_text(record.data.ipaddr) == qv_field_text(request.ipaddr);
}

int CLoadManagementAlgorithm::allotUnderLock(int maxChargers, int fallback, const int* maxAmp,
                                             const std::function<int(Pass&)>& policy) {
    int result = 0;
    Pass pass{list_, 0, 0, {}};
    {
        QMutexLocker lock(&mutex_);
        if (maxChargers < 1 || fallback < 1 || list_.isEmpty() || !maxAmp)
            return 0;
        for (const auto& record : list_)
            pass.chargingCount += record.order >= 0 ? 1 : 0;
        if (pass.chargingCount == 0)
            return 0;
        // With a fallback of 60, four chargers and two listed, 120 is held back. Widening before
        // the product keeps it from overflowing int.
        pass.reserve =
            static_cast<int64_t>(fallback) * (static_cast<int64_t>(maxChargers) - list_.size());
        result = policy(pass);
    }
    std::fprintf(stderr, "nChargingCount=%d, order=%s\n", pass.chargingCount, pass.ids.c_str());
    return result;
}
