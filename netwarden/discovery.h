// The master discovery broadcast on UDP port 55688. On a gateway the sender announces
// "wanip:wanport,llmip,group" every 5 s on the broadcast address of "apcli0"; on a client
// the listener takes the announcements of its own group into the segment's master fields
// and ends after 4 of them with a real WAN address. Each runs on a thread of its own, in
// the network namespace of the thread that started it.
#pragma once

// Starts the sender thread. A sender that still runs is left in place; one that has ended
// is joined first. Any thread may call; starts and stops are serialised.
void discovery_start_sender();
// Asks the sender to end and waits for its thread; returns at once when none exists.
void discovery_stop_sender();
// The same for the listener.
void discovery_start_listener();
void discovery_stop_listener();
