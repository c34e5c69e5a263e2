/*
 * Sends one zero-filled, fixed-size record to each of two message queues and folds both results
 * into one status.
 */
#include "ipcnotify.h"

#include <cstdio>
#include <cstring>

#include "bos_request.h"
#include "ipc.h"
#include "netwarden_command.h"

int ipcnotify_main(int argc, char** /*argv*/) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: ipcnotify\n");
        return 0;
    }
    netwarden_command command;
    std::memset(&command, 0, sizeof command);
    command.command = NOTIFY;
    const bool notified = ipc_send_message(NETWARDEN_MSQ_NAME, &command, sizeof command) == 0;

    // Sent even when the first message failed, so one absent queue does not hold back the other.
    BosRequest request;
    std::memset(&request, 0, sizeof request);
    request.type = BOS_SET_OQC_CONFIG;
    const bool requested = ipc_send_message(BOS_MSQ_NAME, &request, sizeof request) == 0;

    return notified && requested ? 1 : 0;
}
