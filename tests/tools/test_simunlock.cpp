// simunlock run as a process in a sandbox root, its AT port a pseudo-terminal whose
// master side a test thread plays as the modem: the SIM states and PINs, the exit status,
// the port's lock file, and arguments that must leave the port untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pty_peer.h"
#include "qv_process.h"
#include "dead_pid.h"
#include "sandbox.h"

namespace {

const char kPort[] = "/dev/ttyACM0";
// The name is "LOCK.." plus the last component of kPort, so the two constants must change
// together.
const char kLock[] = "/var/lock/LOCK..ttyACM0";
const char kTool[] = "/usr/bin/simunlock";
const char kUsage[] = "usage: /usr/bin/simunlock [--device DEVICE] [--pin PIN]\n";

// What the modem's SIM answers to "AT+CPIN?".
enum class Sim { Ready, ReadyNoSpace, AsksPin, AsksPuk, Missing, Silent };

// The modem at the master side of the port. It answers whole command lines, unlocks on
// the right PIN, and notes the port's lock file each time the SIM state is asked.
class ModemPeer {
public:
    // The object keeps a reference to root, so the sandbox must outlive it. The thread starts in
    // the body, after the members that serve() uses have been built.
    ModemPeer(Sim sim, std::string pin, const SandboxRoot& root)
        : pty_(kPort), sim_(sim), pin_(std::move(pin)), root_(root) {
        thread_ = std::thread([this] { serve(); });
    }
    // serve() looks at stop_ between reads, so the join lasts until the read in progress returns.
    // It has to finish here, before the pty, mutex and strings the thread uses are destroyed.
    ~ModemPeer() {
        stop_ = true;
        thread_.join();
    }
    PtyPeer& pty() { return pty_; }
    std::string received() {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }
    // The lock file's content and mode at each "AT+CPIN?"; "-" when there was none.
    std::vector<std::string> locksSeen() {
        std::lock_guard<std::mutex> guard(mutex_);
        return locks_;
    }

private:
    // Raw bytes go into received_ before they are split into lines, so an incomplete or unknown
    // command also shows up in the tests' exact comparison.
    void serve() {
        std::string pending;
        while (!stop_) {
            const std::string bytes = pty_.read(256, 20, 5);
            if (bytes.empty())
                continue;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                received_ += bytes;
            }
            pending += bytes;
            // One read may hold several commands or only part of one. With "AT+CPIN?\r\nAT"
            // pending, the query is answered, its 10 bytes are erased, and "AT" waits for the rest
            // of its line.
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                answer(pending.substr(0, end));
                pending.erase(0, end + 2);
            }
        }
    }

    void answer(const std::string& line) {
        // A silent modem does not even send the echo. It also returns before noteLock(), so
        // locksSeen() stays empty for it, while received() still holds what the tool sent.
        if (sim_ == Sim::Silent)
            return;
        std::string reply = line + "\r";  // echo
        if (line == "AT+CPIN?") {
            // The lock is looked at before the reply goes out. The tool is still waiting for its
            // answer then; once it has the reply it may finish and remove the file.
            noteLock();
            if (sim_ == Sim::Missing)
                reply += "\r\n+CME ERROR: 10\r\n";
            else if (sim_ == Sim::Ready || unlocked_)
                reply += "\r\n+CPIN: READY\r\n\r\nOK\r\n";
            else if (sim_ == Sim::ReadyNoSpace)
                reply += "\r\n+CPIN:READY\r\n\r\nOK\r\n";
            else
                reply += sim_ == Sim::AsksPuk ? "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n"
                                              : "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n";
        } else if (line.rfind("AT+CPIN=", 0) == 0) {
            // Only a SIM in the AsksPin state can be unlocked, and only by the exact quoted form:
            // with the PIN 1234 the line must be AT+CPIN="1234". After that the next query is
            // answered READY through unlocked_. A SIM asking for its PUK refuses any PIN.
            if (sim_ == Sim::AsksPin && line == "AT+CPIN=\"" + pin_ + "\"") {
                unlocked_ = true;
                reply += "\r\nOK\r\n";
            } else {
                reply += "\r\n+CME ERROR: 16\r\n";
            }
        } else {
            reply += "\r\nERROR\r\n";
        }
        pty_.write(reply);
    }

    void noteLock() {
        struct stat st;
        std::string seen = "-";
        // The mask drops the file type bits, so a regular file with st_mode 0100444 gives "0444".
        // A lock holding 812 is noted as "812 0444"; a line end in the file would show up between
        // the two parts.
        if (::stat(root_.real(kLock).c_str(), &st) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            seen = root_.readFile(kLock) + " " + mode;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        locks_.push_back(seen);
    }

    PtyPeer pty_;
    const Sim sim_;
    const std::string pin_;
    const SandboxRoot& root_;
    bool unlocked_ = false;  // serve thread only
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::vector<std::string> locks_;
    std::thread thread_;
};

