// simunlock: enters the SIM PIN of the cellular modem when it asks for one.
#include <cstdio>

#include "simunlock.h"

int main(int argc, char** argv) {
    return simunlock_main(argc, argv, stderr);
}
