// The item installer on the board stand-ins: the U-Boot environment in a file, the two
// root-file-system zones as folders, ymodem keeping what it sends. Waits are scaled.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "firmwareupgrade.h"
#include "qv_process.h"
#include "sandbox.h"
#include "scoped_env.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "/mnt/config/qv/firmware/";
// Beside the zones: no package may write there.
constexpr const char* kOutside = "/tmp/outside";

std::string item(const std::string& name) {
    return std::string(kFolder) + name;
}

class FirmwareUpgradeTest : public SandboxTest {
protected:
    // The boot environment laid here starts with bootrootfs at 0, so tests that leave it alone
    // install onto zone 7.
    void SetUp() override {
        layBoardTools(root);
        fs::create_directories(root.real(kFolder));
    }

    // Writes update.txt and reads the item list.
    QList<FirmwareUpgradeItem> itemsOf(const std::string& info) {
        root.writeFile(item("update.txt"), info);
        return upgrade.getUpgradeItem();
    }

    // rootfs.tar.bz2 holding etc/version with the text.
    void writeRootfs(const std::string& text) {
        root.writeFile("/tmp/newroot/etc/version", text);
        ASSERT_TRUE(qv_run({"tar", "cjf", root.real(item("rootfs.tar.bz2")), "-C",
                            root.real("/tmp/newroot"), "etc"})
                        .ok());
    }

    std::string env(const char* name) { return printBootEnv(root, name); }

    // Zone folders' contents, for "nothing written there".
    bool zoneEmpty(int device) {
        // A device is a plain folder here, and it must exist: is_empty throws for a missing path.
        return fs::is_empty(root.real("/dev/mtdblock" + std::to_string(device)));
    }

    // The module log, where runSysCmd records each command.
    std::string moduleLog() { return root.readFile("/mnt/config/qv/log/corvexd.log"); }

    // Runs f with standard error captured and dropped (the installer's debug lines).
    template <typename F>
    auto quiet(F f) {
        // f has to return a value, so callers wrapping a void call end with return 0. Only one
        // capture of standard error may be open at a time, so f must not start another.
        testing::internal::CaptureStderr();
        auto result = f();
        testing::internal::GetCapturedStderr();
        return result;
    }

    // rootfs.tar.bz2 of the members named, in this order, from a staging folder that lay
    // fills; options go to tar (renaming members into what tar would not store itself).
    void packRootfs(const std::function<void(const fs::path&)>& lay,
                    const std::vector<std::string>& options,
                    const std::vector<std::string>& members) {
        const fs::path staging = root.real("/tmp/hostile");
        fs::remove_all(staging);
        fs::create_directories(staging);
        // lay runs before tar, so members can name what it made. They are stored in the order
        // given, which is how a case puts a link ahead of the file meant to go through it.
        lay(staging);
        std::vector<std::string> tar = {"tar", "cjf", root.real(item("rootfs.tar.bz2"))};
        tar.insert(tar.end(), options.begin(), options.end());
        tar.insert(tar.end(), {"-C", staging.string()});
        tar.insert(tar.end(), members.begin(), members.end());
        ASSERT_TRUE(qv_run(tar).ok());
        fs::remove_all(staging);
    }

    // kOutside holding one file, "keep".
    void layOutside() {
        fs::remove_all(root.real(kOutside));
        root.writeFile(std::string(kOutside) + "/keep", "kept\n");
    }

