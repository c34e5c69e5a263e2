#include "firmwareupgrade.h"

FirmwareUpgrade::FirmwareUpgrade(QuovantIndex index, const QString& directory, QObject* parent)
    : QObject(parent), index_(index), directory_(directory) {}

QList<FirmwareUpgradeItem> FirmwareUpgrade::getUpgradeItem() {
    return {};
}

bool FirmwareUpgrade::prepareBBOXBINFile(quint8) {
    return false;
}

bool FirmwareUpgrade::update(FirmwareUpgradeItem) {
    return false;
}

void FirmwareUpgrade::updateFinished(bool, bool) {}
