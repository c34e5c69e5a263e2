// The master discovery broadcast: a sender on the gateway, a listener on the clients.
#pragma once

void discovery_start_sender();
void discovery_stop_sender();
void discovery_start_listener();
void discovery_stop_listener();
