// reyaxtest: the REYAX card-reader factory test.
#include "reyaxtest.h"

int main(int argc, char** argv) {
    return reyaxtest_main(argc, argv);
}
