// Outgoing OCPP-J frames: built on the sender's stack, sent once as one compact JSON text
// message on the given socket (not owned), then dropped. Used on the socket's thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

class QWebSocket;

class MessageV16 {
public:
    MessageV16(int messageTypeId, QWebSocket* socket);
    virtual ~MessageV16();

    int messageTypeId() const { return m_messageTypeId; }
    // The frame's elements after the type id.
    virtual QList<QVariant> toList() const = 0;

    // The frame in wire form: [type id, elements...], compact JSON, UTF-8.
    operator QByteArray() const;
    // Sends the frame as a text message and returns its bytes. Nothing is sent without a
    // socket; a socket that cannot send drops the frame silently.
    QByteArray sendMessage();

private:
    int m_messageTypeId;
    QWebSocket* m_socket;
};

class CallMessageV16 : public MessageV16 {
public:
    CallMessageV16(QWebSocket* socket, const QString& uniqueId, const QString& action,
                   const QList<QVariant>& payload);
    QList<QVariant> toList() const override;

private:
    QString m_uniqueId;
    QString m_action;
    QList<QVariant> m_payload;
};

class CallResultMessageV16 : public MessageV16 {
public:
    CallResultMessageV16(QWebSocket* socket, const QString& uniqueId,
                         const QList<QVariant>& payload);
    QList<QVariant> toList() const override;

private:
    QString m_uniqueId;
    QList<QVariant> m_payload;
};

class CallErrorMessageV16 : public MessageV16 {
public:
    CallErrorMessageV16(QWebSocket* socket, const QString& uniqueId, const QString& errorCode,
                        const QString& errorDescription, const QList<QVariant>& errorDetails);
    QList<QVariant> toList() const override;

private:
    QString m_uniqueId;
    QString m_errorCode;
    QString m_errorDescription;
    QList<QVariant> m_errorDetails;
};
