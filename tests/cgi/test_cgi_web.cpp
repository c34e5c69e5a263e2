// The request cycle of the three CGI programs behind the station's web server (a real
// lighttpd), with real HTTP requests and the sessions file as the outside login program
// writes it: the session check, every way a request is refused, the refused requests
// changing nothing but the session's time stamp, and parallel requests of one page on one
// sessions file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_direct_run.h"
#include "lighttpd_server.h"
#include "llm_status_peer.h"
#include "llmreq_reply.h"
#include "scoped_env.h"
#include "thread_limit.h"
#include "wait_until.h"
#include "web_files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "/tmp/web-cgi.log";
constexpr const char* kClient = "127.0.0.1";

struct Program {
    const char* name;          // in cgi-bin
    const char* word;          // the request word
    int accepted;              // an action whose handler is harmless and fast here (1000)
    int unhandled;             // an action without a handler
    std::vector<int> actions;  // the actions with a handler
    // The reply carries llmreq-cgi's string members; its action is answered by a test
    // peer playing corvexd.
    bool members;
};

void PrintTo(const Program& p, std::ostream* out) {
    *out << p.name;
}

const Program kPrograms[] = {
    {"maintainreq-cgi",
     "maintainreq",
     3,
     16,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     false},
    {"llmreq-cgi", "llmreq", 1, 2, {1}, true},
    {"evsereq-cgi", "evsereq", 3, 5, {1, 2, 3, 4}, false},
};

