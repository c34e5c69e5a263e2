// The outlet's card-reader front on the device-service thread: builds the reader when
// the thread starts, enables it, relays its signals and forwards requests to it.
// Owns its factory; the reader is a Qt child of the front.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "cardreader.h"
#include "cardreaderimplement.h"
#include "qv_shm.h"

class CardReaderDevice : public QObject {
    Q_OBJECT
public:
    CardReaderDevice(QuovantIndex index, QObject* parent);
    ~CardReaderDevice() override;

    // Builds the factory and the reader the unit's settings select; none when the
    // outlet has no reader or the setting is "none".
    void initialize(QuovantIndex index);

    // Forwarded to the factory; nothing (false, "") without one.
    void setEnabled(bool enabled);
    void setSoundAlarm();
    bool isEnabled();
    QString readerName();
    QString readerIdtag();

public slots:
    void startService();

signals:
    void stateChanged(ReaderState newState);
    void idtagChanged(const QString& idtag);
    void OnLongScanArchived(const QString& idtag);

private:
    QuovantIndex index_;
    int readerPresent_ = 0;
    CardReader* reader_ = nullptr;
    std::unique_ptr<CardReaderImplement> factory_;
};
