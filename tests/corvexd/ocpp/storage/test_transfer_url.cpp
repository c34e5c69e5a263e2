// The URL parser of the transfers and the central-system URL: its fields, its refusals of
// fields that do not fit and of control characters, and hostile text kept as it is for the
// transfer scripts to quote.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../service/urlparser_v16.h"

namespace {

struct UrlFields {
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    int port;
    std::string path;
    std::string base;
    std::string dir;
    std::string file;
};

struct UrlCase {
    const char* name;
    std::string url;
    int result;
    UrlFields fields;  // all empty when refused
};

const UrlFields kRefused = {"", "", "", "", 0, "", "", "", ""};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST(TransferUrl, SplitsOrRefusesAsTheTableSays) {
    const std::string host511 = repeat('h', 511);
    const std::string file63 = repeat('f', 63);
    // A port written with leading zeros makes a long base while every other part fits.
    const std::string base1023 = "ftp://h:" + repeat('0', 1013) + "21";
    const UrlCase cases[] = {
        {"user, host, port and a nested path",
         "ftp://user@files.test:2121/a/b/fw.tgz",
         0,
         {"ftp", "user", "", "files.test", 2121, "/a/b/fw.tgz", "ftp://user@files.test:2121",
          "/a/b/", "fw.tgz"}},
        {"password split off at ':'",
         "ftp://user:pw@files.test:2121/a/b/fw.tgz",
         0,
         {"ftp", "user", "pw", "files.test", 2121, "/a/b/fw.tgz", "ftp://user:pw@files.test:2121",
          "/a/b/", "fw.tgz"}},
        {"http in capitals gets 80",
         "HTTP://files.test/fw.tgz",
         0,
         {"http", "", "", "files.test", 80, "/fw.tgz", "HTTP://files.test", "/", "fw.tgz"}},
        {"ftp without port gets 21",
         "Ftp://files.test/d/",
         0,
         {"ftp", "", "", "files.test", 21, "/d/", "Ftp://files.test", "/d/", ""}},
        {"sftp without port gets 0",
         "sftp://files.test/x",
         0,
         {"sftp", "", "", "files.test", 0, "/x", "sftp://files.test", "/", "x"}},
        {"nothing after the host",
         "http://files.test",
         0,
         {"http", "", "", "files.test", 80, "", "http://files.test", "", ""}},
        {"IPv6 address with a port",
         "ftp://u:p@[fd00::1:2]:2121/d/f",
         0,
         {"ftp", "u", "p", "[fd00::1:2]", 2121, "/d/f", "ftp://u:p@[fd00::1:2]:2121", "/d/", "f"}},
        {"IPv6 address without a port",
         "http://[::1]/f",
         0,
         {"http", "", "", "[::1]", 80, "/f", "http://[::1]", "/", "f"}},
        {"no scheme separator", "files.test/fw.tgz", 1, kRefused},
        {"empty", "", 1, kRefused},
        // Fields at their full size fit; one more byte refuses the URL.
        {"host of 511",
         "ftp://" + host511 + "/f",
         0,
         {"ftp", "", "", host511, 21, "/f", "ftp://" + host511, "/", "f"}},
        {"host of 512", "ftp://" + host511 + "h/f", 1, kRefused},
        {"file of 63",
         "ftp://h/d/" + file63,
         0,
         {"ftp", "", "", "h", 21, "/d/" + file63, "ftp://h", "/d/", file63}},
        {"file of 64", "ftp://h/d/" + file63 + "f", 1, kRefused},
        {"user of 64", "ftp://" + repeat('u', 64) + "@h/f", 1, kRefused},
        {"password of 64", "ftp://u:" + repeat('p', 64) + "@h/f", 1, kRefused},
        {"scheme of 64", repeat('s', 64) + "://h/f", 1, kRefused},
        {"path of 512", "ftp://h/" + repeat('d', 510) + "/f", 1, kRefused},
        {"dir of 512", "ftp://h/" + repeat('d', 510) + "/", 1, kRefused},
        {"base of 1023", base1023 + "/f", 0, {"ftp", "", "", "h", 21, "/f", base1023, "/", "f"}},
        {"base of 1024", "ftp://h:0" + base1023.substr(8) + "/f", 1, kRefused},
        {"URL beyond 2047", "ftp://h/" + repeat('d', 4000), 1, kRefused},
        // Control characters are never part of a URL.
        {"newline in the dir", "ftp://h/a\nb/f", 1, kRefused},
        {"newline in the file", "ftp://h/d/f\n", 1, kRefused},
        {"carriage return in the password", "ftp://u:p\r@h/f", 1, kRefused},
        {"tab in the host", "ftp://h\tx/f", 1, kRefused},
        {"escape in the user", "ftp://u\x1b@h/f", 1, kRefused},
        {"delete in the file", "ftp://h/d/f\x7f", 1, kRefused},
        // Other hostile text is kept as it is: the scripts quote it.
        {"command separators and shell escapes",
         "ftp://a;b:p!w@h/x;y/!touch X",
         0,
         {"ftp", "a;b", "p!w", "h", 21, "/x;y/!touch X", "ftp://a;b:p!w@h", "/x;y/", "!touch X"}},
        {"quotes, substitutions and blanks",
         "ftp://h/$(touch X) `id`/a\"b'c |>d",
         0,
         {"ftp", "", "", "h", 21, "/$(touch X) `id`/a\"b'c |>d", "ftp://h", "/$(touch X) `id`/",
          "a\"b'c |>d"}},
    };
    url_data_v16 u;

    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(&u, 0x5a, sizeof u);
        ASSERT_EQ(parse_url(c.url.c_str(), &u), c.result);
        EXPECT_EQ(u.scheme, c.fields.scheme);
        EXPECT_EQ(u.user, c.fields.user);
        EXPECT_EQ(u.password, c.fields.password);
        EXPECT_EQ(u.host, c.fields.host);
        EXPECT_EQ(u.port, c.fields.port);
        EXPECT_EQ(u.path, c.fields.path);
        EXPECT_EQ(u.base, c.fields.base);
        EXPECT_EQ(u.dir, c.fields.dir);
        EXPECT_EQ(u.file, c.fields.file);
    }
    EXPECT_EQ(parse_url(nullptr, &u), 1);
}

