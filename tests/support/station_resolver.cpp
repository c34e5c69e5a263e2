/*
 * Runs a station's resolver inside a named network namespace and reads back what it did. The
 * constructor lays the files and programs in the sandbox root, start() and stop() go through the
 * init script there, and lookup() asks through getent. The root is held by reference and must
 * outlive the object, whose destructor still runs the script.
 */
#include "station_resolver.h"

#include <sstream>
#include <thread>

#include "network_namespace.h"
#include "qv_process.h"

namespace {

constexpr const char* kInitScript = "/etc/init.d/dnsmasq";
constexpr const char* kLog = "/tmp/station-dnsmasq.log";

// Runs argv on a thread inside the named network namespace.
RunResult runIn(const std::string& ns, const std::vector<std::string>& argv,
                const RunOptions& options) {
    RunResult result;
    // A thread can enter a network namespace alone, and the processes it starts inherit it, so the
    // test's own thread stays where it is. The join comes before the return because the thread
    // writes to result by reference.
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
    // The same stand-in and resolv.conf as the station run's (scripts/station-env.sh).
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    // The word after the script text becomes $0, so the script file is $1 and the root $2.
    const RunResult r = qv_run({"bash", "-c", "source \"$1\" && lay_station_resolver \"$2\"",
                                "bash", QV_SCRIPTS_DIR "/station-env.sh", root_.path()},
                               options);
    if (!r.ok())
        ADD_FAILURE() << "lay_station_resolver failed: " << r.output;
    root_.linkProgram("/usr/bin/private_bind", testProgram("private_bind"));
    root_.linkProgram("/usr/bin/getent", "/usr/bin/getent");
}

StationResolver::~StationResolver() {
    // Runs even when start() was never called; a failing script is then reported as a test
    // failure.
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
    // getent prints the address first on its line. stderr is not merged here, so that no message
    // is taken for an address.
    std::istringstream words(r.output);
    std::string address;
    words >> address;
    return r.ok() ? address : "";
}

std::vector<std::string> StationResolver::initScriptCalls() const {
    // The trailing space leaves just the arguments: "/etc/init.d/dnsmasq restart" gives "restart".
    // A line counts only when it begins with the prefix.
    const std::string prefix = std::string(kInitScript) + " ";
    std::istringstream in(root_.readFile("/tmp/board.log"));
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            calls.push_back(line.substr(prefix.size()));
    return calls;
}

std::string StationResolver::log() const {
    return root_.readFile(kLog);
}