std::string json(const std::string& req, const std::string& action) {
    return "{\"req\":\"" + req + "\",\"action\":" + action + "}";
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string acceptedAction(const Program& p) {
    return std::to_string(p.accepted);
}

HttpRequest post(const Program& p, const std::string& body,
                 const std::string& type = "application/json") {
    HttpRequest r;
    r.method = "POST";
    r.target = std::string("/cgi-bin/") + p.name;
    r.body = body;
    r.headers = {{"Host", kClient}, {"Content-Type", type}};
    if (body.empty())
        r.headers.emplace_back("Content-Length", "0");
    return r;
}

// The answer is the program's reply with that code, as lighttpd passes it on.
::testing::AssertionResult replies(const Program& p, const HttpAnswer& a, int code) {
    if (!a.received)
        return ::testing::AssertionFailure() << "no answer: " << a.error;
    if (a.status != 200 || a.header("Content-Type") != "text/xml;charset=UTF-8")
        return ::testing::AssertionFailure() << "answer head:\n" << a.head;
    if (!p.members) {
        const std::string expected = "{ \"code\": " + std::to_string(code) + " }";
        if (a.body != expected)
            return ::testing::AssertionFailure() << a.body << " instead of " << expected;
        return ::testing::AssertionSuccess();
    }
    const LlmreqReply reply = LlmreqReply::parse(a.body);
    const std::vector<std::string> keys = llmreqMemberKeys();
    if (!reply.parsed || reply.firstKey != "code" || reply.code != code ||
        reply.members.size() != keys.size())
        return ::testing::AssertionFailure() << "code " << code << " expected: " << a.body;
    // Carried out: the peer's report; refused: every member empty.
    for (size_t i = 0; i < keys.size(); ++i)
        if (reply.members[i].first != keys[i] || (code != 1000 && !reply.members[i].second.empty()))
            return ::testing::AssertionFailure() << "member " << i << ": " << a.body;
    if (code == 1000 && reply["device_mode"] != "Client")
        return ::testing::AssertionFailure() << "not the peer's report: " << a.body;
    return ::testing::AssertionSuccess();
}

// The sessions of three other clients around the test client's.
const WebSessionEntry kBefore{"10.0.0.1", "guest", "maintainer", 1000, true};
const WebSessionEntry kAfter{"10.0.0.3", "admin", "administor", 0, false};
const WebSessionEntry kLast{"192.168.100.200", "admin", "administor", 2000, true};

std::string dumpOf(const WebSessionEntry& s) {
    const std::string a = s.address;
    std::string out = a + "\n" + a + ":ip=" + a + "\n" + a + ":id=" + s.id + "\n" + a +
                      ":privilege=" + s.privilege + "\n";
    if (s.withTimestamp)
        out += a + ":timestamp=" + std::to_string(s.timestamp) + "\n";
    return out;
}

// A dump of the sessions file without the test client's time stamp, which goes to *stamp
// (0 when there is none).
std::string withoutClientStamp(std::string dump, long long* stamp) {
    const std::string key = std::string(kClient) + ":timestamp=";
    *stamp = 0;
    const size_t at = dump.find(key);
    if (at == std::string::npos)
        return dump;
    const size_t end = dump.find('\n', at);
    *stamp = std::strtoll(dump.c_str() + at + key.size(), nullptr, 10);
    dump.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    return dump;
}

class CgiWeb : public SandboxTest, public ::testing::WithParamInterface<Program> {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/segview", testProgram("segview"));
        writeWebSettings(root, "600");
        // The waits of an action run by mistake end soon.
        server = std::make_unique<CgiWebServer>(root, CgiWebServer::Options{"100", "", false});
        for (const Program& p : kPrograms)
            server->addProgram(p.name, testProgram(p.name));
        ASSERT_TRUE(server->start()) << server->error();
        if (GetParam().members) {
            ASSERT_TRUE(peer.start([](int) { sendReport(llmReport(LLM_REPORT_TYPE, 3, "web")); }));
        }
    }
    void TearDown() override {
        server.reset();
        peer.stop();
    }

    // The test client's session among the others, stamp seconds ago.
    void writeSessions(long long age) {
        WebSessionEntry own{kClient};
        own.timestamp = static_cast<long long>(std::time(nullptr)) - age;
        writeWebSessions(root, {kBefore, own, kAfter, kLast});
    }

    // Every file under the root with its content (a link with its target), but the log,
    // the web server's own folder and the sessions file with its lock.
    std::string snapshot() const {
        std::string out;
        for (const auto& e : fs::recursive_directory_iterator(root.path())) {
            const std::string board = e.path().string().substr(root.path().size());
            if (board.rfind(kLog, 0) == 0 || board.rfind("/tmp/lighttpd", 0) == 0 ||
                board.rfind(kWebSessionFile, 0) == 0)
                continue;
            if (e.is_symlink())
                out += board + " -> " + fs::read_symlink(e.path()).string() + "\n";
            else
                out += board + (e.is_regular_file() ? ":" + root.readFile(board) : "") + "\n";
        }
        return out;
    }

    // The sessions file as iniparser reads it, the test client's time stamp taken out and
    // checked to be no older than since.
    std::string sessionsStampedSince(long long since) const {
        long long stamp = 0;
        const std::string dump = withoutClientStamp(iniDump(root.real(kWebSessionFile)), &stamp);
        EXPECT_GE(stamp, since) << dump;
        return dump;
    }
    // The four sessions in their order, the test client's without its time stamp.
    static std::string fourSessions() {
        return dumpOf(kBefore) + dumpOf({kClient, "admin", "administor", 0, false}) +
               dumpOf(kAfter) + dumpOf(kLast);
    }

    HttpAnswer ask(const HttpRequest& r) const { return server->request(r); }

    std::unique_ptr<CgiWebServer> server;
    CorvexdPeer peer;  // started for llmreq-cgi only
};

struct CycleRow {
    const char* name;
    std::function<HttpRequest(const Program&)> request;
    int code;
};