struct Outcome {
    int status = -1;
    pid_t pid = -1;
    std::string out;
    std::string err;
};

class SimunlockTest : public SandboxTest {
protected:
    void SetUp() override { root.linkProgram(kTool, testProgram("simunlock")); }

    // Runs the tool with its standard error caught in a file of its own.
    Outcome run(const std::vector<std::string>& args, const char* timeScale = "5") {
        std::vector<std::string> argv{kTool};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 60000;
        options.environment = {std::string("QV_TIME_SCALE=") + timeScale};
        Outcome o;
        // The tests compare this process number with the owner written in the lock file.
        options.on_start = [&o](pid_t pid) { o.pid = pid; };

        const std::string errFile = root.path() + "/tool-stderr";
        // The close-on-exec flag stays with errFd and is not copied by dup2, so the tool inherits
        // the file only as descriptor 2.
        const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(errFd, 0);
        // Text the test program has buffered must go out before descriptor 2 is switched, or it
        // would land in the tool's file. Until the second dup2 restores the saved descriptor,
        // whatever any thread of the test writes to stderr lands there as well.
        std::fflush(stderr);
        const int savedErr = ::dup(2);
        ::dup2(errFd, 2);
        const RunResult r = qv_run(argv, options);
        ::dup2(savedErr, 2);
        ::close(savedErr);
        ::close(errFd);

        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.signal, 0);
        o.status = r.exit_code;
        o.out = r.output;
        FILE* in = std::fopen(errFile.c_str(), "rb");
        if (in) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
                o.err.append(buffer, n);
            std::fclose(in);
        }
        return o;
    }

    // The bytes still waiting at the tool's side of the port (a port left untouched keeps
    // what the modem had sent).
    static std::string unreadInput(const PtyPeer& pty) {
        // The non-blocking flag makes read() fail at once when the queue is empty, which ends the
        // loop below; a blocking read would hang there. Reading takes the bytes away, so a second
        // call would not see them again.
        const int fd = ::open(pty.slaveName().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return "<cannot open>";
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }

    std::string lockMode() {
        struct stat st;
        if (::stat(root.real(kLock).c_str(), &st) != 0)
            return "-";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        return mode;
    }
};

