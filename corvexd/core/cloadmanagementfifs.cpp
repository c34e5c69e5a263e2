/*
 * Serves the asking stations in ascending order number and takes each share off what the phases
 * have left. Indices are sorted instead of records, so the list keeps its own order. Three running
 * remainders, one per phase limit, carry the effect of earlier stations to later ones.
 */
#include "cloadmanagementfifs.h"

#include <algorithm>
#include <vector>

int CLoadManagementFIFS::calcMaxAmp(int maxChargers, int fallback, int* maxAmp, int*,
                                    _ChargePointLLMData& request) {
    return allotUnderLock(maxChargers, fallback, maxAmp, [&](Pass& pass) {
        auto& records = pass.records;
        std::vector<int> service;
        for (int i = 0; i < records.size(); ++i)
            if (records[i].order >= 0)
                service.push_back(i);
        std::stable_sort(service.begin(), service.end(),
                         [&](int a, int b) { return records[a].order < records[b].order; });
        const int64_t held = pass.reserve;
        int64_t remaining[3] = {maxAmp[0], maxAmp[1], maxAmp[2]};
        // The reserve is held against every request but never taken off the remainders. With 320
        // available, 60 held and two three-phase needs of 160, the first gets 160; the second sees
        // 160 left, so room for 100. A third then finds 60 and gets nothing.
        auto share = [&](int64_t available, int32_t need) -> int32_t {
            if (available < 61)  // 6.0 A or less counts as none
                return 0;
            const int64_t room = available - held;
            return room < 1 ? 0 : static_cast<int32_t>(std::min<int64_t>(need, room));
        };
        int requester = -1;
        for (int i : service) {
            auto& record = records[i];
            if (sameAddress(record, request))
                requester = i;
            pass.ids += traceId(record);
            const int32_t need = record.data.needamp;
            if (need < 1)
                continue;
            switch (record.phaseForAllot) {
                case 0:
                case 1:
                case 2:
                case 3:
                case 4:
                case 5: {
                    // These connections load all three phases at once, so the scarcest one sets
                    // the share and each remainder pays for it.
                    const int64_t available = std::min({remaining[0], remaining[1], remaining[2]});
                    record.allotted = share(available, need);
                    for (int64_t& r : remaining)
                        r -= record.allotted;
                    break;
                }
                case 7:
                    record.allotted = share(remaining[1], need);
                    remaining[1] -= record.allotted;
                    break;
                case 8:
                    record.allotted = share(remaining[2], need);
                    remaining[2] -= record.allotted;
                    break;
                default:  // 6 and anything else: single phase on grid L1
                    record.allotted = share(remaining[0], need);
                    remaining[0] -= record.allotted;
                    break;
            }
        }
        // A station that holds no order number is not in service, so requester stays -1 and the
        // answer is 0.
        return requester >= 0 ? static_cast<int>(records[requester].allotted) : 0;
    });
}
