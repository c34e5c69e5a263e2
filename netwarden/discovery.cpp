// The master discovery broadcast: not built yet; starting and stopping do nothing.
#include "discovery.h"

void discovery_start_sender() {}
void discovery_stop_sender() {}
void discovery_start_listener() {}
void discovery_stop_listener() {}