TEST_F(SimunlockTest, SimStatesAndPins) {
    const std::string query = "AT+CPIN?\r\n";
    struct Case {
        const char* name;
        Sim sim;
        const char* simPin;  // the PIN that unlocks the SIM
        std::vector<std::string> extra;
        // In the table, 0 means the SIM reported ready, 2 that it did not and no PIN was given,
        // and 1 that a PIN was sent and the SIM was still not ready after it.
        int status;
        // Compared as a whole, so a repeated PIN or an extra command fails the case. Once a PIN is
        // sent, the query follows again: the right PIN 1234 gives query, AT+CPIN="1234", query.
        std::string sent;  // every byte the modem received
        const char* timeScale;
    };
    const Case cases[] = {
        {"Ready", Sim::Ready, "", {}, 0, query, "5"},
        {"ReadyWithoutSpace", Sim::ReadyNoSpace, "", {}, 0, query, "5"},
        {"ReadySendsNoPin", Sim::Ready, "", {"--pin", "1234"}, 0, query, "5"},
        {"IgnoredOption", Sim::Ready, "", {"-s", "7"}, 0, query, "5"},
        {"PinAskedNoneGiven", Sim::AsksPin, "1234", {}, 2, query, "5"},
        {"RightPin",
         Sim::AsksPin,
         "1234",
         {"--pin", "1234"},
         0,
         query + "AT+CPIN=\"1234\"\r\n" + query,
         "5"},
        {"RightEightDigitPin",
         Sim::AsksPin,
         "00998877",
         {"-p", "00998877"},
         0,
         query + "AT+CPIN=\"00998877\"\r\n" + query,
         "5"},
        {"WrongPinSentOnce",
         Sim::AsksPin,
         "1234",
         {"--pin", "4321"},
         1,
         query + "AT+CPIN=\"4321\"\r\n" + query,
         "5"},
        {"PukAsked",
         Sim::AsksPuk,
         "",
         {"--pin", "1234"},
         1,
         query + "AT+CPIN=\"1234\"\r\n" + query,
         "5"},
        {"NoSimCard", Sim::Missing, "", {}, 2, query, "5"},
        {"SilentNoPin", Sim::Silent, "", {}, 2, query, "20"},
        {"SilentWithPin",
         Sim::Silent,
         "",
         {"--pin", "1234"},
         1,
         query + "AT+CPIN=\"1234\"\r\n" + query,
         "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new modem for each case starts with unlocked_ false and nothing received, and its port
        // exists before the tool runs.
        ModemPeer modem(c.sim, c.simPin, root);
        std::vector<std::string> args{"--device", kPort};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = run(args, c.timeScale);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(modem.received(), c.sent);
        // Every time the SIM was asked, the port was locked by the tool.
        for (const std::string& lock : modem.locksSeen())
            EXPECT_EQ(lock, std::to_string(o.pid) + " 0444");
        EXPECT_FALSE(root.exists(kLock));
    }
}

TEST_F(SimunlockTest, UsageErrorsAndNoDeviceLeaveThePortAlone) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const std::string port = kPort;
    // Without a device the tool ends with 0 and no output, but a malformed PIN is refused even
    // then. Lengths 3 and 9 are refused here, while SimStatesAndPins has 4 and 8 digits accepted.
    // A quote or line end in the PIN would end the quoted argument of AT+CPIN and let the rest
    // through as commands.
    const Case cases[] = {
        {"NoArguments", {}, 0, ""},
        {"PinWithoutDevice", {"--pin", "1234"}, 0, ""},
        {"IgnoredOptionOnly", {"-s", "1"}, 0, ""},
        {"ShortHelp", {"-h", "--device", port}, 1, kUsage},
        {"LongHelp", {"--device", port, "--help"}, 1, kUsage},
        {"UnknownOption", {"--bogus", "--device", port}, 1, kUsage},
        {"UnknownShortOption", {"-x", "-d", port}, 1, kUsage},
        {"DeviceWithoutValue", {"--device"}, 1, kUsage},
        {"PinWithoutValue", {"-d", port, "-p"}, 1, kUsage},
        {"PinTooShort", {"--device", port, "--pin", "123"}, 1, kUsage},
        {"PinTooLong", {"--device", port, "--pin", "123456789"}, 1, kUsage},
        {"PinEmpty", {"--device", port, "--pin", ""}, 1, kUsage},
        {"PinWithLetter", {"--device", port, "--pin", "12a4"}, 1, kUsage},
        {"PinWithSign", {"--device", port, "--pin", "+1234"}, 1, kUsage},
        {"PinWithQuoteAndCommand",
         {"--device", port, "--pin", "1234\"\r\nAT+CFUN=0\r\nAT+CPIN=\"1234"},
         1,
         kUsage},
        {"PinWithLineEnd", {"--device", port, "--pin", "1234\r\n"}, 1, kUsage},
        {"PinOfOtherDigits",
         {"--device", port, "--pin", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4"},
         1,
         kUsage},
        {"BadPinWithoutDevice", {"--pin", "12"}, 1, kUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing answers on this port. The line written beforehand is a marker: it must still be
        // waiting after the run, which shows that the tool neither read nor flushed the input.
        PtyPeer pty(kPort);
        ASSERT_TRUE(pty.write("+CPIN: READY\r\n"));
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(pty.read(64, 50), "");
        EXPECT_EQ(unreadInput(pty), "+CPIN: READY\r\n");
        EXPECT_FALSE(root.exists(kLock));
    }
}

TEST_F(SimunlockTest, ALiveOwnersLockRefusesThePortUntouched) {
    const std::string self = std::to_string(::getpid());
    // The test's own process is certain to be alive during the run, so its number makes a lock
    // that must be respected, with or without a line end.
    for (const std::string& content : {self, self + "\n"}) {
        SCOPED_TRACE(content);
        PtyPeer pty(kPort);
        ASSERT_TRUE(pty.write("\r\nRING\r\n"));
        root.writeFile(kLock, content);
        ASSERT_EQ(::chmod(root.real(kLock).c_str(), 0444), 0);
        const Outcome o = run({"--device", kPort, "--pin", "1234"});
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(pty.read(64, 50), "");
        EXPECT_EQ(unreadInput(pty), "\r\nRING\r\n");
        EXPECT_EQ(root.readFile(kLock), content);
        EXPECT_EQ(lockMode(), "0444");
        ::unlink(root.real(kLock).c_str());
    }
}

TEST_F(SimunlockTest, AStaleLockIsTakenAndRemovedAtTheEnd) {
    struct Case {
        const char* name;
        std::string content;
    };
    // For kill(), 0 stands for the caller's process group and -1 for all processes it may signal,
    // so these two contents would look alive to a probe that passed them on unchecked.
    const Case cases[] = {
        {"Zero", "0"},
        {"DeadPid", std::to_string(deadPid())},
        {"DeadPidWithLineEnd", std::to_string(deadPid()) + "\n"},
        {"Negative", "-1"},
        {"NoNumber", "ttyACM0"},
        {"Empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(kLock, c.content);
        ModemPeer modem(Sim::Ready, "", root);
        const Outcome o = run({"--device", kPort});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(modem.received(), "AT+CPIN?\r\n");
        // One query is expected, so one entry: the old content has been replaced by the tool's own
        // number by the time the modem is asked.
        EXPECT_EQ(modem.locksSeen(), std::vector<std::string>{std::to_string(o.pid) + " 0444"});
        EXPECT_FALSE(root.exists(kLock));
    }
}

TEST_F(SimunlockTest, APortThatCannotBeOpenedLeavesNoLock) {
    // No device at the path: the board's port is missing from the sandbox.
    const Outcome o = run({"--device", "/dev/ttyUSB2", "--pin", "1234"});
    // The status is the same 3 as for a port locked by a live owner.
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(root.exists("/var/lock/LOCK..ttyUSB2"));
}

TEST_F(SimunlockTest, TheLockIsNamedFromThePathAsGiven) {
    // The port is a link to the pty: the lock takes the link's name, not "LOCK..<n>".
    ModemPeer modem(Sim::Ready, "", root);
    const std::string target = modem.pty().slaveName();
    // For a target such as "/dev/pts/5" this gives "/var/lock/LOCK..5". The file is made to name a
    // live process, so a tool that followed the link would find the port taken and end with 3
    // instead of 0.
    const std::string targetLock = "/var/lock/LOCK.." + target.substr(target.rfind('/') + 1);
    root.writeFile(targetLock, std::to_string(::getpid()));
    const Outcome o = run({"--device", kPort});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(modem.locksSeen(), std::vector<std::string>{std::to_string(o.pid) + " 0444"});
    EXPECT_EQ(root.readFile(targetLock), std::to_string(::getpid()));
}

}  // namespace
