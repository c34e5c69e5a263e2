#include <gtest/gtest.h>

#include "sandbox.h"
#include "system_actions.h"

namespace {

TEST_F(SandboxTest, SandboxedActionsAreRecordedNotPerformed) {
    LinuxSystemActions actions;
    EXPECT_EQ(actions.reboot(), 0);
    EXPECT_EQ(actions.setClock({1700000000, 5}), 0);
    EXPECT_EQ(root.readFile("/tmp/qv-system-actions"), "reboot\nsetclock 1700000000.000000005\n");
}

TEST(SystemActions, DoubleReplacesTheProcessInstance) {
    RecordingSystemActions recorder;
    recorder.setResult(-1);
    setSystemActions(&recorder);
    EXPECT_EQ(systemActions().reboot(), -1);
    EXPECT_EQ(systemActions().setClock({42, 0}), -1);
    setSystemActions(nullptr);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "reboot");
    EXPECT_EQ(calls[1].what, "setclock");
    EXPECT_EQ(calls[1].wall.tv_sec, 42);
    EXPECT_NE(dynamic_cast<LinuxSystemActions*>(&systemActions()), nullptr);
}

}  // namespace
