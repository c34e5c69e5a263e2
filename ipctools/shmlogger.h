// shmlogger: appends a line to "/tmp/segview.log" whenever the main command bits, the
// currents or the enable of the send record, or the state, faults or currents of the
// receive record change. Runs until killed; one thread.
#pragma once

#include <cstdint>
#include <string>

#include "cb_inst.h"
#include "nb_inst.h"

// The compared parts of both records and their copies, zero at start.
class ShmLogger {
public:
    ShmLogger();
    // Compares the records with the copies and takes the changes in. Returns the lines to
    // append, NB before CB, each stamped with `time` and ended by a new line.
    std::string step(const std::string& time, const uint8_t (&snd)[sizeof(Common_Shm_NB_Inst_S)],
                     const uint8_t (&rcv)[sizeof(Common_Shm_CB_Inst_S)]);

private:
    uint8_t snd_[sizeof(Common_Shm_NB_Inst_S)];
    uint8_t rcv_[sizeof(Common_Shm_CB_Inst_S)];
};

// The lines of one record, with time as the stamp.
std::string shmlogger_nb_line(const std::string& time,
                              const uint8_t (&snd)[sizeof(Common_Shm_NB_Inst_S)]);
std::string shmlogger_cb_line(const std::string& time,
                              const uint8_t (&rcv)[sizeof(Common_Shm_CB_Inst_S)]);

// The whole tool: 1 for arguments (a usage line on standard error) or when a segment
// can be neither attached nor created; otherwise it never returns.
int shmlogger_main(int argc, char** argv);
