// Name resolution of a station in a network namespace as on the board: a real dnsmasq on
// the namespace's 127.0.0.1 that forwards to the servers netwarden leaves in the sandbox
// root ("/tmp/dnsmasq.d/dns.conf", else the name servers of "/tmp/resolv.conf.auto"), and
// the station's programs started through private_bind, which puts the root's
// "/etc/resolv.conf" (nameserver 127.0.0.1) in place of the host's in a private mount
// namespace. The host's /etc and network are never touched.
#pragma once

#include <string>
#include <vector>

#include "sandbox.h"

class StationResolver {
public:
    // Places "/etc/init.d/dnsmasq" (start, stop, restart of the station's dnsmasq; replaces
    // any stand-in there), "/etc/resolv.conf", "/usr/bin/private_bind" and getent in the
    // root. stationNamespace: the named network namespace the station runs in.
    StationResolver(const SandboxRoot& root, std::string stationNamespace);
    // Stops the station's dnsmasq.
    ~StationResolver();
    StationResolver(const StationResolver&) = delete;
    StationResolver& operator=(const StationResolver&) = delete;

    // Starts the station's dnsmasq in the station's namespace, as the board's boot does;
    // true once it answers on 127.0.0.1.
    bool start();
    void stop();

    // The first address getent gives for name inside the station (namespace and resolver);
    // "" when it finds none.
    std::string lookup(const std::string& name) const;

    // The arguments of each run of the init script, one line each.
    std::vector<std::string> initScriptCalls() const;
    // The station's dnsmasq's own log (queries and the servers it uses).
    std::string log() const;

private:
    bool runInitScript(const std::string& action) const;

    const SandboxRoot& root_;
    std::string namespace_;
};
