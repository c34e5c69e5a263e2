// The application server's commands ("/bos-msq" type 8) and their answers. Bodies are
// stand-ins until the block is built: every command is dropped without an answer.
#include "ocppservicev16.h"

void OCPPServiceV16::processAppServerMessage(APPServerToBOSCommandType*) {}
