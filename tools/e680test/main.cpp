// e680test: the E680 card-reader factory test.
#include "e680test.h"

int main(int argc, char** argv) {
    return e680test_main(argc, argv);
}
