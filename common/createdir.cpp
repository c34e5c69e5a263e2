/*
 * Creates a file's folder, recursing upwards only when mkdir reports a missing parent.
 */
#include "createdir.h"

#include <sys/stat.h>
#include <cerrno>
#include <string>

#include "qv_root.h"

namespace {

bool isFolder(const std::string& real) {
    struct stat st;
    return ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& real) {
    // An existing folder counts as success, also when another process has just created it.
    return ::mkdir(real.c_str(), 0700) == 0 || (errno == EEXIST && isFolder(real));
}

}  // namespace

int createDirFor(const char* path) {
    if (!path)
        return 0;
    const std::string file(path);
    const auto slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    const std::string folder = file.substr(0, slash);
    const std::string real = qv_path(folder);
    if (makeFolder(real))
        return 1;
    if (errno != ENOENT)
        return 0;
    // Passes the unresolved folder, because each level applies qv_path itself.
    if (!createDirFor(folder.c_str()))
        return 0;
    return makeFolder(real) ? 1 : 0;
}
