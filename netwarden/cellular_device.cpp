#include "cellular_device.h"
