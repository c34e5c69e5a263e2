// The request cycle of the common CGI library, run as a program (cgi_probe: word
// "maintainreq", action 3 answers 1000) with a CGI environment in a sandbox root.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_direct_run.h"
#include "sandbox.h"
#include "text_lines.h"
#include "wait_until.h"
#include "web_files.h"
#include "web_session.h"

namespace fs = std::filesystem;

namespace {

// Runs the probe program once per request in a sandbox root and compares what it leaves behind:
// the printed reply, the exit status, the log and the sessions file. SetUp plants a session 10 s
// old under a limit of 600 s, so a test that is not about sessions passes the session check. The
// expected codes show the order of the checks: the session first (3902, 3901), then the request's
// text (9000, 9001), its req word (9002) and its action (9003). Tests that need another session or
// log write it before the run.
const char* const kSessions = WEB_SESSION_FILE;
const char* const kSettings = WEB_SETTINGS_FILE;
const char* const kLog = "/tmp/web-cgi.log";
const std::string kGood = R"({"req":"maintainreq","action":3})";
// Tests compare this with the tail of the log, so a run that stops early or writes after its end
// line is noticed.
const std::string kBlockEnd = "Finished logging.\n" + std::string(60, '=') + "\n\n";

class CgiRunTest : public SandboxTest {
protected:
    void SetUp() override {
        root.writeFile(kSessions, sessionSection("127.0.0.1", secondsAgo(10)));
        root.writeFile(kSettings, webSettings("600"));
    }

