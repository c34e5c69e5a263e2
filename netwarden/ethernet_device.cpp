#include "ethernet_device.h"
