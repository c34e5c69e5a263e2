// The installer of the items of an unpacked firmware package: reads the item list of
// update.txt and installs one item per call (kernel check, root file system onto the
// zone not running, which is emptied first and takes no archive member that could land
// outside it, install script, control-board image over ymodem), then switches the boot
// zone through the U-Boot environment. Its calls block while the board's programs run;
// the firmware-upgrade sequence of ChargePointService drives them from one thread at a
// time. Commands run through runSysCmd are logged in the module log.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "qv_shm.h"

enum FirmwareUpgradeItem : int {
    FIRMWARE_ITEM_KERNEL = 0,
    FIRMWARE_ITEM_ROOTFS = 1,
    FIRMWARE_ITEM_SCRIPT = 2,
    FIRMWARE_ITEM_BBOXFW = 3,
};

// Zone the boot loader starts (U-Boot variable bootrootfs); -1 unknown.
typedef int FileSystemZone;

struct FirmwareUpgradeInfo {
    FirmwareUpgradeItem item;
    const char* name;  // its line in update.txt
    const char* file;  // in the firmware folder
};

// In item order.
extern const FirmwareUpgradeInfo firmware_upgrade_info[4];

class FirmwareUpgrade : public QObject {
    Q_OBJECT
public:
    // directory: the firmware folder (a board path) holding the unpacked package.
    FirmwareUpgrade(QuovantIndex index, const QString& directory, QObject* parent);

    // Reads update.txt anew: the items to install, each once, in the file's order.
    virtual QList<FirmwareUpgradeItem> getUpgradeItem();
    // Copies BBOX_<image>.bin (image 0 or 1) to bbox_fw.bin; true when copied.
    virtual bool prepareBBOXBINFile(quint8 image);
    // Installs one item; false when it failed or the item is unknown.
    virtual bool update(FirmwareUpgradeItem item);
    // With success and switchfilesystem both true, the other zone becomes the boot zone.
    virtual void updateFinished(bool success, bool switchfilesystem);

    // The boot zone read from the U-Boot environment (up to 5 readings); -1 when unknown.
    FileSystemZone getFileSystemZone();
    // Sets bootrootfs, flagupdate 1 and flagrootfs 1, in this order: fw_setenv's last
    // result. -1 does nothing and returns -1.
    int setFileSystemZone(FileSystemZone zone);
    // The running kernel's version: the third word of /proc/version's first line.
    QString getKernelVersion();
    // The control board's serial port: 2 when the console is "ttyS0", else 0.
    int getCBUARTPort();
    // Runs argv (argv[0] a board path or a name in PATH) and logs it: the exit status,
    // -1 when it could not run or was killed.
    int runSysCmd(const std::vector<std::string>& argv);

private:
    void parseUpgradeItem(const QString& line);
    std::string itemPath(const char* file) const;
    bool updateKernelImage();
    bool updateFileSystem();
    bool runInstallScript();
    bool sendControlBoardImage();

    QuovantIndex index_;
    QString directory_;
    QString kernelVersion_;  // required by the package, "" until read
    QList<FirmwareUpgradeItem> items_;
};
