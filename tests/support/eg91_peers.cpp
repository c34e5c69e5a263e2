/*
 * Plays a cellular modem on a pseudo-terminal and lays the shell programs that go with it into a
 * sandbox root. A thread started by the constructor polls the terminal, cuts what arrives into
 * command lines and writes back what reply() makes of each. The setters change the modem's state
 * under the mutex that reply() takes too, so a test can alter answers while the modem is being
 * queried. The scripts are processes of their own and meet the test through files under $QV_ROOT:
 * a call log, a pid file and switch files that change what they do.
 */
#include "eg91_peers.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace {

// The scripts below spell this path out under $QV_ROOT, so a change here has to be made in them as
// well.
const char kCallLog[] = "/tmp/eg91-calls.log";

// The call is logged before the real program starts, and exec then replaces the shell, so the
// caller gets the real program's own exit status.
const char kRadiopwrScript[] = R"SH(#!/bin/sh
echo "radiopwr $*" >> "$QV_ROOT/tmp/eg91-calls.log"
exec "$QV_ROOT/usr/libexec/radiopwr.real" "$@"
)SH";

const char kPsScript[] = R"SH(#!/bin/sh
echo "  PID USER       VSZ STAT COMMAND"
[ -f "$QV_ROOT/tmp/ps-extra-lines" ] && cat "$QV_ROOT/tmp/ps-extra-lines"
pidfile="$QV_ROOT/var/run/pppd-standin.pid"
if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill -0 "$pid" 2>/dev/null && echo "$pid root      1000 S    /usr/sbin/pppd call lte"
fi
exit 0
)SH";

// pppd opens its log and writes to it before it daemonises; the child dials with Debian's
// chat (its output into the log) and plays the link. Each line's text and its line end
// are written apart, with a pause between, as pppd writes them.
const char kPppdScript[] = R"SH(#!/bin/sh
r="$QV_ROOT"
echo "pppd $*" >> "$r/tmp/eg91-calls.log"
peer="$r/etc/ppp/peers/$2"
log=$(sed -n 's/^logfile //p' "$peer")
[ -n "$log" ] || exit 1
tty=$(grep '^/' "$peer" | head -n 1)
connect=$(sed -n 's/^connect "\(.*\)"$/\1/p' "$peer")
say() { printf '%s' "$1" >> "$log"; sleep 0.2; printf '\n' >> "$log"; }
say "pppd 2.4.9 started by root, uid 0"
(
    if [ -f "$r/tmp/pppd-ignore-term" ]; then
        trap '' TERM
    else
        trap 'ip link del ppp0 2>/dev/null; rm -f "$r/var/run/pppd-standin.pid"; kill $s 2>/dev/null; exit 0' TERM
    fi
    if ! $connect < "$tty" > "$tty" 2>> "$log"; then
        say "Connect script failed"
        rm -f "$r/var/run/pppd-standin.pid"
        exit 0
    fi
    say "Serial connection established."
    say "Using interface ppp0"
    say "Connect: ppp0 <--> $tty"
    if [ -f "$r/tmp/pppd-fail-line" ]; then
        while IFS= read -r line; do say "$line"; done < "$r/tmp/pppd-fail-line"
    else
        if [ -f "$r/tmp/pppd-make-link" ]; then
            ip link add ppp0 type veth peer name pppfar0
            ip addr add 10.64.64.2 peer 10.64.64.1/32 dev ppp0
            ip link set pppfar0 up
            ip link set ppp0 up
            # The peer file's "defaultroute", as pppd applies it.
            grep -qx defaultroute "$peer" && ip route replace default dev ppp0
        fi
        say "local  IP address 10.64.64.2"
        say "remote IP address 10.64.64.1"
    fi
    # wait returns at once on a signal; the short sleeps end soon after a SIGKILL.
    while :; do sleep 2 & s=$!; wait $s; done
) </dev/null >/dev/null 2>&1 &
echo $! > "$r/var/run/pppd-standin.pid"
printf '%10d\n' $! > "$r/var/lock/LCK..ttyUSB3"
exit 0
)SH";

// compare() cuts the count to the text's length, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Eg91Modem::Eg91Modem(const std::string& board_link) : pty_(board_link) {
    answers_ = {
        {"AT+CCID", "+CCID: 89860000000000000001"},
        {"AT+CIMI", "460011234567890"},
        {"AT+CGSN", "861234567890123"},
        {"AT+QNWINFO", "+QNWINFO: \"FDD LTE\",\"46011\",\"LTE BAND 3\",1650"},
        {"AT+CSQ", "+CSQ: 20,99"},
        {"ATI1", "Quectel"},
        {"AT+CFUN=1", ""},
        {"ATZ", ""},
        {"AT", ""},
    };
    registration_ = {"+CEREG: 0,1"};
    // Started last: serve() reads the tables filled above, which are written here without the
    // lock.
    thread_ = std::thread([this] { serve(); });
}

