#include "cloadmanagementaverageshare.h"

#include <algorithm>

int CLoadManagementAverageShare::calcMaxAmp(int maxChargers, int fallback, int* maxAmp, int*,
                                            _ChargePointLLMData& request) {
    std::string ids;
    int result = 0;
    int count = 0;
    {
        QMutexLocker lock(&mutex());
        auto& records = list();
        if (nothingToShare(maxChargers, fallback, maxAmp))
            return 0;
        count = chargingCount();
        if (count == 0)
            return 0;
        // 64-bit throughout: needs come from the network.
        int64_t sumNeed = 0;
        for (const auto& record : records)
            if (record.order >= 0)
                sumNeed += record.data.needamp;
        const int64_t held = reserve(maxChargers, fallback);
        const int64_t budget =
            std::min({int64_t{maxAmp[0]}, int64_t{maxAmp[1]}, int64_t{maxAmp[2]}}) - held;
        int requester = -1;
        for (int i = 0; i < records.size(); ++i) {
            auto& record = records[i];
            if (sameAddress(record, request))
                requester = i;
            const int32_t need = record.data.needamp;
            if (need <= 0)
                continue;
            ids += traceId(record);
            if (budget <= 0 || sumNeed <= 0) {
                record.allotted = 0;
            } else {
                const __int128 share = static_cast<__int128>(need) * budget / sumNeed;
                record.allotted = share < need ? static_cast<int32_t>(share) : need;
            }
        }
        if (requester >= 0 && records[requester].allotted >= 60)
            result = records[requester].allotted;
    }
    trace(count, ids);
    return result;
}