const CycleRow kCycle[] = {
    {"Accepted", [](const Program& p) { return post(p, json(p.word, acceptedAction(p))); }, 1000},
    {"EmptyBody", [](const Program& p) { return post(p, ""); }, 9000},
    {"Put",
     [](const Program& p) {
         HttpRequest r = post(p, json(p.word, acceptedAction(p)));
         r.method = "PUT";
         return r;
     },
     9000},
    {"OpenBrace", [](const Program& p) { return post(p, "{"); }, 9001},
    {"FormData",
     [](const Program& p) {
         return post(p, std::string("req=") + p.word + "&action=" + acceptedAction(p),
                     "application/x-www-form-urlencoded; charset=UTF-8");
     },
     9001},
    {"ReqMissing",
     [](const Program& p) { return post(p, "{\"action\":" + acceptedAction(p) + "}"); }, 9002},
    {"ReqOfAnotherProgram",
     [](const Program& p) {
         return post(
             p, json(p.word == std::string("llmreq") ? "evsereq" : "llmreq", acceptedAction(p)));
     },
     9002},
    {"ReqInCapitals",
     [](const Program& p) { return post(p, json(upper(p.word), acceptedAction(p))); }, 1000},
    {"ReqCutShort",
     [](const Program& p) {
         const std::string word = p.word;
         return post(p, json(word.substr(0, word.size() - 3), acceptedAction(p)));
     },
     9002},
    // A handled action given as a string selects no handler.
    {"ActionAsString",
     [](const Program& p) {
         return post(p, json(p.word, "\"" + std::to_string(p.actions.front()) + "\""));
     },
     9003},
    {"ActionBeyondInt", [](const Program& p) { return post(p, json(p.word, "99999999999")); },
     9003},
    {"ActionWithoutHandler",
     [](const Program& p) { return post(p, json(p.word, std::to_string(p.unhandled))); }, 9003},
    // The query as it stands, raw JSON as the page sends it.
    {"GetLikePost",
     [](const Program& p) {
         HttpRequest r;
         r.target = std::string("/cgi-bin/") + p.name + "?" + json(p.word, acceptedAction(p));
         return r;
     },
     1000},
    {"GetWithoutQuery",
     [](const Program& p) {
         HttpRequest r;
         r.target = std::string("/cgi-bin/") + p.name;
         return r;
     },
     9000},
};

// With a live session: each row's code; a refused request changes nothing but the
// session's time stamp, and every run leaves its block in the log.
TEST_P(CgiWeb, RequestCycleTable) {
    const Program& p = GetParam();
    const std::string blockEnd = "Finished logging.\n" + std::string(60, '=') + "\n\n";
    for (const CycleRow& row : kCycle) {
        SCOPED_TRACE(row.name);
        const int code = row.code;
        writeSessions(30);
        root.writeFile(kLog, "");
        const std::string before = snapshot();
        const int sent = peer.requests();
        const long long start = static_cast<long long>(std::time(nullptr));
        EXPECT_TRUE(replies(p, ask(row.request(p)), code)) << server->log();
        EXPECT_EQ(sessionsStampedSince(start), fourSessions());
        if (code != 1000) {
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(peer.requests(), sent);
        }
        const std::string log = root.readFile(kLog);
        EXPECT_NE(log.find("REMOTE_ADDR: 127.0.0.1\n"), std::string::npos) << log;
        ASSERT_GE(log.size(), blockEnd.size());
        EXPECT_EQ(log.substr(log.size() - blockEnd.size()), blockEnd);
    }
}

// Without a session for the client's address (no sessions file, or only other clients'),
// every action is refused before anything runs: no file anywhere changes.
TEST_P(CgiWeb, NoSessionRefusesEveryAction) {
    const Program& p = GetParam();
    std::vector<int> actions = p.actions;
    actions.push_back(p.unhandled);
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "other clients' sessions" : "no sessions file");
        if (file)
            writeWebSessions(root, {kBefore, kAfter, kLast});
        const std::string sessions = file ? root.readFile(kWebSessionFile) : "";
        const std::string before = snapshot();
        for (int action : actions) {
            SCOPED_TRACE(action);
            EXPECT_TRUE(replies(p, ask(post(p, json(p.word, std::to_string(action)))), 3902))
                << server->log();
        }
        // A bad request too: the session is checked first.
        EXPECT_TRUE(replies(p, ask(post(p, "{")), 3902));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(root.exists(kWebSessionFile), file);
        EXPECT_EQ(file ? root.readFile(kWebSessionFile) : "", sessions);
    }
    EXPECT_EQ(peer.requests(), 0);
}

