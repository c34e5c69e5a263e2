// ipcnotify: notifies netwarden and corvexd.
#include "ipcnotify.h"

int main(int argc, char** argv) {
    return ipcnotify_main(argc, argv);
}
