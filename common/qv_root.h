// Board paths and the sandbox root.
// Every absolute path a program uses is a board path ("/mnt/config/qv/etc/unit.conf");
// qv_path() places it under the folder named by the environment variable QV_ROOT,
// which is unset or empty on the board. Thread-safe as long as nobody changes the
// environment concurrently (only tests do, between cases).
#pragma once

#include <string>
#include <string_view>

// The sandbox root: the value of QV_ROOT without trailing slashes, "" on the board.
std::string qv_root();

// True when QV_ROOT names a sandbox root; programs then never reach the host.
bool qv_sandboxed();

// The real path of a board path: root + path for absolute paths. "/dev/null" and
// relative paths are returned unchanged.
std::string qv_path(std::string_view board_path);

// True when something exists at the board path.
bool qv_exists(std::string_view board_path);
