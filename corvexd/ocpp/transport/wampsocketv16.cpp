/*
 * Wraps a single QWebSocket, replaced on each open, and turns its traffic into signals for the
 * owner. A text message goes from bytes through a nesting check and the JSON parser to a dispatch
 * on the frame's first element, which emits the matching signal or drops the message. Three
 * timers, made once and kept across socket changes, drive the pings and the two watchdogs. They
 * share the current socket pointer, which is null before the first open, so the methods that can
 * run without a socket test it first. The owner starts the timers, except that lost pongs arm the
 * closing watchdog from here.
 */
#include "wampsocketv16.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <cmath>

#include "chargepointlog.h"
#include "framecheckv16.h"
#include "qv_root.h"
#include "transporttiming.h"

#define WS_LOG(...) PostChargePointLog(6, LOG_MODULE_WEBSOCKET, __VA_ARGS__)

namespace {

// Element 0 of a frame: a whole JSON number, else 0.
int frameType(const QJsonArray& frame) {
    const QJsonValue v = frame.at(0);
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // JSON numbers arrive as doubles: 2.5 fails the floor test and gives 0, while 2.0 passes as 2.
    // The range test must come before the cast, since converting a double outside the int range is
    // undefined behaviour.
    if (d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
        return 0;
    return static_cast<int>(d);
}

// A missing element or one of another type gives a null string, so a CALLERROR with fewer elements
// is still emitted, with empty texts.
QString textAt(const QJsonArray& frame, int i) {
    const QJsonValue v = frame.at(i);
    return v.isString() ? v.toString() : QString();
}

// An absent or non-object element becomes an empty object; the receiver of a CALLRESULT cannot
// tell that from a payload of {}.
QJsonObject objectAt(const QJsonArray& frame, int i) {
    const QJsonValue v = frame.at(i);
    return v.isObject() ? v.toObject() : QJsonObject();
}

// The system's trust store plus the station's own CA file when it exists.
void applyTrust(QWebSocket* socket) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString caFile = QString::fromStdString(qv_path(OCPP_CACERT_FILE));
    if (QFile::exists(caFile)) {
        // setCaCertificates replaces the whole list, so it is built from the system's certificates
        // first; with the station's file alone, servers signed by public authorities would be
        // refused. A file without a usable certificate is only logged and leaves the system's list
        // in force.
        QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
        const QList<QSslCertificate> own = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (own.isEmpty())
            PostChargePointLog(3, LOG_MODULE_WEBSOCKET, "No certificate in %s",
                               caFile.toLocal8Bit().constData());
        cas += own;
        config.setCaCertificates(cas);
    }
    socket->setSslConfiguration(config);
}

}  // namespace

// The timers are children of this object and are only wired here; none runs until it is started.
WampSocketV16::WampSocketV16(QObject* parent)
    : QObject(parent),
      m_pingTimer(new QTimer(this)),
      m_connectionTimer(new QTimer(this)),
      m_disconnectionTimer(new QTimer(this)) {
    connect(m_pingTimer, &QTimer::timeout, this, &WampSocketV16::onTimerPing);
    connect(m_connectionTimer, &QTimer::timeout, this, &WampSocketV16::onCheckConnection);
    connect(m_disconnectionTimer, &QTimer::timeout, this, &WampSocketV16::onCheckDisconnection);
}

// The socket is a child of this object, so after this close the QObject base destructor deletes
// it.
WampSocketV16::~WampSocketV16() {
    if (m_websocket) {
        // The owner may be half destroyed: none of the socket's last signals go out.
        disconnect(m_websocket, nullptr, this, nullptr);
        close();
    }
}

// Needs a current socket. The pointer is cleared and the signals are cut before the abort, because
// abort can emit state signals at once and the owner would take them for news of the next
// connection.
void WampSocketV16::retireSocket() {
    QWebSocket* old = m_websocket;
    m_websocket = nullptr;
    disconnect(old, nullptr, this, nullptr);
    if (old->state() != QAbstractSocket::UnconnectedState)
        old->abort();
    // May run inside the old socket's own signal: deleted once control has left it.
    old->deleteLater();
}

