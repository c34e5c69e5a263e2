/*
 * Divides the smallest phase limit, less the reserve, in proportion to need: one pass adds up the
 * needs, a second writes the shares and notes which record is the requester's.
 */
#include "cloadmanagementaverageshare.h"

#include <algorithm>

int CLoadManagementAverageShare::calcMaxAmp(int maxChargers, int fallback, int* maxAmp, int*,
                                            _ChargePointLLMData& request) {
    return allotUnderLock(maxChargers, fallback, maxAmp, [&](Pass& pass) {
        auto& records = pass.records;
        int64_t sumNeed = 0;
        for (const auto& record : records)
            if (record.order >= 0)
                sumNeed += record.data.needamp;
        const int64_t budget =
            std::min({int64_t{maxAmp[0]}, int64_t{maxAmp[1]}, int64_t{maxAmp[2]}}) - pass.reserve;
        int requester = -1;
        for (int i = 0; i < records.size(); ++i) {
            auto& record = records[i];
            if (sameAddress(record, request))
                requester = i;
            const int32_t need = record.data.needamp;
            if (need <= 0)
                continue;
            pass.ids += traceId(record);
            if (budget <= 0 || sumNeed <= 0) {
                record.allotted = 0;
            } else {
                // need x budget exceeds 64 bits for currents taken from the network.
                const __int128 share = static_cast<__int128>(need) * budget / sumNeed;
                // A budget of 200 against needs of 160 and 240 gives 80 and 120. The cap at need
                // applies when the budget exceeds the sum.
                record.allotted = share < need ? static_cast<int32_t>(share) : need;
            }
        }
        // A share below 60 is answered as 0, though the record keeps the computed figure, for
        // example 40.
        if (requester >= 0 && records[requester].allotted >= 60)
            return static_cast<int>(records[requester].allotted);
        return 0;
    });
}
