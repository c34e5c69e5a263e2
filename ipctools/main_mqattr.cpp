// mqattr: shows a message queue's attributes.
#include <cstdio>

#include "mqattr.h"

int main(int argc, char** argv) {
    return mqattr_main(argc, argv, stdout);
}
