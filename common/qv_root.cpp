/*
 * Reads QV_ROOT afresh on each call, with no cached copy, and puts it before absolute paths.
 */
#include "qv_root.h"

#include <unistd.h>

#include <cstdlib>

std::string qv_root() {
    const char* value = std::getenv("QV_ROOT");
    std::string root = value ? value : "";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // The loop keeps a lone slash; left in place it would count as a sandbox and turn "/etc" into
    // "//etc".
    if (root == "/")
        root.clear();
    return root;
}

bool qv_sandboxed() {
    return !qv_root().empty();
}

std::string qv_path(std::string_view board_path) {
    if (board_path.empty() || board_path.front() != '/' || board_path == "/dev/null")
        return std::string(board_path);
    return qv_root() + std::string(board_path);
}

bool qv_exists(std::string_view board_path) {
    return ::access(qv_path(board_path).c_str(), F_OK) == 0;
}
