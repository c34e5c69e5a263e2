// (temporary until the module log lands)
#pragma once
void PostChargePointLog(int level, int module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
