// The credit screen in a real window: which editor sizes it offers on the display it is on, and
// the tooltips that say why a size is not offered. ctest runs this program on an Xvfb screen of
// 1920 x 1080 and one of 1280 x 720 as well as on the default one (tests/gui/CMakeLists.txt).
#include "GuiTestSupport.h"
#include "gui/editor/credit/CreditScreen.h"
#include "gui/toolkit/QorEditor.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "tests/gui/editor/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

using tavrix::editor::CreditScreen;

// The editor's look: transparent button and outline colours, its text button colours.
struct EditorLook : tavrix::toolkit::QorLookAndFeel {
    EditorLook() {
        setColour(juce::TextButton::buttonColourId, juce::Colour(0));
        setColour(juce::TextButton::buttonOnColourId, juce::Colour(0));
        setColour(juce::ComboBox::outlineColourId, juce::Colour(0));
        setColour(juce::TextButton::textColourOnId, juce::Colour(0xffcadfff));
        setColour(juce::TextButton::textColourOffId, juce::Colour(0xffa4a6b4));
    }
};

struct Editor : tavrix::toolkit::QorEditorBase<juce::Component> {
    EditorLook look;
    Editor() { setLookAndFeel(&look); }
    ~Editor() override {
        overlays_.clear();
        setLookAndFeel(nullptr);
    }
    std::vector<float> zooms;
    void setZoom(float z) override { zooms.push_back(z); }
    std::unique_ptr<juce::Component> createCreditScreen() override {
        return std::make_unique<CreditScreen>(zoom(), [this](float z) { setZoom(z); });
    }
};

TEST(CreditScreenOnDisplay, SizesThatDoNotFitAreDisabledAndSaySo) {
    Editor editor;
    editor.setSize(1050, 560);
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setTopLeftPosition(0, 0);
    editor.setVisible(true);
    editor.showCreditScreen();
    tavrix::guitest::pumpMessages(50);
    auto* screen = dynamic_cast<CreditScreen*>(editor.creditScreen());
    ASSERT_NE(screen, nullptr);
    screen->resized();

    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    const juce::Rectangle<int> area = display->userArea;
    const std::array<bool, 7> expected = CreditScreen::enabledSizes(CreditScreen::fitFactor(1050, 560, area));
    for (int i = 0; i < CreditScreen::sizeEntries; ++i) {
        auto& entry = screen->sizeEntry(i);
        EXPECT_EQ(entry.isEnabled(), expected[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(entry.getTooltip(), entry.isEnabled() ? CreditScreen::fitsTooltip : CreditScreen::tooBigTooltip) << i;
        if (!entry.isEnabled()) {
            EXPECT_EQ(entry.findColour(juce::TextButton::textColourOffId).getARGB(), 0xffff0000u) << i;
        }
    }
    // The two screens the product is checked on.
    const std::string size = std::to_string(area.getWidth()) + "x" + std::to_string(area.getHeight());
    if (const char* wanted = std::getenv("TAVRIX_EXPECT_SCREEN")) {
        ASSERT_EQ(size, wanted) << "the run was meant for another screen";
    }
    if (size == "1920x1080") {
        EXPECT_EQ(expected, (std::array<bool, 7>{true, true, true, true, true, true, false}));
    } else if (size == "1280x720") {
        EXPECT_EQ(expected, (std::array<bool, 7>{true, true, true, true, false, false, false}));
    }
    std::cout << "display user area " << size << "\n";
    for (float scale : {1.0f, 1.5f})
        tavrix::guitest::savePng(editor.createComponentSnapshot(editor.getLocalBounds(), true, scale),
                                 "credit_screen_window_" + size + (scale == 1.0f ? "_1.0" : "_1.5"));

    // A click on the background hides it; showing it again keeps the one screen.
    screen->mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {600, 420}, {}, 0, 0, 0, 0,
                                     0, screen, screen, juce::Time::getCurrentTime(), {600, 420},
                                     juce::Time::getCurrentTime(), 1, false));
    EXPECT_FALSE(screen->isVisible());
    editor.showCreditScreen();
    EXPECT_EQ(editor.creditScreen(), screen);
    EXPECT_TRUE(screen->isVisible());
    editor.removeFromDesktop();
}

} // namespace
