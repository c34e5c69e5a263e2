// Looks at the members of a firmware archive before it is unpacked, so that nothing it
// holds lands outside the folder it is unpacked into. Any thread; the board's GNU tar
// lists the archive as a child process and the call blocks until it ends.
#pragma once

#include <string>

// How the targets of an archive's symbolic links are judged.
enum class ArchiveLinks {
    Inside,          // each must resolve inside the folder unpacked into
    RootFileSystem,  // any target: it names a path of the system booted from the folder
};

// Lists the archive (a board path; filter "z" for gzip, "j" for bzip2) and refuses it
// when a member could land outside the folder it is unpacked into: an absolute name or
// one with a ".." component; a name or link target that goes through a symbolic link of
// the archive; with ArchiveLinks::Inside, a symbolic link whose target is absolute or
// climbs out of the folder; a hard link whose target is absolute, holds a ".." component
// or is a symbolic link of the archive (tar makes it a copy of that link, which resolves
// from another folder); a member that is not a file, folder, link, device or pipe. Links
// already in the folder are not looked at: see emptyUnpackFolder. 0 when every member
// stays inside. Otherwise *refused
// (when given) says why and the result is tar's exit status when the listing failed, -1
// when tar could not run or was killed, and 2 (tar's own status for a fatal error) when a
// member is refused.
int checkArchiveMembers(const std::string& archive, const char* filter, std::string* refused,
                        ArchiveLinks links = ArchiveLinks::Inside);

// Leaves the folder (a board path) empty, made when missing, for an archive to be unpacked
// into: what lies inside is removed, links never followed, and a link or file in the
// folder's place is replaced by a folder. False when it could not be emptied.
bool emptyUnpackFolder(const char* folder);
