// Programs named *WindowTest run under xvfb-run: a real window opens on the X display.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"

TEST(ToolkitWindow, OpensAWindowOnTheDisplay) {
    juce::Component c;
    c.setSize(40, 30);
    c.addToDesktop(0);
    c.setVisible(true);
    ASSERT_NE(c.getPeer(), nullptr);
    EXPECT_TRUE(c.isOnDesktop());
    c.removeFromDesktop();
}
