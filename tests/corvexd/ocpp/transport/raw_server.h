// An in-process WebSocket server on 127.0.0.1 for wire tests that need frames a strict
// central system would never send. It lives on the test's main thread and is served while
// the client's waits process that thread's events.
#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <memory>

class RawServer {
public:
    // The reply to one received CALL: the socket to answer on and the parsed frame.
    using Handler = std::function<void(QWebSocket*, const QJsonArray&)>;

    RawServer();
    ~RawServer();
    bool listening() const { return server_->isListening(); }
    QUrl url() const;
    void onCall(Handler handler) { handler_ = std::move(handler); }
    int connections() const { return connections_; }
    QWebSocket* lastPeer() const { return peer_; }

    static void send(QWebSocket* socket, const QJsonArray& frame);

private:
    std::unique_ptr<QWebSocketServer> server_;
    Handler handler_;
    QPointer<QWebSocket> peer_;
    int connections_ = 0;
};
