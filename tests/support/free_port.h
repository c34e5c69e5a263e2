// A TCP port for a test peer on 127.0.0.1; shared by tests and benchmarks.
#pragma once

// A port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
int freeLocalPort();

// True when something accepts TCP connections on 127.0.0.1 at the port.
bool localPortAccepts(int port);
