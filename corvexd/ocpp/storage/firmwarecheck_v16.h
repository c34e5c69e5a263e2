// Checks a firmware package before its items are installed: unpacks it into the
// firmware folder, verifies the files against md5sum.txt and the product tag in
// update.txt. Any thread; tar and md5sum run as child processes by argument vector and
// the calls block until they end. Folders and packages are board paths.
#pragma once

#include <optional>
#include <string>

// 1 the package is good (newVersion: its "version : " value, "" when it names none),
// -1 no package file, -2 unpacking failed, -3 an MD5 sum differs or the check could not
// run, -4 another product or none named, -5 refused by the version check. The unpacked
// files stay in the folder whatever the result.
int checkFirmwareFile_v16(const std::string& package, const std::string& folder,
                          const std::string& md5File, const std::string& infoFile,
                          const std::string& currentVersion, const std::string& product,
                          std::string* newVersion);

// "tar zxf package -C folder": tar's exit status, -1 when it could not run or was killed.
// The package is listed first and nothing is unpacked when a member could land outside
// the folder (checkArchiveMembers: its result).
int untarFile_v16(const std::string& package, const std::string& folder);

// "md5sum -c folder/md5File" run inside the folder: md5sum's exit status, -1 when the
// folder cannot be entered, md5sum could not run or was killed.
int checkMD5_v16(const std::string& folder, const std::string& md5File);

// The rest of the first line of folder/file that starts with key (line end cut off);
// nothing when no line starts with it or the file cannot be read.
std::optional<std::string> getString_v16(const std::string& folder, const std::string& file,
                                         const std::string& key);

// True when the "product : " value equals product.
bool checkProduct_v16(const std::string& folder, const std::string& infoFile,
                      const std::string& product);

// Prints the running, minimum and new version (the value of key) and accepts every package.
bool checkVersion_v16(const std::string& folder, const std::string& infoFile,
                      const std::string& currentVersion, const std::string& key);