// Swaps in a fresh socket and starts connecting; the outcome arrives later through the relayed
// signals. The ping count, ping timer and watchdogs are not reset here, so they carry over from
// the previous connection unless the owner stops them.
void WampSocketV16::open(const QNetworkRequest& request, const QString& protocol) {
    if (m_websocket)
        retireSocket();
    m_websocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    ++m_openCount;

    connect(m_websocket, &QWebSocket::connected, this, &WampSocketV16::connected);
    connect(m_websocket, &QWebSocket::disconnected, this, &WampSocketV16::disconnected);
    // In QWebSocket and in this class alike, error names both a getter and a signal; QOverload
    // picks the signal by its argument type.
    connect(m_websocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            QOverload<QAbstractSocket::SocketError>::of(&WampSocketV16::error));
    connect(m_websocket, &QWebSocket::pong, this, &WampSocketV16::onPong);
    connect(m_websocket, &QWebSocket::sslErrors, this, &WampSocketV16::onSslErrors);
    connect(m_websocket, &QWebSocket::textMessageReceived, this,
            &WampSocketV16::onTextMessageReceived);
    connect(m_websocket, &QWebSocket::binaryMessageReceived, this,
            &WampSocketV16::onBinaryMessageReceived);

    // The caller's request is const, so the subprotocol header goes on a copy.
    QNetworkRequest opening(request);
    if (!protocol.isEmpty())
        opening.setRawHeader("Sec-WebSocket-Protocol", protocol.toLatin1());
    // Has to precede the open call, since the handshake uses the configuration the socket holds at
    // that time. A plain ws address needs none.
    if (request.url().scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0)
        applyTrust(m_websocket);

    WS_LOG("Open a WebSocket connection");
    m_websocket->open(opening);
}

void WampSocketV16::close() {
    WS_LOG("Close the WebSocket connection");
    if (!m_websocket)
        return;
    // A close frame needs an open connection: a socket still opening is aborted, and an
    // unconnected one is left alone.
    switch (m_websocket->state()) {
        case QAbstractSocket::UnconnectedState:
            break;
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            m_websocket->abort();
            break;
        default:
            m_websocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
            break;
    }
}

void WampSocketV16::abort() {
    WS_LOG("Abort the current WebSocket");
    if (m_websocket)
        m_websocket->abort();
}

QAbstractSocket::SocketState WampSocketV16::state() const {
    return m_websocket ? m_websocket->state() : QAbstractSocket::UnconnectedState;
}

// The getter, not the signal of the same name.
QAbstractSocket::SocketError WampSocketV16::error() const {
    return m_websocket ? m_websocket->error() : QAbstractSocket::UnknownSocketError;
}

// Without a socket this reports the normal code 1000, so the value alone does not prove that a
// connection was ever closed.
QWebSocketProtocol::CloseCode WampSocketV16::closeCode() const {
    return m_websocket ? m_websocket->closeCode() : QWebSocketProtocol::CloseCodeNormal;
}

QString WampSocketV16::stateString() const {
    static const char* const names[] = {"UnconnectedState", "HostLookupState", "ConnectingState",
                                        "ConnectedState",   "BoundState",      "ListeningState",
                                        "ClosingState"};
    // The names stand in the order of Qt's SocketState values, which start at 0, so the state is
    // the index itself; ConnectedState is 3.
    const int s = static_cast<int>(state());
    return QString::fromLatin1(s >= 0 && s <= 6 ? names[s] : "Unknown");
}

QString WampSocketV16::errorString(QAbstractSocket::SocketError error) const {
    static const char* const names[] = {"Unknown socket error",
                                        "Connection refused",
                                        "Remote closed",
                                        "Host not found",
                                        "Socket access error",
                                        "Socket resource error",
                                        "Connection timed out",
                                        "Datagram too large",
                                        "Network error",
                                        "Address in use",
                                        "Socket address is not available",
                                        "Operation on socket is not supported",
                                        "Unfinished socket operation",
                                        "Proxy authentication required",
                                        "Ssl handshake failed",
                                        "Proxy connection refused",
                                        "Proxy connection closed",
                                        "Proxy connection timeout",
                                        "Proxy not found",
                                        "Proxy protocol error",
                                        "Operation error",
                                        "Ssl internal error",
                                        "Ssl invalid user data",
                                        "Temporary error"};
    // Qt's error values start at -1 for the unknown error, hence the shift by one: 0, connection
    // refused, reads names[1], and 22 reads the last of the 24 entries.
    const int e = static_cast<int>(error);
    return QString::fromLatin1(e >= -1 && e <= 22 ? names[e + 1] : "Unknown");
}

