// The handler of "/netwarden-msq": one netwarden_command per call, on the queue's worker.
// Replies go to "/cgi-msq" (WebUIResponse) and "/app-server-msq" (AppServerMessage).
#pragma once

class CNetwarden;

// The manager the handler works on; null until the manager's run() has begun. The
// manager must outlive every handler call made while it is set.
void netwarden_set_command_manager(CNetwarden* manager);
// buffer: one received record of at least sizeof(netwarden_command) bytes, the part the
// sender did not fill zeroed (as the queue layer hands it over). Texts are read within
// their fields; an unknown command or sub-command changes nothing.
void netwarden_command_handler(void* buffer);
