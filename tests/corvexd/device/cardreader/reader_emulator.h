// Pseudo-terminal emulators of the three reader families. The emulator plays the
// module on the master side of a pty linked at "/dev/ttyS1" and stands in for the
// drivers' sleep: at every fixed wait it takes the requests the driver has written,
// checks their framing, answers them, and records both requests and waits, so a test
// runs without real waits and sees the exact bytes and waits of every exchange.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pty_peer.h"

class ReaderEmulator {
public:
    // Mixed: whatever a probe sends (AT lines, "0" to "2", JMY frames otherwise).
    enum class Family { Jmy, At, Elatec, Mixed };
    struct Reply {
        std::string now;   // written at once, ahead of the driver's read
        std::string late;  // written at the driver's next wait
    };
    using Responder = std::function<Reply(const std::string& request)>;
    // Bytes the module sends by itself at a wait of ms.
    using Idle = std::function<std::string(int ms)>;

    explicit ReaderEmulator(Family family, const std::string& boardLink = "/dev/ttyS1");
    ~ReaderEmulator();

    void setResponder(Responder responder);
    void setIdle(Idle idle);
    void send(const std::string& bytes);  // the module sends now
    void service(int ms);                 // one wait of the driver
    void drain();                         // take and answer pending requests, no wait

    // "tx <request>" (JMY frames as spaced hex, others as sent) and "wait <ms>".
    std::vector<std::string> log() const;
    void clearLog();
    int count(const std::string& entry) const;
    PtyPeer& peer() { return peer_; }

private:
    bool takeRequest(std::string& request);
    void handle(int ms, bool isWait);

    Family family_;
    PtyPeer peer_;
    mutable std::mutex mutex_;
    Responder responder_;
    Idle idle_;
    std::string pending_;
    std::string late_;
    std::vector<std::string> log_;
};

// A JMY frame: the bytes given and their XOR.
std::string jmyFrame(const std::vector<int>& bytes);
// Spaced upper-case hex of bytes: "03 20 00 23".
std::string spacedHex(const std::string& bytes);

// What a module shows: shared between a test and its responder (under the
// emulator's lock while the responder runs).
struct ModuleState {
    bool answers = true;  // false: the module stays silent
    std::string card;     // id text (REYAX) or id bytes (E680 ISO 14443A)
    int cardReads = -1;   // scans that still see the card; negative: all
    bool seesCard();
};

ReaderEmulator::Responder reyaxModule(ModuleState* state);
ReaderEmulator::Responder elatecModule(ModuleState* state);
ReaderEmulator::Responder e680Module(ModuleState* state);
