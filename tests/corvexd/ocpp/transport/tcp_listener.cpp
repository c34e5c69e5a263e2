/*
 * Binds a loopback socket to a port the system picks and serves it from one background thread.
 * That thread stamps each accepted connection under the mutex, answers its handshake in Mute mode,
 * and keeps the descriptor in held_ until destruction. The constructor starts the thread only once
 * the port is known, and the destructor joins it before closing a descriptor. Callers get copies
 * of the recorded times and requests, taken under the same mutex.
 */
#include "tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>

#include "wait_until.h"

TcpListener::TcpListener(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int smallBuffer = 4096;  // inherited by the accepted connections
    if (fd_ >= 0 && mode_ == Mode::Mute)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    // sin_port is still 0, so bind() takes a free port and getsockname() writes it back into
    // address. On failure fd_ ends as -1, which listening() reports, and no thread starts.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpListener::~TcpListener() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // held_ has no lock: only the thread fills it, and it has ended by now.
    for (int held : held_)
        ::close(held);
    if (fd_ >= 0)
        ::close(fd_);
}

std::string TcpListener::url() const {
    return "ws://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TcpListener::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<TcpListener::Clock::time_point> TcpListener::accepts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepts_;
}

bool TcpListener::waitForAccepts(size_t count, int timeout_ms) const {
    return waitUntil([&] { return accepts().size() >= count; }, timeout_ms, 5);
}

void TcpListener::run() {
    while (!stop_) {
        pollfd listener{fd_, POLLIN, 0};
        // The 20 ms limit bounds how long the destructor waits for stop_ to be noticed.
        if (::poll(&listener, 1, 20) != 1)
            continue;
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            accepts_.push_back(Clock::now());
        }
        if (mode_ == Mode::Mute)
            answerHandshake(peer);
        held_.push_back(peer);
    }
}

void TcpListener::answerHandshake(int peer) {
    std::string request;
    char buffer[1024];
    // The request may arrive in pieces; the blank line marks the end of its headers.
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
        pollfd in{peer, POLLIN, 0};
        if (::poll(&in, 1, 20) != 1)
            continue;
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
    const QRegularExpressionMatch key =
        QRegularExpression(QStringLiteral("Sec-WebSocket-Key: *([^\r]+)"),
                           QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromStdString(request));
    // RFC 6455 proves the handshake this way: the client's key plus a fixed GUID, hashed and
    // encoded.
    const QByteArray accept = QCryptographicHash::hash(key.captured(1).toLatin1() +
                                                           "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept.toStdString() + "\r\nSec-WebSocket-Protocol: ocpp1.6\r\n\r\n";
    // Only a request whose answer was written in full is recorded.
    if (::write(peer, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
}
