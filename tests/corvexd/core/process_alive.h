// Whether a process that need not be the test's child still runs (a zombie does not).
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

inline bool processAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state))
        return false;
    return state != "Z" && state != "X";
}
