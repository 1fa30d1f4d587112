// The editor window: the zoom read from (and written back to) the settings file, the size and
// the frame's transform that follow it, the host's display scale on top, and the whole window
// rendered at scales 1 and 1.5 with the background's artwork at its sampled points.
#include <gtest/gtest.h>

#include "EditorFixture.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <limits>

namespace {

using tavrix::editor::SettingsFile;
using tavrix::editor::TavrixEditor;
using tavrix::guitest::EditorFixture;

class EditorWindow : public EditorFixture {};

TEST_F(EditorWindow, TheStoredZoomGivesTheWindowSizeAndTheFileKeepsTheZoomInUse) {
    struct Case {
        const char* stored; // nullptr: no settings file
        int width, height;
        double zoomAfter;
    };
    const Case cases[] = {
        {nullptr, 1050, 560, 1.0}, {"1.25", 1313, 700, 1.25}, {"0.05", 1050, 560, 1.0},
        {"5.01", 1050, 560, 1.0},  {"5", 5250, 2800, 5.0},    {"nan", 1050, 560, 1.0},
        {"inf", 1050, 560, 1.0},   {"-inf", 1050, 560, 1.0},  {"zoom", 1050, 560, 1.0},
        {"0.1", 105, 56, 0.1},     {"", 1050, 560, 1.0},      {"1,5", 1050, 560, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no file)");
        SettingsFile::deleteInstance();
        SettingsFile::location().deleteFile();
        if (c.stored != nullptr)
            SettingsFile::getInstance()->setValue("zoom", juce::String(c.stored));
        auto editor = makeEditor();
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_NEAR(editor->zoom(), c.zoomAfter, 1e-6);
        // Rewritten at once: a fresh reader of the file sees the zoom in use.
        SettingsFile::deleteInstance();
        EXPECT_NEAR(SettingsFile::getInstance()->getDoubleValue("zoom", -1.0), c.zoomAfter, 1e-6);
        // Frame and background stay at 2100 x 1120 frame units, scaled by width / 2100.
        for (juce::Component* part : {static_cast<juce::Component*>(&editor->frame()),
                                      static_cast<juce::Component*>(&editor->background())}) {
            EXPECT_EQ(part->getBounds(), juce::Rectangle<int>(0, 0, 2100, 1120));
            EXPECT_FLOAT_EQ(part->getTransform().mat00, float(c.width) / 1050.0f / 2.0f);
            EXPECT_FLOAT_EQ(part->getTransform().mat11, float(c.width) / 1050.0f / 2.0f);
        }
    }
}

TEST_F(EditorWindow, TheSettingsFileLivesUnderTheXdgConfigFolderAndRoundTrips) {
    // The fixture points XDG_CONFIG_HOME and HOME at the same temporary folder.
    const juce::File homeFolder(juce::String(home.path().string()));
    const juce::File expected = homeFolder.getChildFile("Qor Audio/Tavrix/Tavrix.settings");
    {
        auto editor = makeEditor();
        EXPECT_EQ(SettingsFile::location(), expected);
        editor->setZoom(1.5f);
        EXPECT_EQ(editor->getWidth(), 1575);
        EXPECT_EQ(editor->getHeight(), 840);
        EXPECT_TRUE(expected.existsAsFile());
    }
    // Nothing but the file left behind by the atomic write.
    EXPECT_EQ(expected.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);
    SettingsFile::deleteInstance();
    auto reopened = makeEditor();
    EXPECT_EQ(reopened->getWidth(), 1575);
    EXPECT_FLOAT_EQ(reopened->zoom(), 1.5f);

    // XDG_CONFIG_HOME moves it; a relative value falls back to ~/.config.
    const tavrix::test::TempDir other;
    {
        tavrix::test::ScopedEnv xdg("XDG_CONFIG_HOME", other.path().string());
        EXPECT_EQ(SettingsFile::location(),
                  juce::File(juce::String(other.path().string())).getChildFile("Qor Audio/Tavrix/Tavrix.settings"));
    }
    {
        tavrix::test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/folder");
        EXPECT_EQ(SettingsFile::location(), homeFolder.getChildFile(".config/Qor Audio/Tavrix/Tavrix.settings"));
    }
}

TEST_F(EditorWindow, SetZoomWithTheCurrentZoomOrANanWritesNothingAndKeepsTheSize) {
    auto editor = makeEditor();
    editor->setZoom(1.25f);
    ASSERT_EQ(editor->getWidth(), 1313);
    SettingsFile::getInstance()->setValue("zoom", "marker");
    editor->setZoom(1.25f);
    editor->setZoom(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(SettingsFile::getInstance()->getValue("zoom"), "marker");
    EXPECT_EQ(editor->getWidth(), 1313);
    EXPECT_EQ(editor->getHeight(), 700);
    EXPECT_FLOAT_EQ(editor->frame().getTransform().mat00, 1313.0f / 2100.0f);
    // No range check here: the credit screen offers only sensible zooms.
    editor->setZoom(0.5f);
    EXPECT_EQ(editor->getWidth(), 525);
    EXPECT_EQ(editor->getHeight(), 280);
}

TEST_F(EditorWindow, TheHostDisplayScaleComesOnTopOfTheZoomAndIsNeverStored) {
    auto editor = makeEditor();
    editor->setZoom(1.25f);
    const int generation = tavrix::toolkit::pixelTransformGeneration();
    editor->setScaleFactor(2.0f);
    EXPECT_FLOAT_EQ(editor->getTransform().mat00, 2.0f);
    EXPECT_EQ(editor->getWidth(), 1313);
    EXPECT_FLOAT_EQ(editor->zoom(), 1.25f);
    EXPECT_GT(tavrix::toolkit::pixelTransformGeneration(), generation);
    SettingsFile::deleteInstance();
    EXPECT_DOUBLE_EQ(SettingsFile::getInstance()->getDoubleValue("zoom"), 1.25);
}

TEST_F(EditorWindow, LookAndFeelColoursAndTheDefaultTypeface) {
    auto editor = makeEditor();
    EXPECT_EQ(&editor->getLookAndFeel(), &editor->lookAndFeel());
    EXPECT_EQ(&editor->frame().getLookAndFeel(), &editor->lookAndFeel());
    const std::pair<int, juce::uint32> colours[] = {
        {0x1001700, 0x00000000}, {0x1001311, 0x00000000}, {0x1001300, 0xffe4f9fe}, {0x1000103, 0xffcadfff},
        {0x1000102, 0xffa4a6b4}, {0x1000101, 0x00000000}, {0x1000100, 0x00000000}, {0x1000c00, 0x00000000},
        {0x1000200, 0xff000000}, {0x1001c10, 0xffffffff}, {0x1001b00, 0xff000000},
    };
    for (const auto& [id, argb] : colours)
        EXPECT_EQ(editor->lookAndFeel().findColour(id).getARGB(), argb) << std::hex << id;
    const auto typeface = editor->lookAndFeel().getTypefaceForFont(juce::Font(20.0f));
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), "Figtree");
    // Children: the background below the frame; the tooltip window stays on top.
    const int background = editor->getIndexOfChildComponent(&editor->background());
    const int frame = editor->getIndexOfChildComponent(&editor->frame());
    EXPECT_GE(background, 0);
    EXPECT_EQ(frame, background + 1);
    EXPECT_GT(editor->getIndexOfChildComponent(editor->tooltipWindow()), frame);
    EXPECT_TRUE(editor->background().isVisible());
    // The frame paints nothing: it must not hide the background (see the zoom renders below).
    EXPECT_FALSE(editor->frame().isOpaque());
}

