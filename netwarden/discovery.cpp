// The discovery sender and listener threads. Each has a run flag and a thread handle
// guarded by a mutex that only the start and stop functions take; the threads themselves
// never take it, so a stop may hold it while it joins.
#include "discovery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "network_configuration.h"
#include "nw_log.h"
#include "qv_string.h"
#include "qv_time_scale.h"

namespace {

constexpr const char* kInterface = "apcli0";
constexpr uint16_t kPort = 55688;
constexpr int kMaxInterfaces = 50;
constexpr int kSendPeriodMs = 5000;
constexpr int kListenStartMs = 500;
constexpr int kListenPauseMs = 50;
constexpr int kUsefulDatagrams = 4;
constexpr size_t kPartLength = 15;
// Room for any announcement (15 + 11 + 15 + 63 characters and separators) with margin; a
// longer datagram cannot carry a group that fits the segment and is dropped whole.
constexpr size_t kDatagramRoom = 512;
constexpr const char* kNoAddress = "0.0.0.0";

struct Worker {
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> run{false};
    // Cleared by the thread as its last step: a handle whose thread has ended.
    std::atomic<bool> active{false};
};

// Never destroyed: the sender runs until the process ends, and a joinable std::thread
// destroyed at exit would abort the process.
Worker& sender() {
    static Worker* worker = new Worker;
    return *worker;
}

Worker& listener() {
    static Worker* worker = new Worker;
    return *worker;
}

void startWorker(Worker& worker, void (*body)(Worker&), const char* name) {
    std::lock_guard<std::mutex> lock(worker.mutex);
    if (worker.thread.joinable()) {
        if (worker.active)
            return;
        worker.thread.join();
    }
    worker.run = true;
    worker.active = true;
    try {
        worker.thread = std::thread(body, std::ref(worker));
    } catch (const std::system_error& e) {
        worker.run = false;
        worker.active = false;
        nw_log(NWLOG_MANAGER, NWLOG_ERROR, "discovery %s cannot start: %s", name, e.what());
    }
}

void stopWorker(Worker& worker) {
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.run = false;
    if (worker.thread.joinable())
        worker.thread.join();
}

// Sleeps ms in short steps and returns early once the run flag is cleared.
void pause(const Worker& worker, int64_t ms) {
    constexpr int64_t kStepMs = 20;
    while (ms > 0 && worker.run) {
        const int64_t step = std::min(ms, kStepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
}

// The broadcast address of the interface as text, "" when it has none (no IPv4 address,
// or a broadcast address of 0.0.0.0, which would send the announcement to this station).
std::string broadcastAddress(const char* name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    ifreq entries[kMaxInterfaces] = {};
    ifconf list = {};
    list.ifc_len = sizeof entries;
    list.ifc_req = entries;
    std::string address;
    if (::ioctl(fd, SIOCGIFCONF, &list) == 0) {
        const int count = list.ifc_len / static_cast<int>(sizeof(ifreq));
        for (int i = 0; i < count && address.empty(); ++i) {
            if (std::strncmp(entries[i].ifr_name, name, IFNAMSIZ) != 0)
                continue;
            ifreq request = {};
            std::memcpy(request.ifr_name, entries[i].ifr_name, IFNAMSIZ);
            if (::ioctl(fd, SIOCGIFBRDADDR, &request) != 0)
                continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_broadaddr);
            char text[INET_ADDRSTRLEN] = {};
            if (in->sin_addr.s_addr != htonl(INADDR_ANY) &&
                ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                address = text;
        }
    }
    ::close(fd);
    return address;
}

// The announcement from the segment's values of this moment; "" without a segment.
std::string announcement() {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    const nw_devmode_settings_info* devmode = config->get_devmode_settings();
    const nw_llmmode_settings_info* llmmode = config->get_llmmode_settings();
    if (!devmode || !llmmode)
        return "";
    const std::string wanip = config->get_master_wanip();
    const std::string llmip =
        devmode->use_external_gw != 0 ? wanip : qv_field_text(devmode->master_lanip);
    const std::string group = qv_field_text(llmmode->groupidentity);
    char text[kDatagramRoom];
    const int n =
        std::snprintf(text, sizeof text, "%s:%d,%s,%s", wanip.c_str(),
                      static_cast<int>(config->get_master_wanport()), llmip.c_str(), group.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return "";
    return std::string(text, static_cast<size_t>(n));
}

void sendAnnouncement(const std::string& broadcast, const std::string& text) {
    if (broadcast.size() < 7 || text.empty())
        return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket() failed");
        return;
    }
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        std::perror("setsockopt() failed");
        ::close(fd);
        return;
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    if (::inet_pton(AF_INET, broadcast.c_str(), &to.sin_addr) == 1) {
        const ssize_t sent = ::sendto(fd, text.data(), text.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent != static_cast<ssize_t>(text.size()))
            std::perror("sendto() sent a different number of bytes than expected");
    }
    ::close(fd);
}

void senderMain(Worker& worker) {
    const std::string broadcast = broadcastAddress(kInterface);
    std::fprintf(stderr, "Broadcast: Start sending\n");
    while (worker.run) {
        sendAnnouncement(broadcast, announcement());
        pause(worker, qv_scaled_ms(kSendPeriodMs));
    }
    std::fprintf(stderr, "Broadcast: Stop sending\n");
    worker.active = false;
}

// The decimal number at the start of text (as atoi reads it), kept within int.
int portNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Takes one datagram: used only when it is text, a ":" comes before two "," and the rest
// after the second "," is this station's group. True when it was used and names a WAN
// address, that is, when it counts.
bool takeDatagram(std::string_view datagram) {
    if (datagram.find('\0') != std::string_view::npos)
        return false;
    const size_t colon = datagram.find(':');
    const size_t comma1 = datagram.find(',');
    if (colon == std::string_view::npos || comma1 == std::string_view::npos || colon > comma1)
        return false;
    const size_t comma2 = datagram.find(',', comma1 + 1);
    if (comma2 == std::string_view::npos)
        return false;

    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    const nw_llmmode_settings_info* llmmode = config->get_llmmode_settings();
    if (!llmmode || datagram.substr(comma2 + 1) != qv_field_text(llmmode->groupidentity))
        return false;

    const std::string wanip(datagram.substr(0, std::min(colon, kPartLength)));
    const std::string port(datagram.substr(colon + 1, std::min(comma1 - colon - 1, kPartLength)));
    const std::string llmip(
        datagram.substr(comma1 + 1, std::min(comma2 - comma1 - 1, kPartLength)));
    config->set_master_wanip(wanip.c_str());
    config->set_master_wanport(portNumber(port));
    config->set_master_llmip(llmip.c_str());
    std::fprintf(stderr, "Broadcast: listening got WAN IP: %s:%s Master Local IP: %s\n",
                 wanip.c_str(), port.c_str(), llmip.c_str());
    return wanip != kNoAddress;
}

void listenerMain(Worker& worker) {
    pause(worker, kListenStartMs);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        worker.active = false;
        return;
    }
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        std::perror("bind");
        ::close(fd);
        worker.active = false;
        return;
    }
    std::fprintf(stderr, "Broadcast: Start listening\n");
    char buffer[kDatagramRoom];
    int useful = 0;
    while (worker.run && useful < kUsefulDatagrams) {
        // MSG_TRUNC: the datagram's whole length, so a cut one is recognised and dropped.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kListenPauseMs));
            continue;
        }
        if (static_cast<size_t>(n) > sizeof buffer)
            continue;
        if (takeDatagram(std::string_view(buffer, static_cast<size_t>(n))))
            ++useful;
    }
    std::fprintf(stderr, "Broadcast: Stop listening\n");
    ::close(fd);
    worker.active = false;
}

}  // namespace

void discovery_start_sender() {
    startWorker(sender(), senderMain, "sender");
}

void discovery_stop_sender() {
    stopWorker(sender());
}

void discovery_start_listener() {
    startWorker(listener(), listenerMain, "listener");
}

void discovery_stop_listener() {
    stopWorker(listener());
}
