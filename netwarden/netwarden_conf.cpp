#include "netwarden_conf.h"
