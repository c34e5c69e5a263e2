// The firmware job's texts that come from outside: the download location with the FTP
// credentials put in, and the package name the web interface hands over.
#include <QUrl>
#include <string>

#include <gtest/gtest.h>

#include "ocppservicev16.h"

namespace {

struct LocationCase {
    const char* what;
    const char* location;
    const char* user;
    const char* password;
    const char* stored;
};

const LocationCase kLocations[] = {
    {"credentials put in, the at-sign encoded", "ftp://host/fw/pkg.tgz", "u", "p@ss",
     "ftp://u:p%40ss@host/fw/pkg.tgz"},
    {"credentials with a port and over HTTP", "http://host:8080/pkg.tgz", "u", "p",
     "http://u:p@host:8080/pkg.tgz"},
    {"a location with a user is only normalised", "FTP://me@Host/pkg.tgz", "u", "p",
     "ftp://me@host/pkg.tgz"},
    {"a location with user and password keeps them", "ftp://me:pw@host/pkg.tgz", "u", "p",
     "ftp://me:pw@host/pkg.tgz"},
    {"no user name: nothing put in", "ftp://host/pkg.tgz", "", "p", "ftp://host/pkg.tgz"},
    {"no password: nothing put in", "ftp://host/pkg.tgz", "u", "", "ftp://host/pkg.tgz"},
    {"a space in the path is encoded", "ftp://host/new fw/pkg.tgz", "", "",
     "ftp://host/new%20fw/pkg.tgz"},
};

TEST(FirmwareLocation, CredentialsGoIntoTheLocationAsTheTableSays) {
    for (const LocationCase& c : kLocations) {
        EXPECT_EQ(OCPPServiceV16::locationWithCredentials(c.location, c.user, c.password), c.stored)
            << c.what;
    }
}

// Whatever the credentials hold, the stored location gives them back unchanged and keeps
// the host and path: nothing of them leaks into another part of the URL.
TEST(FirmwareLocation, CredentialsWithDelimitersReadBackWhole) {
    const std::pair<const char*, const char*> credentials[] = {
        {"us er", "pa:ss/w?rd#1"}, {"a@b", "@@"}, {"ü", "%41"}, {"x", "p ;touch X"}};
    for (const auto& [user, password] : credentials) {
        const std::string stored =
            OCPPServiceV16::locationWithCredentials("ftp://host:2121/dir/pkg.tgz", user, password);
        const QUrl url(QString::fromStdString(stored), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << stored;
        EXPECT_EQ(url.userName(QUrl::FullyDecoded).toStdString(), user) << stored;
        EXPECT_EQ(url.password(QUrl::FullyDecoded).toStdString(), password) << stored;
        EXPECT_EQ(url.host().toStdString(), "host") << stored;
        EXPECT_EQ(url.port(), 2121) << stored;
        EXPECT_EQ(url.path().toStdString(), "/dir/pkg.tgz") << stored;
        EXPECT_EQ(stored.find(' '), std::string::npos) << stored;
    }
}

TEST(FirmwareLocation, AnEmptyLocationStaysEmpty) {
    EXPECT_EQ(OCPPServiceV16::locationWithCredentials("", "u", "p"), "");
    EXPECT_EQ(OCPPServiceV16::locationWithCredentials(nullptr, "u", "p"), "");
}

TEST(WebFirmwareName, OnlyAPlainNameOfTheFirmwareFolderIsTaken) {
    const std::string longest(63, 'a');
    const struct {
        std::string name;
        bool taken;
    } cases[] = {
        {"QV3-32A_v1.2.3.tgz", true},
        {"fw+build7.tar.gz", true},
        {longest, true},
        {longest + "a", false},
        {std::string(70, 'b'), false},
        {"", false},
        {"a;touch X", false},
        {"../x", false},
        {"..", false},
        {"a..b.tgz", false},
        {"dir/pkg.tgz", false},
        {"/etc/passwd", false},
        {"pkg\n.tgz", false},
        {"pkg .tgz", false},
        {"$(reboot)", false},
        {"pkg\x7f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OCPPServiceV16::isPlainFirmwareFileName(c.name), c.taken) << c.name;
}

}  // namespace