    // Looks for three traces: a new file beside keep, changed text in it, and a hard link made to
    // it, which would raise its count above 1.
    void expectOutsideUntouched() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.real(kOutside)))
            names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"keep"});
        const std::string keep = std::string(kOutside) + "/keep";
        EXPECT_EQ(root.readFile(keep), "kept\n");
        EXPECT_EQ(fs::hard_link_count(root.real(keep)), 1u);
    }

    // Zone 7 (the one not running) emptied.
    void clearZone() {
        fs::remove_all(root.real("/dev/mtdblock7"));
        fs::create_directories(root.real("/dev/mtdblock7"));
    }

    // A good root file system goes onto zone 7 and nothing outside changes. Its archive
    // has no folder members: tar goes through whatever stands at "etc" in the zone.
    void expectGoodPackageInstalls() {
        // If "etc" in the zone were still a link to the outside folder, unpacking etc/version
        // would create a file there. Hence the check that etc is itself a folder, with
        // symlink_status because it does not follow links, and the check of the outside folder.
        root.writeFile("/tmp/newroot/etc/version", "new\n");
        ASSERT_TRUE(qv_run({"tar", "cjf", root.real(item("rootfs.tar.bz2")), "-C",
                            root.real("/tmp/newroot"), "etc/version"})
                        .ok());
        EXPECT_TRUE(quiet([&] { return upgrade.update(FIRMWARE_ITEM_ROOTFS); }));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root.real("/dev/mtdblock7/upper/etc"))));
        EXPECT_EQ(root.readFile("/dev/mtdblock7/upper/etc/version"), "new\n");
        expectOutsideUntouched();
    }

    // Declared before upgrade, so the variable is set when the installer is constructed and
    // outlives it.
    ScopedEnv scale{"QV_TIME_SCALE", "1000"};
    FirmwareUpgrade upgrade{1, kFolder, nullptr};
};

