// Atomic replacement of small files (value files, ini files), and emptying a folder.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

// Replaces the file at a board path with content: a temporary file in the same
// folder is written, synced and renamed over the target, then the folder is synced,
// so a crash leaves either the old file or the new one. The folder must exist.
// Returns 0, or -1 with errno set; the target is untouched on failure.
int qv_replace_file(std::string_view board_path, std::string_view content, mode_t mode = 0644);

// The same for a path that is already real (resolved through qv_path).
int qv_replace_real_file(const std::string& real_path, std::string_view content,
                         mode_t mode = 0644);

// Writes all of data to fd, resuming after interruptions and short writes. False when the
// system refuses (errno set) or writes nothing.
bool qv_write_all(int fd, std::string_view data);

// Moves the real file from to the real path to, replacing it: a rename, or across file
// systems a copy into a new file beside to (created exclusively, never through a link at
// to), synced, renamed over to, the folder synced and the original removed. Across file
// systems only a regular file is moved, never through a link at from. False when it could
// not be moved; to is then untouched.
bool qv_move_real_file(const std::string& from, const std::string& to);

// Removes everything inside a real folder, the folder itself kept. False when the folder
// cannot be read; entries that cannot be removed are passed over.
bool qv_empty_real_folder(const std::string& real_path);
