// First in, first served: stations in the order they started asking take what they
// need while the limit of their phases lasts, less the reserve for absent stations.
#pragma once

#include "cloadmanagementalgorithm.h"

class CLoadManagementFIFS : public CLoadManagementAlgorithm {
public:
    int calcMaxAmp(int maxChargers, int fallback, int* maxAmp, int* realAmp,
                   _ChargePointLLMData& request) override;
};
