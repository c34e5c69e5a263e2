#include "network_configuration.h"
