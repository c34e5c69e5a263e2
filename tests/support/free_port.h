// A TCP port for a test peer on 127.0.0.1; shared by tests and benchmarks.
#pragma once

// A port on 127.0.0.1 that was free a moment ago and that no other test process and no
// outgoing connection takes while this process runs (a peer may stop and start on it
// again); 0 when none could be had.
int freeLocalPort();

// True when something accepts TCP connections on 127.0.0.1 at the port.
bool localPortAccepts(int port);
