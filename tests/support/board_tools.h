// The board's own programs and files in a sandbox root (U-Boot environment tools,
// mount and umount of the root-file-system zones, ymodem, /proc/version, the console
// file, tar, bzip2 and md5sum), laid by scripts/board-tools.sh as in the station run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

// Lays the stand-ins into the root; bootrootfs starts at 0. Fails the test when the
// script fails.
void layBoardTools(const SandboxRoot& root);

// The command lines the stand-ins were called with, oldest first ("mount -t jffs2 ...").
std::vector<std::string> boardToolCalls(const SandboxRoot& root);

// Debian's fw_setenv with the arguments on the root's environment (not logged): true
// when it succeeded. printBootEnv: fw_printenv's output for one name ("name=value\n"),
// "" when it failed.
bool setBootEnv(const SandboxRoot& root, const std::vector<std::string>& arguments);
std::string printBootEnv(const SandboxRoot& root, std::string_view name);
