/*
 * Builds a frame in two steps: each subclass lists its own elements in toList, and the base class
 * puts the type id in front and serializes the whole as a JSON array. sendMessage goes through the
 * same conversion, so the bytes it returns are the text it hands to the socket.
 */
#include "messagev16.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

MessageV16::MessageV16(int messageTypeId, QWebSocket* socket)
    : m_messageTypeId(messageTypeId), m_socket(socket) {}

MessageV16::~MessageV16() = default;

// toList returns a fresh list, so prepending the type id leaves the message unchanged and it can
// be converted again.
MessageV16::operator QByteArray() const {
    QList<QVariant> frame = toList();
    frame.prepend(QVariant(m_messageTypeId));
    return QJsonDocument(QJsonArray::fromVariantList(frame)).toJson(QJsonDocument::Compact);
}

QByteArray MessageV16::sendMessage() {
    const QByteArray bytes = *this;
    // A null socket still yields the bytes, so a caller can use the frame's text without sending
    // it.
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(bytes));
    return bytes;
}

CallMessageV16::CallMessageV16(QWebSocket* socket, const QString& uniqueId, const QString& action,
                               const QList<QVariant>& payload)
    : MessageV16(2, socket), m_uniqueId(uniqueId), m_action(action), m_payload(payload) {}

QList<QVariant> CallMessageV16::toList() const {
    // The payload's entries become elements of the frame itself, not a nested array: one object
    // gives [2,id,action,{...}], and an empty list gives [2,id,action].
    return QList<QVariant>{m_uniqueId, m_action} + m_payload;
}

CallResultMessageV16::CallResultMessageV16(QWebSocket* socket, const QString& uniqueId,
                                           const QList<QVariant>& payload)
    : MessageV16(3, socket), m_uniqueId(uniqueId), m_payload(payload) {}

QList<QVariant> CallResultMessageV16::toList() const {
    return QList<QVariant>{m_uniqueId} + m_payload;
}

CallErrorMessageV16::CallErrorMessageV16(QWebSocket* socket, const QString& uniqueId,
                                         const QString& errorCode, const QString& errorDescription,
                                         const QList<QVariant>& errorDetails)
    : MessageV16(4, socket),
      m_uniqueId(uniqueId),
      m_errorCode(errorCode),
      m_errorDescription(errorDescription),
      m_errorDetails(errorDetails) {}

QList<QVariant> CallErrorMessageV16::toList() const {
    // The details are appended last and in the same way, so an empty list leaves a frame of four
    // elements.
    return QList<QVariant>{m_uniqueId, m_errorCode, m_errorDescription} + m_errorDetails;
}
