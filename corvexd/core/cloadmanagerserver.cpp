/*
 * Accepts connections, gathers one request from each and answers it with the current that the
 * chosen policy allots. A connection stays in pending_ and arrivals_ until it is served, refused
 * or pushed out, and the handlers use that membership to tell whether it still needs an answer.
 * serve checks the address, the group and the free places before DoLoadManaging updates the list
 * and runs the policy. The timer sends the master's own data through the same DoLoadManaging, so
 * it competes for current like any client.
 */
#include "cloadmanagerserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cloadmanagementaverageshare.h"
#include "cloadmanagementfifs.h"
#include "protocolservice.h"
#include "qv_string.h"

namespace {

// Connections served at once; more are closed as they come.
constexpr int kMaxConnections = 64;
// A read is never larger than this.
constexpr int kReadLimit = 1024;

// Network text made safe to print.
std::string printable(const char* field, size_t width) {
    std::string text = qv_field_text(field, width);
    // Bytes outside the printable ASCII range become '?', so a peer cannot put control characters
    // into the log.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return text;
}

// Takes the width from the array type, so callers cannot pass a wrong one.
template <size_t N>
std::string printable(const char (&field)[N]) {
    return printable(field, N);
}

// Copying at most the bytes present keeps a one-byte or empty buffer from being read past its end;
// the rest stays zero.
uint16_t magic16(const QByteArray& bytes) {
    uint16_t magic = 0;
    std::memcpy(&magic, bytes.constData(), std::min<size_t>(sizeof magic, bytes.size()));
    return magic;
}

}  // namespace

CLoadManagerServer::CLoadManagerServer(ChargePointManager* manager, QObject* parent)
    : CLoadManagerServer(LLMEnvironment::forManager(manager), parent) {}

CLoadManagerServer::CLoadManagerServer(const LLMEnvironment& env, QObject* parent)
    : QObject(parent), env_(env) {
    tcpServer_ = new QTcpServer;
    connect(tcpServer_, &QTcpServer::newConnection, this, &CLoadManagerServer::acceptConnection);
    tcpServer_->setMaxPendingConnections(kMaxConnections);
    // A failed listen is only logged: the timer still starts, so the master goes on allotting
    // current to itself.
    if (!tcpServer_->listen(QHostAddress::Any, env_.port))
        std::fprintf(stderr, "CLoadManagerServer: cannot listen on port %u: %s\n",
                     static_cast<unsigned>(env_.port),
                     tcpServer_->errorString().toLocal8Bit().constData());

    // The policy is read once here, so a changed setting takes effect only with a new server
    // object. Values other than 2 give the average share.
    const int policy = env_.settings().policy;
    std::fprintf(stderr, "LocalLoadManagerPolicy=%d\n", policy);
    if (policy == 2)
        algorithm_ = new CLoadManagementFIFS;
    else
        algorithm_ = new CLoadManagementAverageShare;

    timer_ = new QTimer(this);
    timer_->setInterval(env_.tickMs);
    connect(timer_, &QTimer::timeout, this, &CLoadManagerServer::onTimer);
    if (env_.protocol)
        env_.protocol->LLMConnectionStateChanged(LLM_CONNECTED);
    timer_->start();
}

CLoadManagerServer::~CLoadManagerServer() {
    tcpServer_->close();
    // Open connections are children of the listening server and go with it, unheard.
    for (QTcpSocket* socket : tcpServer_->findChildren<QTcpSocket*>())
        socket->disconnect(this);
    pending_.clear();
    arrivals_.clear();
    delete tcpServer_;
    delete algorithm_;
}

bool CLoadManagerServer::isListening() const {
    return tcpServer_->isListening();
}

