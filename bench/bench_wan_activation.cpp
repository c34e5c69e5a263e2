// The wired WAN coming back: from the far end's link going up to active_device 1 with the
// real Ethernet device (link watch, DHCP client, read-back), beside a bare busybox udhcpc
// lease from the same dnsmasq on the same link in the same run. Bound: the lease plus 1 s.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "ethernet_device.h"
#include "ipc_namespace.h"
#include "network_configuration.h"
#include "network_namespace.h"
#include "sandbox.h"
#include "wait_until.h"
#include "wan_far_end.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSlackMs = 1000.0;
constexpr int kWaitMs = 30000;

bool g_failed = false;

void fail(benchmark::State& state, const char* why) {
    g_failed = true;
    state.SkipWithError(why);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_WanActivation(benchmark::State& state) {
    SandboxRoot root;
    WanFarEnd farEnd(root);
    if (!farEnd.ready() || !farEnd.startDhcpServer())
        return fail(state, "the far end could not be set up");
    ThreadInNetwork station(farEnd.stationNamespace());
    if (!station.entered())
        return fail(state, "cannot enter the station namespace");
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    nw_profile* profile = config->get_profile();
    if (!profile)
        return fail(state, "no network status segment");
    profile->connectivity = NW_CONNECTIVITY_ETH;
    profile->device[0].link_mode = NW_LINK_DHCP;
    profile->device[0].dns.primary[0] = '\0';
    profile->device[0].dns.secondary[0] = '\0';

    TestNetworkController controller;
    CEthernetDevice device(&controller);
    std::thread loop([&] { device.run(); });
    if (!waitUntil([&] { return controller.isDeviceReady(0) == 1; }, kWaitMs)) {
        device.stop();
        loop.join();
        return fail(state, "the device did not start");
    }

    double deviceMs = 0, leaseMs = 0;
    for (auto _ : state) {
        // The device idle, the link up: a bare lease.
        controller.setPreferred(NW_ACTIVE_NONE);
        if (!waitUntil([&] { return controller.activeDevice() == 0; }, kWaitMs)) {
            fail(state, "the device kept the WAN");
            break;
        }
        const auto leaseStart = Clock::now();
        if (!farEnd.bareLease()) {
            fail(state, "no bare lease");
            break;
        }
        const double lease = msSince(leaseStart);

        // The device trying without link, then the far end comes up.
        farEnd.setFarEnd(false);
        const int failed = controller.count("onActivateFailed(0)");
        controller.setPreferred(NW_ACTIVE_ETHERNET);
        if (!waitUntil([&] { return controller.count("onActivateFailed(0)") > failed; }, kWaitMs)) {
            fail(state, "the device did not try without link");
            break;
        }
        const auto upStart = Clock::now();
        farEnd.setFarEnd(true);
        if (!waitUntil([&] { return controller.activeDevice() == 1; }, kWaitMs, 1)) {
            fail(state, "the device did not activate");
            break;
        }
        const double up = msSince(upStart);
        state.SetIterationTime(up / 1000.0);
        deviceMs += up;
        leaseMs += lease;
    }
    device.stop();
    loop.join();
    CNetworkConfiguration::release_instance();
    if (g_failed)
        return;

    const double n = static_cast<double>(state.iterations());
    const double bound = leaseMs / n + kSlackMs;
    state.counters["device_ms"] = deviceMs / n;
    state.counters["lease_ms"] = leaseMs / n;
    state.counters["bound_ms"] = bound;
    state.counters["within_bound"] = deviceMs / n <= bound ? 1 : 0;
    std::printf(
        "Far end up -> active_device 1 (Ethernet, DHCP): %.1f ms; bare udhcpc lease from the "
        "same dnsmasq: %.1f ms; bound (lease + 1 s) %.1f ms: %s\n",
        deviceMs / n, leaseMs / n, bound, deviceMs / n <= bound ? "within" : "OVER");
}
BENCHMARK(BM_WanActivation)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the network status segment stays in a namespace of our own.
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "bench_wan_activation: %s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
