/*
 * Keeps a reader's common state and turns what a concrete reader reports into signals. Subclasses
 * supply applyEnabled() and playAlarm(); the report methods store first and emit afterwards, so a
 * directly connected slot already reads the new value.
 */
#include "cardreader.h"

#include <cstdio>
#include <cstring>

namespace {

// The field is cleared first so that a shorter text leaves no tail of the previous one.
template <size_t N>
void storeLatin1(char (&field)[N], const QString& text) {
    const QByteArray bytes = text.toLatin1();
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), std::min(static_cast<size_t>(bytes.size()), N));
}

// strnlen stops at N because a full field has no terminator.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, N)));
}

}  // namespace

void registerCardReaderTypes() {
    static const int registered = qRegisterMetaType<ReaderState>("ReaderState");
    (void)registered;
}

CardReader::CardReader(QObject* parent) : QObject(parent) { registerCardReaderTypes(); }

void CardReader::setEnabled(bool enabled) {
    enabled_ = enabled;
    applyEnabled(enabled);
}

void CardReader::setSoundAlarm() {
    playAlarm(SOUND_ALARM);
}

void CardReader::setName(const QString& name) {
    storeLatin1(name_, name);
}

void CardReader::setIdtag(const QString& idtag) {
    storeLatin1(idtag_, idtag);
}

QString CardReader::name() const {
    return fieldText(name_);
}

QString CardReader::idtag() const {
    return fieldText(idtag_);
}

void CardReader::changeState(ReaderState newState) {
    const ReaderState oldState = state_;
    state_ = newState;
    if (oldState == newState)
        return;
    std::printf("sc+ %s oldState=%d newState=%d \n", "changeState", oldState, newState);
    std::fflush(stdout);
    emit stateChanged(newState);
}

// A 25-character id is stored as its first 21 characters, while the signal carries all 25.
void CardReader::reportIdtag(const QString& idtag) {
    setIdtag(idtag);
    emit idtagChanged(idtag);
}

void CardReader::reportLongScan(const QString& idtag) {
    setIdtag(idtag);
    emit OnLongScanArchived(idtag);
}
