// simunlock: checks that the modem's SIM is ready and enters a given PIN when it is not.
// The network manager reads the exit status.
#pragma once

#include <cstdio>

enum SimunlockStatus {
    SIMUNLOCK_READY = 0,       // ready, or no device given
    SIMUNLOCK_PIN_FAILED = 1,  // PIN sent, still not ready; also a usage error
    SIMUNLOCK_NO_PIN = 2,      // not ready, no PIN given
    SIMUNLOCK_NO_PORT = 3,     // the port could not be opened or is locked
};

// True for a PIN of 4 to 8 decimal digits, the only text placed into the command.
bool simunlock_pin_valid(const char* pin);

// True when a reply to "AT+CPIN?" says the SIM is ready.
bool simunlock_reply_ready(const char* reply);

// The tool: parses argv, talks to the modem and answers the exit status. Usage goes to err.
int simunlock_main(int argc, char** argv, FILE* err);
