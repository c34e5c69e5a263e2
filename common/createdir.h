// Creating the folders above a file.
#pragma once

// path is a board path (resolved through qv_path). 1 when the folder holding the file
// exists or was created (missing parents first, mode 0700); 0 when it cannot be
// created, when a non-folder stands in its place, when the path holds no "/", or when
// the file lies directly in "/".
int createDirFor(const char* path);
