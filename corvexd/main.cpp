/*
 * Hands the arguments to corvexd_main() and returns its result as the exit status.
 */
#include "daemonentry.h"

int main(int argc, char** argv) {
    return corvexd_main(argc, argv);
}
