// STAND-IN until the replay of the offline transaction-message queue is built: the
// transaction-message commands (5, 6, 8) send nothing.
#include "ocppclientthreadv16.h"

void OCPPClientThreadV16::SendTransactionRelatedMessage() {}
