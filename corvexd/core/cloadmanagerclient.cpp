/*
 * Runs one short exchange with the master per connection, driven by two timers. The repeating
 * timer opens a connection when none is in progress; TCPConnected sends the request, startRead
 * gathers the reply and applies it, and closeSocket makes way for the next tick. The single-shot
 * deadline covers first the connection and then the reply. Errors and expired deadlines end in the
 * fallback current, and connected_ tells whether the attempt had got through.
 */
#include "cloadmanagerclient.h"

#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "protocolservice.h"
#include "qv_string.h"

CLoadManagerClient::CLoadManagerClient(ChargePointManager* manager, QObject* parent)
    : CLoadManagerClient(LLMEnvironment::forManager(manager), parent) {}

CLoadManagerClient::CLoadManagerClient(const LLMEnvironment& env, QObject* parent)
    : QObject(parent), env_(env) {
    socket_ = new QTcpSocket;
    connect(socket_, &QTcpSocket::connected, this, &CLoadManagerClient::TCPConnected);
    connect(socket_, &QTcpSocket::disconnected, this, &CLoadManagerClient::TCPDisconnected);
    connect(socket_, &QAbstractSocket::errorOccurred, this, &CLoadManagerClient::OnError);
    connect(socket_, &QTcpSocket::readyRead, this, &CLoadManagerClient::startRead);
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, &CLoadManagerClient::deadlineExpired);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CLoadManagerClient::onTimer);
    timer_->start(env_.tickMs);
}

CLoadManagerClient::~CLoadManagerClient() {
    // Deleting an open socket can still emit signals; unhooking first keeps them out of a
    // half-destroyed object.
    socket_->disconnect(this);
    delete socket_;
}

void CLoadManagerClient::setConnectionState(ChargePointLLMConnectionStatus state) {
    state_ = state;
    if (env_.protocol)
        env_.protocol->LLMConnectionStateChanged(state);
}

void CLoadManagerClient::changeConnectionState(ChargePointLLMConnectionStatus state) {
    // The state starts as LLM_NOT_CONNECTED, so failures before the first connection change
    // nothing and are not reported.
    if (state != state_)
        setConnectionState(state);
}

QString CLoadManagerClient::masterAddress(const NetworkLinkData& settings) {
    if (settings.use_external_gw) {
        const QString master = QString::fromStdString(qv_field_text(settings.master_llmip));
        return llm_valid_address(master) ? master : QString();
    }
    const QString own = QString::fromStdString(qv_field_text(settings.wanip));
    const int dot = own.lastIndexOf('.');
    if (dot < 0)
        return QString();
    // Without an external gateway the master is taken to be host 1 beside this station: an own
    // address ending in .23 becomes the same prefix ending in .1.
    const QString master = own.left(dot + 1) + "1";
    return llm_valid_address(master) ? master : QString();
}

void CLoadManagerClient::applyFallback() {
    if (env_.protocol)
        env_.protocol->setLLMMaxAmp(env_.settings().fallback);
}

void CLoadManagerClient::closeSocket() {
    deadline_->stop();
    reply_.clear();
    socket_->abort();
}

void CLoadManagerClient::onTimer() {
    // A connection still being opened or awaiting its reply is left to its deadline, so exchanges
    // never overlap.
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        return;
    const QString master = masterAddress(env_.settings());
    if (master.isEmpty()) {
        applyFallback();
        return;
    }
    connected_ = false;
    reply_.clear();
    deadline_->start(env_.connectTimeoutMs);
    socket_->connectToHost(master, env_.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void CLoadManagerClient::TCPConnected() {
    connected_ = true;
    changeConnectionState(LLM_CONNECTED);
    const NetworkLinkData settings = env_.settings();
    ChargePointLLMRequest request;
    // Zeroing the whole structure first means that bytes not filled in below go out as zero.
    std::memset(&request, 0, sizeof request);
    request.magic = LLM_MAGIC;
    llm_fill_own_data(env_, settings, qv_field_text(settings.wanip).c_str(), request.data);
    // Restarting the same timer ends the connection time-out and begins the reply time-out.
    deadline_->start(env_.replyTimeoutMs);
    socket_->write(reinterpret_cast<const char*>(&request), sizeof request);
}

void CLoadManagerClient::TCPDisconnected() {}

void CLoadManagerClient::startRead() {
    reply_ += socket_->read(1024 - reply_.size());
    uint32_t magic = 0;
    std::memcpy(&magic, reply_.constData(), std::min<size_t>(sizeof magic, reply_.size()));
    // Bytes still waiting in the socket count too, so an overlong reply is recognised although
    // reading stops at 1024.
    const int size = reply_.size() + static_cast<int>(socket_->bytesAvailable());
    // Fewer than four bytes cannot disprove the magic number, so a short first piece waits for
    // more while the deadline keeps running.
    const bool magicSoFar = reply_.size() < 4 || magic == LLM_MAGIC;
    if (size < static_cast<int>(sizeof(ChargePointLLMReply)) && magicSoFar)
        return;  // the rest is on its way
    if (size == static_cast<int>(sizeof(ChargePointLLMReply)) && magicSoFar) {
        ChargePointLLMReply reply;
        std::memcpy(&reply, reply_.constData(), sizeof reply);
        if (env_.protocol) {
            env_.protocol->setLLMMaxAmp(reply.maxamp);
            env_.protocol->updateFallbackAmpfromMaster(reply.fallback);
        }
    } else {
        std::fprintf(stderr,
                     "Client: Get package with wrong magic number(%x) or wrong size(%d), "
                     "ignore it\n",
                     magic, size);
    }
    // Good or bad, a finished reply ends the connection; the socket is then unconnected and the
    // next tick may start afresh.
    closeSocket();
}

void CLoadManagerClient::OnError(QAbstractSocket::SocketError err) {
    std::fprintf(stderr, "CLoadManagerClient::OnError(%d): %s\n", static_cast<int>(err),
                 socket_->errorString().toLocal8Bit().constData());
    const bool attemptFailed = !connected_;
    closeSocket();
    applyFallback();
    // When the master closes an established connection without a reply, the fallback applies but
    // the state stays LLM_CONNECTED.
    if (attemptFailed) {
        std::fprintf(stderr, "CLoadManagerClient connection failed/timeout !?\n");
        changeConnectionState(LLM_NOT_CONNECTED);
    }
}

void CLoadManagerClient::deadlineExpired() {
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        return;
    if (connected_) {
        std::fprintf(stderr, "CLoadManagerClient: no reply from the master, closing\n");
        closeSocket();
        applyFallback();
        return;
    }
    std::fprintf(stderr, "CLoadManagerClient connection failed/timeout !?\n");
    closeSocket();
    applyFallback();
    changeConnectionState(LLM_NOT_CONNECTED);
}