    // Every file under the root with its content, but the log and the sessions file's
    // lock, which any run may create.
    std::string snapshot(bool withSessions = true) const {
        // Called before and after a run; equal texts mean that no file was added, removed or
        // altered.
        std::string out;
        for (const auto& e : fs::recursive_directory_iterator(root.path())) {
            // With the root cut off, the path has the form the constants above use, such as
            // /tmp/web-cgi.log.
            const std::string board = e.path().string().substr(root.path().size());
            // Without the sessions file, a run that rightly renews a time stamp can still be
            // checked for other changes.
            if (board == kLog || board == std::string(kSessions) + ".lock" ||
                (!withSessions && board == kSessions))
                continue;
            out += board + (e.is_regular_file() ? ":" + root.readFile(board) : "") + "\n";
        }
        return out;
    }
};

// The exit status is not a field, because it follows from code: 0 for 1000, otherwise 1.
struct CycleCase {
    const char* name;
    CgiRequest request;
    int code;
    const char* trace;  // a line the run's log block holds
};

// contentLength stays unset here, and the run then announces the body's own size, as
// LogBlockOfAPost shows.
CgiRequest post(const std::string& body) {
    CgiRequest r;
    r.body = body;
    return r;
}

// Announces a length that may differ from the body's size or not be a number at all.
CgiRequest withLength(const std::string& body, const std::string& length) {
    CgiRequest r = post(body);
    r.contentLength = length;
    return r;
}

// A null method leaves REQUEST_METHOD out of the environment, which is not the same as an empty
// one.
CgiRequest withMethod(const char* method, const std::string& body) {
    CgiRequest r = post(body);
    if (method)
        r.method = method;
    else
        r.method.reset();
    return r;
}

CgiRequest get(const std::string& query) {
    CgiRequest r;
    r.method = "GET";
    r.query = query;
    return r;
}

// A request padded with blanks to size bytes.
std::string padded(size_t size) {
    // Blanks after the closing brace are valid JSON, so a padded request still parses and its size
    // alone decides the result.
    std::string body = kGood;
    body.resize(size, ' ');
    return body;
}

// A length past the body is harmless: 4096 still gives 1000. A length of 20 leaves
// {"req":"maintainreq" without its closing brace, hence 9001. A refused length ends like an empty
// body, with 9000. An action given as a string, missing or null reads as 0, which has no handler,
// so it shares 9003 with a number beyond int.
const CycleCase kCycle[] = {
    {"ActionThree", post(kGood), 1000,
     "POST_CONTENT: "
     R"({"req":"maintainreq","action":3})"},
    {"ActionAsString", post(R"({"req":"maintainreq","action":"3"})"), 9003, "action key error"},
    {"ActionMissing", post(R"({"req":"maintainreq"})"), 9003, "action key error"},
    {"ActionNull", post(R"({"req":"maintainreq","action":null})"), 9003, "action key error"},
    {"ActionBeyondInt", post(R"({"req":"maintainreq","action":99999999999})"), 9003,
     "action key error"},
    {"ActionWithoutHandler", post(R"({"req":"maintainreq","action":4})"), 9003, "action key error"},
    {"ReqInCapitals", post(R"({"req":"MAINTAINREQ","action":3})"), 1000, "POST_CONTENT"},
    {"ReqLongerThanWord", post(R"({"req":"maintainreq-x","action":3})"), 1000, "POST_CONTENT"},
    {"ReqCut", post(R"({"req":"maintain","action":3})"), 9002, "req key error"},
    {"ReqOfAnotherProgram", post(R"({"req":"llmreq","action":3})"), 9002, "req key error"},
    {"ReqMissing", post(R"({"action":3})"), 9002, "request missing req key"},
    {"ReqNotString", post(R"({"req":5,"action":3})"), 9002, "request missing req key"},
    {"EmptyBody", post(""), 9000, "NULL request"},
    {"Put", withMethod("PUT", kGood), 9000, "Unknown request: PUT"},
    {"NoMethod", withMethod(nullptr, kGood), 9000, "Unknown request"},
    {"OpenBrace", post("{"), 9001, "Could not parse request: {"},
    {"FormData", post("req=maintainreq&action=3"), 9001, "Could not parse request: req="},
    {"GetLikePost", get(kGood), 1000,
     "QUERY_STRING: "
     R"({"req":"maintainreq","action":3})"},
    {"GetWithoutQuery", withMethod("GET", kGood), 9000, "Unknown request: GET"},
    {"LengthPastBody", withLength(kGood, "4096"), 1000, "POST_CONTENT"},
    {"LengthCutsBody", withLength(kGood, "20"), 9001, "Could not parse request"},
    {"LengthBillion", withLength(kGood, "1000000000"), 9000, "NULL request"},
    {"LengthNotNumber", withLength(kGood, "3x"), 9000, "NULL request"},
    {"LengthNegative", withLength(kGood, "-1"), 9000, "NULL request"},
    {"LengthAtLimit", post(padded(65536)), 1000, "POST_CONTENT"},
    {"LengthOverLimit", post(padded(65537)), 9000, "NULL request"},
};

TEST_F(CgiRunTest, RequestCycleTable) {
    for (const auto& c : kCycle) {
        SCOPED_TRACE(c.name);
        // The log would otherwise still hold the blocks of earlier rows, and a trace found there
        // would prove nothing about this run.
        fs::remove(root.real(kLog));
        const CgiResult r = runCgi(c.request);
        EXPECT_EQ(r.out, cgiReply(c.code));
        EXPECT_EQ(r.status, c.code == 1000 ? 0 : 1);
        EXPECT_EQ(r.err, "");
        const std::string log = root.readFile(kLog);
        // rfind from position 0 can match only at the start, so this checks that the log begins
        // with the line.
        EXPECT_EQ(log.rfind("Started logging...\n", 0), 0u) << log;
        // The trace tells apart causes that share a code: 9000 comes from "NULL request" as well
        // as from "Unknown request".
        EXPECT_NE(log.find(c.trace), std::string::npos) << log;
        EXPECT_NE(log.find("<- " + kCgiHeader), std::string::npos) << log;
        EXPECT_GE(log.size(), kBlockEnd.size());
        EXPECT_EQ(log.substr(log.size() - kBlockEnd.size()), kBlockEnd) << log;
    }
}

TEST_F(CgiRunTest, UnsetContentLengthIsEmptyRequest) {
    CgiRequest r = post(kGood);
    // Needs its own flag, since an empty contentLength field means the body's size, not a missing
    // variable.
    r.unsetContentLength = true;
    EXPECT_EQ(runCgi(r).out, cgiReply(9000));
}

// The log of a POST: the header, the environment, the body and the reply.
TEST_F(CgiRunTest, LogBlockOfAPost) {
    CgiRequest r = post(kGood);
    r.contentType = "application/json";
    ASSERT_EQ(runCgi(r).status, 0);
    const std::string body = kGood;
    // The whole text is compared, so an extra line fails too. The reply has no newline of its own:
    // "Finished logging." follows its closing brace directly.
    EXPECT_EQ(root.readFile(kLog),
              "Started logging...\n"
              "<- " +
                  kCgiHeader +
                  "REQUEST_METHOD: POST\n"
                  "CONTENT_TYPE: application/json\n"
                  "CONTENT_LENGTH: " +
                  std::to_string(body.size()) +
                  "\n"
                  "REMOTE_ADDR: 127.0.0.1\n"
                  "POST_CONTENT: " +
                  body +
                  "\n"
                  "<- { \"code\": 1000 }" +
                  kBlockEnd);
}

TEST_F(CgiRunTest, EachRunAppendsOneBlock) {
    for (int i = 0; i < 3; ++i)
        runCgi(post(kGood));
    const std::string log = root.readFile(kLog);
    // Three ends in all and one at the tail: no run cut off or overwrote the block of another.
    EXPECT_EQ(occurrences(log, kBlockEnd), 3);
    EXPECT_EQ(log.substr(log.size() - kBlockEnd.size()), kBlockEnd);
}

// At 1 MiB the log moves to its one older copy and the run starts a new one; below it
// the run appends.
TEST_F(CgiRunTest, LogKeepsOneOlderCopyAtOneMebibyte) {
    // Exactly 1048576 bytes. The bound is inclusive, so a log of this size is already moved.
    const std::string full(1024 * 1024, 'x');
    // This text must be gone after the run, because the full log takes its place and no second
    // older copy is kept.
    root.writeFile("/tmp/web-cgi.log.1", "oldest");
    root.writeFile(kLog, full);
    runCgi(post(kGood));
    EXPECT_EQ(root.readFile("/tmp/web-cgi.log.1"), full);
    std::string log = root.readFile(kLog);
    EXPECT_EQ(log.rfind("Started logging...\n", 0), 0u);
    EXPECT_EQ(log.substr(log.size() - kBlockEnd.size()), kBlockEnd);

    // One byte below the bound. The size before the run decides: this run appends although its
    // block carries the log past 1 MiB.
    const std::string almost(1024 * 1024 - 1, 'y');
    root.writeFile(kLog, almost);
    runCgi(post(kGood));
    // Still the copy from the first run; a second move would have put the 'y' text here.
    EXPECT_EQ(root.readFile("/tmp/web-cgi.log.1"), full);
    log = root.readFile(kLog);
    EXPECT_EQ(log.substr(0, almost.size()), almost);
    EXPECT_EQ(log.substr(almost.size()).rfind("Started logging...\n", 0), 0u);
}

// Runs blocked on the lock of the full log, here held by the test; a "->" line of
// /proc/locks is a waiter.
size_t logLockWaiters(ino_t inode) {
    std::ifstream locks("/proc/locks");
    // The inode is the last part of a major:minor:inode field. The colon and the blank around it
    // keep inode 12 from matching 112 or 123.
    const std::string file = ":" + std::to_string(inode) + " ";
    size_t n = 0;
    for (std::string line; std::getline(locks, line);)
        n += line.find("->") != std::string::npos && line.find(file) != std::string::npos;
    return n;
}

// Runs that all opened the full log rotate it once: the older copy is the full log as it
// was, and every run's block is in the new one.
TEST_F(CgiRunTest, ParallelRunsRotateOnce) {
    const std::string full(1024 * 1024, 'x');
    root.writeFile(kLog, full);
    // Reading is enough for an exclusive flock. O_CLOEXEC matters: a run that inherited this
    // descriptor would keep the lock held after the test closes it.
    const int held = ::open(root.real(kLog).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct stat st;
    // The inode is taken before any run starts, because after the rotation the log's name stands
    // for another file.
    ASSERT_EQ(::fstat(held, &st), 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Each CgiRun is started here and collected later by finish. Waiting for each one in turn
    // would block on the first, since the test holds the lock.
    std::vector<std::unique_ptr<CgiRun>> runs;
    for (int i = 0; i < 20; ++i)
        runs.push_back(std::make_unique<CgiRun>(post(kGood)));
    // Closing the descriptor before all 20 wait would let a late run open the new log, and the
    // race would not be tested. A failure here does not end the test, so the lock is still
    // released and the runs are collected.
    EXPECT_TRUE(waitUntil([&] { return logLockWaiters(st.st_ino) == 20; }, 20000, 5));
    ::close(held);
    for (auto& run : runs)
        EXPECT_EQ(run->finish().out, cgiReply(1000));
    // A second rotation would have replaced this with the short new log.
    EXPECT_EQ(root.readFile("/tmp/web-cgi.log.1"), full);
    const std::string log = root.readFile(kLog);
    // Twenty starts and twenty ends: no block was lost with the moved file or written to it.
    EXPECT_EQ(occurrences(log, "Started logging...\n"), 20);
    EXPECT_EQ(occurrences(log, kBlockEnd), 20);
}

// A link planted at the log's name, or at its older copy's, never leads the run's writes to
// another file: the name is replaced by the log, the file outside stays as it was (or is
// not made).
TEST_F(CgiRunTest, LinksAtTheLogsNamesAreReplacedNotFollowed) {
    // Also a path under the sandbox root; it is outside only in the sense that the log has no
    // business there.
    const std::string outside = "/outside/precious";
    const std::string full(1024 * 1024, 'x');
    const struct {
        const char* name;
        // A function, because each row builds its own links, and only once the loop has cleared
        // the names.
        std::function<void()> plant;
        bool outsideExists;
        bool rotated;  // the full log became the older copy
    } cases[] = {
        {"SymbolicLinkAtTheLog", [&] { fs::create_symlink(root.real(outside), root.real(kLog)); },
         true, false},
        {"SymbolicLinkToNothing",
         [&] {
             // The loop has just written this file. With it gone the link dangles, and a run that
             // followed the link would create it.
             fs::remove(root.real(outside));
             fs::create_symlink(root.real(outside), root.real(kLog));
         },
         false, false},
        {"SecondNameOfAFileOutside",
         [&] { fs::create_hard_link(root.real(outside), root.real(kLog)); }, true, false},
        {"SymbolicLinkAtTheOlderCopy",
         [&] {
             // The log must be full, or the run would not rotate and would never touch the older
             // copy's name.
             root.writeFile(kLog, full);
             fs::create_symlink(root.real(outside), root.real("/tmp/web-cgi.log.1"));
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the name itself, not what a link points to. Both names go before the file
        // outside is written, so nothing from the row before is left on them.
        fs::remove(root.real(kLog));
        fs::remove(root.real("/tmp/web-cgi.log.1"));
        root.writeFile(outside, "precious\n");
        c.plant();
        EXPECT_EQ(runCgi(post(kGood)).out, cgiReply(1000));
        if (c.outsideExists) {
            EXPECT_EQ(root.readFile(outside), "precious\n");
            // In the hard link row the count was 2 before the run. A count of 1 shows that the
            // log's name was detached from the file, not merely left unwritten.
            EXPECT_EQ(fs::hard_link_count(root.real(outside)), 1u);
        } else {
            EXPECT_FALSE(root.exists(outside));
        }
        // symlink_status looks at the name itself. Asking by path would follow a link and accept
        // one that leads to a regular file.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(root.real(kLog))));
        const std::string log = root.readFile(kLog);
        EXPECT_EQ(log.rfind("Started logging...\n", 0), 0u) << log;
        EXPECT_EQ(occurrences(log, kBlockEnd), 1);
        if (c.rotated) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root.real("/tmp/web-cgi.log.1"))));
            // Compared as a bool so that a failure does not print two texts of 1 MiB.
            EXPECT_TRUE(root.readFile("/tmp/web-cgi.log.1") == full);
        }
    }
}

TEST_F(CgiRunTest, LogThatCannotBeOpenedStillGivesTheReply) {
    // A directory at the log's name cannot be opened for writing, not even by root, whom file
    // permissions would not stop.
    fs::create_directories(root.real(kLog));
    const CgiResult r = runCgi(post(kGood));
    EXPECT_EQ(r.out, cgiReply(1000));
    EXPECT_EQ(r.status, 0);
    // The complaint goes to the error stream, so the reply on the output stays exact.
    EXPECT_NE(r.err.find("Could not open log file"), std::string::npos) << r.err;
}

struct SessionCase {
    const char* name;
    const char* remoteAddr;  // null: unset
    std::string sessions;    // the sessions file; "" : none
    std::string body;
    int code;
};

// The two rows with the body "{" expect 3902 and 3901, not 9001, because the session is checked
// before the request is parsed. With the limit of 600 s, an age of 601 is expired. EmptyIp has a
// section of the right name, but its empty ip makes it no session.
const SessionCase kSessionCases[] = {
    {"NoSessionsFile", "127.0.0.1", "", kGood, 3902},
    {"NoSessionsFileBadRequest", "127.0.0.1", "", "{", 3902},
    {"OtherAddress", "127.0.0.2", sessionSection("127.0.0.1", secondsAgo(1)), kGood, 3902},
    {"NoRemoteAddr", nullptr, sessionSection("127.0.0.1", secondsAgo(1)), kGood, 3902},
    {"EmptyIp", "127.0.0.1", "[127.0.0.1]\nip = \nid = admin\ntimestamp = " + secondsAgo(1) + "\n",
     kGood, 3902},
    {"MappedIpv4", "::ffff:127.0.0.1", sessionSection("127.0.0.1", secondsAgo(1)), kGood, 1000},
    {"MappedIpv4Capitals", "::FFFF:127.0.0.1", sessionSection("127.0.0.1", secondsAgo(1)), kGood,
     1000},
    // Cut to 15 characters, two IPv6 clients would share the session of the cut name.
    {"LongIpv6", "2001:db8:0:0:0:0:0:1", sessionSection("2001:db8:0:0:0:", secondsAgo(1)), kGood,
     3902},
    {"LongMappedNotIpv4", "::ffff:127.0.0.1.5", sessionSection("::ffff:127.0.0.", secondsAgo(1)),
     kGood, 3902},
    {"Expired", "127.0.0.1", sessionSection("127.0.0.1", secondsAgo(601)), kGood, 3901},
    {"ExpiredBadRequest", "127.0.0.1", sessionSection("127.0.0.1", secondsAgo(601)), "{", 3901},
    {"NoTimestampNeverExpires", "127.0.0.1", sessionSection("127.0.0.1", ""), kGood, 1000},
};

TEST_F(CgiRunTest, SessionCheckTable) {
    for (const auto& c : kSessionCases) {
        SCOPED_TRACE(c.name);
        // The file of the row before would otherwise serve a row that wants none.
        fs::remove(root.real(kSessions));
        if (!c.sessions.empty())
            root.writeFile(kSessions, c.sessions);
        CgiRequest r = post(c.body);
        // The null row takes REMOTE_ADDR out of the environment, so the program meets an unset
        // variable.
        if (c.remoteAddr)
            r.remoteAddr = c.remoteAddr;
        else
            r.remoteAddr.reset();
        const CgiResult result = runCgi(r);
        EXPECT_EQ(result.out, cgiReply(c.code));
        EXPECT_EQ(result.status, c.code == 1000 ? 0 : 1);
    }
}

// No session: nothing is touched, not even the sessions file.
TEST_F(CgiRunTest, NoSessionChangesNothing) {
    root.writeFile(kSessions, sessionSection("127.0.0.1", "1000"));
    const std::string before = snapshot();
    CgiRequest r = post(kGood);
    r.remoteAddr = "10.0.0.9";
    EXPECT_EQ(runCgi(r).out, cgiReply(3902));
    EXPECT_EQ(snapshot(), before);
}

// An expired session is removed; the sessions before and after it stay as they were.
TEST_F(CgiRunTest, ExpiredSessionIsRemoved) {
    // The stamps 1000 and 2000 are far older than 600 s too, so the test also shows that only the
    // session of the asking client is removed, not every expired one.
    const std::string a = sessionSection("10.0.0.1", "1000", "guest", "maintainer");
    const std::string c = sessionSection("10.0.0.3", "2000");
    root.writeFile(kSessions, a + sessionSection("127.0.0.1", secondsAgo(601)) + c);
    EXPECT_EQ(runCgi(post(kGood)).out, cgiReply(3901));
    // Compares the parsed entries and their order, so the rewritten file may differ in layout.
    EXPECT_EQ(iniDump(root.real(kSessions)),
              "10.0.0.1\n10.0.0.1:ip=10.0.0.1\n10.0.0.1:id=guest\n"
              "10.0.0.1:privilege=maintainer\n10.0.0.1:timestamp=1000\n"
              "10.0.0.3\n10.0.0.3:ip=10.0.0.3\n10.0.0.3:id=admin\n"
              "10.0.0.3:privilege=administor\n10.0.0.3:timestamp=2000\n");
}

// A valid session gets the present time; bad requests change nothing else.
TEST_F(CgiRunTest, RequestsRefreshOnlyTheTimestamp) {
    const std::string others = sessionSection("10.0.0.1", "1000");
    // One accepted request, then one for each refusal after the session check: empty, not JSON,
    // wrong word, no handler.
    const std::string body[] = {kGood, "", "{", R"({"req":"llmreq","action":3})",
                                R"({"req":"maintainreq","action":7})"};
    for (const auto& b : body) {
        SCOPED_TRACE(b);
        // 590 s is still within the limit of 600, with 10 s to spare for a slow run, and old
        // enough that a renewed stamp cannot be mistaken for it.
        root.writeFile(kSessions, others + sessionSection("127.0.0.1", secondsAgo(590)));
        const std::string before = snapshot(false);
        // Taken before the run, so a renewed stamp is at least this; the one written above is
        // about 590 less.
        const long long start = std::time(nullptr);
        runCgi(post(b));
        EXPECT_EQ(snapshot(false), before);
        const std::string dump = iniDump(root.real(kSessions));
        const std::string stampKey = "127.0.0.1:timestamp=";
        const auto at = dump.find(stampKey);
        // Stops the test here, since the position is used as an offset below.
        ASSERT_NE(at, std::string::npos) << dump;
        EXPECT_GE(std::stoll(dump.substr(at + stampKey.size())), start);
        std::string rest = dump;
        // The newline stays, which is why the expected text ends in an empty line.
        rest.erase(at, dump.find('\n', at) - at);
        EXPECT_EQ(rest,
                  "10.0.0.1\n10.0.0.1:ip=10.0.0.1\n10.0.0.1:id=admin\n"
                  "10.0.0.1:privilege=administor\n10.0.0.1:timestamp=1000\n"
                  "127.0.0.1\n127.0.0.1:ip=127.0.0.1\n127.0.0.1:id=admin\n"
                  "127.0.0.1:privilege=administor\n\n");
    }
}

}  // namespace

namespace {

// A web server may start its programs with SIGRTMAX blocked; the programs' timers need it.
TEST_F(CgiRunTest, SigRtMaxUnblockedAtStart) {
    CgiRequest r = post(R"({"req":"maintainreq","action":8})");
    // A signal mask survives exec, so the program starts with the signal blocked and has to
    // unblock it itself.
    r.blockSigRtMax = true;
    EXPECT_EQ(runCgi(r).out, cgiReply(1000));
}

}  // namespace
