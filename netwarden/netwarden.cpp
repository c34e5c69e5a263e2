#include "netwarden.h"
