// The credit screen without a window: its layout at the design size, the size entry lit for the
// editor's zoom, what choosing a size does, which sizes a fit factor allows, the links (recorded
// through the URL launcher; the user guide from the data folder, and a notice when it is
// missing), hiding by the background and the close button, and how it looks.
#include "GuiTestSupport.h"
#include "MouseEvents.h"
#include "gui/editor/credit/CreditScreen.h"
#include "gui/editor/credit/UrlLauncher.h"
#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "tests/gui/editor/MessagePump.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using tavrix::editor::CreditScreen;

// A credit screen at the design size that records each zoom it asks for. The callback captures
// `this`, so a Screen must stay where it was built, and `zooms` is declared first so that it
// outlives the screen writing to it.
struct Screen {
    std::vector<float> zooms;
    CreditScreen screen;
    explicit Screen(float zoom) : screen(zoom, [this](float z) { zooms.push_back(z); }) { screen.setSize(1050, 560); }
    // Returns the indices of all lit entries in rising order, so a test sees a wrongly lit second
    // entry as well as a missing one.
    std::vector<int> lit() {
        std::vector<int> on;
        for (int i = 0; i < CreditScreen::sizeEntries; ++i)
            if (screen.sizeEntry(i).getToggleState())
                on.push_back(i);
        return on;
    }
};

// Records what would have been opened.
struct RecordedLaunches {
    // The launcher is global and captures `this`. The destructor has to replace it, or a later
    // link would write into an object that no longer exists.
    std::vector<juce::String> urls;
    RecordedLaunches() {
        tavrix::editor::setUrlLauncher([this](const juce::URL& url) {
            urls.push_back(url.toString(false));
            return true;
        });
    }
    ~RecordedLaunches() { tavrix::editor::setUrlLauncher({}); }
};

void click(juce::Button& b) {
    // The click is only posted, so messages are pumped before returning and callers can check the
    // result straight away.
    b.triggerClick();
    tavrix::guitest::pumpMessages(10);
}

TEST(CreditScreen, LayoutAtTheDesignSize) {
    Screen s(1.0f);
    for (int i = 0; i < CreditScreen::sizeEntries; ++i) {
        // Entries are 75 apart and 71 wide, leaving a gap of 4. Entry 3, for example, starts at
        // 264 + 225 = 489.
        EXPECT_EQ(s.screen.sizeEntry(i).getBounds(), juce::Rectangle<int>(264 + 75 * i, 18, 71, 28)) << i;
        EXPECT_EQ(s.screen.sizeEntry(i).getButtonText(), CreditScreen::sizeTexts[static_cast<size_t>(i)]);
        // Sharing one radio group makes JUCE turn the other entries off when one is turned on.
        EXPECT_EQ(s.screen.sizeEntry(i).getRadioGroupId(), 1);
    }
    // c = 262, r = 80.
    EXPECT_EQ(s.screen.productLogo().getBounds(), juce::Rectangle<int>(304, 80, 440, 80));
    EXPECT_EQ(s.screen.makerLogo().getBounds(), juce::Rectangle<int>(369, 455, 310, 50));
    // The three link buttons are centred on multiples of c: 182 + 80 = 262, 444 + 80 = 524 and 706
    // + 80 = 786.
    EXPECT_EQ(s.screen.supportButton().getBounds(), juce::Rectangle<int>(182, 280, 160, 80));
    EXPECT_EQ(s.screen.userGuideButton().getBounds(), juce::Rectangle<int>(444, 280, 160, 80));
    EXPECT_EQ(s.screen.updatesButton().getBounds(), juce::Rectangle<int>(706, 280, 160, 80));
    EXPECT_EQ(s.screen.closeButton().getBounds(), juce::Rectangle<int>(16, 16, 28, 28));
    // A tiny screen leaves no negative sizes.
    s.screen.setSize(10, 3);
    for (juce::Component* c : s.screen.getChildren()) {
        EXPECT_GE(c->getWidth(), 0);
        EXPECT_GE(c->getHeight(), 0);
    }
}

