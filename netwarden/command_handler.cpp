#include "command_handler.h"
