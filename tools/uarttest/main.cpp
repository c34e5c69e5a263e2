// uarttest: the UART loop-back and pulse-input factory test.
#include "uarttest.h"

int main(int argc, char** argv) {
    return uarttest_main(argc, argv);
}