TEST_F(EditorWindow, TheHeadersSwitchAndLogosWorkTheTooltipsAndTheCreditScreen) {
    auto editor = makeEditor();
    ASSERT_NE(editor->tooltipWindow(), nullptr);
    EXPECT_EQ(editor->tooltipWindow()->getParentComponent(), editor.get());
    EXPECT_EQ(editor->tooltipDelay(), 1000000);
    auto& header = editor->frame().header;
    // The tooltip switch is latching: a click turns tips on (200 ms), the next one off again.
    for (int expected : {200, 1000000}) {
        header.tooltipSwitch.state.setPressed(true);
        header.tooltipSwitch.state.setPressed(false);
        EXPECT_EQ(editor->tooltipDelay(), expected);
    }
    // Either logo opens the credit screen, made once and laid out at the design size.
    EXPECT_EQ(editor->creditScreen(), nullptr);
    ASSERT_TRUE(header.logo.onClick);
    header.logo.onClick();
    juce::Component* screen = editor->creditScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 1050, 560));
    screen->setVisible(false);
    ASSERT_TRUE(header.makerLogo.onClick);
    header.makerLogo.onClick();
    EXPECT_EQ(editor->creditScreen(), screen);
    EXPECT_TRUE(screen->isVisible());
    // At zoom 1.5 the screen is scaled, not laid out again.
    editor->setZoom(1.5f);
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 1050, 560));
    EXPECT_FLOAT_EQ(screen->getTransform().mat00, 1.5f);
}