TEST(CreditScreen, OnlyTheEntryOfTheCurrentZoomIsLit) {
    // Entries 1 to 6 stand for 0.5, 0.75, 1.0, 1.25, 1.5 and 2.0. A zoom between them, such as
    // 1.3, lights nothing rather than the nearest, and entry 0 is not lit for 1.0 because entry 3
    // is.
    const std::pair<float, std::vector<int>> cases[] = {
        {1.0f, {3}}, {0.75f, {2}}, {0.5f, {1}}, {1.25f, {4}}, {1.5f, {5}}, {2.0f, {6}}, {1.3f, {}}};
    for (const auto& [zoom, lit] : cases)
        EXPECT_EQ(Screen(zoom).lit(), lit) << zoom;
}

TEST(CreditScreen, ChoosingASizeSetsTheZoom) {
    Screen s(1.0f);
    s.screen.resized(); // every entry enabled: without a display nothing is ruled out, or it fits
    if (!s.screen.sizeEntry(5).isEnabled())
        GTEST_SKIP() << "the display here is too small for 150 %";
    click(s.screen.sizeEntry(5));
    EXPECT_EQ(s.zooms, std::vector<float>{1.5f}) << "the entry turned off by the group sets nothing";
    EXPECT_EQ(s.lit(), std::vector<int>{5});
    // Entry 0 sets the same zoom as entry 3, but the light stays on the entry that was clicked.
    click(s.screen.sizeEntry(0));
    EXPECT_EQ(s.zooms, (std::vector<float>{1.5f, 1.0f})) << "GUI SIZE, when enabled, sets 1.0";
    EXPECT_EQ(s.lit(), std::vector<int>{0});
}

