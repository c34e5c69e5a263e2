#include "station_resolver.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "network_namespace.h"
#include "qv_process.h"

namespace {

constexpr const char* kInitScript = "/etc/init.d/dnsmasq";
constexpr const char* kCalls = "/tmp/station-dnsmasq.calls";
constexpr const char* kLog = "/tmp/station-dnsmasq.log";

// Single-quoted for sh.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The station's dnsmasq answers on 127.0.0.1 only and reads netwarden's two files: the
// conf-dir takes dns.conf ("no-resolv" and its servers) at each start, the resolv-file is
// polled by dnsmasq itself, as on the board. The pid file and the exe check keep a stop
// from ever reaching another process.
std::string initScript(const std::string& root) {
    return "#!/bin/sh\n"
           "# Board stand-in: the station's dnsmasq on 127.0.0.1 of the network namespace it\n"
           "# is started in, forwarding to the servers netwarden leaves in the sandbox root.\n"
           "root=" + shellQuoted(root) + "\n"
           "pidfile=\"$root/var/run/station-dnsmasq.pid\"\n"
           "echo \"$*\" >> \"$root" + kCalls + "\"\n"
           "running() {\n"
           "    pid=$(cat \"$pidfile\" 2>/dev/null)\n"
           "    [ -n \"$pid\" ] && [ \"$(readlink \"/proc/$pid/exe\")\" = /usr/sbin/dnsmasq ]\n"
           "}\n"
           "stop() {\n"
           "    running || return 0\n"
           "    kill \"$pid\"\n"
           "    n=0\n"
           "    while kill -0 \"$pid\" 2>/dev/null && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done\n"
           "    rm -f \"$pidfile\"\n"
           "}\n"
           "start() {\n"
           "    if [ \"$(readlink /proc/self/ns/net)\" = \"$(readlink /proc/1/ns/net)\" ]; then\n"
           "        echo \"dnsmasq stand-in: not in the host's network namespace\" >&2\n"
           "        exit 1\n"
           "    fi\n"
           "    mkdir -p \"$root/tmp/dnsmasq.d\"\n"
           "    /usr/sbin/dnsmasq --conf-file=/dev/null --no-hosts --bind-interfaces \\\n"
           "        --listen-address=127.0.0.1 --user=root --group=root \\\n"
           "        --conf-dir=\"$root/tmp/dnsmasq.d\" --resolv-file=\"$root/tmp/resolv.conf.auto\" \\\n"
           "        --pid-file=\"$pidfile\" --log-queries --log-facility=\"$root" + kLog + "\" \\\n"
           "        < /dev/null >> \"$root/tmp/station-dnsmasq.out\" 2>&1\n"
           "}\n"
           "case \"$1\" in\n"
           "start) running || start ;;\n"
           "stop) stop ;;\n"
           "restart) stop; start ;;\n"
           "*) echo \"usage: $0 start|stop|restart\" >&2; exit 2 ;;\n"
           "esac\n";
}

// Runs argv on a thread inside the named network namespace.
RunResult runIn(const std::string& ns, const std::vector<std::string>& argv,
                const RunOptions& options) {
    RunResult result;
    std::thread t([&] {
        ThreadInNetwork inside(ns);
        if (inside.entered())
            result = qv_run(argv, options);
    });
    t.join();
    return result;
}

}  // namespace

StationResolver::StationResolver(const SandboxRoot& root, std::string stationNamespace)
    : root_(root), namespace_(std::move(stationNamespace)) {
    root_.writeFile(kInitScript, initScript(root_.path()));
    ::chmod(root_.real(kInitScript).c_str(), 0755);
    root_.writeFile("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    root_.linkProgram("/usr/bin/private_bind", testProgram("private_bind"));
    root_.linkProgram("/usr/bin/getent", "/usr/bin/getent");
}

StationResolver::~StationResolver() {
    stop();
}

bool StationResolver::runInitScript(const std::string& action) const {
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 15000;
    const RunResult r = runIn(namespace_, {kInitScript, action}, options);
    if (!r.ok())
        ADD_FAILURE() << kInitScript << " " << action << ": " << r.output
                      << root_.readFile("/tmp/station-dnsmasq.out");
    return r.ok();
}

bool StationResolver::start() {
    return runInitScript("start");
}

void StationResolver::stop() {
    runInitScript("stop");
}

std::string StationResolver::lookup(const std::string& name) const {
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 15000;
    const RunResult r =
        runIn(namespace_, {"/usr/bin/private_bind", "/usr/bin/getent", "hosts", name}, options);
    std::istringstream words(r.output);
    std::string address;
    words >> address;
    return r.ok() ? address : "";
}

std::vector<std::string> StationResolver::initScriptCalls() const {
    std::istringstream in(root_.readFile(kCalls));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string StationResolver::log() const {
    return root_.readFile(kLog);
}