QString WampSocketV16::closeCodeString() const {
    static const char* const names[] = {"Normal closure",
                                        "Going away",
                                        "Protocol error",
                                        "Unsupported data",
                                        "Reserved",
                                        "No status received",
                                        "Abnormal closure",
                                        "Invalid frame payload data",
                                        "Policy violation",
                                        "Message too big",
                                        "Mandatory extension missing",
                                        "Internal server error"};
    // Codes 1000 to 1011 map to indexes 0 to 11, so 1006 reads names[6], "Abnormal closure". 1015
    // lies outside the table and is handled apart.
    const int c = static_cast<int>(closeCode());
    if (c >= 1000 && c <= 1011)
        return QString::fromLatin1(names[c - 1000]);
    return QString::fromLatin1(c == 1015 ? "TLS handshake failed" : "Unknown");
}

// ---- Ping and pong ----

void WampSocketV16::setPingInterval(int msec) {
    if (msec < 1) {
        m_nPingInterval = 0;
        startPingPongTimer(false);
        return;
    }
    m_nPingInterval = std::max(msec, transportTiming().minPingIntervalMs.load());
    // An unchanged interval must not restart a running timer: a caller repeating the same setting
    // would otherwise keep postponing the next ping.
    if (m_pingTimer->interval() == m_nPingInterval)
        return;
    if (!m_pingTimer->isActive()) {
        m_pingTimer->setInterval(m_nPingInterval);
        return;
    }
    m_pingTimer->stop();
    m_pingTimer->start(m_nPingInterval);
}

bool WampSocketV16::isPingTimerActive() const {
    return m_pingTimer->isActive();
}

// Starting a running timer changes nothing, and starting with interval 0 is refused, as a QTimer
// of 0 ms would fire continuously. The count of unanswered pings is cleared only when a running
// timer is stopped.
void WampSocketV16::startPingPongTimer(bool start) {
    WS_LOG("%s - start=%d interval=%d, m_nPingCount=%d", "startPingPongTimer", start ? 1 : 0,
           m_nPingInterval, m_nPingCount);
    if (start) {
        if (!m_pingTimer->isActive() && m_nPingInterval > 0)
            m_pingTimer->start(m_nPingInterval);
    } else if (m_pingTimer->isActive()) {
        m_pingTimer->stop();
        m_nPingCount = 0;
    }
}

// Each tick either sends one ping or gives up on the link. With the defaults and no pong at all,
// ticks 1 to 10 send pings at 30 s spacing and tick 11, after 330 s, closes. A pong lowers the
// count, so single losses add up only while later pings stay unanswered too.
void WampSocketV16::onTimerPing() {
    if (!m_websocket) {
        WS_LOG("%s - m_websocket is NULL", "onTimerPing");
        return;
    }
    if (m_websocket->state() != QAbstractSocket::ConnectedState) {
        WS_LOG("%s - state is not ConnectedState", "onTimerPing");
        // Pings of a lost connection will not be answered; left standing, they would count against
        // the next one, as the timer may run on across a reconnect.
        m_nPingCount = 0;
        return;
    }
    if (m_nPingCount < transportTiming().maxMissingPongs.load()) {
        m_websocket->ping(QByteArray());
        ++m_nPingCount;
        WS_LOG("%s - ping, m_nPingCount=%d", "onTimerPing", m_nPingCount);
        return;
    }
    WS_LOG("Unable to receive PONG, close the websocket");
    close();
    m_nPingCount = 0;
    // A dead peer may never finish the close: the owner hears of it through the watchdog.
    startCheckDisconnection(true);
}

void WampSocketV16::onPong(quint64 elapsedTime, const QByteArray&) {
    // A pong nobody asked for (or one late after a reset) answers no ping of ours.
    if (m_nPingCount > 0)
        --m_nPingCount;
    WS_LOG("%s - pong(%llu), m_nPingCount=%d", "onPong",
           static_cast<unsigned long long>(elapsedTime), m_nPingCount);
}

// ---- Watchdogs ----

void WampSocketV16::startWatchdog(QTimer* timer, bool start) {
    if (start) {
        if (!timer->isActive()) {
            timer->setSingleShot(true);
            timer->start(transportTiming().watchdogMs.load());
        }
    } else if (timer->isActive()) {
        timer->stop();
    }
}

