// A gateway station for the discovery tests: in an IPC namespace of its own (so with a
// network status segment of its own) and in the named network namespace, it fills its
// segment as a gateway behind an external gateway, runs the discovery sender and stops
// it on SIGTERM or SIGINT.
//   discovery_master <netns> <master_wanip> <master_wanport> <groupidentity>
// Exit status 0 after a clean stop, 1 when the station cannot be set up, 2 on bad usage.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "discovery.h"
#include "network_configuration.h"
#include "qv_string.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: discovery_master NETNS WANIP WANPORT GROUP\n");
        return 2;
    }
    // Blocked before any thread exists, so that only sigwait takes them.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    if (::unshare(CLONE_NEWIPC) != 0) {
        std::perror("discovery_master: unshare");
        return 1;
    }
    const std::string netns = std::string("/run/netns/") + argv[1];
    const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        std::perror("discovery_master: network namespace");
        return 1;
    }
    ::close(fd);

    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    nw_devmode_settings_info* devmode = config->get_devmode_settings();
    nw_llmmode_settings_info* llmmode = config->get_llmmode_settings();
    if (!devmode || !llmmode) {
        std::fprintf(stderr, "discovery_master: no network status segment\n");
        return 1;
    }
    devmode->device_mode = NW_DEVMODE_GATEWAY;
    devmode->use_external_gw = 1;
    qv_copy_field(devmode->master_lanip, "192.168.100.1");
    config->set_master_wanip(argv[2]);
    config->set_master_wanport(std::atoi(argv[3]));
    if (!qv_copy_field(llmmode->groupidentity, argv[4])) {
        std::fprintf(stderr, "discovery_master: group too long\n");
        return 2;
    }

    discovery_start_sender();
    int signal = 0;
    sigwait(&quit, &signal);
    discovery_stop_sender();
    CNetworkConfiguration::release_instance();
    return 0;
}