void CLoadManagerServer::acceptConnection() {
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket* socket = tcpServer_->nextPendingConnection()) {
        if (pending_.size() >= kMaxConnections && !arrivals_.isEmpty()) {
            // The oldest waiter goes: a station that sends its request at once gets in.
            QTcpSocket* oldest = arrivals_.first();
            std::fprintf(stderr, "Server: too many connections, closing the oldest\n");
            // Forgetting comes before abort, because abort can emit disconnected at once and that
            // handler would log a refusal for a socket still in pending_.
            forget(oldest);
            oldest->abort();
            oldest->deleteLater();
        }
        pending_.insert(socket, QByteArray());
        arrivals_.append(socket);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (pending_.contains(socket))
                refuseSize(socket, pending_.value(socket));  // closed before a whole request
            socket->deleteLater();
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, &CLoadManagerServer::OnError);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // With the socket as context, the shot is cancelled when the socket is deleted, so it
        // cannot run on a dangling pointer.
        QTimer::singleShot(env_.requestTimeoutMs, socket, [this, socket] {
            if (pending_.contains(socket))
                refuseSize(socket, pending_.value(socket));
        });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void CLoadManagerServer::readRequest(QTcpSocket* socket) {
    auto it = pending_.find(socket);
    if (it == pending_.end()) {
        socket->readAll();  // already answered or refused
        return;
    }
    QByteArray& bytes = it.value();
    bytes += socket->read(kReadLimit - bytes.size());
    // A single byte cannot disprove the magic number yet; from two bytes on, a mismatch is refused
    // without waiting for the full length.
    const bool magicSeen = bytes.size() < 2 || magic16(bytes) == LLM_MAGIC;
    if (!magicSeen || bytes.size() > static_cast<int>(sizeof(ChargePointLLMRequest)) ||
        socket->bytesAvailable() > 0) {
        if (socket->bytesAvailable() > 0)
            bytes += socket->read(kReadLimit - bytes.size());
        refuseSize(socket, bytes);
        return;
    }
    if (bytes.size() < static_cast<int>(sizeof(ChargePointLLMRequest)))
        return;  // wait for the rest
    // The copy is needed because bytes refers to the entry in pending_, which serve removes before
    // it is done.
    const QByteArray request = bytes;
    serve(socket, request);
}

void CLoadManagerServer::refuseSize(QTcpSocket* socket, const QByteArray& bytes) {
    // Printing comes before finish, since bytes may refer to the pending_ entry that finish
    // removes.
    std::fprintf(stderr,
                 "Server: Get package with wrong magic number(%x) or wrong size(%d), ignore it\n",
                 magic16(bytes), bytes.size());
    finish(socket);
}

void CLoadManagerServer::forget(QTcpSocket* socket) {
    pending_.remove(socket);
    arrivals_.removeOne(socket);
}

void CLoadManagerServer::finish(QTcpSocket* socket) {
    // Once forgotten, the socket's disconnected handler only deletes it and does not refuse it a
    // second time.
    forget(socket);
    socket->disconnectFromHost();
    // A socket that is already unconnected emits no further disconnected signal, so its deletion
    // is arranged here.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void CLoadManagerServer::serve(QTcpSocket* socket, const QByteArray& bytes) {
    ChargePointLLMRequest request;
    std::memcpy(&request, bytes.constData(), sizeof request);
    _ChargePointLLMData& data = request.data;
    const NetworkLinkData settings = env_.settings();

    if (!llm_valid_address(QString::fromStdString(qv_field_text(data.ipaddr)))) {
        std::fprintf(stderr, "Server: Get package with wrong IP string (%s), ignore it\n",
                     printable(data.ipaddr).c_str());
        finish(socket);
        return;
    }
    if (qv_field_text(data.groupidentity) != qv_field_text(settings.groupidentity)) {
        std::fprintf(stderr, "Wrong Group Identity: Master:%s Slave:%s\n",
                     printable(settings.groupidentity).c_str(),
                     printable(data.groupidentity).c_str());
        finish(socket);
        return;
    }
    {
        // This block must end before DoLoadManaging, which locks the same non-recursive mutex.
        QMutexLocker lock(&algorithm_->mutex());
        const auto& list = algorithm_->list();
        const std::string id = qv_field_text(data.logicalid);
        bool listed = false;
        for (const auto& record : list)
            listed = listed || qv_field_text(record.data.logicalid) == id;
        // A full group still serves the stations it lists: with chargernumber 3 and three listed,
        // a fourth id is closed without a reply. A silent station holds its place until
        // DoLoadManaging drops it.
        if (list.size() >= settings.chargernumber && !listed) {
            lock.unlock();
            finish(socket);  // the group is full
            return;
        }
    }
    // The working bytes are zero on the wire whatever the peer sent.
    std::memset(data.work, 0, sizeof data.work);
    std::memset(data.zero, 0, sizeof data.zero);
    ChargePointLLMReply reply{LLM_MAGIC, DoLoadManaging(data), settings.fallback};
    forget(socket);
    socket->write(reinterpret_cast<const char*>(&reply), sizeof reply);
    finish(socket);
}

