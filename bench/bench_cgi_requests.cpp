// Requests per second through one lighttpd, in one run: a static file, a minimal CGI program
// that only prints a fixed reply (what every CGI request pays), and evsereq-cgi showing the
// control board (action 1: session check, segview run, page written) for a client with a
// live session, the simulated board attached. Baseline: the read request reaches at least a
// third of the minimal CGI's rate.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ipc_namespace.h"
#include "lighttpd_server.h"
#include "station_processes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kEvsereqReply = "{ \"code\": 1000 }";

struct Site {
    std::unique_ptr<SandboxRoot> root;
    std::unique_ptr<BackgroundProcess> board;
    std::unique_ptr<CgiWebServer> server;
    std::string error;
};
Site* g_site = nullptr;
bool g_failed = false;
double g_staticRate = 0, g_minimalRate = 0, g_evsereqRate = 0;

// The station's web folder with both programs, a static page, a live session and the
// simulated board; one lighttpd for every benchmark.
bool setUp(Site& site) {
    site.root = std::make_unique<SandboxRoot>();
    SandboxRoot& root = *site.root;
    prepareStationRoot(root);
    root.writeFile("/var/www/index.htm", "<html><body><p>Charge point</p></body></html>\n");
    writeWebSessions(root, {{"127.0.0.1"}});
    writeWebSettings(root, "600", "8");
    site.board = startSimulatedBoard(root);
    if (!site.board) {
        site.error = "the simulated board did not come up";
        return false;
    }
    site.server = std::make_unique<CgiWebServer>(root);
    site.server->addProgram("evsereq-cgi", testProgram("evsereq-cgi"));
    site.server->addProgram("minimal-cgi", testProgram("minimal_cgi"));
    if (!site.server->start()) {
        site.error = site.server->error();
        return false;
    }
    return true;
}

// Sends the request once per iteration, checks each answer, and keeps the rate.
void requests(benchmark::State& state, const HttpRequest& request, const std::string& body,
              double* rate) {
    if (!g_site) {
        state.SkipWithError("no web server");
        g_failed = true;
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        const HttpAnswer a = g_site->server->request(request, 30000);
        if (!a.received || a.status != 200 || a.body != body) {
            g_failed = true;
            state.SkipWithError(("unexpected answer: " + a.error + a.head + a.body).c_str());
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StaticFile(benchmark::State& state) {
    HttpRequest r;
    r.target = "/index.htm";
    requests(state, r, "<html><body><p>Charge point</p></body></html>\n", &g_staticRate);
}
BENCHMARK(BM_StaticFile)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MinimalCgi(benchmark::State& state) {
    HttpRequest r;
    r.target = "/cgi-bin/minimal-cgi";
    requests(state, r, kEvsereqReply, &g_minimalRate);
}
BENCHMARK(BM_MinimalCgi)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EvsereqShowBoard(benchmark::State& state) {
    HttpRequest r;
    r.method = "POST";
    r.target = "/cgi-bin/evsereq-cgi";
    r.body = "{\"req\":\"evsereq\",\"action\":1}";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};
    requests(state, r, kEvsereqReply, &g_evsereqRate);
}
BENCHMARK(BM_EvsereqShowBoard)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the board's segments stay in a namespace of our own.
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "bench_cgi_requests: %s\n", error.c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Site site;
    if (setUp(site))
        g_site = &site;
    else
        std::fprintf(stderr, "bench_cgi_requests: %s\n", site.error.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    site.server.reset();
    if (site.board)
        site.board->stop();

    if (g_staticRate > 0 && g_minimalRate > 0 && g_evsereqRate > 0) {
        const bool met = g_evsereqRate * 3 >= g_minimalRate;
        std::printf(
            "requests per second: static file %.0f, minimal CGI %.0f, evsereq-cgi "
            "action 1 %.0f (%.2f of the minimal CGI)\n",
            g_staticRate, g_minimalRate, g_evsereqRate, g_evsereqRate / g_minimalRate);
        std::printf(
            "baseline: evsereq-cgi action 1 at least a third of the minimal CGI "
            "(%.0f/s): %s\n",
            g_minimalRate / 3, met ? "met" : "NOT MET");
    }
    return g_failed ? 1 : 0;
}
