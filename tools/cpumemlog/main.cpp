// cpumemlog: samples CPU load and memory use until a key is pressed.
#include <unistd.h>

#include <cstdio>

#include "cpumemlog.h"

int main(int argc, char** argv) {
    return cpumemlog_main(argc, argv, STDIN_FILENO, stdout, stderr);
}
