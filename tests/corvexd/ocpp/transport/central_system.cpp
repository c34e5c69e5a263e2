/*
 * Runs a node WebSocket server as a child process and talks to it through files. Commands go out
 * as JSON lines appended to one file, while the current mode and holds go into a control file that
 * is replaced whole. What the server reports comes back through its output, one log per start.
 * Nothing is cached on the way back: each query or wait parses all logs again through events() and
 * filters the result, so events of earlier starts still count after a restart.
 */
#include "central_system.h"

#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "wait_until.h"

namespace {

// Takes the first executable node in PATH order, so with /opt/a:/usr/bin a /opt/a/node wins over
// /usr/bin/node. With no match it falls back to the usual path without checking that anything is
// there.
std::string findNode() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/node";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "/usr/bin/node";
}

std::string readAll(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr int kStartBoundMs = 90000;

}  // namespace

CentralSystem::CentralSystem(const SandboxRoot& root, std::string cert, std::string key)
    : root_(root), cert_(std::move(cert)), key_(std::move(key)) {
    root_.linkProgram("/usr/bin/node", findNode());
    control_ = root_.real("/tmp/central-system.control");
    commands_ = root_.real("/tmp/central-system.commands");
}

CentralSystem::~CentralSystem() {
    stop();
}

bool CentralSystem::start() {
    // Zero means no port was picked yet. Keeping the number afterwards leaves url() unchanged over
    // a restart, so a client can reconnect to the address it already has.
    if (port_ == 0)
        port_ = freeLocalPort();
    // The number is the count of earlier starts: the first start writes central-system-0.log, the
    // next central-system-1.log. A new name each time keeps the older logs readable for events().
    const std::string output =
        root_.real("/tmp/central-system-" + std::to_string(outputs_.size()) + ".log");
    outputs_.push_back(output);
    std::vector<std::string> argv{"/usr/bin/node", std::string(QV_E2E_DIR) + "/central-system.js",
                                  "--port",        std::to_string(port_),
                                  "--host",        host_,
                                  "--control",     control_,
                                  "--commands",    commands_};
    if (!cert_.empty())
        argv.insert(argv.end(), {"--tls", cert_, key_});
    auto program = BackgroundProcess::Program::Board;
    if (!netns_.empty()) {
        // The program path must be replaced before the insert, because afterwards the front of
        // argv is nsenter. As nsenter is run as a host program, node is given by its real path
        // instead of the one inside the sandbox.
        argv.front() = root_.real("/usr/bin/node");
        argv.insert(argv.begin(), {"/usr/bin/nsenter", "--net=/run/netns/" + netns_});
        program = BackgroundProcess::Program::Host;
    }
    // Counted before the launch, since the old logs hold "listening" events too: after one earlier
    // successful start this is 1, and only a second such event proves that the new process is up.
    const size_t listening = events("listening").size();
    process_ = std::make_unique<BackgroundProcess>(argv, output, program);
    // Node takes long to load the schemas on a busy machine: the wait ends when the server
    // listens or ends, and its bound only keeps a hung one from holding the case.
    const auto listens = [&] { return events("listening").size() > listening; };
    // The wait also ends when the process dies, so listens() is asked once more to tell a server
    // that came up from one that ended early.
    return process_->started() &&
           waitUntil([&] { return listens() || !process_->running(); }, kStartBoundMs, 20) &&
           listens();
}

// Does nothing without a process, so the destructor may follow an explicit stop(). The logs stay
// listed, and events can still be read afterwards.
void CentralSystem::stop() {
    if (process_) {
        process_->stop(10000);
        process_.reset();
    }
}

std::string CentralSystem::url() const {
    return std::string(cert_.empty() ? "ws" : "wss") + "://" + host_ + ":" + std::to_string(port_);
}

// Builds a fresh control object, so an error code given with an earlier mode does not carry over;
// holds do, as writeControl() adds them again.
void CentralSystem::setMode(const std::string& mode, const std::string& errorCode) {
    QJsonObject control{{"mode", QString::fromStdString(mode)}};
    if (!errorCode.empty())
        control.insert("errorCode", QString::fromStdString(errorCode));
    setControl(control);
}

// Compact JSON escapes line breaks inside strings, so even a text containing some remains a single
// line of the file.
void CentralSystem::appendCommand(const QJsonObject& command) {
    // One write of a whole line: the server never sees half of it as a line.
    std::ofstream(commands_, std::ios::app)
        << QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString() + "\n"
        << std::flush;
}

// Returns at once, without waiting for the charge point; pass the id to waitForAnswer() for the
// outcome. Ids come from one counter shared with sendRaw() and release(), so no two commands of
// this object have the same one.
int CentralSystem::call(const std::string& action, const QJsonObject& payload, int timeoutMs) {
    const int id = nextId_++;
    appendCommand(QJsonObject{{"id", id},
                              {"action", QString::fromStdString(action)},
                              {"payload", payload},
                              {"timeoutMs", timeoutMs}});
    return id;
}