void WampSocketV16::startCheckConnection(bool start) {
    startWatchdog(m_connectionTimer, start);
}

void WampSocketV16::startCheckDisconnection(bool start) {
    startWatchdog(m_disconnectionTimer, start);
}

bool WampSocketV16::isCheckConnectionActive() const {
    return m_connectionTimer->isActive();
}

bool WampSocketV16::isCheckDisconnectionActive() const {
    return m_disconnectionTimer->isActive();
}

// A socket that connected in time makes the expiry harmless, even if nobody stopped the timer.
void WampSocketV16::onCheckConnection() {
    if (m_websocket && m_websocket->state() == QAbstractSocket::ConnectedState)
        return;
    WS_LOG("Connection timeout (SocketState=%s)", stateString().toLatin1().constData());
    abort();
}

// Only reports that the socket is still not unconnected; it neither aborts nor replaces it, which
// is left to the receiver of the signal.
void WampSocketV16::onCheckDisconnection() {
    if (!m_websocket || m_websocket->state() == QAbstractSocket::UnconnectedState)
        return;
    WS_LOG("Disconnection timeout (SocketState=%s)", stateString().toLatin1().constData());
    emit socketDisconnectFailed();
}

// ---- TLS ----

void WampSocketV16::onSslErrors(const QList<QSslError>& errors) {
    // Not ignored: the handshake fails and the connection is refused.
    for (const QSslError& e : errors)
        PostChargePointLog(3, LOG_MODULE_WEBSOCKET, "TLS certificate check failed: %s",
                           e.errorString().toUtf8().constData());
}

// ---- Frames ----

void WampSocketV16::onTextMessageReceived(const QString& message) {
    onMessageReceived(message.toUtf8());
}

void WampSocketV16::onBinaryMessageReceived(const QByteArray& message) {
    WS_LOG("Binary message of %d bytes ignored", message.size());
}

// Messages that are unreadable as JSON or of another frame type are dropped without a signal.
// Nothing here touches the socket after an emit, so a directly connected slot may open a new
// connection.
void WampSocketV16::onMessageReceived(const QByteArray& message) {
    WS_LOG("Message received: %s", message.constData());
    // Parsing a deep frame could overflow the thread's stack.
    if (jsonDepthExceeds(message, kMaxFrameDepth)) {
        QString uniqueId;
        // The id is read from the raw bytes, as no parsed frame exists. Without one a refusal
        // could not name its call, so the message is dropped instead.
        if (readCallUniqueId(message, &uniqueId)) {
            WS_LOG("CALL %s nested deeper than %d levels, refused", uniqueId.toUtf8().constData(),
                   kMaxFrameDepth);
            emit malformedCallReceived(m_websocket, message, uniqueId);
        } else {
            WS_LOG("Message nested deeper than %d levels dropped", kMaxFrameDepth);
        }
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        WS_LOG("parseError.error != NoError: %d", static_cast<int>(parseError.error));
        return;
    }
    // A document that is an object gives an empty array here, hence frame type 0 and no signal.
    const QJsonArray frame = doc.array();
    switch (frameType(frame)) {
        case 3:
            WS_LOG("emit callResultReceived");
            emit callResultReceived(message, textAt(frame, 1), objectAt(frame, 2));
            break;
        case 4:
            WS_LOG("emit callErrorReceived");
            emit callErrorReceived(message, textAt(frame, 1), textAt(frame, 2), textAt(frame, 3),
                                   objectAt(frame, 4));
            break;
        case 2: {
            // Checked before the other elements, because a refusal has to carry the id back to the
            // sender.
            if (!frame.at(1).isString()) {
                WS_LOG("CALL without a string unique id dropped");
                break;
            }
            const QString uniqueId = frame.at(1).toString();
            // toUcs4 counts code points, while QString's size counts UTF-16 units: a character
            // outside the basic plane takes two units but counts once against the limit.
            if (uniqueId.toUcs4().size() > kMaxUniqueIdLength || !frame.at(2).isString() ||
                !frame.at(3).isObject()) {
                WS_LOG("CALL %s not well-formed, refused", uniqueId.toUtf8().constData());
                emit malformedCallReceived(m_websocket, message, uniqueId);
                break;
            }
            WS_LOG("emit callReceived");
            emit callReceived(m_websocket, message, uniqueId, frame.at(2).toString(),
                              frame.at(3).toObject());
            break;
        }
        default:
            break;
    }
}