// Logging is enough here: the disconnected handler and the request time-out do the cleaning up.
void CLoadManagerServer::OnError(QAbstractSocket::SocketError err) {
    std::fprintf(stderr, "CLoadManagerServer::OnError(%d)\n", static_cast<int>(err));
}

int CLoadManagerServer::DoLoadManaging(_ChargePointLLMData& data) {
    const NetworkLinkData settings = env_.settings();
    const int64_t now = env_.monotonicSeconds ? env_.monotonicSeconds() : llm_monotonic_seconds();
    const std::string id = qv_field_text(data.logicalid);
    auto& list = algorithm_->list();  // written on this thread only
    // Starting from -1 gives the first asking station order 0; with orders 0 and 2 in use, the
    // next gets 3.
    int maxOrder = -1;
    for (const auto& record : list)
        maxOrder = std::max(maxOrder, static_cast<int>(record.order));

    bool found = false;
    {
        QMutexLocker lock(&algorithm_->mutex());
        for (int i = 0; i < list.size();) {
            auto& record = list[i];
            if (qv_field_text(record.data.logicalid) != id) {
                // A station last seen at second 100 is kept at 106 and dropped at 107. The index
                // stays put after a removal, because the next record has moved into its place.
                if (now - record.lastSeen >= 7)
                    list.remove(i);
                else
                    ++i;
                continue;
            }
            found = true;
            record.lastSeen = static_cast<int32_t>(now);
            const int32_t oldNeed = record.data.needamp;
            if (oldNeed != data.needamp) {
                if (data.needamp == 0) {
                    record.order = -1;
                } else if (data.needamp > 0 && oldNeed == 0 && record.order < 0) {
                    // Only a change from no need to some need joins the end of the queue; a
                    // station that merely alters its need keeps its turn.
                    record.order = ++maxOrder;
                }
            }
            // Stations are matched by id here but by address in the policies, so a changed address
            // must be stored before calcMaxAmp looks for the requester.
            std::memset(record.data.ipaddr, 0, sizeof record.data.ipaddr);
            qv_strlcpy(record.data.ipaddr, qv_field_text(data.ipaddr).c_str(),
                       sizeof record.data.ipaddr);
            record.data.phaseconnection = data.phaseconnection;
            record.phaseForAllot = data.phaseconnection;
            record.data.needamp = data.needamp;
            // Stands until the policy overwrites it; a station that the policy passes over keeps
            // this figure.
            record.allotted = data.needamp;
            record.data.currentamp = data.currentamp;
            std::memcpy(record.data.realamp, data.realamp, sizeof data.realamp);
            ++i;
        }
        if (!found) {
            _ChargePointLLMListData record{};
            record.data = data;
            std::memset(record.data.work, 0, sizeof record.data.work);
            record.lastSeen = static_cast<int32_t>(now);
            record.allotted = data.needamp;
            record.phaseForAllot = data.phaseconnection;
            record.order = data.needamp >= 1 ? maxOrder + 1 : -1;
            list.append(record);
        }
    }
    // The mutex is free again by now, as it must be: the policies take it themselves in
    // allotUnderLock.
    int maxAmp[3] = {settings.maxamp[0], settings.maxamp[1], settings.maxamp[2]};
    int realAmp[3] = {data.realamp[0], data.realamp[1], data.realamp[2]};
    return algorithm_->calcMaxAmp(settings.chargernumber, settings.fallback, maxAmp, realAmp, data);
}

void CLoadManagerServer::onTimer() {
    const NetworkLinkData settings = env_.settings();
    char address[18] = {0};
    const std::string own = qv_field_text(settings.wanip);
    if (llm_valid_address(QString::fromStdString(own)))
        qv_strlcpy(address, own.c_str(), sizeof address);
    else
        qv_strlcpy(address, qv_field_text(settings.master_wanip).c_str(), 17);
    _ChargePointLLMData data;
    llm_fill_own_data(env_, settings, address, data);
    // Refreshes the master's own entry, which takes one of the chargernumber places, and drops
    // silent stations even when no client calls.
    const int allotted = DoLoadManaging(data);
    if (env_.protocol)
        env_.protocol->setLLMMaxAmp(allotted);
}
