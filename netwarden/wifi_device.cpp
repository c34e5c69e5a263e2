#include "wifi_device.h"