TEST_F(FirmwareUpgradeTest, ItemListFromUpdateFile) {
    using L = QList<FirmwareUpgradeItem>;
    // The key is the text before the first colon, trimmed and compared whole without regard to
    // case. The value ends at a second colon, and its leading integer counts: any but zero means
    // set. So "script : 1:0" reads 1 and is listed, "rootfs : 0:1" reads 0 and is not, "2nd" reads
    // 2 and "yes" reads 0. An item is listed once, in the order of the lines.
    struct Case {
        const char* name;
        const char* info;
        L items;
    } cases[] = {
        {"set and unset items", "rootfs : 1\nscript : 0\nbboxfw : 1\n",
         L{FIRMWARE_ITEM_ROOTFS, FIRMWARE_ITEM_BBOXFW}},
        {"an item twice", "rootfs : 1\nrootfs : 1\n", L{FIRMWARE_ITEM_ROOTFS}},
        {"file order, not item order", "bboxfw : 1\nkernel : 5\nscript : -1\nrootfs : 1\n",
         L{FIRMWARE_ITEM_BBOXFW, FIRMWARE_ITEM_KERNEL, FIRMWARE_ITEM_SCRIPT, FIRMWARE_ITEM_ROOTFS}},
        {"case and blanks", "  RootFS\t:  1  \nSCRIPT:1",
         L{FIRMWARE_ITEM_ROOTFS, FIRMWARE_ITEM_SCRIPT}},
        {"value cut at a further colon", "script : 1:0\nrootfs : 0:1\n", L{FIRMWARE_ITEM_SCRIPT}},
        {"leading number only", "rootfs : 2nd\nscript : yes\n", L{FIRMWARE_ITEM_ROOTFS}},
        {"missing or empty pieces", ":1\nrootfs:\nscript\n\nbboxfw :: 1\n", L{}},
        {"other settings ignored",
         "product : QV3-32A\nminversion : 1\nversion : 2\nkernelversion : 4.14\nrootfsx : 1\n",
         L{}},
        {"CRLF lines", "rootfs : 1\r\nkernel : 1\r\n",
         L{FIRMWARE_ITEM_ROOTFS, FIRMWARE_ITEM_KERNEL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(itemsOf(c.info), c.items);
    }
    // The last row left two items; without the file the next reading has to give none.
    fs::remove(root.real(item("update.txt")));
    EXPECT_TRUE(upgrade.getUpgradeItem().isEmpty()) << "the last list is not kept";
}

TEST_F(FirmwareUpgradeTest, RootFileSystemGoesToTheZoneNotRunning) {
    for (int running : {0, 1}) {
        SCOPED_TRACE(running);
        // Zone 0 is mtdblock6 and zone 1 is mtdblock7: running 0 installs onto 7, running 1 onto
        // 6.
        const int target = running == 0 ? 7 : 6;
        const int other = running == 0 ? 6 : 7;
        // Both zones are emptied, or the first round's files on mtdblock7 would fail the second
        // round's check that the other zone is empty.
        fs::remove_all(root.real("/dev/mtdblock6/upper"));
        fs::remove_all(root.real("/dev/mtdblock7/upper"));
        fs::remove(root.real("/tmp/board.log"));
        ASSERT_TRUE(setBootEnv(root, {"bootrootfs", std::to_string(running)}));
        writeRootfs("zone " + std::to_string(target) + "\n");

        EXPECT_TRUE(quiet([&] { return upgrade.update(FIRMWARE_ITEM_ROOTFS); }));
        const std::string device = root.real("/dev/mtdblock" + std::to_string(target));
        EXPECT_EQ(root.readFile("/dev/mtdblock" + std::to_string(target) + "/upper/etc/version"),
                  "zone " + std::to_string(target) + "\n");
        EXPECT_TRUE(zoneEmpty(other));
        // The running zone is read first, then mount and umount enclose the unpacking. The tar
        // call is not in this list; the module log below shows it.
        EXPECT_EQ(boardToolCalls(root),
                  (std::vector<std::string>{
                      "fw_printenv bootrootfs",
                      "mount -t jffs2 " + device + " " + root.real("/mnt/rootfs"),
                      "umount " + root.real("/mnt/rootfs"),
                  }));
        // Unmounted again; the boot zone is not switched by the item itself.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root.real("/mnt/rootfs"))));
        EXPECT_EQ(env("bootrootfs"), "bootrootfs=" + std::to_string(running) + "\n");
    }
    const std::string log = moduleLog();
    EXPECT_NE(log.find("Updating firmware item 1"), std::string::npos) << log;
    // The archive goes into upper below the mount point, not onto the top of the zone.
    EXPECT_NE(
        log.find("FirmwareUpgrade::runSysCmd(/bin/tar jxvf " + root.real(item("rootfs.tar.bz2")) +
                 " -C " + root.real("/mnt/rootfs/upper") + "), status=0, res=0"),
        std::string::npos)
        << log;
}

TEST_F(FirmwareUpgradeTest, RootFileSystemFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Shows how far each attempt got: without an archive the boot environment is not even
        // read, a failed mount leaves nothing to unmount, and a failed unpacking must still
        // unmount.
        std::vector<std::string> tools;  // first words of the board calls
    } cases[] = {
        {"no archive", [&] { fs::remove(root.real(item("rootfs.tar.bz2"))); }, {}},
        {"zone cannot be mounted",
         [&] { fs::remove_all(root.real("/dev/mtdblock7")); },
         {"fw_printenv", "mount"}},
        {"archive that does not unpack",
         [&] { root.writeFile(item("rootfs.tar.bz2"), "not bzip2"); },
         {"fw_printenv", "mount", "umount"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with a good archive and an existing zone 7, then arrange breaks one
        // thing. The second row deletes the zone's folder, so it has to be made again.
        writeRootfs("new\n");
        fs::create_directories(root.real("/dev/mtdblock7"));
        fs::remove(root.real("/tmp/board.log"));
        c.arrange();
        EXPECT_FALSE(quiet([&] { return upgrade.update(FIRMWARE_ITEM_ROOTFS); }));
        std::vector<std::string> tools;
        for (const auto& call : boardToolCalls(root))
            tools.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(tools, c.tools);
        EXPECT_FALSE(fs::is_symlink(root.real("/mnt/rootfs"))) << "left mounted";
    }
}

// What an earlier installation left in the zone (a failed one may leave a link behind) is
// removed before the next one unpacks, never written through.
TEST_F(FirmwareUpgradeTest, WhatAnEarlierInstallationLeftIsRemovedNotFollowed) {
    // The installer unpacks into upper, so a link inside it, or in its place, is what tar would
    // pass through.
    const std::string upper = root.real("/dev/mtdblock7/upper");
    struct Case {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"folder linked to an absolute path",
         [&] {
             root.writeFile("/dev/mtdblock7/upper/old/stale", "old\n");
             fs::create_directory_symlink(root.real(kOutside), upper + "/etc");
         }},
        {"folder linked out by a relative path",
         [&] {
             root.writeFile("/dev/mtdblock7/upper/old/stale", "old\n");
             // Counted from upper, where the link lies: the first ".." is mtdblock7, the second
             // dev, the third the sandbox root, then tmp/outside.
             fs::create_directory_symlink("../../../tmp/outside", upper + "/etc");
         }},
        {"unpacking folder itself a link",
         [&] { fs::create_directory_symlink(root.real(kOutside), upper); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearZone();
        layOutside();
        c.leave();
        expectGoodPackageInstalls();
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(upper)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(upper + "/old")));
    }
}

// Packages whose members could land outside the zone are refused before anything is
// unpacked; their links are installed as they are, whatever they name. A good package
// follows.
TEST_F(FirmwareUpgradeTest, MembersLeadingOutsideTheZoneAreRefused) {
    const std::string outside = root.real(kOutside);
    auto file = [](const fs::path& path, const char* text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    auto withVersion = [&](const std::function<void(const fs::path&)>& more) {
        // Captures by value: more refers to a temporary of the call, which is gone when the
        // returned function runs in the loop.
        return [=](const fs::path& staging) {
            // Every package here carries this file, so its arrival tells an installation from a
            // refusal.
            file(staging / "usr/version", "packaged\n");
            more(staging);
        };
    };
    // Packed in the order x, h: x is stored as a file and h as a hard link to it. The transform
    // flags R and h then rewrite that link's target while the member names stay.
    auto hardLinked = [&](const fs::path& staging) {
        file(staging / "x", "linked\n");
        fs::create_hard_link(staging / "x", staging / "h");
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay;
        std::vector<std::string> options;
        std::vector<std::string> members;
        // A row that sets this must also give holds, since the loop calls it for such rows.
        bool installs;
        // What the zone holds after an installation.
        std::function<void(const std::string& upper)> holds = {};
    } cases[] = {
        {"absolute name",
         withVersion([&](const fs::path& s) { file(s / "x", "bad\n"); }),
         {"-P", "--transform=s,^x$," + outside + "/keep,"},
         {"usr", "x"},
         false},
        {"name climbing out",
         withVersion([&](const fs::path& s) { file(s / "x", "bad\n"); }),
         {"-P", "--transform=s,^x$,../../../tmp/outside/keep,"},
         {"usr", "x"},
         false},
        {"link out, then a file through it",
         withVersion([&](const fs::path& s) {
             // Stored as etc and etc/keep, link first, so unpacking would put keep into the
             // outside folder. The refusal is due to the member behind the link: rows with a link
             // alone install.
             fs::create_directory_symlink(outside, s / "lnk");
             file(s / "x", "bad\n");
         }),
         {"--transform=s,^lnk$,etc,;s,^x$,etc/keep,"},
         {"usr", "lnk", "x"},
         false},
        // A root file system's links name paths of the system it boots: kept as they are,
        // never written through.
        {"relative link climbing out",
         withVersion([&](const fs::path& s) {
             // Nothing in the package is stored below etc, so no write passes through this link
             // and it is installed with its target unchanged.
             fs::create_directory_symlink("../../../tmp/outside", s / "etc");
         }),
         {},
         {"usr", "etc"},
         true,
         [](const std::string& upper) {
             // With an error code, a missing link yields an empty path and a failed EXPECT instead
             // of an exception.
             std::error_code ec;
             EXPECT_EQ(fs::read_symlink(upper + "/etc", ec), "../../../tmp/outside");
         }},
        {"absolute link",
         withVersion([&](const fs::path& s) { fs::create_directory_symlink(outside, s / "var"); }),
         {},
         {"usr", "var"},
         true,
         [&](const std::string& upper) {
             std::error_code ec;
             EXPECT_EQ(fs::read_symlink(upper + "/var", ec), outside);
         }},
        {"link climbing out through another link",
         withVersion([&](const fs::path& s) {
             // s leads to the unpacking folder itself and t, through s, to the folder above it. No
             // member lies below either, so both are installed.
             fs::create_directory_symlink(".", s / "s");
             fs::create_directory_symlink("s/..", s / "t");
         }),
         {},
         {"usr", "s", "t"},
         true,
         [](const std::string& upper) {
             std::error_code ec;
             EXPECT_EQ(fs::read_symlink(upper + "/t", ec), "s/..");
         }},
        {"link behind another link",
         withVersion([&](const fs::path& s) {
             // l is stored as s/l, a member behind the link s. Although s leads back to the same
             // folder, the package is refused.
             fs::create_directory_symlink(".", s / "s");
             fs::create_directory_symlink("..", s / "l");
         }),
         {"--transform=s,^l$,s/l,"},
         {"usr", "s", "l"},
         false},
        {"hard link to an outside file",
         withVersion(hardLinked),
         {"-P", "--transform=s,^x$," + outside + "/keep,Rh"},
         {"usr", "x", "h"},
         false},
        {"hard link climbing out",
         withVersion(hardLinked),
         {"-P", "--transform=s,^x$,../../../tmp/outside/keep,Rh"},
         {"usr", "x", "h"},
         false},
        // d/l leads to usr inside the zone; l2, the same link one folder up, would not.
        {"hard link to a link of the archive",
         withVersion([&](const fs::path& s) {
             fs::create_directory(s / "d");
             fs::create_symlink("../usr", s / "d" / "l");
             fs::create_hard_link(s / "d" / "l", s / "l2");
         }),
         {},
         {"usr", "d", "l2"},
         false},
        {"links inside",
         withVersion([&](const fs::path& s) {
             // These links stay inside: from usr/bin, ../../bin/busybox is bin/busybox, which is
             // why reading sh below gives the text of busybox.
             file(s / "bin/busybox", "busybox\n");
             fs::create_hard_link(s / "bin/busybox", s / "bin/ash");
             fs::create_directories(s / "usr/bin");
             fs::create_symlink("../../bin/busybox", s / "usr/bin/sh");
             fs::create_directory_symlink(".", s / "usr/self");
             // A regular file whose name holds an arrow, quotes and a line break, much like a
             // link's line in tar's verbose listing; it must be installed as a file.
             file(s / "etc/a -> \"b\"\nc", "odd name\n");
         }),
         {},
         {"."},
         true,
         [&](const std::string& upper) {
             std::error_code ec;
             EXPECT_EQ(fs::read_symlink(upper + "/usr/bin/sh", ec), "../../bin/busybox");
             EXPECT_EQ(root.readFile("/dev/mtdblock7/upper/usr/bin/sh"), "busybox\n");
             EXPECT_EQ(fs::hard_link_count(upper + "/bin/ash", ec), 2u);
             EXPECT_EQ(root.readFile("/dev/mtdblock7/upper/etc/a -> \"b\"\nc"), "odd name\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearZone();
        layOutside();
        packRootfs(c.lay, c.options, c.members);
        EXPECT_EQ(quiet([&] { return upgrade.update(FIRMWARE_ITEM_ROOTFS); }), c.installs);
        if (c.installs) {
            EXPECT_EQ(root.readFile("/dev/mtdblock7/upper/usr/version"), "packaged\n");
            c.holds(root.real("/dev/mtdblock7/upper"));
        } else {
            // Not even upper is there, so the refusal comes before anything is made in the zone.
            EXPECT_TRUE(zoneEmpty(7)) << "nothing unpacked";
        }
        expectOutsideUntouched();
        // Repeated after each row, because neither a refused package nor an installed link, such
        // as an etc leading outside, may hinder or redirect the next installation.
        expectGoodPackageInstalls();
    }
}

TEST_F(FirmwareUpgradeTest, FinishingSwitchesTheBootZone) {
    for (int running : {0, 1}) {
        SCOPED_TRACE(running);
        ASSERT_TRUE(setBootEnv(root, {"bootrootfs", std::to_string(running)}));
        // A name without a value clears the variable, so the 1 read below was written by
        // updateFinished.
        ASSERT_TRUE(setBootEnv(root, {"flagupdate"}));
        ASSERT_TRUE(setBootEnv(root, {"flagrootfs"}));
        fs::remove(root.real("/tmp/board.log"));
        quiet([&] {
            upgrade.updateFinished(true, true);
            return 0;
        });
        const std::string next = std::to_string(1 - running);
        EXPECT_EQ(env("bootrootfs"), "bootrootfs=" + next + "\n");
        EXPECT_EQ(env("flagupdate"), "flagupdate=1\n");
        EXPECT_EQ(env("flagrootfs"), "flagrootfs=1\n");
        // The order is part of the check: the current zone is read, then bootrootfs, flagupdate
        // and flagrootfs are written.
        EXPECT_EQ(boardToolCalls(root), (std::vector<std::string>{
                                            "fw_printenv bootrootfs",
                                            "fw_setenv bootrootfs " + next,
                                            "fw_setenv flagupdate 1",
                                            "fw_setenv flagrootfs 1",
                                        }));
    }
}

TEST_F(FirmwareUpgradeTest, NoSwitchWithoutSuccessAndRootFileSystem) {
    // The pair left out, true and true, is the one that switches the zone.
    const struct {
        bool success;
        bool switchfs;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.success) + "," + std::to_string(c.switchfs));
        quiet([&] {
            upgrade.updateFinished(c.success, c.switchfs);
            return 0;
        });
        // Not even a reading: without both arguments the boot environment is not consulted.
        EXPECT_TRUE(boardToolCalls(root).empty());
        EXPECT_EQ(env("bootrootfs"), "bootrootfs=0\n");
    }
}

TEST_F(FirmwareUpgradeTest, UnreadableZoneFailsTheItemAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // A lookup reads five times before it gives up, also for 2, which is a number but names no
        // zone. With fw_printenv removed nothing is left to record a call, hence 0.
        int readings;  // fw_printenv calls per zone lookup
    } cases[] = {
        {"not set", [&] { ASSERT_TRUE(setBootEnv(root, {"bootrootfs"})); }, 5},
        {"no number",
         [&] {
             ASSERT_TRUE(setBootEnv(root, {"bootrootfs", "one"}));
         },
         5},
        {"number and text",
         [&] {
             ASSERT_TRUE(setBootEnv(root, {"bootrootfs", "1x"}));
         },
         5},
        {"no such zone",
         [&] {
             ASSERT_TRUE(setBootEnv(root, {"bootrootfs", "2"}));
         },
         5},
        {"environment unreadable", [&] { fs::resize_file(root.real("/etc/uboot.env"), 0); }, 5},
        {"no fw_printenv", [&] { fs::remove(root.real("/usr/sbin/fw_printenv")); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lays the tools again, since each earlier row has damaged the environment.
        layBoardTools(root);
        writeRootfs("new\n");
        c.arrange();
        // Taken after arrange, so that only a change made by the installer would show.
        const std::string before = root.readFile("/etc/uboot.env");
        fs::remove(root.real("/tmp/board.log"));

        testing::internal::CaptureStderr();
        EXPECT_FALSE(upgrade.update(FIRMWARE_ITEM_ROOTFS));
        upgrade.updateFinished(true, true);
        const std::string err = testing::internal::GetCapturedStderr();

        // update looks the zone up once and updateFinished once more: 2 * 5 gives ten identical
        // calls, with no mount and no fw_setenv among them.
        EXPECT_EQ(boardToolCalls(root),
                  std::vector<std::string>(2 * c.readings, "fw_printenv bootrootfs"));
        EXPECT_TRUE(zoneEmpty(6));
        EXPECT_TRUE(zoneEmpty(7));
        EXPECT_EQ(root.readFile("/etc/uboot.env"), before);
        EXPECT_NE(err.find("setFileSystemZone, zone=-1\n"), std::string::npos) << err;
    }
}

TEST_F(FirmwareUpgradeTest, KernelItemOnlyChecksTheRunningVersion) {
    // Holds no NUL byte, so c_str() hands on the whole image and the comparison below covers all
    // 4096 bytes.
    const std::string image(4096, '\x5a');
    // The running version is the third word of /proc/version and has to equal the kernelversion
    // value whole, apart from case: 4.14.2 does not pass for 4.14.221. Two missing versions must
    // not count as equal, and an empty image fails just as an absent one does.
    struct Case {
        const char* name;
        const char* procVersion;
        const char* info;
        const char* image;  // null: no file
        bool result;
    } cases[] = {
        {"same version", "Linux version 4.14.221 (b@h) #0\n", "kernelversion : 4.14.221\n",
         image.c_str(), true},
        {"same but for case", "Linux version 4.14.221-QV (b@h) #0\n",
         "KernelVersion : 4.14.221-qv\n", image.c_str(), true},
        {"other version", "Linux version 4.14.221 (b@h) #0\n", "kernelversion : 4.14.222\n",
         image.c_str(), false},
        {"longer version", "Linux version 4.14.221 (b@h) #0\n", "kernelversion : 4.14.2\n",
         image.c_str(), false},
        {"no kernelversion line", "Linux version 4.14.221 (b@h) #0\n", "kernel : 1\n",
         image.c_str(), false},
        {"no running version either", "Linux version\n", "kernel : 1\n", image.c_str(), false},
        {"empty image", "Linux version 4.14.221 (b@h) #0\n", "kernelversion : 4.14.221\n", "",
         false},
        {"no image", "Linux version 4.14.221 (b@h) #0\n", "kernelversion : 4.14.221\n", nullptr,
         false},
    };
    const std::string kernel = item("QM4410-squashfs-sysupgrade.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile("/proc/version", c.procVersion);
        fs::remove(root.real(kernel));
        if (c.image)
            root.writeFile(kernel, c.image);
        const auto stamp = c.image ? fs::last_write_time(root.real(kernel)) : fs::file_time_type{};
        fs::remove(root.real("/tmp/board.log"));
        itemsOf(c.info);
        EXPECT_EQ(quiet([&] { return upgrade.update(FIRMWARE_ITEM_KERNEL); }), c.result);
        if (c.image) {
            EXPECT_EQ(root.readFile(kernel), c.image);
            // The same bytes with a new time would mean that the image was rewritten.
            EXPECT_EQ(fs::last_write_time(root.real(kernel)), stamp);
        }
        EXPECT_TRUE(boardToolCalls(root).empty()) << "nothing flashed, nothing mounted";
    }
}

TEST_F(FirmwareUpgradeTest, ControlBoardImageOfTheBoardsSlotOverYmodem) {
    root.writeFile(item("BBOX_0.bin"), "image of slot 0");
    root.writeFile(item("BBOX_1.bin"), "image of slot 1");
    const std::string sent = root.real(item("bbox_fw.bin"));
    struct Case {
        const char* name;
        int slot;
        // The port depends on the console: a file naming ttyS0 alone gives -p2, while ttyS1, a
        // list of two consoles or no file gives -p0. The slot has no part in it.
        const char* console;  // null: no console file
        const char* port;
    } cases[] = {
        {"slot 1, console ttyS0", 1, "ttyS0\n", "-p2"},
        {"slot 0, console ttyS0", 0, "ttyS0\n", "-p2"},
        {"console ttyS1", 1, "ttyS1\n", "-p0"},
        {"two consoles", 1, "tty0 ttyS0\n", "-p0"},
        {"no console file", 0, nullptr, "-p0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root.real("/sys/devices/virtual/tty/console/active"));
        if (c.console)
            root.writeFile("/sys/devices/virtual/tty/console/active", c.console);
        // The prepared image, the received copy and the call log go, so that success cannot come
        // from the row before.
        fs::remove(sent);
        fs::remove_all(root.real("/tmp/ymodem"));
        fs::remove(root.real("/tmp/board.log"));

        // Fills bbox_fw.bin from the slot's file, which must survive: slot 1 is used in three rows
        // but written once. update then sends bbox_fw.bin, so this call has to come first.
        ASSERT_TRUE(quiet([&] { return upgrade.prepareBBOXBINFile(c.slot); }));
        EXPECT_TRUE(quiet([&] { return upgrade.update(FIRMWARE_ITEM_BBOXFW); }));
        const std::string expected = "image of slot " + std::to_string(c.slot);
        EXPECT_EQ(root.readFile("/tmp/ymodem/bbox_fw.bin"), expected);
        EXPECT_EQ(boardToolCalls(root),
                  std::vector<std::string>{std::string("ymodem -sy ") + c.port + " " + sent});
    }
}

TEST_F(FirmwareUpgradeTest, ControlBoardImageFailures) {
    root.writeFile(item("BBOX_0.bin"), "image of slot 0");
    const std::string sent = item("bbox_fw.bin");

    // Both refusals leave no bbox_fw.bin, so the update after them has nothing to send and ymodem
    // is not started.
    EXPECT_FALSE(quiet([&] { return upgrade.prepareBBOXBINFile(2); })) << "no slot 2";
    EXPECT_FALSE(root.exists(sent));
    EXPECT_FALSE(quiet([&] { return upgrade.prepareBBOXBINFile(1); })) << "no BBOX_1.bin";
    EXPECT_FALSE(root.exists(sent));
    EXPECT_FALSE(quiet([&] { return upgrade.update(FIRMWARE_ITEM_BBOXFW); })) << "nothing to send";
    EXPECT_TRUE(boardToolCalls(root).empty());

    ASSERT_TRUE(quiet([&] { return upgrade.prepareBBOXBINFile(0); }));
    root.writeFile("/tmp/ymodem.fail", "");
    EXPECT_FALSE(quiet([&] { return upgrade.update(FIRMWARE_ITEM_BBOXFW); })) << "board silent";
    EXPECT_EQ(boardToolCalls(root).size(), 1u);
}

TEST_F(FirmwareUpgradeTest, InstallScriptResultIsTheItemsResult) {
    const std::string script = item("script.sh");
    struct Case {
        const char* name;
        const char* body;  // null: no script
        bool result;
        // The status is the raw wait status: exit 3 gives 3 * 256 = 768 and res 3, while a kill by
        // signal 9 gives 9 itself and res -1, as there is no exit code.
        const char* logged;  // status and result in the module log
    } cases[] = {
        {"passing script", "#!/bin/sh\necho ran >> \"$QV_ROOT/tmp/script.log\"\nexit 0\n", true,
         "status=0, res=0"},
        {"failing script", "#!/bin/sh\necho ran >> \"$QV_ROOT/tmp/script.log\"\nexit 3\n", false,
         "status=768, res=3"},
        {"killed script", "#!/bin/sh\necho ran >> \"$QV_ROOT/tmp/script.log\"\nkill -9 $$\n", false,
         "status=9, res=-1"},
        {"no script", nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root.real(script));
        fs::remove(root.real("/tmp/script.log"));
        if (c.body) {
            root.writeFile(script, c.body);
            fs::permissions(root.real(script), fs::perms::owner_all);
        }
        EXPECT_EQ(quiet([&] { return upgrade.update(FIRMWARE_ITEM_SCRIPT); }), c.result);
        // One line means one run: a failing script is not repeated. Without a script there is no
        // log, which reads as empty.
        EXPECT_EQ(root.readFile("/tmp/script.log"), c.body ? "ran\n" : "");
        if (c.logged) {
            // The module log grows over the rows, but each status text is different, so a match
            // cannot come from an earlier row.
            const std::string line = "FirmwareUpgrade::runSysCmd(" + script + "), " + c.logged;
            EXPECT_NE(moduleLog().find(line), std::string::npos) << moduleLog();
        }
    }
    EXPECT_FALSE(quiet([&] { return upgrade.update(static_cast<FirmwareUpgradeItem>(4)); }));
}

}  // namespace
