/*
 * Unpacks a firmware package into an emptied folder and judges what came out, stopping at the
 * first step that fails. checkFirmwareFile_v16 drives the others in order: the archive's members
 * are vetted, tar unpacks them, md5sum compares the files, and only then are the tags of the info
 * file read through getString_v16. No state is kept between calls; the steps share just the folder
 * on disk, so two checks must not use one folder at the same time.
 */
#include "firmwarecheck_v16.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "firmwarearchive.h"
#include "qv_process.h"
#include "qv_root.h"

namespace {

const char kTar[] = "/bin/tar";
const char kMd5sum[] = "/usr/bin/md5sum";
const char kProductKey[] = "product : ";
const char kMinVersionKey[] = "minversion : ";
const char kVersionKey[] = "version : ";

std::string joined(const std::string& folder, const std::string& file) {
    return folder + "/" + file;
}

}  // namespace

int untarFile_v16(const std::string& package, const std::string& folder) {
    std::string refused;
    const int members = checkArchiveMembers(package, "z", &refused);
    if (members != 0) {
        std::fprintf(stderr, "untarFile_v16: %s refused: %s\n", package.c_str(), refused.c_str());
        // The listing's own non-zero result is handed on and tar is not started to unpack, so a
        // caller sees a refused member just as it sees a failed tar.
        return members;
    }
    return qv_run({kTar, "zxf", qv_path(package), "-C", qv_path(folder)}).exit_code;
}

int checkMD5_v16(const std::string& folder, const std::string& md5File) {
    std::error_code ec;
    if (!std::filesystem::is_directory(qv_path(folder), ec))
        return -1;
    RunOptions options;
    // Relative names in the sum file resolve against the working directory, so md5sum has to run
    // inside the folder.
    options.directory = folder;
    return qv_run({kMd5sum, "-c", qv_path(joined(folder, md5File))}, options).exit_code;
}

std::optional<std::string> getString_v16(const std::string& folder, const std::string& file,
                                         const std::string& key) {
    std::ifstream in(qv_path(joined(folder, file)), std::ios::binary);
    if (!in)
        return std::nullopt;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The match starts at the first character, so "version : " does not hit the line
        // "minversion : 1.2", while "version : 2.0" gives "2.0". A line shorter than the key
        // compares unequal.
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    }
    return std::nullopt;
}

bool checkProduct_v16(const std::string& folder, const std::string& infoFile,
                      const std::string& product) {
    const auto named = getString_v16(folder, infoFile, kProductKey);
    std::fprintf(stderr, "product: %s\n", product.c_str());
    std::fprintf(stderr, "newProduct: %s\n", named ? named->c_str() : "");
    // A missing tag fails even when product is empty.
    return named && *named == product;
}

bool checkVersion_v16(const std::string& folder, const std::string& infoFile,
                      const std::string& currentVersion, const std::string& key) {
    const auto minimum = getString_v16(folder, infoFile, kMinVersionKey);
    const auto version = getString_v16(folder, infoFile, key);
    std::fprintf(stderr, "current version: %s\n", currentVersion.c_str());
    std::fprintf(stderr, "minimum version: %s\n", minimum ? minimum->c_str() : "");
    std::fprintf(stderr, "new version: %s\n", version ? version->c_str() : "");
    std::fprintf(stderr, "checkVersion_v16 in Upgrade firmware is not implement yet\n");
    return true;
}

int checkFirmwareFile_v16(const std::string& package, const std::string& folder,
                          const std::string& md5File, const std::string& infoFile,
                          const std::string& currentVersion, const std::string& product,
                          std::string* newVersion) {
    // Cleared before the first check, so an early return does not leave the caller with an older
    // value.
    if (newVersion)
        newVersion->clear();
    std::error_code ec;
    if (!std::filesystem::exists(qv_path(package), ec))
        return -1;
    // A link left by an earlier package would be written through.
    if (!emptyUnpackFolder(folder.c_str())) {
        std::fprintf(stderr, "checkFirmwareFile_v16: cannot empty %s\n", folder.c_str());
        return -2;
    }
    if (untarFile_v16(package, folder) != 0)
        return -2;
    if (checkMD5_v16(folder, md5File) != 0)
        return -3;
    if (!checkProduct_v16(folder, infoFile, product))
        return -4;
    if (!checkVersion_v16(folder, infoFile, currentVersion, kVersionKey))
        return -5;
    if (newVersion)
        *newVersion = getString_v16(folder, infoFile, kVersionKey).value_or("");
    return 1;
}
