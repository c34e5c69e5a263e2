/*
 * Builds the outlet's reader on demand and relays its signals. startService() runs initialize(),
 * which checks the outlet and the unit's setting, picks a factory, creates the reader and connects
 * it; only then is the reader enabled, so signals raised by enabling it are not missed. Until a
 * factory exists, requests do nothing.
 */
#include "cardreaderdevice.h"

#include <cstdio>

#include "unit_config.h"

CardReaderDevice::CardReaderDevice(QuovantIndex index, QObject* parent)
    : QObject(parent), index_(index) {
    registerCardReaderTypes();
}

CardReaderDevice::~CardReaderDevice() = default;

void CardReaderDevice::initialize(QuovantIndex index) {
    // An existing factory ends the call, so the signals are not connected twice; a call that
    // stopped early may be repeated.
    if (factory_)
        return;
    // The range check must come before the Quovant lookup.
    if (index < 0 || index > 1)
        return;
    readerPresent_ = Quovant[index].cardReader;
    if (readerPresent_ != 1)
        return;
    const CardReaderSetting setting = qv_unit_capabilities().card_reader;
    if (setting == CardReaderSetting::None)
        return;
    if (setting == CardReaderSetting::Simulated) {
        factory_ = std::make_unique<SimulatedCardReaderImpl>();
        std::fprintf(stderr,
                     "Use simulated RFID reader.\n\tWrite tad id to file: /dev/shm/simutagid\n");
    } else {
        factory_ = std::make_unique<LocalCardReaderImpl>();
    }
    // The factory member is destroyed before QObject deletes its children, so the factory normally
    // deletes the reader.
    reader_ = factory_->create(this);
    connect(reader_, &CardReader::stateChanged, this, &CardReaderDevice::stateChanged);
    connect(reader_, &CardReader::idtagChanged, this, &CardReaderDevice::idtagChanged);
    connect(reader_, &CardReader::OnLongScanArchived, this, &CardReaderDevice::OnLongScanArchived);
}

void CardReaderDevice::startService() {
    initialize(index_);
    if (factory_)
        factory_->setEnabled(true);
}

void CardReaderDevice::setEnabled(bool enabled) {
    if (factory_)
        factory_->setEnabled(enabled);
}

void CardReaderDevice::setSoundAlarm() {
    if (factory_)
        factory_->setSoundAlarm();
}

bool CardReaderDevice::isEnabled() {
    return factory_ && factory_->isEnabled();
}

QString CardReaderDevice::readerName() {
    return factory_ ? factory_->readerName() : QString();
}

QString CardReaderDevice::readerIdtag() {
    return factory_ ? factory_->readerIdtag() : QString();
}
