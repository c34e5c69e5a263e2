// cellflash: loads a firmware file into an ELS31x/ELS51x LTE module over its serial
// or USB AT port: finds and optionally switches the module's rate, streams the blocks
// with per-block answers, waits for the reboot and restores the previous rate.
#pragma once

#include <cstdio>
#include <string>

// Results of the update (the shell sees them modulo 256).
enum CellflashResult {
    CELLFLASH_OK = 0,
    CELLFLASH_NO_FILE = -2,
    CELLFLASH_FAILED = -5,
    CELLFLASH_NO_PORT = -19,
    CELLFLASH_BAD_ARGUMENTS = -22,
};

struct CellflashOptions {
    std::string port = "/dev/ttyACM0";
    std::string file = "./ELS31x_ELS51x.usf";
    unsigned long baudrate = 115200;
};

// The update on an accepted command line; messages on out.
int cellflash_update(const CellflashOptions& options, FILE* out);

// The tool: parses argv (getopt_long, once per process), checks the port and runs the
// update. Returns the exit status.
int cellflash_main(int argc, char** argv, FILE* out);