Eg91Modem::~Eg91Modem() {
    // serve() sees the flag after its poll of at most 10 ms, or after the commands it is
    // answering; the join keeps the members alive until then.
    stop_ = true;
    thread_.join();
}

void Eg91Modem::setPin(const std::string& pin) {
    std::lock_guard<std::mutex> guard(mutex_);
    pin_ = pin;
    unlocked_ = pin.empty();
}

void Eg91Modem::setRegistration(const std::vector<std::string>& answers) {
    std::lock_guard<std::mutex> guard(mutex_);
    registration_ = answers;
    // Back to the first answer, as the old index could lie past the end of a shorter list.
    registrationAt_ = 0;
}

// reply() consults this table last, so an answer set for "AT+CPIN?", "AT+CEREG?" or a dial command
// is never sent.
void Eg91Modem::setAnswer(const std::string& command, const std::string& answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& entry : answers_) {
        if (entry.first == command) {
            entry.second = answer;
            return;
        }
    }
    answers_.emplace_back(command, answer);
}

std::vector<std::string> Eg91Modem::commands() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
}

void Eg91Modem::onCommand(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = std::move(hook);
}

std::string Eg91Modem::reply(const std::string& command) {
    // The hook is copied and called with the mutex free, so it may call the setters or commands()
    // without deadlock. What it sets already counts for the command at hand, which is not yet in
    // commands_.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hook = hook_;
    }
    if (hook)
        hook(command);
    std::lock_guard<std::mutex> guard(mutex_);
    commands_.push_back(command);
    const std::string echo = command + "\r";
    // "AT+CSQ" yields "AT+CSQ\r", "\r\n+CSQ: 20,99\r\n" and "\r\nOK\r\n"; an empty answer drops
    // the middle part.
    auto ok = [&](const std::string& answer) {
        return echo + (answer.empty() ? "" : "\r\n" + answer + "\r\n") + "\r\nOK\r\n";
    };
    if (command == "AT+CPIN?")
        return ok(unlocked_ ? "+CPIN: READY" : "+CPIN: SIM PIN");
    if (startsWith(command, "AT+CPIN=")) {
        if (!pin_.empty() && command == "AT+CPIN=\"" + pin_ + "\"") {
            unlocked_ = true;
            return ok("");
        }
        return echo + "\r\n+CME ERROR: 16\r\n";
    }
    if (command == "AT+CEREG?") {
        const std::string answer = registration_.empty() ? "" : registration_[registrationAt_];
        // Two answers are given as first, second, second; an empty list keeps index 0 unread and
        // gives a bare OK.
        if (registrationAt_ + 1 < registration_.size())
            ++registrationAt_;
        return ok(answer);
    }
    if (startsWith(command, "AT+CGDCONT="))
        return ok("");
    if (startsWith(command, "ATD"))
        return echo + "\r\nCONNECT 150000000\r\n";
    for (const auto& entry : answers_)
        if (entry.first == command)
            return ok(entry.second);
    return echo + "\r\nERROR\r\n";
}

void Eg91Modem::serve() {
    std::string pending;
    while (!stop_) {
        pollfd p{pty_.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        char buffer[512];
        const ssize_t n = ::read(pty_.masterFd(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.append(buffer, static_cast<size_t>(n));
        // One read may hold several commands or part of one: "AT\rAT+C" answers "AT" and keeps
        // "AT+C" for the next read.
        for (size_t end; (end = pending.find('\r')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Line ends and the escapes that end a text entry are no part of a command.
            line.erase(std::remove_if(line.begin(), line.end(),
                                      [](char c) { return c == '\n' || c == 0x1b || c == 0x1a; }),
                       line.end());
            if (line.empty())
                continue;
            pty_.write(reply(line));
        }
    }
}

void layEg91Programs(const SandboxRoot& root) {
    // The logging script takes the name /usr/bin/radiopwr, so the built tool lies where that
    // script's exec looks for it.
    root.linkProgram("/usr/libexec/radiopwr.real", testProgram("radiopwr"));
    root.linkProgram("/usr/bin/simunlock", testProgram("simunlock"));
    root.writeProgram("/usr/bin/radiopwr", kRadiopwrScript);
    root.writeProgram("/bin/ps", kPsScript);
    root.writeProgram("/usr/sbin/pppd", kPppdScript);
    root.linkProgram("/usr/sbin/chat", "/usr/sbin/chat");
    root.writeProgram("/etc/init.d/dnsmasq", "#!/bin/sh\nexit 0\n");
    for (int line : {1, 18, 19, 37})
        root.writeFile("/sys/class/gpio/gpio" + std::to_string(line) + "/value", "0\n");
    root.writeFile("/sys/class/gpio/gpio2/value", "1\n");
    root.writeFile(kCallLog, "");
}

std::vector<std::string> eg91Calls(const SandboxRoot& root) {
    std::vector<std::string> calls;
    std::istringstream lines(root.readFile(kCallLog));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    return calls;
}