// keep_alive_timeout 600: a session 601 s old is gone and the request refused; one 600 s
// old is still valid and refreshed. The program refreshes the session with the second it
// checked it in: an accepted session tells how old it was then, and must not have been over
// 600 s. The session is stamped to be 600 s old in the second it is written, or in the next
// one, so that a quick and a slow (loaded) program each meet the bound exactly; an attempt
// whose program checked in another second (refused, or accepted younger) runs again.
TEST_P(CgiWeb, SessionExpiry) {
    const Program& p = GetParam();
    const HttpRequest request = post(p, json(p.word, acceptedAction(p)));

    writeSessions(601);
    EXPECT_TRUE(replies(p, ask(request), 3901));
    // The others stay in their order, each written back with its four keys.
    EXPECT_EQ(iniDump(root.real(kWebSessionFile)),
              dumpOf(kBefore) + dumpOf(kAfter) + kAfter.address + ":timestamp=\n" + dumpOf(kLast));
    EXPECT_TRUE(replies(p, ask(request), 3902));

    bool decided = false;
    for (int attempt = 0; attempt < 40 && !decided; ++attempt) {
        const time_t first = std::time(nullptr);
        waitUntil([&] { return std::time(nullptr) != first; }, 2000, 1);
        WebSessionEntry own{kClient};
        own.timestamp = static_cast<long long>(std::time(nullptr)) - 600 + attempt % 2;
        writeWebSessions(root, {kBefore, own, kAfter, kLast});
        const HttpAnswer a = ask(request);
        if (!replies(p, a, 1000)) {
            // Refused: checked once the session was over 600 s old, or a fault the accepted
            // attempts cannot show; an expiry is all it may be.
            EXPECT_TRUE(replies(p, a, 3901)) << server->log();
            continue;
        }
        long long checked = 0;
        const std::string dump = withoutClientStamp(iniDump(root.real(kWebSessionFile)), &checked);
        EXPECT_LE(checked - own.timestamp, 600) << "a session over 600 s old was taken\n" << dump;
        EXPECT_EQ(dump, fourSessions());
        decided = checked - own.timestamp == 600;
    }
    EXPECT_TRUE(decided) << "no session was checked when exactly 600 s old";
}

// A POST whose body ends before its Content-Length, the client's write side closed:
// lighttpd reads the whole body before it starts a program, so none runs (no log block, no
// refreshed session) and the server goes on serving.
TEST_P(CgiWeb, BodyShorterThanItsLengthRunsNothing) {
    const Program& p = GetParam();
    const std::string body = json(p.word, acceptedAction(p));
    writeSessions(30);
    for (const char* length : {"4096", "1000000000"}) {
        SCOPED_TRACE(length);
        root.writeFile(kLog, "");
        const std::string sessions = root.readFile(kWebSessionFile);
        const std::string before = snapshot();

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string out = std::string("POST /cgi-bin/") + p.name +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + length +
                                "\r\n\r\n" + body;
        ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(out.size()));
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        std::string in;
        pollfd ready{fd, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, 30000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            in.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);

        EXPECT_EQ(in.find("HTTP/1.0 200"), std::string::npos) << in;
        EXPECT_EQ(root.readFile(kLog), "");
        EXPECT_EQ(root.readFile(kWebSessionFile), sessions);
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(replies(p, ask(post(p, body)), 1000));
    }
}

