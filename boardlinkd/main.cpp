// boardlinkd: the control board's serial link, or with "--beBBox" its simulator.
// SIGTERM and SIGINT end it cleanly.
#include <csignal>
#include <cstdio>

#include "boardlinkd_app.h"

namespace {

StopSignal* g_stop = nullptr;

void onSignal(int) {
    if (g_stop)
        g_stop->request();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    StopSignal stop;
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return boardlinkd_main(argc, argv, stop);
}
