#include "nw_log.h"