TEST(CreditScreen, SizesAllowedByTheFitFactor) {
    // A 1920 x 1040 user area: about 1.662, so everything but 200 %.
    const float f = CreditScreen::fitFactor(1050, 560, {0, 0, 1920, 1040});
    EXPECT_NEAR(f, 1.662f, 0.001f);
    // The flags are in entry order. A size is allowed only when its zoom is strictly below the
    // factor, with entry 0 counting as 1.0: a factor of 1.5 allows 1.25 but not 1.5.
    struct Case {
        float fit;
        std::array<bool, 7> enabled;
    } cases[] = {
        {f, {true, true, true, true, true, true, false}},
        {CreditScreen::fitFactor(1050, 560, {0, 0, 1280, 720}), {true, true, true, true, false, false, false}},
        {1.0f, {false, true, true, false, false, false, false}}, // equal is too big
        {1.5f, {true, true, true, true, true, false, false}},
        {2.0001f, {true, true, true, true, true, true, true}},
        {0.0f, {false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CreditScreen::enabledSizes(c.fit), c.enabled) << c.fit;
    // A width of zero gives 0 instead of a division by zero, and a factor of 0 allows no size at
    // all.
    EXPECT_EQ(CreditScreen::fitFactor(0, 560, {0, 0, 1920, 1080}), 0.0f);
}

TEST(CreditScreen, LinksOpenTheSupportPageTheVersionHistoryAndTheLocalGuide) {
    // The temporary home must be in place before the guide's path is asked for, since the path is
    // expected to lie inside it.
    tavrix::test::ScopedTempHome home; // HOME and the XDG folders in a temporary folder
    RecordedLaunches launches;
    Screen s(1.0f);
    s.screen.setVisible(true);
    const juce::String host = tavrix::editor::vendorWebHost();
    EXPECT_TRUE(host.startsWith("https://"));
    // The link paths are appended with their own leading slash, so a host ending in one would
    // double it.
    EXPECT_FALSE(host.endsWith("/"));

    click(s.screen.supportButton());
    click(s.screen.updatesButton());
    ASSERT_EQ(launches.urls.size(), 2u);
    EXPECT_EQ(launches.urls[0], host + "/support");
    EXPECT_EQ(launches.urls[1], host + "/pages/Tavrix-version-history");
    EXPECT_TRUE(s.screen.isVisible()) << "a link leaves the screen open";

    // No guide installed: nothing opens, and the screen says where it belongs.
    const juce::File guide = tavrix::editor::userGuideFile();
    EXPECT_EQ(guide.getFileName(), "TavrixUserGuide.pdf");
    EXPECT_EQ(guide.getParentDirectory().getFileName(), "Qor Audio");
    EXPECT_TRUE(guide.getFullPathName().startsWith(juce::String(home.path().string())));
    EXPECT_FALSE(guide.getFullPathName().contains("\\"));
    click(s.screen.userGuideButton());
    EXPECT_EQ(launches.urls.size(), 2u);
    EXPECT_TRUE(s.screen.noticeLabel().isVisible());
    EXPECT_TRUE(s.screen.noticeLabel().getText().contains(guide.getFullPathName()));
    EXPECT_TRUE(s.screen.noticeLabel().getText().contains("not installed"));

    // Installed: it opens as a local file.
    ASSERT_TRUE(guide.getParentDirectory().createDirectory());
    // The header text alone is enough here, as the guide only has to exist for the link to open
    // it.
    ASSERT_TRUE(guide.replaceWithText("%PDF-1.4"));
    click(s.screen.userGuideButton());
    ASSERT_EQ(launches.urls.size(), 3u);
    // The address is turned back into a file before comparing, so the way the space in "Qor Audio"
    // is encoded does not matter.
    EXPECT_EQ(juce::URL(launches.urls[2]).getLocalFile(), guide);
    EXPECT_FALSE(s.screen.noticeLabel().isVisible());
}

TEST(CreditScreen, BackgroundClickAndCloseButtonHideIt) {
    Screen s(1.0f);
    s.screen.setVisible(true);
    // (600, 420) lies below the link buttons, which end at y 360, and above the maker logo at 455,
    // so it is a spot on the bare background.
    s.screen.mouseUp(tavrix::guitest::mouseEvent(s.screen, 600, 420));
    EXPECT_FALSE(s.screen.isVisible());
    s.screen.setVisible(true);
    click(s.screen.closeButton());
    EXPECT_FALSE(s.screen.isVisible());
}

TEST(CreditScreen, Snapshots) {
    // The editor's look: transparent button and outline colours, its text button colours.
    struct Editor : juce::Component {
        tavrix::toolkit::QorLookAndFeel look;
        Editor() {
            look.setColour(juce::TextButton::buttonColourId, juce::Colour(0));
            look.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0));
            look.setColour(juce::ComboBox::outlineColourId, juce::Colour(0));
            look.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffcadfff));
            look.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffa4a6b4));
            setLookAndFeel(&look);
        }
        // The look is a member and is destroyed before the component base class, so the component
        // has to let go of it first.
        ~Editor() override { setLookAndFeel(nullptr); }
        void paint(juce::Graphics& g) override {
            g.fillAll(juce::Colour(0xff9a9a9a));
            g.setColour(juce::Colour(0xff202329));
            // Leaves a light border around a dark panel. The point (20, 540) checked below is on
            // that border, where the grey of about 0.6 darkened to a tenth gives about 0.06.
            g.fillRect(40, 60, 970, 440);
        }
    };
    for (float scale : {1.0f, 1.5f}) {
        tavrix::toolkit::setWindowlessDisplayScale(scale);
        Editor editor;
        editor.setSize(1050, 560);
        // Declared after the editor, so it is destroyed first and leaves its parent while the
        // parent still exists.
        Screen s(1.0f);
        editor.addAndMakeVisible(s.screen);
        s.screen.setBounds(0, 0, 1050, 560);
        const juce::Image image = tavrix::guitest::snapshot(editor, scale);
        tavrix::guitest::savePng(image, scale == 1.0f ? "credit_screen_1.0" : "credit_screen_1.5");
        auto at = [&](int x, int y) { return image.getPixelAt(juce::roundToInt(x * scale), juce::roundToInt(y * scale)); };
        // The light editor shows through darkened to about a tenth.
        EXPECT_LT(at(20, 540).getBrightness(), 0.1f);
        EXPECT_GT(at(20, 540).getBrightness(), 0.03f);
        // "Version 1.1.104", white and centred in (0, 180, 1050, 50).
        int left = 1050, right = 0;
        // The limits start crossed, at 1050 and 0, so if no bright pixel is found the assertion
        // that left is below right fails.
        for (int x = 0; x < 1050; ++x)
            for (int y = 195; y < 215; ++y)
                if (at(x, y).getBrightness() > 0.8f) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_LT(left, right) << scale;
        // 525 is half of the width of 1050. The tolerance leaves room for the uneven space at the
        // sides of the first and last glyph.
        EXPECT_NEAR((left + right) / 2.0, 525.0, 4.0) << scale;
        EXPECT_GT(right - left, 80) << scale;
    }
    tavrix::toolkit::setWindowlessDisplayScale(1.0f);
}

} // namespace