// Only what the station's transfers serve is a transfer location: its schemes in any case,
// a host name or an address, a port in range. Text that lftp or ssh could read as an
// option, another protocol, or a local file is not.
TEST(TransferUrl, TransferLocationsAreOnlyServedSchemesWithAHost) {
    const struct {
        const char* location;
        bool served;
    } cases[] = {
        {"ftp://files.test/fw.tgz", true},
        {"ftps://u:p@files.test:990/d/fw.tgz", true},
        {"sftp://u@files-2.test/fw.tgz", true},
        {"http://10.0.0.1/fw.tgz", true},
        {"https://files.test:8443/a/b/", true},
        {"FTP://files.test/fw.tgz", true},
        {"HtTpS://files.test/fw.tgz", true},
        {"ftp://[::1]:2121/fw.tgz", true},
        {"http://[fd00::1]/fw.tgz", true},
        {"ftp://u:p@files.test", true},
        {"-e!touch$IFS/tmp/x;true://h/f.tgz", false},
        {"-e://h/f.tgz", false},
        {"--://h/f.tgz", false},
        {"-ftp://h/f.tgz", false},
        {"file:///etc/passwd", false},
        {"file://localhost/etc/passwd", false},
        {"fish://h/f.tgz", false},
        {"true://h/f.tgz", false},
        {"ftp+x://h/f.tgz", false},
        {"ftp:/h/f.tgz", false},
        {"sftp://-oProxyCommand=touch X/f.tgz", false},
        {"sftp://u@-oProxyCommand=x/f.tgz", false},
        {"ftp://-h/f.tgz", false},
        {"ftp://h-/f.tgz", false},
        {"ftp://h..test/f.tgz", false},
        {"ftp://h_x/f.tgz", false},
        {"ftp:///f.tgz", false},
        {"ftp://u:p@/f.tgz", false},
        {"ftp://[::1/f.tgz", false},
        {"ftp://[not:an:address]/f.tgz", false},
        {"ftp://h:0/f.tgz", false},
        {"ftp://h:65536/f.tgz", false},
        {"ftp://h:/f.tgz", false},
        {"ftp://h:21x/f.tgz", false},
        {"ftp://h:-21/f.tgz", false},
        {"ftp://h;!touch X/f.tgz", false},
        {"ftp://h/a\nb/f.tgz", false},
        // A file part lftp would take for a URL of its own or for an option.
        {"http://h/d/file:%2Fetc%2Fshadow", false},
        {"ftp://h/d/sftp:x", false},
        {"ftp://h/d/-oProxyCommand=x", false},
        {"ftp://h/-", false},
        // Colons and dashes elsewhere in the path are names on the server.
        {"ftp://h/a:b/f.tgz", true},
        {"ftp://h/-d/f.tgz", true},
        {"ftp://h/d/f-1.tgz", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(is_transfer_location_v16(c.location), c.served);
    }
    EXPECT_FALSE(is_transfer_location_v16(nullptr));
}

}  // namespace
