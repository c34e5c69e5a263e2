// The web server fixture itself: a program in cgi-bin sees what the station's web server
// gives it (the sandbox root, the search path, the time scale, an IPv4 client address, the
// test's IPC namespace), static files come from the root's /var/www, and the login
// program's files have iniparser's layout.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ini_entries.h"
#include "lighttpd_server.h"

namespace {

// Runs lighttpd over a sandbox root and compares its answers with values the test process finds
// for itself. Shell scripts planted in cgi-bin print their environment, request body, IPC
// namespace or user id, so the reply body shows how the server started them. The last test needs
// no server: it writes the session and settings files and reads them back through iniEntry. The
// namespace helper returns the link's text, or an empty string if it can't be read.
std::string ownIpcNamespace() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/ns/ipc", ec).string();
}

class LighttpdServerTest : public SandboxTest {};

TEST_F(LighttpdServerTest, ProgramsGetTheRootSearchPathTimeScaleAndNamespace) {
    // A stand-in program that prints what it was given.
    root.writeProgram("/var/www/cgi-bin/probe",
                      "#!/bin/sh\n"
                      "printf 'Content-Type:text/plain\\r\\n\\n'\n"
                      "echo \"root=$QV_ROOT\"\n"
                      "echo \"path=$PATH\"\n"
                      "echo \"scale=$QV_TIME_SCALE\"\n"
                      "echo \"addr=$REMOTE_ADDR\"\n"
                      "echo \"method=$REQUEST_METHOD\"\n"
                      "echo \"query=$QUERY_STRING\"\n"
                      "echo \"body=$(head -c \"$CONTENT_LENGTH\")\"\n"
                      "echo \"ipc=$(readlink /proc/self/ns/ipc)\"\n");
    // With these options the query reaches the program as it was sent; the server built with the
    // defaults further down encodes it.
    CgiWebServer server(root, {"25", "", false});
    ASSERT_TRUE(server.start()) << server.error();

    HttpRequest get;
    get.target = "/cgi-bin/probe?{\"a\":1}";
    const HttpAnswer g = server.request(get);
    ASSERT_TRUE(g.received) << g.error << server.log();
    EXPECT_EQ(g.status, 200) << server.log();
    // The root's directories come before the system's, so a program linked into the root is found
    // first, while the script's head and readlink can still come from the system.
    const std::string path = root.real("/usr/bin") + ":" + root.real("/usr/sbin") + ":" +
                             root.real("/bin") + ":/usr/bin:/bin";
    // A GET has no body, so that line ends at "body=". The same namespace link means the program
    // and the test see the same System V IPC objects and POSIX message queues.
    EXPECT_EQ(g.body, "root=" + root.path() + "\npath=" + path +
                          "\nscale=25\naddr=127.0.0.1\nmethod=GET\nquery={\"a\":1}\nbody=\nipc=" +
                          ownIpcNamespace() + "\n");

    const HttpAnswer p = server.post("probe", "{\"req\":\"x\"}");
    ASSERT_TRUE(p.received) << p.error;
    EXPECT_NE(p.body.find("method=POST\n"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("body={\"req\":\"x\"}\n"), std::string::npos) << p.body;
    // Only one server at a time runs over this root.
    server.stop();

    // As lighttpd is set up by default, the query string comes %-encoded.
    CgiWebServer normalizing(root);
    ASSERT_TRUE(normalizing.start()) << normalizing.error();
    // Braces and quotes are encoded, the colon is not: {"a":1} arrives as %7B%22a%22:1%7D.
    EXPECT_NE(normalizing.request(get).body.find("query=%7B%22a%22:1%7D\n"), std::string::npos);
}

TEST_F(LighttpdServerTest, ServesStaticFilesAndRunsNoUserSwitch) {
    root.writeFile("/var/www/~tmpDisplay.htm", "<html>page</html>\n");
    root.writeProgram("/var/www/cgi-bin/whoami",
                      "#!/bin/sh\nprintf 'Content-Type:text/plain\\r\\n\\n'\nid -u\n");
    CgiWebServer server(root);
    ASSERT_TRUE(server.start()) << server.error();

    HttpRequest page;
    page.target = "/~tmpDisplay.htm";
    const HttpAnswer a = server.request(page);
    ASSERT_TRUE(a.received) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<html>page</html>\n");
    EXPECT_EQ(a.header("content-type"), "text/html");

    HttpRequest missing;
    missing.target = "/nothing.htm";
    EXPECT_EQ(server.request(missing).status, 404);

    HttpRequest who;
    who.target = "/cgi-bin/whoami";
    // Programs run under the test's own user id.
    EXPECT_EQ(server.request(who).body, std::to_string(::getuid()) + "\n");
}

TEST(LoginProgramFiles, HaveIniparsersLayoutAndReadBack) {
    // Keys are padded to 30 columns before " = ", so "ip" is followed by 28 blanks of padding.
    EXPECT_EQ(iniparserText({{"192.168.1.7", {{"ip", "192.168.1.7"}, {"timestamp", "5"}}}}),
              "\n[192.168.1.7]\n"
              "ip                             = 192.168.1.7\n"
              "timestamp                      = 5\n\n");

    SandboxRoot root;
    writeWebSessions(root, {{"127.0.0.1", "guest", "maintainer", 1700000000, true},
                            {"10.0.0.2", "admin", "administor", 0, false}});
    const std::string sessions = root.real(kWebSessionFile);
    EXPECT_EQ(iniEntry(sessions, "127.0.0.1:ip"), "127.0.0.1");
    EXPECT_EQ(iniEntry(sessions, "127.0.0.1:id"), "guest");
    EXPECT_EQ(iniEntry(sessions, "127.0.0.1:privilege"), "maintainer");
    EXPECT_EQ(iniEntry(sessions, "127.0.0.1:timestamp"), "1700000000");
    EXPECT_EQ(iniEntry(sessions, "10.0.0.2:timestamp"), "<missing>");

    writeWebSettings(root, "600", "");
    const std::string settings = root.real(kWebSettingsFile);
    EXPECT_EQ(iniEntry(settings, "web:keep_alive_timeout"), "600");
    // An empty value is still an entry, and reads back differently from a missing key.
    EXPECT_EQ(iniEntry(settings, "web:max_keep_alive_user"), "");
    // Without a timeout the key is left out, and the new file replaces the old one, or 600 would
    // still be read.
    writeWebSettings(root, std::nullopt);
    EXPECT_EQ(iniEntry(settings, "web:keep_alive_timeout"), "<missing>");
}

}  // namespace
