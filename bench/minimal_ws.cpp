// The smallest Qt program that holds one WebSocket: it connects to the URL given, stays
// connected, and prints its own resident memory (kB) once the socket is open.
#include <QCoreApplication>
#include <QFile>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>

namespace {
long residentKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ws://host:port/identity\n", argv[0]);
        return 2;
    }
    QWebSocket socket(QString(), QWebSocketProtocol::VersionLatest);
    QObject::connect(&socket, &QWebSocket::connected, [&] {
        // Let the connection settle as a daemon's would before measuring.
        QTimer::singleShot(1000, [&] {
            std::printf("%ld\n", residentKb());
            std::fflush(stdout);
            app.quit();
        });
    });
    QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                     [&](QAbstractSocket::SocketError) {
                         std::fprintf(stderr, "%s\n", qPrintable(socket.errorString()));
                         app.exit(1);
                     });
    QTimer::singleShot(10000, [&] { app.exit(1); });
    QNetworkRequest request{QUrl(QString::fromLocal8Bit(argv[1]))};
    request.setRawHeader("Sec-WebSocket-Protocol", "ocpp1.6");
    socket.open(request);
    return app.exec();
}
