/*
 * Installs the items of an unpacked firmware package one by one, by running the board's own
 * programs. getUpgradeItem reads the item list and, with it, the kernel version that
 * updateKernelImage compares later, so it has to run before update is called for the kernel.
 * update picks the installer for one item, and updateFinished makes the other zone the boot zone
 * once the caller reports success. The root file system is written to the zone that is not
 * running.
 */
#include "firmwareupgrade.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "chargepointlog.h"
#include "converters.h"
#include "firmwarearchive.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_time_scale.h"

// The installers index this table by item number while parseUpgradeItem searches it by name, so
// each row must sit at the index equal to its enum value.
const FirmwareUpgradeInfo firmware_upgrade_info[4] = {
    {FIRMWARE_ITEM_KERNEL, "kernel", "QM4410-squashfs-sysupgrade.bin"},
    {FIRMWARE_ITEM_ROOTFS, "rootfs", "rootfs.tar.bz2"},
    {FIRMWARE_ITEM_SCRIPT, "script", "script.sh"},
    {FIRMWARE_ITEM_BBOXFW, "bboxfw", "bbox_fw.bin"},
};

namespace {

namespace fs = std::filesystem;

const char kInfoFile[] = "update.txt";
const char kKernelVersionKey[] = "kernelversion";
const char kProcVersion[] = "/proc/version";
const char kConsoleActive[] = "/sys/devices/virtual/tty/console/active";
const char kPrintEnv[] = "/usr/sbin/fw_printenv";
const char kSetEnv[] = "/usr/sbin/fw_setenv";
const char kMount[] = "/bin/mount";
const char kUmount[] = "/bin/umount";
const char kTar[] = "/bin/tar";
const char kYmodem[] = "/usr/bin/ymodem";
const char kRootfsMount[] = "/mnt/rootfs";
const char kRootfsUpper[] = "/mnt/rootfs/upper";
const char* const kZoneDevice[2] = {"/dev/mtdblock6", "/dev/mtdblock7"};
const int kZoneReadings = 5;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(qv_scaled_ms(ms)));
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(qv_path(path), ec);
}

// The first line of a board file without its line end; false when it cannot be read.
bool firstLine(const char* path, std::string* line) {
    std::ifstream in(qv_path(path), std::ios::binary);
    if (!in || !std::getline(in, *line))
        return false;
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

}  // namespace

FirmwareUpgrade::FirmwareUpgrade(QuovantIndex index, const QString& directory, QObject* parent)
    : QObject(parent), index_(index), directory_(directory) {}

std::string FirmwareUpgrade::itemPath(const char* file) const {
    std::string path = directory_.toStdString();
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + file;
}

QList<FirmwareUpgradeItem> FirmwareUpgrade::getUpgradeItem() {
    // Both members are reset so that a second call does not mix in an earlier list. An update.txt
    // that cannot be opened ends the loop at once and gives an empty list.
    kernelVersion_.clear();
    items_.clear();
    std::ifstream in(qv_path(itemPath(kInfoFile)), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        parseUpgradeItem(QString::fromStdString(line));
    return items_;
}

void FirmwareUpgrade::parseUpgradeItem(const QString& line) {
    // Only the first two pieces count: "rootfs : 1 : x" gives the name "rootfs" and the value "1".
    // Empty pieces are kept so that ":rootfs:1" has an empty name and is dropped; without them it
    // would read as rootfs with value 1.
    const QStringList pieces = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (pieces.size() < 2 || pieces[0].isEmpty() || pieces[1].isEmpty())
        return;
    const QString name = pieces[0].trimmed();
    const QString value = pieces[1].trimmed();
    if (name.compare(QLatin1String(kKernelVersionKey), Qt::CaseInsensitive) == 0) {
        kernelVersion_ = value;
        return;
    }
    for (const FirmwareUpgradeInfo& info : firmware_upgrade_info) {
        if (name.compare(QLatin1String(info.name), Qt::CaseInsensitive) != 0)
            continue;
        // "1" selects the item; "0", or a value with no leading number such as "yes", does not. A
        // repeated line keeps the first position.
        if (std::atoi(value.toUtf8().constData()) != 0 && !items_.contains(info.item))
            items_.append(info.item);
        return;
    }
}

bool FirmwareUpgrade::update(FirmwareUpgradeItem item) {
    PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE, "Updating firmware item %d", item);
    switch (item) {
        case FIRMWARE_ITEM_KERNEL:
            return updateKernelImage();
        case FIRMWARE_ITEM_ROOTFS:
            return updateFileSystem();
        case FIRMWARE_ITEM_SCRIPT:
            return runInstallScript();
        case FIRMWARE_ITEM_BBOXFW:
            return sendControlBoardImage();
    }
    return false;
}

