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

void CLoadManagementAlgorithm::trace(int chargingCount, const std::string& ids) {
    std::fprintf(stderr, "nChargingCount=%d, order=%s\n", chargingCount, ids.c_str());
}

std::string CLoadManagementAlgorithm::traceId(const _ChargePointLLMListData& record) {
    return " [" + qv_field_text(record.data.logicalid) + "]";
}

bool CLoadManagementAlgorithm::sameAddress(const _ChargePointLLMListData& record,
                                           const _ChargePointLLMData& request) {
    return qv_field_text(record.data.ipaddr) == qv_field_text(request.ipaddr);
}

int CLoadManagementAlgorithm::chargingCount() const {
    int n = 0;
    for (const auto& record : list_)
        n += record.order >= 0 ? 1 : 0;
    return n;
}

bool CLoadManagementAlgorithm::nothingToShare(int maxChargers, int fallback,
                                              const int* maxAmp) const {
    return maxChargers < 1 || fallback < 1 || list_.isEmpty() || !maxAmp;
}

int64_t CLoadManagementAlgorithm::reserve(int maxChargers, int fallback) const {
    return static_cast<int64_t>(fallback) * (static_cast<int64_t>(maxChargers) - list_.size());
}
