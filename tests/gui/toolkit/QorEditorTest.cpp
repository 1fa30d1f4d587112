// The editor base: tooltip window inside the editor, the credit screen made once and scaled
// with the window.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/toolkit/QorEditor.h"

namespace {

using tavrix::toolkit::QorEditorBase;

struct Editor : QorEditorBase<juce::Component> {
    int made = 0;
    float zoomSet = 0;
    void setZoom(float z) override { zoomSet = z; }
    std::unique_ptr<juce::Component> createCreditScreen() override {
        ++made;
        return std::make_unique<juce::Component>();
    }
};

TEST(QorEditor, TooltipWindowIsAChildAndTheCreditScreenIsMadeOnce) {
    Editor editor;
    ASSERT_NE(editor.tooltipWindow(), nullptr);
    EXPECT_EQ(editor.tooltipWindow()->getParentComponent(), &editor);
    EXPECT_EQ(editor.creditScreen(), nullptr);
    EXPECT_EQ(editor.zoom(), 1.0f);

    editor.setSize(2100, 1120);
    juce::Component content;
    editor.addAndMakeVisible(content);
    editor.showCreditScreen();
    editor.showCreditScreen();
    EXPECT_EQ(editor.made, 1);
    juce::Component* screen = editor.creditScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->getParentComponent(), &editor);
    EXPECT_TRUE(screen->isVisible());
    // Above the content; only the tooltip window (always on top) stays above it.
    EXPECT_GT(editor.getIndexOfChildComponent(screen), editor.getIndexOfChildComponent(&content));
    EXPECT_GT(editor.getIndexOfChildComponent(editor.tooltipWindow()), editor.getIndexOfChildComponent(screen));
    // Laid out at the design size and scaled by width / 1050.
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 1050, 560));
    EXPECT_FLOAT_EQ(screen->getTransform().mat00, 2.0f);

    editor.setSize(1575, 840); // zoom 1.5
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 1050, 560));
    EXPECT_FLOAT_EQ(screen->getTransform().mat00, 1.5f);

    // A zero-width editor divides by nothing.
    editor.setSize(0, 0);
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 1050, 560));
}

TEST(QorEditor, ResizeDropsCachedPixelTransforms) {
    Editor editor;
    editor.setSize(1050, 560);
    const int before = tavrix::toolkit::pixelTransformGeneration();
    editor.setSize(1575, 840);
    EXPECT_GT(tavrix::toolkit::pixelTransformGeneration(), before);
}

} // namespace
