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

#include "gui/toolkit/PixelSnapping.h"

// In a real window the transform takes the window's display scale.
TEST(ToolkitWindow, PixelTransformUsesTheWindowsScale) {
    juce::Component top, child;
    top.setSize(40, 30);
    child.setBounds(5, 6, 10, 10);
    top.addAndMakeVisible(child);
    top.addToDesktop(0);
    top.setVisible(true);
    ASSERT_NE(top.getPeer(), nullptr);
    const float scale = tavrix::toolkit::displayScaleOf(child);
    EXPECT_GT(scale, 0.0f);
    const auto& t = tavrix::toolkit::getPixelTransform(child);
    EXPECT_FLOAT_EQ(t.forward.getTranslationX(), 5.0f * scale);
    EXPECT_FLOAT_EQ(t.forward.getTranslationY(), 6.0f * scale);
    EXPECT_FLOAT_EQ(t.scale, scale);
    top.removeFromDesktop();
}
