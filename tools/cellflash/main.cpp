// cellflash: the module firmware loader.
#include <cstdio>

#include "cellflash.h"

int main(int argc, char** argv) {
    return cellflash_main(argc, argv, stdout);
}