bool FirmwareUpgrade::updateKernelImage() {
    // The kernel is never written: the item only passes when the running one matches.
    const std::string file = itemPath(firmware_upgrade_info[FIRMWARE_ITEM_KERNEL].file);
    std::error_code ec;
    // On an error file_size returns the largest value of its type, which would pass as more than
    // 0, so ec is tested after it.
    const bool present = fileExists(file) && fs::file_size(qv_path(file), ec) > 0 && !ec;
    bool success = false;
    if (present) {
        const QString running = getKernelVersion();
        // A package that names no kernel version fails, even when the running version could not be
        // read and is empty too.
        success =
            !kernelVersion_.isEmpty() && running.compare(kernelVersion_, Qt::CaseInsensitive) == 0;
    }
    std::fprintf(stderr, "updateKernelImage, success=%d\n", success);
    return success;
}

bool FirmwareUpgrade::updateFileSystem() {
    const std::string file = itemPath(firmware_upgrade_info[FIRMWARE_ITEM_ROOTFS].file);
    bool success = false;
    if (fileExists(file)) {
        // Unpacked onto the zone that is not running.
        const FileSystemZone zone = getFileSystemZone();
        // Running zone 1 selects /dev/mtdblock6 and running zone 0 selects /dev/mtdblock7. Any
        // other reading gives null, and then nothing is mounted or written.
        const char* device = zone == 1 ? kZoneDevice[0] : zone == 0 ? kZoneDevice[1] : nullptr;
        if (device &&
            runSysCmd({kMount, "-t", "jffs2", qv_path(device), qv_path(kRootfsMount)}) == 0) {
            // The archive is judged before the folder is emptied, so a refused one leaves the
            // zone's old contents in place.
            std::string refused;
            // Links of a root file system point into the system it boots ("var -> /tmp");
            // nothing is unpacked through one, and the zone holds no other.
            if (checkArchiveMembers(file, "j", &refused, ArchiveLinks::RootFileSystem) != 0) {
                PostChargePointLog(3, LOG_MODULE_FIRMWAREUPGRADE, "%s refused: %s", file.c_str(),
                                   refused.c_str());
            } else if (!emptyUnpackFolder(kRootfsUpper)) {  // a link left there would be followed
                PostChargePointLog(3, LOG_MODULE_FIRMWAREUPGRADE, "cannot empty %s", kRootfsUpper);
            } else {
                success =
                    runSysCmd({kTar, "jxvf", qv_path(file), "-C", qv_path(kRootfsUpper)}) == 0;
            }
            // Reached after every outcome above, so a refused or failed archive still gets its
            // zone unmounted. The result of umount does not alter success.
            sleepMs(1000);
            std::fprintf(stderr, "umount %s\n", kRootfsMount);
            runSysCmd({kUmount, qv_path(kRootfsMount)});
        }
    }
    std::fprintf(stderr, "updateFileSystem, success=%d\n", success);
    return success;
}

bool FirmwareUpgrade::runInstallScript() {
    const std::string script = itemPath(firmware_upgrade_info[FIRMWARE_ITEM_SCRIPT].file);
    // The script is started by its board path, as runSysCmd expects for argv[0]; file arguments of
    // the other commands go through qv_path first.
    return fileExists(script) && runSysCmd({script}) == 0;
}

bool FirmwareUpgrade::sendControlBoardImage() {
    const std::string image = itemPath(firmware_upgrade_info[FIRMWARE_ITEM_BBOXFW].file);
    if (!fileExists(image))
        return false;
    const int port = getCBUARTPort();
    const bool success =
        runSysCmd({kYmodem, "-sy", "-p" + std::to_string(port), qv_path(image)}) == 0;
    // The wait of five steps follows a failed transfer as well as a good one.
    for (int i = 0; i < 5; ++i) {
        sleepMs(1000);
        std::fprintf(stderr, ".");
    }
    return success;
}

