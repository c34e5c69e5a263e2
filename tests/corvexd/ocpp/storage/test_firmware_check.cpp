// The package check on packages built by the test with the real tar and md5sum, which
// the root's /bin/tar and /usr/bin/md5sum wrap to record each call.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "firmwarecheck_v16.h"
#include "qv_process.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "/mnt/config/qv/firmware/";
constexpr const char* kDownload = "/mnt/config/ocpp/ftp/download";
constexpr const char* kProduct = "QV3-32A";
// Beside the firmware folder: no package may write there.
constexpr const char* kOutside = "/tmp/outside";

using Files = std::map<std::string, std::string>;

// A package the check accepts: its product equals kProduct, and minversion 9.9.9, above the
// running 1.0.0, must not matter. The rootfs text holds a NUL byte, so its length is given: 10 + 3
// + 5 = 18.
const Files kGoodFiles = {
    {"update.txt",
     "product : QV3-32A\nminversion : 9.9.9\nkernelversion : 4.14.221\nversion : 2.0.1\n"
     "kernel : 0\nrootfs : 1\nscript : 1\nbboxfw : 0\n"},
    {"rootfs.tar.bz2", std::string("BZh91AY&SY\0\x01\x02 root", 18)},
    {"script.sh", "#!/bin/sh\nexit 0\n"},
};

class FirmwareCheckTest : public SandboxTest {
protected:
    // Replaces the two tool links laid by layBoardTools with recording scripts, so the tests can
    // assert which programs the check started, with which arguments and from which folder.
    void SetUp() override {
        layBoardTools(root);
        fs::create_directories(root.real(kFolder));
        fs::create_directories(root.real(kDownload));
        // Each call as "name cwd=<folder> [arg]...", then the real tool.
        for (const char* tool : {"/bin/tar", "/usr/bin/md5sum"}) {
            const std::string name = fs::path(tool).filename();
            // Read before the link is removed, because the script has to exec the tool the link
            // named.
            const std::string real = fs::read_symlink(root.real(tool));
            // The link goes first: writing through it would replace the host's tool.
            ASSERT_TRUE(fs::remove(root.real(tool)));
            ASSERT_FALSE(root.exists(tool));
            // printf repeats its format for each argument, so zxf and a.tgz are logged as " [zxf]
            // [a.tgz]" and a blank within an argument stays within its brackets. exec hands the
            // tool's own exit status back to the check.
            root.writeFile(tool, "#!/bin/bash\n{ printf '" + name +
                                     " cwd=%s' \"$PWD\"; "
                                     "printf ' [%s]' \"$@\"; echo; } >> '" +
                                     root.real("/tmp/ran.log") + "'\nexec '" + real + "' \"$@\"\n");
            fs::permissions(root.real(tool), fs::perms::owner_all);
        }
    }

    // A package at the board path: the files, md5sum.txt over them (then `edit` may
    // change the staged files), packed with tar czf and the options.
    void buildPackage(const std::string& package, const Files& files,
                      const std::function<void(const fs::path&)>& edit = {},
                      const std::vector<std::string>& options = {}) {
        const fs::path staging = root.real("/tmp/staging");
        fs::remove_all(staging);
        fs::create_directories(staging);
        std::vector<std::string> names;
        for (const auto& [name, content] : files) {
            root.writeFile("/tmp/staging/" + name, content);
            names.push_back(name);
        }
        // md5sum runs inside the staging folder so that the sums name bare files, which can be
        // found again wherever the package is unpacked.
        RunOptions inStaging;
        inStaging.directory = "/tmp/staging";
        inStaging.capture_output = true;
        std::vector<std::string> md5 = {"md5sum"};
        md5.insert(md5.end(), names.begin(), names.end());
        const RunResult sums = qv_run(md5, inStaging);
        ASSERT_TRUE(sums.ok());
        root.writeFile("/tmp/staging/md5sum.txt", sums.output);
        // The sums are already written here: a file that edit changes no longer matches, and one
        // it adds has no sum.
        if (edit)
            edit(staging);
        // These runs stay out of /tmp/ran.log: the tests expect only the check's own calls there,
        // although they build packages after clearing it.
        std::vector<std::string> tar = {"tar", "czf", root.real(package)};
        tar.insert(tar.end(), options.begin(), options.end());
        tar.insert(tar.end(), {"-C", staging});
        // In the order of their names, so that a link comes before a hard link to it.
        std::vector<std::string> members;
        // Listed after edit, so removed files drop out and added ones go in. Folders are passed by
        // name and tar descends into them. The iteration order is unspecified, hence the sort.
        for (const auto& entry : fs::directory_iterator(staging))
            members.push_back(entry.path().filename());
        std::sort(members.begin(), members.end());
        tar.insert(tar.end(), members.begin(), members.end());
        ASSERT_TRUE(qv_run(tar).ok());
        fs::remove_all(staging);
    }

