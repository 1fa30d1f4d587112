// The toolkit links, the message manager runs, and a component renders without a window.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/toolkit/Toolkit.h"

namespace {

// Paints a red square covering 2 to 6 on both axes over black, so the test below can sample one
// point of each colour and check size and position at each scale.
struct Filled : juce::Component {
    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colours::red);
        g.fillRect(2, 2, 4, 4);
    }
};

TEST(ToolkitSkeleton, RendersASnapshotWithoutAWindow) {
    // Looks without creating, because getInstance() on the next line would make a missing manager
    // and hide its absence.
    ASSERT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    EXPECT_STREQ(tavrix::toolkit::toolkitName(), "tavrix_toolkit");

    Filled c;
    c.setSize(10, 8);
    for (float scale : {1.0f, 2.0f}) {
        const juce::Image image = tavrix::guitest::snapshot(c, scale);
        tavrix::guitest::savePng(image, "skeleton-" + std::to_string(int(scale)));
        ASSERT_EQ(image.getWidth(), int(10 * scale));
        ASSERT_EQ(image.getHeight(), int(8 * scale));
        // At scale 2 this reads pixel (6, 6), inside the red that then spans 4 to 12.
        EXPECT_EQ(image.getPixelAt(int(3 * scale), int(3 * scale)).getARGB(), juce::Colours::red.getARGB());
        EXPECT_EQ(image.getPixelAt(int(8 * scale), int(1 * scale)).getARGB(), juce::Colours::black.getARGB());
    }
}

} // namespace
