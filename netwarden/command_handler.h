// The handler of "/netwarden-msq": one netwarden_command per call, on the queue's worker.
#pragma once

class CNetwarden;

// The manager the handler works on; null until the manager's run() has begun.
void netwarden_set_command_manager(CNetwarden* manager);
void netwarden_command_handler(void* buffer);
