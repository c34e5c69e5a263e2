/*
 * Creates the concrete reader and forwards requests to it through a QPointer, so a reader already
 * deleted by its Qt parent is treated as absent.
 */
#include "cardreaderimplement.h"

#include "cardreader.h"
#include "localcardreader.h"
#include "simulatedcardreader.h"

// The pointer is null if the parent deleted the reader first, and deleting null does nothing.
CardReaderFactoryBase::~CardReaderFactoryBase() {
    delete reader_.data();
}

void CardReaderFactoryBase::setEnabled(bool enabled) {
    if (reader_)
        reader_->setEnabled(enabled);
}

void CardReaderFactoryBase::setSoundAlarm() {
    if (reader_)
        reader_->setSoundAlarm();
}

bool CardReaderFactoryBase::isEnabled() {
    return reader_ && reader_->isEnabled();
}

QString CardReaderFactoryBase::readerName() {
    return reader_ ? reader_->name() : QString();
}

QString CardReaderFactoryBase::readerIdtag() {
    return reader_ ? reader_->idtag() : QString();
}

// While the reader lives, a later call ignores its parent argument.
CardReader* LocalCardReaderImpl::create(QObject* parent) {
    if (!reader_)
        reader_ = new LocalCardReader(parent);
    return reader_;
}

CardReader* SimulatedCardReaderImpl::create(QObject* parent) {
    if (!reader_)
        reader_ = new SimulatedCardReader(parent);
    return reader_;
}
