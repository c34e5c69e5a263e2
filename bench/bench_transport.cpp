// Round trips of a charge-point call (Heartbeat) through WebsocketClientV16 against the
// ocpp-rpc central system of tests/e2e, started here on 127.0.0.1, beside the same frames
// exchanged over a bare QWebSocket with the same server, and beside the poll step of the
// client's waits. A call may cost at most one poll step plus 5 ms more than the bare
// exchange; "within_bound" says whether it did.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QWebSocket>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "free_port.h"
#include "transporttiming.h"
#include "websocketclientv16.h"

extern char** environ;

namespace {

// The central system as a child process; its first output line says it listens.
class Server {
public:
    explicit Server(int port) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(QV_E2E_DIR) + "/central-system.js";
        const std::string portText = std::to_string(port);
        char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                        const_cast<char*>("--port"), const_cast<char*>(portText.c_str()), nullptr};
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char line[256] = {};
        ssize_t n = pid_ > 0 ? ::read(out[0], line, sizeof line - 1) : -1;
        listening_ = n > 0 && std::string(line).find("listening") != std::string::npos;
        ::close(out[0]);  // later events are dropped (the server ignores EPIPE on stdout)
    }
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

const QByteArray kHeartbeat = R"([2,"%1","Heartbeat",{}])";

// One bare exchange: the CALL out, its answer in, nothing else.
bool rawExchange(QWebSocket& socket, int n) {
    bool answered = false;
    const auto c = QObject::connect(&socket, &QWebSocket::textMessageReceived,
                                    [&](const QString&) { answered = true; });
    socket.sendTextMessage(QString::fromLatin1(kHeartbeat).arg(n));
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(c);
    return answered;
}

void BM_CallRoundTrip(benchmark::State& state) {
    const int port = freeLocalPort();
    Server server(port);
    if (!server.listening()) {
        state.SkipWithError("central system did not start");
        return;
    }
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/CP1").arg(port));

    QWebSocket raw;
    QNetworkRequest request(url);
    request.setRawHeader("Sec-WebSocket-Protocol", "ocpp1.6");
    raw.open(request);
    WebsocketClientV16 client;
    client.open(QNetworkRequest(QUrl(url.toString().replace("CP1", "CP2"))), "ocpp1.6");
    QElapsedTimer wait;
    wait.start();
    while (raw.state() != QAbstractSocket::ConnectedState && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (raw.state() != QAbstractSocket::ConnectedState || !client.waitForConnected(10000)) {
        state.SkipWithError("no connection");
        return;
    }

    qint64 rawNs = 0, callNs = 0;
    int64_t failures = 0, n = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        failures += rawExchange(raw, static_cast<int>(n)) ? 0 : 1;
        rawNs += clock.nsecsElapsed();

        clock.start();
        cs__HeartbeatRequest hb;
        cs__HeartbeatResponse answer;
        failures += client.ws_call___cs__Heartbeat(nullptr, &hb, &answer) == WEBSOCKET_OK ? 0 : 1;
        callNs += clock.nsecsElapsed();
        ++n;
    }
    const double rawMs = rawNs / 1e6 / n, callMs = callNs / 1e6 / n;
    const double stepMs = transportTiming().pollStepMs.load();
    state.counters["call_ms"] = callMs;
    state.counters["raw_ms"] = rawMs;
    state.counters["poll_step_ms"] = stepMs;
    state.counters["calls_per_s"] = 1000.0 / callMs;
    state.counters["raw_per_s"] = 1000.0 / rawMs;
    state.counters["within_bound"] = callMs <= rawMs + stepMs + 5.0 ? 1 : 0;
    state.counters["failures"] = static_cast<double>(failures);
    raw.close();
}
BENCHMARK(BM_CallRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // The client writes the module log: into a folder of our own, never the host's.
    char root[] = "/tmp/bench_transport.XXXXXX";
    if (!::mkdtemp(root))
        return 1;
    ::setenv("QV_ROOT", root, 1);
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string cleanup = std::string(root);
    std::error_code ignored;
    std::filesystem::remove_all(cleanup, ignored);
    return 0;
}
