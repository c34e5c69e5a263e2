// An ELS modem for a PtyModem: answers the AT commands of the cellular device, simunlock
// and chat from a table per command, with a SIM with or without PIN and a sequence of
// registration states.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pty_modem.h"
#include "sandbox.h"

// The answers: a table per command (set() takes precedence), a SIM with or without PIN, a
// sequence of registration states (the last one repeats). Thread-safe.
class ElsModem {
public:
    void set(const std::string& command, std::optional<std::string> reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[command] = std::move(reply);
    }
    void setRegistration(std::vector<std::string> states) {
        std::lock_guard<std::mutex> lock(mutex_);
        cereg_ = std::move(states);
        ceregAt_ = 0;
    }
    void setSimPin(const std::string& pin) {
        std::lock_guard<std::mutex> lock(mutex_);
        simPin_ = pin;
        unlocked_ = pin.empty();
    }
    void setSilent(bool silent) {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_ = silent;
    }

    std::optional<std::string> answer(const std::string& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_)
            return std::nullopt;
        const auto found = answers_.find(command);
        if (found != answers_.end())
            return found->second;
        if (command == "AT+CPIN?")
            return PtyModem::ok(unlocked_ ? "+CPIN: READY" : "+CPIN: SIM PIN");
        if (command.rfind("AT+CPIN=", 0) == 0) {
            if (command != "AT+CPIN=\"" + simPin_ + "\"")
                return PtyModem::error();
            unlocked_ = true;
            return PtyModem::ok();
        }
        if (command == "AT+CEREG?") {
            const std::string state = cereg_.empty() ? "" : cereg_[ceregAt_];
            if (ceregAt_ + 1 < cereg_.size())
                ++ceregAt_;
            return PtyModem::ok("+CEREG: " + state);
        }
        if (command.rfind("ATDT", 0) == 0)
            return std::string("\r\nCONNECT 150000000\r\n");
        return PtyModem::ok();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> answers_ = {
        {"AT+CCID", PtyModem::ok("+CCID: \"89014103211118510720\"")},
        {"AT+CIMI", PtyModem::ok("310410123456789")},
        {"AT+CGSN", PtyModem::ok("356789012345678")},
        {"AT^SMONI", PtyModem::ok("^SMONI: 4G,5230,13,10,10,FDD,310,410,2A1F,-70,-9")},
        {"AT+CSQ", PtyModem::ok("+CSQ: 20,99")},
        {"ATI1", PtyModem::ok("Cinterion\r\nELS61-US\r\nREVISION 01.000")},
        {"AT+CGMR", PtyModem::ok("REVISION 01.000")},
        {"AT+CGMM", PtyModem::ok("ELS61-US")},
        {"AT+CGCONTRDP=1",
         PtyModem::ok("+CGCONTRDP: 1,5,\"internet\",\"10.64.0.2\",\"10.64.0.1\",\"10.64.0.53\","
                      "\"10.64.0.54\"")},
    };
    std::vector<std::string> cereg_ = {"0,5"};
    size_t ceregAt_ = 0;
    std::string simPin_;
    bool unlocked_ = true;
    bool silent_ = false;
};

// The ELS board's programs in a root: the built simunlock, radiopwr and modemprobe, the
// board's strap (gpio2 0) and the modem's supply lines as radiopwr drives them.
inline void layElsBoard(const SandboxRoot& root) {
    root.linkProgram("/usr/bin/simunlock", testProgram("simunlock"));
    root.linkProgram("/usr/bin/radiopwr", testProgram("radiopwr"));
    root.linkProgram("/usr/bin/modemprobe", testProgram("modemprobe"));
    for (const char* line : {"2", "18", "19", "37"})
        root.writeFile(std::string("/sys/class/gpio/gpio") + line + "/value", "0");
}
