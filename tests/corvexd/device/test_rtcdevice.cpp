// The clock device runs its tools by board path, with argument vectors.
#include <sys/stat.h>
#include <QDateTime>

#include "rtcdevice.h"
#include "sandbox.h"

namespace {

class RTCDeviceTest : public SandboxTest {
protected:
    // A tool that appends its name and arguments to /tmp/tools.log.
    void placeTool(const char* boardPath, const char* name) {
        const std::string script = std::string("#!/bin/sh\necho \"") + name + " $*\" >> \"" +
                                   root.real("/tmp/tools.log") + "\"\necho noise\n";
        root.writeFile(boardPath, script);
        ASSERT_EQ(::chmod(root.real(boardPath).c_str(), 0755), 0);
    }
};

TEST_F(RTCDeviceTest, SettingRunsDateWithTheFieldsThenWritesTheClock) {
    placeTool(RTCSYNC_PROGRAM, "rtcsync");
    placeTool(DATE_PROGRAM, "date");
    RTCDevice rtc(nullptr);
    QDateTime when(QDate(2024, 3, 7), QTime(9, 5, 2), Qt::UTC);
    rtc.setRTCDateTime(when);
    EXPECT_EQ(root.readFile("/tmp/tools.log"), "date 202403070905.02\nrtcsync -w\n");
}

TEST_F(RTCDeviceTest, ReadingFirstSetsTheSystemTimeFromTheClock) {
    placeTool(RTCSYNC_PROGRAM, "rtcsync");
    RTCDevice rtc(nullptr);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = rtc.getRTCDateTime();
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    EXPECT_GE(now, before);
    rtc.getRTCDateTime();
    EXPECT_EQ(root.readFile("/tmp/tools.log"), "rtcsync -s\nrtcsync -s\n");
}

TEST_F(RTCDeviceTest, MissingToolsLeaveTheSystemTimeAsItStands) {
    RTCDevice rtc(nullptr);
    EXPECT_TRUE(rtc.getRTCDateTime().isValid());
    QDateTime when(QDate(2024, 3, 7), QTime(9, 5, 2), Qt::UTC);
    rtc.setRTCDateTime(when);
    EXPECT_FALSE(root.exists("/tmp/tools.log"));
}

TEST_F(RTCDeviceTest, ADateTextWithShellCharactersIsOneArgument) {
    // Nothing is ever handed to a shell: the stamp is built from numbers alone, and
    // the tool sees exactly one argument.
    root.writeFile(DATE_PROGRAM,
                   std::string("#!/bin/sh\necho \"$#\" > \"") + root.real("/tmp/count") + "\"\n");
    ASSERT_EQ(::chmod(root.real(DATE_PROGRAM).c_str(), 0755), 0);
    RTCDevice rtc(nullptr);
    QDateTime when(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    rtc.setRTCDateTime(when);
    EXPECT_EQ(root.readFile("/tmp/count"), "1\n");
}

}  // namespace
