/*
 * Builds a package in two layers: a tiny bzip2 root archive, then a gzip tar of all that the
 * staging folder holds at the end.
 */
#include "firmware_package.h"

#include <fstream>
#include <vector>

#include "qv_process.h"

namespace fs = std::filesystem;

FirmwareFiles goodFirmwareFiles(const std::string& version) {
    return {{"update.txt", "product : QV3-32A\nminversion : 0.0.1\nversion : " + version +
                               "\nkernel : 0\nrootfs : 1\nscript : 0\nbboxfw : 1\n"},
            {"bboxfw.bin", "board image"}};
}

void buildFirmwarePackage(const SandboxRoot& root, const std::string& path,
                          const FirmwareFiles& files,
                          const std::function<void(const fs::path&)>& edit) {
    // The tools run in the staging folder, which they are given as a board path.
    const std::string board = "/tmp/staging";
    const fs::path staging = root.real(board);
    fs::remove_all(staging);
    fs::create_directories(staging / "rootfs/etc");
    std::ofstream(staging / "rootfs/etc/version") << "new root\n";
    RunOptions inStaging;
    inStaging.capture_output = true;
    // A failed assertion returns from this function only, so the caller goes on unless it checks
    // for the failure.
    ASSERT_TRUE(qv_run({"tar", "cjf", (staging / "rootfs.tar.bz2").string(), "-C",
                        (staging / "rootfs").string(), "etc"},
                       inStaging)
                    .ok());
    // The unpacked tree must go, or the listing of the folder below would pack it too.
    fs::remove_all(staging / "rootfs");
    std::vector<std::string> md5 = {"md5sum", "rootfs.tar.bz2"};
    for (const auto& [name, content] : files) {
        std::ofstream(staging / name, std::ios::binary) << content;
        md5.push_back(name);
    }
    // The directory is the board path, while tar above gets real paths. Bare names in md5 then
    // give sums without a folder.
    inStaging.directory = board;
    const RunResult sums = qv_run(md5, inStaging);
    ASSERT_TRUE(sums.ok()) << sums.output;
    std::ofstream(staging / "md5sum.txt") << sums.output;
    if (edit)
        edit(staging);
    fs::create_directories(fs::path(path).parent_path());
    std::vector<std::string> tar = {"tar", "czf", path, "-C", staging.string()};
    // Files that edit added are packed too, without a sum.
    for (const auto& entry : fs::directory_iterator(staging))
        tar.push_back(entry.path().filename());
    ASSERT_TRUE(qv_run(tar).ok());
}
