// Text and SVG buttons, icons, the indent label and the click target: hit tests, colours
// and glows by state, right-click, icon layers, callbacks.
#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/QorIndentLabel.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "gui/toolkit/SvgButton.h"
#include "gui/toolkit/SvgIcon.h"
#include "gui/toolkit/TextButton2.h"

#include "GuiTestSupport.h"
#include "MouseEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrix::toolkit;
using tavrix::guitest::mouseEvent;

namespace {

// Checks the button and icon widgets in two ways. The first tests set a widget's state without a
// window, then ask its query methods or call its mouse handlers directly, so no real pointer or
// painting is involved. The later ones render off screen, save a PNG and sort the pixels by colour
// and alpha; the buttons go through renderButton, which changes a shared display scale and puts it
// back. Both halves compare against the colours defined here, so these have to follow the widgets'
// palette.
const juce::Colour kIdle(0xff464e5a), kHigh(0xff8d9ab2), kBright(0xffe8f8fd);
// The weight is just below 1, so the framework mixes the colours instead of returning kBright, and
// a channel can end one step short. Exact comparisons therefore use kLit.
const juce::Colour kLit = kHigh.interpolatedWith(kBright, 0.99999994f);

// A 100 x 40 button takes the mouse inside its 7-pixel glow margin only.
TEST(TextButton2, HitTestLeavesTheGlowMarginOut) {
    TextButton2 b("S");
    b.setBounds(0, 0, 100, 40);
    struct Case { int x, y; bool hit; };
    // With a margin of 7 the hit range is 7 to 92 across and 7 to 32 down. The misses step one
    // pixel past each side, then to the button's own corners.
    const Case cases[] = {{7, 7, true},   {92, 32, true},  {50, 20, true}, {6, 20, false}, {93, 20, false},
                          {50, 6, false}, {50, 33, false}, {0, 0, false},  {99, 39, false}};
    for (const auto& c : cases)
        EXPECT_EQ(b.hitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    // Below 15 pixels the far edge is 7: a 14 x 14 button has no hit area at all.
    b.setSize(14, 14);
    for (int x = 0; x < 14; ++x)
        for (int y = 0; y < 14; ++y)
            EXPECT_FALSE(b.hitTest(x, y)) << x << "," << y;
}

// highlighted and down are passed straight to lookFor, so a row can combine them with a disabled
// button.
struct LookCase {
    const char* name;
    bool toggles, on, enabled, highlighted, down;
    juce::Colour text;
    float glow;
};

// The rows pin an order: disabled beats on, hover and press; a lit button keeps its colour and
// varies its glow; an unlit one varies its colour and has no glow.
TEST(TextButton2, TextColourAndGlowTable) {
    // The unlit weights mix kIdle towards kHigh: red runs from 70 to 141, so 0.498 gives about 105
    // and 0.996 lands within a step of 141.
    const LookCase cases[] = {
        {"radio on", true, true, true, false, false, kLit, 0.0f},
        {"radio on hovered", true, true, true, true, false, kLit, 0.75f},
        {"radio on pressed", true, true, true, true, true, kLit, 1.0f},
        {"off", true, false, true, false, false, kIdle, 0.0f},
        {"off hovered", true, false, true, true, false, kIdle.interpolatedWith(kHigh, 0.498f), 0.0f},
        {"off pressed", true, false, true, true, true, kIdle.interpolatedWith(kHigh, 0.996f), 0.0f},
        {"disabled on", true, true, false, true, true, kIdle, 0.0f},
        {"disabled off", true, false, false, false, false, kIdle, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextButton2 b("M");
        b.setClickingTogglesState(c.toggles);
        b.setToggleState(c.on, juce::dontSendNotification);
        b.setEnabled(c.enabled);
        const auto look = b.lookFor(c.highlighted, c.down);
        EXPECT_EQ(look.text.getARGB(), c.text.getARGB());
        EXPECT_FLOAT_EQ(look.glow, c.glow);
    }
    // The lit colour is the bright one, within a step of the framework's colour mixing.
    EXPECT_NEAR(kLit.getRed(), kBright.getRed(), 1);
    EXPECT_NEAR(kLit.getBlue(), kBright.getBlue(), 1);
}

// juce::Component reports a child as disabled while its parent is, so disabling the parent is
// enough to bring in the custom colour, though b's own flag stays on.
TEST(TextButton2, DisabledColourAppliesOnlyWhileDisabledAndAParentDisables) {
    juce::Component parent;
    TextButton2 b("I");
    parent.addAndMakeVisible(b);
    b.setDisabledTextColour(juce::Colour(0xff123456));
    EXPECT_EQ(b.lookFor(false, false).text.getARGB(), kIdle.getARGB());
    parent.setEnabled(false);
    EXPECT_EQ(b.lookFor(true, true).text.getARGB(), 0xff123456u);
    EXPECT_FLOAT_EQ(b.lookFor(true, true).glow, 0.0f);
}

TEST(TextButton2, HoverCallbackCarriesTheIdAndTheStateFollows) {
    juce::Component parent;
    parent.setBounds(0, 0, 200, 100);
    TextButton2 b("S");
    // juce::Button takes the hover state only while it is enabled and visible, so the button must
    // be made visible first.
    parent.addAndMakeVisible(b);
    b.setBounds(0, 0, 100, 40);
    b.hoverId = 3;
    std::vector<std::string> calls;
    b.onHover = [&](bool h, int id) { calls.push_back((h ? "in:" : "out:") + std::to_string(id)); };
    b.mouseEnter(mouseEvent(b, 50, 20));
    EXPECT_EQ(b.getState(), juce::Button::buttonOver);
    b.mouseExit(mouseEvent(b, 150, 20));
    EXPECT_EQ(b.getState(), juce::Button::buttonNormal);
    // Disabling stops the state change but not the callback: the second enter leaves the state
    // normal, yet adds a third entry to calls.
    b.setEnabled(false);
    b.mouseEnter(mouseEvent(b, 50, 20));
    EXPECT_EQ(b.getState(), juce::Button::buttonNormal);
    EXPECT_EQ(calls, (std::vector<std::string>{"in:3", "out:3", "in:3"}));
}

// A button that does not toggle counts as lit with no toggle state set, while a toggling one
// starts unlit and uses the same 0.498 and 0.996 mixes as TextButton2.
TEST(SvgButton, MomentaryIsAlwaysLitToggleBrightensWhilePressed) {
    SvgButton momentary;
    momentary.setClickingTogglesState(false);
    EXPECT_TRUE(momentary.isLit());
    EXPECT_EQ(momentary.colourFor(false, false).getARGB(), kLit.getARGB());

    SvgButton toggle;
    toggle.setClickingTogglesState(true);
    EXPECT_FALSE(toggle.isLit());
    EXPECT_EQ(toggle.colourFor(false, false).getARGB(), kIdle.getARGB());
    EXPECT_EQ(toggle.colourFor(true, false).getARGB(), kIdle.interpolatedWith(kHigh, 0.498f).getARGB());
    EXPECT_EQ(toggle.colourFor(true, true).getARGB(), kIdle.interpolatedWith(kHigh, 0.996f).getARGB());
    toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(toggle.colourFor(false, false).getARGB(), kLit.getARGB());
    toggle.setEnabled(false);
    EXPECT_EQ(toggle.colourFor(true, true).getARGB(), kIdle.getARGB());
}

TEST(SvgButton, IconBoxHonoursInsetAndNeverGoesNegative) {
    SvgButton b;
    b.setBounds(0, 0, 36, 36);
    EXPECT_EQ(b.iconBox(), juce::Rectangle<float>(7, 7, 22, 22));
    b.iconInset = 4;
    EXPECT_EQ(b.iconBox(), juce::Rectangle<float>(11, 11, 14, 14));
    b.iconInset = 20;
    // 7 + 20 on both sides would give 36 - 54 = -18, which is held at 0 so that the box cannot
    // turn inside out.
    EXPECT_EQ(b.iconBox().getWidth(), 0.0f);
    EXPECT_EQ(b.iconBox().getHeight(), 0.0f);
}

// With onRightClick set, a right press and release bypass both onClick and the toggle. Clearing it
// hands the same gesture back to the ordinary click path.
TEST(SvgButton, RightClickCallsTheCallbackAndDoesNotToggle) {
    juce::Component parent;
    parent.setBounds(0, 0, 100, 100);
    SvgButton b;
    parent.addAndMakeVisible(b);
    b.setBounds(0, 0, 40, 40);
    b.setClickingTogglesState(true);
    int rightClicks = 0, clicks = 0;
    b.onClick = [&] { ++clicks; };
    b.onRightClick = [&] { ++rightClicks; };
    // The cast reaches mouseDown through juce::Component, where it is public. The call is virtual,
    // so the button's own handler still runs.
    static_cast<juce::Component&>(b).mouseDown(mouseEvent(b, 20, 20, juce::ModifierKeys::rightButtonModifier));
    b.mouseUp(mouseEvent(b, 20, 20, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(b.getToggleState());
    // The press is released: the button is not left drawn down.
    EXPECT_NE(b.getState(), juce::Button::buttonDown);

    // Without a right-click callback a right click is an ordinary click.
    b.onRightClick = nullptr;
    static_cast<juce::Component&>(b).mouseDown(mouseEvent(b, 20, 20, juce::ModifierKeys::rightButtonModifier));
    b.mouseUp(mouseEvent(b, 20, 20, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(b.getToggleState());
}

// A failed load returns false and keeps the path already held, so a bad name or bad data does not
// cost the button its icon.
TEST(SvgButton, SvgDataAndResources) {
    SvgButton b;
    const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M0 0 L10 0 L10 10 Z"/></svg>)";
    EXPECT_TRUE(b.setSvgData(svg, std::strlen(svg)));
    EXPECT_FALSE(b.path.isEmpty());
    const auto before = b.path.getBounds();
    EXPECT_FALSE(b.setSvgResource("no_such_icon_svg"));
    EXPECT_FALSE(b.setSvgData("not an svg", 10));
    EXPECT_FALSE(b.setSvgData(nullptr, 0));
    EXPECT_EQ(b.path.getBounds(), before);
    EXPECT_TRUE(b.setSvgResource("power_svg"));
    EXPECT_FALSE(b.path.isEmpty());
}

TEST(SvgIcon, GlowColourScalesTheLargestChannelTo255) {
    // The largest channel, 200, goes to 255, a factor of 1.275. The others follow and lose their
    // fraction: 71 gives 90.5, so 0x5a, and 130 gives 165.75, so 0xa5.
    EXPECT_EQ(SvgIcon::glowColourFor(juce::Colour(0xff4782c8)).getARGB(), 0xff5aa5ffu);
    EXPECT_EQ(SvgIcon::glowColourFor(juce::Colour(0x404782c8)).getARGB(), 0xff5aa5ffu); // made opaque
    EXPECT_EQ(SvgIcon::glowColourFor(juce::Colour(0xff010203)).getARGB(), 0xff55aaffu);
    EXPECT_EQ(SvgIcon::glowColourFor(juce::Colour(0x80000000)).getARGB(), 0xff000000u);
}

// A radius of 0 leaves the layer's glow pointer null, so code that uses glow has to test it. An
// unknown name adds no layer, hence two layers from three calls.
TEST(SvgIcon, AddIconMakesLayersWithGlowsOnlyForARadius) {
    SvgIcon icon;
    EXPECT_TRUE(icon.addIcon("power_svg", juce::Colour(0xff4782c8), 3));
    EXPECT_TRUE(icon.addIcon("power_svg", juce::Colour(0xffffffff), 0));
    EXPECT_FALSE(icon.addIcon("no_such_icon_svg", juce::Colour(0xffffffff), 3));
    ASSERT_EQ(icon.layers.size(), 2u);
    ASSERT_NE(icon.layers[0].glow, nullptr);
    EXPECT_EQ(icon.layers[0].glow->colour(), 0xff5aa5ffu);
    EXPECT_EQ(icon.layers[0].glow->radius(), 3);
    EXPECT_EQ(icon.layers[1].glow, nullptr);
}

TEST(SvgIcon, EveryLayerIsScaledByTheFirstLayersFit) {
    SvgIcon icon;
    icon.setBounds(0, 0, 100, 50);
    juce::Path small, large;
    small.addRectangle(0, 0, 10, 10);
    large.addRectangle(0, 0, 40, 20);
    icon.addLayer(small, juce::Colours::red, 0);
    icon.addLayer(large, juce::Colours::blue, 0);
    const auto t = icon.layerTransform();
    // The first layer (10 x 10) fills the height 50, centred: scale 5, x offset 25.
    EXPECT_EQ(small.getBounds().transformedBy(t), juce::Rectangle<float>(25, 0, 50, 50));
    // The same scale of 5 turns 40 x 20 into 200 x 100, past the component's edges; fitted by
    // itself this layer would get 2.5. Sharing one scale keeps layers drawn for each other
    // aligned.
    EXPECT_EQ(large.getBounds().transformedBy(t), juce::Rectangle<float>(25, 0, 200, 100));

    int clicks = 0;
    icon.mouseUp(mouseEvent(icon, 5, 5)); // no callback: nothing
    // Calling an empty std::function throws, so mouseUp has to check onClick first. The release
    // alone counts as the click here.
    icon.onClick = [&] { ++clicks; };
    icon.mouseUp(mouseEvent(icon, 5, 5));
    EXPECT_EQ(clicks, 1);
}

TEST(QorIndentLabel, ShadowsAndHover) {
    QorIndentLabel l;
    EXPECT_EQ(l.darkShadow.colour(), 0xff000000u);
    EXPECT_EQ(l.darkShadow.radius(), 3);
    EXPECT_EQ(l.lightShadow.colour(), 0xffffffffu);
    // The offsets are checked after this call: dark falls 2 down and right, light 1 up and left,
    // so the text looks pressed in.
    l.updateShadows();
    EXPECT_EQ(l.darkShadow.offsetX(), 2);
    EXPECT_EQ(l.darkShadow.offsetY(), 2);
    EXPECT_EQ(l.lightShadow.offsetX(), -1);
    EXPECT_EQ(l.lightShadow.offsetY(), -1);
    EXPECT_EQ(l.lightShadow.radius(), 3);
    std::vector<std::string> calls;
    l.hoverId = 7;
    l.onHover = [&](bool h, int id) { calls.push_back((h ? "in:" : "out:") + std::to_string(id)); };
    l.mouseEnter(mouseEvent(l, 1, 1));
    l.mouseExit(mouseEvent(l, 1, 1));
    EXPECT_EQ(calls, (std::vector<std::string>{"in:7", "out:7"}));
}

TEST(QorClickTarget, ReportsPressAndRelease) {
    QorClickTarget t;
    t.setBounds(0, 0, 60, 38);
    std::vector<bool> presses;
    t.onPress = [&](bool p) { presses.push_back(p); };
    t.mouseDown(mouseEvent(t, 5, 5));
    t.mouseUp(mouseEvent(t, 5, 5));
    EXPECT_EQ(presses, (std::vector<bool>{true, false}));
}

// Rendered: a lit button's text in the bright colour with its glow round it only while
// hovered; a disabled one in the idle colour; an SVG button's icon in its state's colour.
struct RenderCounts {
    int exact = 0;   // pixels of exactly the colour
    int glowing = 0; // partly covered pixels away from the colour
};
// The comparison includes alpha, so softened edges of text in the right colour are not exact and
// land in glowing with the real glow. That is why callers compare glowing with a render that has
// no glow, not with zero.
RenderCounts count(const juce::Image& image, juce::Colour colour) {
    RenderCounts c;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            const auto p = image.getPixelAt(x, y);
            if (p.getARGB() == colour.getARGB())
                ++c.exact;
            else if (p.getAlpha() > 8 && p.getAlpha() < 250)
                ++c.glowing;
        }
    return c;
}

// Forces the state, so no pointer is needed. The same scale goes to the display setting and the
// snapshot, so that layout and image agree on the size of a pixel.
juce::Image renderButton(juce::Button& b, juce::Button::ButtonState state, float scale, const std::string& name) {
    setWindowlessDisplayScale(scale);
    // Comes after the new scale is set and before the paint, so that transforms worked out for the
    // previous scale are not used again.
    invalidatePixelTransforms();
    b.setState(state);
    auto image = b.createComponentSnapshot(b.getLocalBounds(), true, scale);
    tavrix::guitest::savePng(image, name);
    // The scale belongs to no one button, so it is put back to 1 for the tests that run next.
    setWindowlessDisplayScale(1.0f);
    return image;
}

TEST(TextButton2Render, LitGlowsWhileHoveredDisabledIsIdle) {
    QorLookAndFeel lf;
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        const std::string suffix = scale == 1.0f ? "_1x" : "_1_5x";
        TextButton2 b("S");
        b.setLookAndFeel(&lf);
        // count works on alpha, so the framework's button background has to be clear; filled, it
        // would swamp text and glow.
        b.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        b.setBounds(0, 0, 60, 42);
        b.setClickingTogglesState(true);
        b.setToggleState(true, juce::dontSendNotification);
        const auto lit = count(renderButton(b, juce::Button::buttonNormal, scale, "textbutton2_lit" + suffix), kLit);
        const auto hovered = count(renderButton(b, juce::Button::buttonOver, scale, "textbutton2_lit_hover" + suffix), kLit);
        const auto pressed = count(renderButton(b, juce::Button::buttonDown, scale, "textbutton2_lit_down" + suffix), kLit);
        EXPECT_GT(lit.exact, 10);
        EXPECT_GT(hovered.glowing, lit.glowing + 20); // the glow is drawn only while hovered
        EXPECT_GT(pressed.glowing, lit.glowing + 20);
        b.setEnabled(false);
        // The toggle is still on here, so kIdle text without a kLit pixel shows that disabled wins
        // in the drawing too.
        const auto disabled = renderButton(b, juce::Button::buttonNormal, scale, "textbutton2_disabled" + suffix);
        EXPECT_GT(count(disabled, kIdle).exact, 10);
        EXPECT_EQ(count(disabled, kLit).exact, 0);
        // JUCE expects no component to be using a LookAndFeel when that is destroyed, so detach it
        // first.
        b.setLookAndFeel(nullptr);
    }
}

TEST(SvgButtonRender, IconInItsStateColourWithGlowWhenLitAndHovered) {
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        const std::string suffix = scale == 1.0f ? "_1x" : "_1_5x";
        SvgButton b;
        b.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        b.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack); // the framework's frame
        b.setBounds(0, 0, 36, 36);
        ASSERT_TRUE(b.setSvgResource("power_svg"));
        b.setClickingTogglesState(true);
        const auto off = count(renderButton(b, juce::Button::buttonNormal, scale, "svgbutton_off" + suffix), kIdle);
        EXPECT_GT(off.exact, 20);
        b.setToggleState(true, juce::dontSendNotification);
        const auto on = count(renderButton(b, juce::Button::buttonNormal, scale, "svgbutton_on" + suffix), kLit);
        const auto onHover = count(renderButton(b, juce::Button::buttonOver, scale, "svgbutton_on_hover" + suffix), kLit);
        EXPECT_GT(on.exact, 20);
        EXPECT_GT(onHover.glowing, on.glowing + 20);
        // The icon stays inside the 7-pixel margin; only the glow reaches into it.
        const auto image = renderButton(b, juce::Button::buttonNormal, scale, "svgbutton_on" + suffix);
        // 6 at scale 1 and 9 at 1.5, just inside margins of 7 and 10.5 pixels. The button is
        // square, so one loop walks both the top row and the left column.
        const int edge = static_cast<int>(6 * scale);
        for (int i = 0; i < image.getWidth(); ++i) {
            EXPECT_EQ(image.getPixelAt(i, edge).getAlpha(), 0);
            EXPECT_EQ(image.getPixelAt(edge, i).getAlpha(), 0);
        }
    }
}

TEST(QorIndentLabelRender, EmptyTextPaintsNothingTextPaintsFaintDarkWithLightEdge) {
    QorLookAndFeel lf;
    QorIndentLabel l;
    l.setLookAndFeel(&lf);
    l.setBounds(0, 0, 120, 40);
    l.setFont(juce::Font(24.0f));
    auto image = l.createComponentSnapshot(l.getLocalBounds(), true, 1.0f);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
    l.setText("GAIN", juce::dontSendNotification);
    image = l.createComponentSnapshot(l.getLocalBounds(), true, 1.0f);
    tavrix::guitest::savePng(image, "qorindentlabel");
    int light = 0, dark = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            // getPixelAt gives the colour with its alpha divided out, so a faint pixel is judged
            // by its own brightness, not by its coverage.
            const auto p = image.getPixelAt(x, y);
            if (p.getAlpha() == 0)
                continue;
            (p.getBrightness() > 0.5f ? light : dark)++;
        }
    EXPECT_GT(light, 10);
    EXPECT_GT(dark, 10);
    l.setLookAndFeel(nullptr);
}

} // namespace