    // Without a log file the list is empty, which is how a check that ran nothing shows.
    std::vector<std::string> ran() {
        std::vector<std::string> lines;
        std::istringstream in(root.readFile("/tmp/ran.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Fixes the running version at 1.0.0 and the product at kProduct. On return, version holds the
    // package's version or an empty string.
    int check(const std::string& package, std::string* version) {
        return checkFirmwareFile_v16(package, kFolder, "md5sum.txt", "update.txt", "1.0.0",
                                     kProduct, version);
    }
};

// Each row pairs a package with the check's answer and how far it got: 1 accepts, -1 is no
// package, -2 one tar cannot list, -3 sums that fail, -4 the wrong product. The tools mirror the
// stages: one tar call lists, a second unpacks, md5sum compares, and only then is the product
// read.
TEST_F(FirmwareCheckTest, PackageResults) {
    const std::string pkg = std::string(kDownload) + "/qv-firmware.tgz";
    struct Case {
        const char* name;
        std::function<void()> make;
        int result;
        const char* version;
        std::vector<const char*> tools;  // programs run, in order
        bool productRead;
    };
    // Replaces update.txt before the sums are taken, so the package passes md5sum and the outcome
    // rests on the text alone.
    auto withInfo = [&](const std::string& info) {
        Files files = kGoodFiles;
        files["update.txt"] = info;
        buildPackage(pkg, files);
    };
    // "oldproduct : QV3-32A" holds both the key and the right product, but the key is not at the
    // line's start, so the result is -4. A missing version line still gives 1, with an empty
    // version: minversion and kernelversion are not taken for it.
    const Case cases[] = {
        {"good",
         [&] { buildPackage(pkg, kGoodFiles); },
         1,
         "2.0.1",
         {"tar", "tar", "md5sum"},
         true},
        {"missing", [] {}, -1, "", {}, false},
        {"not gzip", [&] { root.writeFile(pkg, "this is no package\n"); }, -2, "", {"tar"}, false},
        {"truncated",
         [&] {
             // Half a gzip stream ends early, so the listing already fails: one tar call and
             // nothing unpacked.
             Files files = kGoodFiles;
             files["rootfs.tar.bz2"] = std::string(200000, 'r');
             buildPackage(pkg, files);
             fs::resize_file(root.real(pkg), fs::file_size(root.real(pkg)) / 2);
         },
         -2,
         "",
         {"tar"},
         false},
        {"item changed after its sum",
         [&] {
             buildPackage(pkg, kGoodFiles, [](const fs::path& staging) {
                 std::ofstream(staging / "script.sh", std::ios::app) << "# changed\n";
             });
         },
         -3,
         "",
         {"tar", "tar", "md5sum"},
         false},
        {"no sums file",
         [&] {
             // md5sum is still started and fails on the absent list, so this ends like a wrong
             // sum.
             buildPackage(pkg, kGoodFiles,
                          [](const fs::path& staging) { fs::remove(staging / "md5sum.txt"); });
         },
         -3,
         "",
         {"tar", "tar", "md5sum"},
         false},
        {"other product",
         [&] { withInfo("product : QV3-16A\nversion : 2.0.1\n"); },
         -4,
         "",
         {"tar", "tar", "md5sum"},
         true},
        {"product only inside a line",
         [&] { withInfo("oldproduct : QV3-32A\nversion : 2.0.1\n"); },
         -4,
         "",
         {"tar", "tar", "md5sum"},
         true},
        {"no product, last line naming it",
         [&] { withInfo("version : 2.0.1\nQV3-32A\n"); },
         -4,
         "",
         {"tar", "tar", "md5sum"},
         true},
        {"no version line",
         [&] { withInfo("product : QV3-32A\nminversion : 1.0\nkernelversion : 4.14\n"); },
         1,
         "",
         {"tar", "tar", "md5sum"},
         true},
        {"CRLF lines",
         [&] { withInfo("product : QV3-32A\r\nversion : 2.0.2\r\n"); },
         1,
         "2.0.2",
         {"tar", "tar", "md5sum"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one sandbox: unpacked files, an old package or an old log would otherwise
        // leak into the next row.
        fs::remove_all(root.real(kFolder));
        fs::create_directories(root.real(kFolder));
        fs::remove(root.real(pkg));
        fs::remove(root.real("/tmp/ran.log"));
        c.make();
        // The value must be overwritten even on failure: rows that fail expect an empty string.
        std::string version = "stale";
        testing::internal::CaptureStderr();
        EXPECT_EQ(check(pkg, &version), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(version, c.version);

        const auto lines = ran();
        // ASSERT, because the loop below indexes c.tools by the number of lines.
        ASSERT_EQ(lines.size(), c.tools.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.tools[i], 0), 0u) << lines[i];
        EXPECT_EQ(err.find("newProduct:") != std::string::npos, c.productRead) << err;
    }
}

TEST_F(FirmwareCheckTest, GoodPackageUnpackedAndSummedInTheFirmwareFolder) {
    const std::string pkg = std::string(kDownload) + "/qv-firmware.tgz";
    buildPackage(pkg, kGoodFiles);
    const fs::path cwd = fs::current_path();
    std::string version;
    testing::internal::CaptureStderr();
    ASSERT_EQ(check(pkg, &version), 1);
    const std::string err = testing::internal::GetCapturedStderr();

    for (const auto& [name, content] : kGoodFiles)
        EXPECT_EQ(root.readFile(std::string(kFolder) + name), content) << name;
    const std::string folder = root.real(kFolder);
    // The full sequence: list, unpack, compare. In the listing -P keeps leading slashes in view,
    // and C quoting keeps an odd name on one line. Only md5sum runs in the firmware folder,
    // because the sums name bare files.
    EXPECT_EQ(
        ran(),
        (std::vector<std::string>{
            "tar cwd=" + cwd.string() + " [-P] [--numeric-owner] [--quoting-style=c] [-tvzf] [" +
                root.real(pkg) + "]",
            "tar cwd=" + cwd.string() + " [zxf] [" + root.real(pkg) + "] [-C] [" + folder + "]",
            "md5sum cwd=" + fs::canonical(folder).string() + " [-c] [" + folder + "/md5sum.txt]",
        }));
    EXPECT_EQ(fs::current_path(), cwd) << "the caller's working folder never changes";
    // A minimum version above the running one does not stop the package.
    EXPECT_NE(err.find("current version: 1.0.0\nminimum version: 9.9.9\nnew version: 2.0.1\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("product: QV3-32A\nnewProduct: QV3-32A\n"), std::string::npos) << err;
}

TEST_F(FirmwareCheckTest, PackageNameReachesTarAsOneArgument) {
    // Handed to a shell, this name would split at its semicolons and run "touch X", leaving a file
    // X in the working folder.
    const std::string pkg = std::string(kDownload) + "/a;touch X;.tgz";
    buildPackage(pkg, kGoodFiles);
    const fs::path cwd = fs::current_path();
    std::string version;
    testing::internal::CaptureStderr();
    EXPECT_EQ(check(pkg, &version), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(version, "2.0.1");

    const auto lines = ran();
    ASSERT_EQ(lines.size(), 3u);
    // The log brackets each argument, so the whole path within one pair means it was not split.
    EXPECT_NE(lines[0].find(" [" + root.real(pkg) + "]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" [" + root.real(pkg) + "] "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("md5sum ", 0), 0u);
    // X could land in the caller's working folder or anywhere under the sandbox root, so both
    // trees are searched.
    for (const fs::path& where : {cwd, fs::path(root.path())}) {
        for (const auto& entry : fs::recursive_directory_iterator(where))
            EXPECT_NE(entry.path().filename(), "X") << entry.path();
    }
}

// A package whose members could land outside the firmware folder is not unpacked at all.
TEST_F(FirmwareCheckTest, MembersLeadingOutsideTheFolderAreRefused) {
    const std::string pkg = std::string(kDownload) + "/qv-firmware.tgz";
    const std::string outside = root.real(kOutside);
    const std::string keep = std::string(kOutside) + "/keep";
    auto addFile = [](const fs::path& staging) { std::ofstream(staging / "x") << "bad\n"; };
    // The archives are made with --transform, which renames members while packing: the staged x is
    // stored under a name that leads out of the folder. -P keeps leading slashes and ".." in what
    // is stored.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> edit;
        std::vector<std::string> options;
    } cases[] = {
        {"absolute name", addFile, {"-P", "--transform=s,^x$," + outside + "/keep,"}},
        {"name climbing out", addFile, {"-P", "--transform=s,^x$,../../../../tmp/outside/keep,"}},
        {"link out, then a file through it",
         [&](const fs::path& staging) {
             // lnk is stored as sub and x as sub/keep. Sorting puts the link first, so unpacking
             // would write keep through it.
             fs::create_directory_symlink(outside, staging / "lnk");
             addFile(staging);
         },
         {"--transform=s,^lnk$,sub,;s,^x$,sub/keep,"}},
        {"hard link to an outside file",
         [&](const fs::path& staging) {
             // x is stored as a file and y as a hard link to it. The flags R and h leave member
             // names alone and rewrite hard link targets, so y links to the outside keep.
             addFile(staging);
             fs::create_hard_link(staging / "x", staging / "y");
         },
         {"-P", "--transform=s,^x$," + outside + "/keep,Rh"}},
        // d/l leads to x inside the folder; l2, the same link one folder up, would not.
        {"hard link to a link of the archive",
         [&](const fs::path& staging) {
             // d sorts before l2, so d/l is stored as the symbolic link and l2 as a hard link to
             // it.
             addFile(staging);
             fs::create_directory(staging / "d");
             fs::create_symlink("../x", staging / "d" / "l");
             fs::create_hard_link(staging / "d" / "l", staging / "l2");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.real(kFolder));
        fs::create_directories(root.real(kFolder));
        fs::remove_all(outside);
        root.writeFile(keep, "kept\n");
        fs::remove(root.real("/tmp/ran.log"));
        buildPackage(pkg, kGoodFiles, c.edit, c.options);

        std::string version = "stale";
        testing::internal::CaptureStderr();
        EXPECT_EQ(check(pkg, &version), -2);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(version, "");
        const auto lines = ran();
        EXPECT_EQ(lines.size(), 1u) << "only listed";
        EXPECT_TRUE(fs::is_empty(root.real(kFolder))) << "nothing unpacked";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside))
            names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"keep"});
        EXPECT_EQ(root.readFile(keep), "kept\n");
        // A hard link made to keep would leave its text unchanged but raise this count to 2.
        EXPECT_EQ(fs::hard_link_count(root.real(keep)), 1u);
    }
}

// Links left in the firmware folder (by a job cut short between unpacking and its end) are
// removed before the next package is unpacked, never written through.
TEST_F(FirmwareCheckTest, LinksLeftInTheFolderAreRemovedNotFollowed) {
    const std::string pkg = std::string(kDownload) + "/qv-firmware.tgz";
    const std::string keep = std::string(kOutside) + "/keep";
    root.writeFile(keep, "kept\n");
    const std::string folder = root.real(kFolder);
    // Three traps: following d would create x outside, and following update.txt or script.sh would
    // overwrite keep with package content.
    fs::create_directory_symlink(root.real(kOutside), folder + "/d");
    fs::create_symlink(root.real(keep), folder + "/update.txt");
    fs::create_symlink(root.real(keep), folder + "/script.sh");
    // d/x without a member for its folder d: tar makes the file through what stands at d.
    buildPackage(
        pkg, kGoodFiles,
        [](const fs::path& staging) { std::ofstream(staging / "dx") << "in the package\n"; },
        {"--transform=s,^dx$,d/x,"});

    std::string version;
    testing::internal::CaptureStderr();
    EXPECT_EQ(check(pkg, &version), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(version, "2.0.1");
    // Catches a new file beside keep, which is what writing through d would leave.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.real(kOutside)))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"keep"});
    EXPECT_EQ(root.readFile(keep), "kept\n");
    EXPECT_FALSE(fs::is_symlink(folder + "/d"));
    EXPECT_EQ(root.readFile(std::string(kFolder) + "d/x"), "in the package\n");
    EXPECT_FALSE(fs::is_symlink(folder + "/update.txt"));
    EXPECT_EQ(root.readFile(std::string(kFolder) + "script.sh"), kGoodFiles.at("script.sh"));
}

TEST_F(FirmwareCheckTest, InfoValuesAreTakenFromTheLineStartingWithTheKey) {
    // "version : " first occurs inside "minversion : 1.0", so a plain substring search would
    // return 1.0 instead of 2.0.
    root.writeFile(std::string(kFolder) + "update.txt",
                   "minversion : 1.0\nkernelversion : 4.14.221\nversion : 2.0\n"
                   "product : QV3-32A\r\nempty : \nlast line\n");
    // A key with nothing after it yields an empty string and a key that starts no line yields
    // nullopt, so the two can be told apart. The product value loses its carriage return.
    struct Case {
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"version : ", "2.0"},       {"minversion : ", "1.0"},
        {"product : ", "QV3-32A"},   {"empty : ", ""},
        {"rootfs : ", std::nullopt}, {"ersion : ", std::nullopt},  // only inside lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(getString_v16(kFolder, "update.txt", c.key), c.value);
    }
    EXPECT_EQ(getString_v16(kFolder, "missing.txt", "version : "), std::nullopt);
}

TEST_F(FirmwareCheckTest, ToolsThatCannotRunGiveMinusOne) {
    fs::remove(root.real("/bin/tar"));
    fs::remove(root.real("/usr/bin/md5sum"));
    root.writeFile("/tmp/pkg.tgz", "x");
    EXPECT_EQ(untarFile_v16("/tmp/pkg.tgz", kFolder), -1);
    EXPECT_EQ(checkMD5_v16(kFolder, "md5sum.txt"), -1);
    // With the tools back, the remaining -1 comes from the folder that does not exist.
    layBoardTools(root);
    EXPECT_EQ(checkMD5_v16("/mnt/config/qv/nothere", "md5sum.txt"), -1);
}

}  // namespace
