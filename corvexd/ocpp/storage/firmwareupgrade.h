// The installer of the items of an unpacked firmware package. Until the installer is
// built it finds no items and installs nothing.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "qv_shm.h"

enum FirmwareUpgradeItem : int {
    FIRMWARE_ITEM_KERNEL = 0,
    FIRMWARE_ITEM_ROOTFS = 1,
    FIRMWARE_ITEM_SCRIPT = 2,
    FIRMWARE_ITEM_BBOXFW = 3,
};

class FirmwareUpgrade : public QObject {
    Q_OBJECT
public:
    FirmwareUpgrade(QuovantIndex index, const QString& directory, QObject* parent);

    virtual QList<FirmwareUpgradeItem> getUpgradeItem();
    virtual bool prepareBBOXBINFile(quint8 image);
    virtual bool update(FirmwareUpgradeItem item);
    virtual void updateFinished(bool success, bool switchfilesystem);

private:
    QuovantIndex index_;
    QString directory_;
};
