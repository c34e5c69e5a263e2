// The master's list of stations and the share each may draw. The base answers 60 (6.0 A)
// for everyone; CLoadManagementAverageShare and CLoadManagementFIFS are the policies.
// The list is written on the load manager's thread only and read under mutex() by the
// web report; calcMaxAmp runs on the load manager's thread.
#pragma once

#include <QMutex>
#include <QVector>
#include <cstdint>
#include <functional>
#include <string>

#include "llm_records.h"

// One station in the master's list.
struct _ChargePointLLMListData {
    _ChargePointLLMData data;  // its last request (the working bytes unused)
    int32_t phaseForAllot;     // copy of the phase connection, taken at every update
    int32_t allotted;          // its need at every update, then the policy's share
    int32_t order;             // when it started asking for current; -1 none
    int32_t lastSeen;          // monotonic seconds at the last update
};

class CLoadManagementAlgorithm {
public:
    virtual ~CLoadManagementAlgorithm() = default;

    // The current allotted to the station whose address is request's; writes every
    // served station's allotted current. maxAmp: the site limits L1, L2, L3.
    virtual int calcMaxAmp(int maxChargers, int fallback, int* maxAmp, int* realAmp,
                           _ChargePointLLMData& request);

    // Guards list() against the reader on the "/bos-msq" worker; non-recursive.
    QMutex& mutex() { return mutex_; }
    QVector<_ChargePointLLMListData>& list() { return list_; }
    // A copy of the list, taken under the mutex.
    QVector<_ChargePointLLMListData> snapshot();

protected:
    // One share-out: the list, the reserve for absent stations (64-bit: the inputs may be
    // anything), and what the trace names.
    struct Pass {
        QVector<_ChargePointLLMListData>& records;
        int64_t reserve;
        int chargingCount;  // stations holding an order number
        std::string ids;    // " [id]" per station served
    };
    // Runs policy under the mutex once the common checks pass (0 otherwise: no group, no
    // fallback, no limits, nobody listed, nobody asking), then writes the trace
    // "nChargingCount=%d, order= [id]...\n" on standard error.
    int allotUnderLock(int maxChargers, int fallback, const int* maxAmp,
                       const std::function<int(Pass&)>& policy);
    static std::string traceId(const _ChargePointLLMListData& record);
    static bool sameAddress(const _ChargePointLLMListData& record, const _ChargePointLLMData& r);

private:
    QMutex mutex_;
    QVector<_ChargePointLLMListData> list_;
};