// Renders the whole editor at every zoom of the size menu (and zoom 1 also at display scale
// 1.5), saves the PNGs and checks the background's artwork at sampled window points. At 200 %
// the frame's transform is the identity, where the framework leaves out what an opaque sibling
// above covers: the artwork must show there too.
TEST_F(EditorWindow, RendersTheWholeEditorWithTheBackgroundArtworkAtItsPlaces) {
    auto editor = makeEditor();
    const std::pair<float, float> cases[] = {{1.0f, 1.0f},  {1.0f, 1.5f}, {0.5f, 1.0f}, {0.75f, 1.0f},
                                             {1.25f, 1.0f}, {1.5f, 1.0f}, {2.0f, 1.0f}, {2.0f, 1.5f}};
    for (auto [zoom, scale] : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom << " scale " << scale);
        editor->setZoom(zoom);
        tavrix::toolkit::setWindowlessDisplayScale(scale);
        const juce::Image image = tavrix::guitest::snapshot(*editor, scale);
        if (zoom == 1.0f)
            tavrix::guitest::savePng(image, scale == 1.0f ? "editor-zoom1-scale1" : "editor-zoom1-scale1.5");
        else
            tavrix::guitest::savePng(image, "editor-zoom" + std::to_string(int(zoom * 100)) + "-scale" +
                                                std::to_string(int(scale * 100)));
        const float f = zoom * scale; // image pixels per design pixel
        ASSERT_EQ(image.getWidth(), int(std::lround(std::lround(1050 * zoom) * scale)));
        const auto at = [&](float x, float y) {
            return image.getPixelAt(int(std::floor(x * f)), int(std::floor(y * f)));
        };
        EXPECT_EQ(at(5, 5).getARGB(), 0xff000000u);
        // Outer panel from (10, 72) to (1040, 550), graded grey at (25, 450).
        const juce::Colour grey = at(25, 450);
        EXPECT_NEAR(grey.getRed(), 0x9b, 12);
        EXPECT_NEAR(grey.getGreen(), 0x9b, 12);
        EXPECT_NEAR(grey.getBlue(), 0x9b, 12);
        EXPECT_EQ(at(6, 300).getARGB(), 0xff000000u);   // left of the panel
        EXPECT_EQ(at(500, 69).getARGB(), 0xff000000u);  // above it
        EXPECT_GT(at(15, 300).getRed(), 0x80);           // inside it
        EXPECT_GT(at(1035, 300).getRed(), 0x60);
        // Display panel (20, 82)-(1030, 307): black; its tab reaches y = 339.5 between x = 300 and 750.
        EXPECT_EQ(at(180, 290).getARGB(), 0xff000000u);
        EXPECT_EQ(at(525, 330).getARGB(), 0xff000000u);  // inside the tab (under the AI switch's gap)
        EXPECT_GT(at(250, 330).getRed(), 0x80);          // beside the tab: the grey panel
        EXPECT_GT(at(525, 345).getRed(), 0x80);          // below it
        // Knob captions in 0xff3a4b63 under the CONTOUR and LOUDNESS discs (below 100 % the
        // letters are a few pixels high and mostly blended with the grey: blue-tinted pixels count).
        for (auto [cx, cy] : {std::pair<float, float>{115, 473}, std::pair<float, float>{525, 495}}) {
            int caption = 0;
            for (float y = cy - 7; y <= cy + 7; y += 1.0f / f)
                for (float x = cx - 30; x <= cx + 30; x += 1.0f / f) {
                    const juce::Colour c = at(x, y);
                    caption += f >= 1.0f ? std::abs(c.getRed() - 0x3a) < 12 && std::abs(c.getGreen() - 0x4b) < 12 &&
                                               std::abs(c.getBlue() - 0x63) < 12
                                         : c.getBlue() - c.getRed() > 15 && c.getRed() < 0x80;
                }
            EXPECT_GT(caption, 20) << cx;
        }
    }
    tavrix::toolkit::setWindowlessDisplayScale(1.0f);
}

} // namespace
