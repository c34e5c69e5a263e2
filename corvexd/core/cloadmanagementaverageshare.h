// Average share: the site's smallest phase limit, less a reserve of the fallback current
// for every absent station, divided among the asking stations in proportion to need.
#pragma once

#include "cloadmanagementalgorithm.h"

class CLoadManagementAverageShare : public CLoadManagementAlgorithm {
public:
    int calcMaxAmp(int maxChargers, int fallback, int* maxAmp, int* realAmp,
                   _ChargePointLLMData& request) override;
};
