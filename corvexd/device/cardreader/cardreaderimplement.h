// Factories of the outlet's reader: LocalCardReaderImpl builds the serial reader,
// SimulatedCardReaderImpl the file-fed one. A factory deletes the reader it built
// when the reader is still alive (it is also a Qt child of the parent given to create).
#pragma once

#include <QPointer>
#include <QString>

class CardReader;
class QObject;

class CardReaderImplement {
public:
    virtual ~CardReaderImplement() = default;
    virtual CardReader* create(QObject* parent) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setSoundAlarm() = 0;
    virtual bool isEnabled() = 0;
    virtual QString readerName() = 0;
    virtual QString readerIdtag() = 0;
};

// The five forwarding operations, shared by both factories.
class CardReaderFactoryBase : public CardReaderImplement {
public:
    ~CardReaderFactoryBase() override;
    void setEnabled(bool enabled) override;
    void setSoundAlarm() override;
    bool isEnabled() override;
    QString readerName() override;
    QString readerIdtag() override;

protected:
    QPointer<CardReader> reader_;
};

class LocalCardReaderImpl : public CardReaderFactoryBase {
public:
    CardReader* create(QObject* parent) override;  // the same reader on a second call
};

class SimulatedCardReaderImpl : public CardReaderFactoryBase {
public:
    CardReader* create(QObject* parent) override;
};