bool FirmwareUpgrade::prepareBBOXBINFile(quint8 image) {
    if (image > 1)
        return false;
    const std::string source = itemPath(image == 1 ? "BBOX_1.bin" : "BBOX_0.bin");
    const std::string target = itemPath(firmware_upgrade_info[FIRMWARE_ITEM_BBOXFW].file);
    std::fprintf(stderr, "prepareBBOXBINFile=cp -f %s %s\n", source.c_str(), target.c_str());
    std::error_code ec;
    fs::copy_file(qv_path(source), qv_path(target), fs::copy_options::overwrite_existing, ec);
    return !ec;
}

FileSystemZone FirmwareUpgrade::getFileSystemZone() {
    FileSystemZone zone = -1;
    // The readings follow each other without a pause, and the first 0 or 1 ends them. Otherwise
    // the last reading counts, so an earlier number gives way to -1 when the last one fails.
    for (int reading = 0; reading < kZoneReadings; ++reading) {
        RunOptions options;
        options.capture_output = true;
        const RunResult r = qv_run({kPrintEnv, "bootrootfs"}, options);
        // "bootrootfs=<zone>": the number after the '=' of the first line.
        const std::string line = r.output.substr(0, r.output.find('\n'));
        const size_t equals = line.find('=');
        int value = -1;
        // "bootrootfs=1" leaves "1". A failed command, a line without '=' or text the integer
        // checks turn down makes this reading -1.
        const std::string number = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (!r.ok() || !IsValidInteger(number.c_str()) || !atoi_checked(number.c_str(), &value))
            value = -1;
        zone = value;
        std::fprintf(stderr, "getFileSystemZone, zone=%d\n", zone);
        if (zone == 0 || zone == 1)
            break;
    }
    return zone;
}

int FirmwareUpgrade::setFileSystemZone(FileSystemZone zone) {
    std::fprintf(stderr, "setFileSystemZone, zone=%d\n", zone);
    if (zone == -1)
        return -1;
    runSysCmd({kSetEnv, "bootrootfs", std::to_string(zone)});
    runSysCmd({kSetEnv, "flagupdate", "1"});
    return runSysCmd({kSetEnv, "flagrootfs", "1"});
}

void FirmwareUpgrade::updateFinished(bool success, bool switchfilesystem) {
    std::fprintf(stderr, "updateFinished, success=%d, switchfilesystem=%d\n", success,
                 switchfilesystem);
    if (!success || !switchfilesystem)
        return;
    // The zone is read anew here, not kept from updateFileSystem. 0 becomes 1 and 1 becomes 0; any
    // other reading passes -1, which setFileSystemZone turns down without touching the
    // environment.
    const FileSystemZone zone = getFileSystemZone();
    setFileSystemZone(zone == 0 ? 1 : zone == 1 ? 0 : -1);
}

QString FirmwareUpgrade::getKernelVersion() {
    // "Linux version <version> ...": the third word of the first line.
    std::string line;
    std::string version;
    if (firstLine(kProcVersion, &line)) {
        std::istringstream words(line);
        std::string first, second, third;
        // With fewer than three words the version stays empty, which updateKernelImage cannot
        // match, as it wants a non-empty required version.
        if (words >> first >> second >> third)
            version = third;
    }
    std::fprintf(stderr, "getKernelVersion, version=%s\n", version.c_str());
    return QString::fromStdString(version);
}

int FirmwareUpgrade::getCBUARTPort() {
    std::string line;
    return firstLine(kConsoleActive, &line) && line == "ttyS0" ? 2 : 0;
}

int FirmwareUpgrade::runSysCmd(const std::vector<std::string>& argv) {
    const RunResult r = qv_run(argv);
    int status = -1;
    // The logged status is laid out like a wait status: exit code 2 shows as 512 with res 2, a
    // kill by signal 9 as 9 with res -1. It stays -1 when the program did not start.
    if (r.started)
        status = r.signal != 0 ? r.signal : r.exit_code << 8;
    const int result = r.exit_code;  // -1 unless the child exited by itself
    std::string command;
    for (const std::string& word : argv)
        command += (command.empty() ? "" : " ") + word;
    PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE,
                       "FirmwareUpgrade::runSysCmd(%s), status=%d, res=%d", command.c_str(), status,
                       result);
    return result;
}