// The same requests made directly with a CGI environment, where the web server's reading
// of the body is not in the way: the exit status is 0 when a handler ran, 1 otherwise.
TEST_P(CgiWeb, ExitStatusRunDirectly) {
    const Program& p = GetParam();
    const std::string path = root.real("/usr/bin") + ":/usr/bin:/bin";
    ScopedEnv searchPath("PATH", path.c_str());
    ScopedEnv scale("QV_TIME_SCALE", "100");
    const std::string good = json(p.word, acceptedAction(p));
    const struct {
        const char* name;
        std::string body;
        const char* length;  // CONTENT_LENGTH; null: the body's
        const char* address;
        int code;
    } cases[] = {
        {"Accepted", good, nullptr, kClient, 1000},
        {"LengthPastBody", good, "4096", kClient, 1000},
        {"LengthBillion", good, "1000000000", kClient, 9000},
        {"NoSession", good, nullptr, "10.9.9.9", 3902},
        {"NotJson", "{", nullptr, kClient, 9001},
        {"ReqCutShort",
         json(std::string(p.word).substr(0, std::string(p.word).size() - 1), acceptedAction(p)),
         nullptr, kClient, 9002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSessions(30);
        const int code = c.code;
        CgiRequest r;
        r.program = p.name;
        r.body = c.body;
        if (c.length)
            r.contentLength = c.length;
        r.remoteAddr = c.address;
        const CgiResult result = runCgi(r);
        EXPECT_EQ(result.status, code == 1000 ? 0 : 1);
        ASSERT_EQ(result.out.rfind(kCgiHeader, 0), 0u) << result.out;
        HttpAnswer a;
        a.received = true;
        a.status = 200;
        a.head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml;charset=UTF-8\r\n\r\n";
        a.body = result.out.substr(kCgiHeader.size());
        EXPECT_TRUE(replies(p, a, code)) << result.err;
    }
}

// Twenty requests of one page at once from one address, while ten other clients (other
// loopback addresses) come back with expired sessions, each of them rewriting the file, and
// the test reads the file over and over: none of the twenty finds its session missing,
// every read holds the four live sessions in their order, and so does the file at the end.
TEST_P(CgiWeb, ParallelRequestsKeepEverySession) {
    const Program& p = GetParam();
    // The client's stamp as written is the oldest a read may show: start is its second.
    const long long start = static_cast<long long>(std::time(nullptr));
    WebSessionEntry own{kClient};
    own.timestamp = start - 30;
    std::vector<WebSessionEntry> sessions = {kBefore, own, kAfter};
    std::vector<std::string> expired;
    for (int i = 1; i <= 10; ++i) {
        expired.push_back("127.0.1." + std::to_string(i));
        sessions.push_back({expired.back(), "guest", "maintainer", own.timestamp - 700, true});
    }
    sessions.push_back(kLast);
    writeWebSessions(root, sessions);
    // llmreq-cgi's runs take the one report queue in turn, one after the other, so its
    // requests here stop at the action without a handler.
    const int code = p.members ? 9003 : 1000;
    const HttpRequest request =
        post(p, json(p.word, p.members ? std::to_string(p.unhandled) : acceptedAction(p)));

    // The live sessions of a read, the expired ones (still there or not) left out, and the
    // empty time stamp a rewrite gives the session that had none.
    const auto live = [](const std::string& dump) {
        std::string out;
        const std::string emptyStamp = std::string(kAfter.address) + ":timestamp=";
        for (size_t at = 0; at < dump.size();) {
            const size_t end = dump.find('\n', at);
            const std::string line = dump.substr(at, end - at);
            if (line.rfind("127.0.1.", 0) != 0 && line != emptyStamp)
                out += line + "\n";
            at = end == std::string::npos ? dump.size() : end + 1;
        }
        return out;
    };
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::string badRead;
    std::thread reader([&] {
        while (!done) {
            long long stamp = 0;
            const std::string dump =
                withoutClientStamp(iniDump(root.real(kWebSessionFile)), &stamp);
            if ((live(dump) != fourSessions() || stamp < start - 30) && badRead.empty())
                badRead = "stamp " + std::to_string(stamp) + "\n" + dump;
            ++reads;
        }
    });
    std::vector<HttpAnswer> answers(20), expiredAnswers(expired.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < answers.size(); ++i) {
        clients.emplace_back([&, i] { answers[i] = server->request(request, 120000); });
        if (i < expired.size())
            clients.emplace_back([&, i] {
                expiredAnswers[i] = httpExchange(server->port(), request, 120000, expired[i]);
            });
    }
    for (std::thread& t : clients)
        t.join();
    done = true;
    reader.join();

    for (const HttpAnswer& a : answers)
        EXPECT_TRUE(replies(p, a, code)) << server->log();
    for (const HttpAnswer& a : expiredAnswers)
        EXPECT_TRUE(replies(p, a, 3901)) << server->log();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(badRead, "");
    EXPECT_EQ(sessionsStampedSince(start),
              dumpOf(kBefore) + dumpOf({kClient, "admin", "administor", 0, false}) +
                  dumpOf(kAfter) + kAfter.address + ":timestamp=\n" + dumpOf(kLast));
}

// llmreq-cgi that cannot start the worker of its reply queue ends at once with status 1,
// "exit" in the log and nothing printed, not even the header.
TEST_F(SandboxTest, LlmreqWithoutItsWorkerEndsBeforePrinting) {
    ASSERT_EQ(root.closedParent(), "") << "a program without capabilities cannot reach the sandbox";
    writeWebSessions(root, {{kClient}});
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 60000;
    options.environment = {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + json("llmreq", "1"),
                           std::string("REMOTE_ADDR=") + kClient};
    const RunResult r = runWithoutThreads(testProgram("llmreq-cgi"), options);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, "");
    const std::string log = root.readFile(kLog);
    EXPECT_NE(log.find("exit\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Content-Type"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Programs, CgiWeb, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             std::string name = info.param.word;
                             name[0] = static_cast<char>(std::toupper(name[0]));
                             return name;
                         });

}  // namespace
