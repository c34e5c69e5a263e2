// Base of every card reader: state, name, last card id, kind and flags, and the three
// signals the device-service thread receives. Lives on the device-service thread.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "devicetypes.h"

// The reader shares READY, FAILED and UNKNOWN with the meter.
typedef DeviceState ReaderState;

// Registers ReaderState under its own name for queued connections and signal spies.
void registerCardReaderTypes();
enum ReaderType : int { READER_TYPE_NONE = 0, READER_TYPE_BUILTIN = 1 };
enum ReaderAlarmType : int { ALARM_NONE = 0, CARD_READ = 1, SOUND_ALARM = 2 };


class CardReader : public QObject {
    Q_OBJECT
public:
    explicit CardReader(QObject* parent);
    ~CardReader() override = default;

    void setEnabled(bool enabled);  // stores the flag, then applyEnabled()
    void setSoundAlarm();           // playAlarm(SOUND_ALARM)
    void setOpened(bool opened) { opened_ = opened; }
    void setType(ReaderType type) { type_ = type; }
    void setState(ReaderState state) { state_ = state; }  // emits nothing
    // Store the Latin-1 bytes, at most 26 (name) or 21 (idtag); a shorter text is
    // padded with NUL bytes, a text of the full width has no terminator.
    void setName(const QString& name);
    void setIdtag(const QString& idtag);

    bool isEnabled() const { return enabled_; }
    bool isOpened() const { return opened_; }
    ReaderType type() const { return type_; }
    ReaderState state() const { return state_; }
    QString name() const;   // up to the first NUL
    QString idtag() const;  // up to the first NUL

public slots:
    virtual void applyEnabled(bool enabled) = 0;
    virtual void playAlarm(ReaderAlarmType type) = 0;
    // Stores the state; a change is traced on standard output and signalled.
    virtual void changeState(ReaderState newState);
    // Store the id (cut) and signal the whole text.
    virtual void reportIdtag(const QString& idtag);
    virtual void reportLongScan(const QString& idtag);

signals:
    void stateChanged(ReaderState newState);
    void idtagChanged(const QString& idtag);
    void OnLongScanArchived(const QString& idtag);

private:
    ReaderType type_ = READER_TYPE_NONE;
    char name_[26] = {};
    bool opened_ = false;
    bool enabled_ = false;
    ReaderState state_ = READY;
    char idtag_[21] = {};
};
