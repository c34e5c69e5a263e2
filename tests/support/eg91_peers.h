// Peers of the EG91 cellular device in a sandbox root: the modem on a pseudo-terminal at
// /dev/ttyUSB2 answering the AT commands the device and simunlock send, and the board
// programs it runs (radiopwr and simunlock built here, behind a call log; stand-ins for
// pppd, ps and the dnsmasq init script).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_peer.h"
#include "sandbox.h"

// The modem. Each command line is echoed and answered with the text set for it, then
// "OK" (or "ERROR" for commands it does not know); a dial command gets "CONNECT".
// Thread-safe.
class Eg91Modem {
public:
    // The port's slave is linked at board_link (none when empty).
    explicit Eg91Modem(const std::string& board_link = "/dev/ttyUSB2");
    ~Eg91Modem();
    Eg91Modem(const Eg91Modem&) = delete;
    Eg91Modem& operator=(const Eg91Modem&) = delete;

    bool isOpen() const { return pty_.isOpen(); }
    const std::string& slaveName() const { return pty_.slaveName(); }
    // The SIM asks for this PIN ("" : ready from the start).
    void setPin(const std::string& pin);
    // The answer lines of "AT+CEREG?", one per query; the last one repeats.
    void setRegistration(const std::vector<std::string>& answers);
    // The answer line of a command ("AT+QNWINFO", "ATI1", ...); "" answers only "OK".
    void setAnswer(const std::string& command, const std::string& answer);
    // Command lines received so far, without line ends.
    std::vector<std::string> commands() const;
    // Called on the modem's thread with each command line before it is answered.
    void onCommand(std::function<void(const std::string&)> hook);

private:
    void serve();
    std::string reply(const std::string& command);

    PtyPeer pty_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> answers_;
    std::vector<std::string> registration_;
    size_t registrationAt_ = 0;
    std::string pin_;
    bool unlocked_ = true;
    std::vector<std::string> commands_;
    std::function<void(const std::string&)> hook_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Lays the programs into root: /usr/bin/radiopwr and /usr/bin/simunlock (the built tools,
// radiopwr behind a script that logs its call), /usr/sbin/pppd, Debian's /usr/sbin/chat, /bin/ps,
// /etc/init.d/dnsmasq, and the modem's GPIO value files with the strap of the EG91 board.
void layEg91Programs(const SandboxRoot& root);

// The calls the programs logged ("radiopwr off", "pppd call lte"), oldest first.
std::vector<std::string> eg91Calls(const SandboxRoot& root);

// The pppd stand-in: a background process that dials with Debian's chat on the data port
// of the peer file (a modem must answer there) and writes its log as Debian's pppd does
// (created with a first line before it returns, chat's output in it, each line's text and
// its line end written apart with a pause between); it ends on SIGTERM, holds the data
// port's lock file while it runs and lists itself in ps. Knobs (files under the root):
inline constexpr const char kPppdFailLine[] = "/tmp/pppd-fail-line";      // log lines that fail
inline constexpr const char kPppdIgnoreTerm[] = "/tmp/pppd-ignore-term";  // SIGTERM ignored
// When present, the stand-in brings up "ppp0" (a veth with 10.64.64.2 peer 10.64.64.1)
// in the network namespace it runs in (the default route through it when the peer file
// says "defaultroute"), and removes it when it ends.
inline constexpr const char kPppdMakeLink[] = "/tmp/pppd-make-link";
// The pid file of a running stand-in.
inline constexpr const char kPppdPidFile[] = "/var/run/pppd-standin.pid";
// Lines ps prints besides the stand-in's ("<pid> root 1000 S <command>").
inline constexpr const char kPsExtraLines[] = "/tmp/ps-extra-lines";
