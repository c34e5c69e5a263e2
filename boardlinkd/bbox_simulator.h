// The control-board simulator: fills the receive record as a board would, marks it
// active and as the model "Simu", and answers the commands of the send record every
// round. Runs on the caller's thread; the segments belong to the caller.
#pragma once

#include <cstdio>

#include "nb_inst.h"
#include "stop_signal.h"

class BBoxSimulator {
public:
    // rcv: 207-byte receive record, snd: 79-byte send record, bridge: 8-byte bridge.
    BBoxSimulator(void* rcv, const void* snd, void* bridge, FILE* log = stdout);

    // Writes the initial receive record and clears com_rx_timeout.
    void init();
    // One comparison round: every watched send field that differs from the last view
    // is reported, answered in the receive record and taken into the view.
    void step();
    // init(), then a round every period_ms until stop is requested.
    void run(const StopSignal& stop, int period_ms = 200);

private:
    void* rcv_;
    const void* snd_;
    void* bridge_;
    FILE* log_;
    Common_Shm_NB_Inst_S seen_{};  // last view of the send record, zero at start
};
