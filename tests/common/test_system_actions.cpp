/*
 * Checks reboot and clock setting on two levels. LinuxSystemActions objects are run against a
 * sandbox root, and the outcome is read back from files under that root. The last test instead
 * swaps the process-wide instance for a recorder and looks at the calls it kept.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "system_actions.h"

namespace {

// The reboot is the root's "/sbin/reboot" run without arguments (here a stand-in that notes
// how it was run); its exit status decides, and without the program nothing is rebooted.
TEST_F(SandboxTest, RebootRunsTheSystemsRebootProgram) {
    const struct {
        const char* name;
        const char* exit;  // null: no program at /sbin/reboot
        int result;
    } cases[] = {{"Succeeds", "0", 0}, {"Fails", "3", -1}, {"Missing", nullptr, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(root.real("/tmp/reboot.ran").c_str());
        std::remove(root.real("/sbin/reboot").c_str());
        if (c.exit)
            root.writeProgram("/sbin/reboot", std::string("#!/bin/sh\necho \"$0 $#\" >> ") +
                                                  root.real("/tmp/reboot.ran") + "\nexit " +
                                                  c.exit + "\n");
        LinuxSystemActions actions;
        EXPECT_EQ(actions.reboot(), c.result);
        // The script writes $0 and $#, so the trailing 0 shows that no argument was passed.
        EXPECT_EQ(root.readFile("/tmp/reboot.ran"),
                  c.exit ? root.real("/sbin/reboot") + " 0\n" : "");
        EXPECT_FALSE(root.exists("/tmp/qv-system-actions"));
    }
}

TEST_F(SandboxTest, SandboxedActionsAreRecordedNotPerformed) {
    LinuxSystemActions actions;
    EXPECT_EQ(actions.reboot(), 0);
    EXPECT_EQ(actions.setClock({1700000000, 5}), 0);
    // Nanoseconds are padded to nine digits: 5 becomes .000000005, not .5.
    EXPECT_EQ(root.readFile("/tmp/qv-system-actions"), "reboot\nsetclock 1700000000.000000005\n");
}

TEST(SystemActions, DoubleReplacesTheProcessInstance) {
    RecordingSystemActions recorder;
    recorder.setResult(-1);
    setSystemActions(&recorder);
    EXPECT_EQ(systemActions().reboot(), -1);
    EXPECT_EQ(systemActions().setClock({42, 0}), -1);
    // The recorder is a local object, so it must be uninstalled before it goes out of scope; the
    // last check shows the Linux instance is back.
    setSystemActions(nullptr);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "reboot");
    EXPECT_EQ(calls[1].what, "setclock");
    EXPECT_EQ(calls[1].wall.tv_sec, 42);
    EXPECT_NE(dynamic_cast<LinuxSystemActions*>(&systemActions()), nullptr);
}

}  // namespace
