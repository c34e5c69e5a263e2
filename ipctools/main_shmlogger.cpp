// shmlogger: logs changes of the control-board records.
#include "shmlogger.h"

int main(int argc, char** argv) {
    return shmlogger_main(argc, argv);
}