void CentralSystem::sendRaw(const std::string& text) {
    appendCommand(QJsonObject{{"id", nextId_++}, {"raw", QString::fromStdString(text)}});
}

QJsonObject CentralSystem::waitForAnswer(int id, int timeout_ms) const {
    QJsonObject found;
    waitUntil(
        [&] {
            // An event without an id reads as 0 here, which matches no command because ids start
            // at 1.
            for (const QJsonObject& e : events("answer"))
                if (e.value("id").toInt() == id) {
                    found = e;
                    return true;
                }
            return false;
        },
        timeout_ms, 10);
    return found;
}

std::vector<std::string> CentralSystem::inbound(const std::string& needle) const {
    std::vector<std::string> frames;
    for (const QJsonObject& e : events("inbound")) {
        const std::string text = e.value("message").toString().toStdString();
        if (text.find(needle) != std::string::npos)
            frames.push_back(text);
    }
    return frames;
}

void CentralSystem::setControl(const QJsonObject& control) {
    controlObject_ = control;
    writeControl();
}

// Merges the holds into a copy, so controlObject_ stays as the caller gave it. Once there are
// holds, they replace a "hold" key of that object.
void CentralSystem::writeControl() {
    QJsonObject control = controlObject_;
    if (!holds_.isEmpty())
        control.insert("hold", holds_);
    const std::string temp = control_ + ".new";
    // The temporary stream closes at the end of this statement, so the text is completely written
    // before the rename puts it in place.
    std::ofstream(temp) << QJsonDocument(control).toJson().toStdString();
    std::filesystem::rename(temp, control_);  // the server never reads half a file
}

// Entries stay in holds_ for the life of the object and are written again with every later
// control; release() sends a command and leaves this list alone.
void CentralSystem::hold(const std::string& action, int occurrence) {
    holds_.append(
        QJsonObject{{"action", QString::fromStdString(action)}, {"occurrence", occurrence}});
    writeControl();
}

void CentralSystem::release(const std::string& action, int occurrence) {
    appendCommand(QJsonObject{{"id", nextId_++},
                              {"release", QJsonObject{{"action", QString::fromStdString(action)},
                                                      {"occurrence", occurrence}}}});
}

bool CentralSystem::waitForHeld(const std::string& action, int occurrence, int timeout_ms) const {
    return waitUntil(
        [&] {
            for (const QJsonObject& e : events("held"))
                if (e.value("action").toString().toStdString() == action &&
                    e.value("occurrence").toInt() == occurrence)
                    return true;
            return false;
        },
        timeout_ms, 10);
}

// Reads the logs in the order of the starts, which keeps events in the order they were reported. A
// non-empty line that is not a JSON object becomes a "failure" event, so a stack trace printed by
// node shows up in failures().
std::vector<QJsonObject> CentralSystem::events() const {
    std::vector<QJsonObject> all;
    for (const std::string& file : outputs_) {
        std::stringstream lines(readAll(file));
        std::string line;
        while (std::getline(lines, line)) {
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
            if (doc.isObject())
                all.push_back(doc.object());
            else if (!line.empty())  // node's own complaints
                all.push_back(
                    QJsonObject{{"event", "failure"}, {"reason", QString::fromStdString(line)}});
        }
    }
    return all;
}

std::vector<QJsonObject> CentralSystem::events(const std::string& kind) const {
    std::vector<QJsonObject> matching;
    for (const QJsonObject& e : events())
        if (e.value("event").toString().toStdString() == kind)
            matching.push_back(e);
    return matching;
}

// The count is a total over all starts: with 3 such events logged before a restart, waiting for
// one more means asking for 4.
bool CentralSystem::waitForEvents(const std::string& kind, size_t count, int timeout_ms) const {
    return waitUntil([&] { return events(kind).size() >= count; }, timeout_ms, 10);
}

std::vector<QJsonObject> CentralSystem::calls(const std::string& action) const {
    std::vector<QJsonObject> payloads;
    for (const QJsonObject& e : callEvents(action))
        payloads.push_back(e.value("payload").toObject());
    return payloads;
}

std::vector<QJsonObject> CentralSystem::callEvents(const std::string& action) const {
    std::vector<QJsonObject> matching;
    for (const QJsonObject& e : events("call"))
        if (e.value("action").toString().toStdString() == action)
            matching.push_back(e);
    return matching;
}

// JSON numbers are doubles, but milliseconds since the epoch, around 1.7e12, lie far below 2^53
// and convert exactly.
int64_t CentralSystem::stamp(const QJsonObject& event) {
    const QJsonValue ms = event.value("ms");
    return ms.isDouble() ? static_cast<int64_t>(ms.toDouble()) : -1;
}

bool CentralSystem::waitForCalls(const std::string& action, size_t count, int timeout_ms) const {
    return waitUntil([&] { return calls(action).size() >= count; }, timeout_ms, 10);
}

std::string CentralSystem::failures() const {
    std::string text;
    for (const QJsonObject& e : events("failure"))
        text += "central system: " + e.value("reason").toString().toStdString() + "\n";
    return text;
}
