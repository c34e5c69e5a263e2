/*
 * Accepts plain WebSocket connections on localhost and passes each text message, parsed as a JSON
 * array, to handler_ with its socket, so that the handler can reply through send(). Connections
 * and messages arrive as Qt signals, so the owning thread has to process events.
 */
#include "raw_server.h"

#include <QJsonDocument>

RawServer::RawServer()
    : server_(std::make_unique<QWebSocketServer>(QStringLiteral("raw"),
                                                 QWebSocketServer::NonSecureMode)) {
    QObject::connect(server_.get(), &QWebSocketServer::newConnection, [this] {
        while (QWebSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(server_.get());
            peer_ = socket;
            ++connections_;
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [this, socket](const QString& text) {
                                 // Text that is not a JSON array yields an empty one, and the
                                 // handler is still called with it.
                                 const QJsonArray frame =
                                     QJsonDocument::fromJson(text.toUtf8()).array();
                                 if (handler_)
                                     handler_(socket, frame);
                             });
        }
    });
    // Port 0 lets the system pick a free port, which url() then reads back.
    server_->listen(QHostAddress::LocalHost, 0);
}

RawServer::~RawServer() {
    server_->close();
}

QUrl RawServer::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/CP1").arg(server_->serverPort()));
}

void RawServer::send(QWebSocket* socket, const QJsonArray& frame) {
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}
