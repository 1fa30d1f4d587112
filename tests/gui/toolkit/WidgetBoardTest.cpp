// A board of every widget of the toolkit, in the states that matter (lit, hovered, pressed,
// disabled, editing, clipping, animated), laid out as an editor lays them out: in a frame of
// twice the window's size scaled by one half, the knobs, sliders and round switch on a light
// metal panel and the meters, graph and small buttons on a black display. Rendered with
// createComponentSnapshot at scales 1.0 and 1.5 and saved as PNGs for a person to look at.
// Checks sample pixels at known points: crisp one- and two-pixel outlines, shadows and glows
// present, lit and disabled colours, meters and traces drawn where they belong.
#include "gui/toolkit/Knobs.h"
#include "gui/toolkit/Meters.h"
#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/QorIndentLabel.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "gui/toolkit/SvgButton.h"
#include "gui/toolkit/SvgIcon.h"
#include "gui/toolkit/TextButton2.h"
#include "gui/toolkit/VxWaveScroller.h"
#include "gui/toolkit/nui/CompositeButtons.h"

#include "GuiTestSupport.h"
#include "MouseEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace tavrix::toolkit;

namespace {

// Frame units: the board lays its widgets out at twice the window's size and scales them by
// one half, as the editor does.
constexpr int frameWidth = 2160, frameHeight = 1400, displayHeight = 560;
constexpr float frameScale = 0.5f;

constexpr juce::uint32 kDisplay = 0xff000000;  // the display panel
constexpr juce::uint32 kPanelTop = 0xffe4e4e4, kPanelBottom = 0xff888888; // the metal panel
constexpr juce::uint32 kArc = 0xffcadfff;       // text-on colour: value arcs and curves
constexpr juce::uint32 kValueText = 0xffe4f9fe; // slider thumb colour: value texts
constexpr juce::uint32 kDisabledArc = 0xff343b44;
constexpr juce::uint32 kDisabledText = 0xff485059;
constexpr juce::uint32 kSelection = 0xff9fb0b3;
constexpr juce::uint32 kFrame = 0xffd0d0d0; // the outline of the plain frame
constexpr juce::uint32 kClip = 0xffff004d;
const juce::Colour kIdle(TextButton2::idleColour), kHigh(TextButton2::highlightColour);
const juce::Colour kLit = kHigh.interpolatedWith(juce::Colour(TextButton2::brightColour), 0.99999994f);

// The look-and-feel as a product editor configures it: transparent button backgrounds and
// rotary tracks, its thumb and text colours, Figtree Bold as the default sans-serif face.
struct BoardLookAndFeel : QorLookAndFeel {
    BoardLookAndFeel() {
        setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        setColour(juce::Slider::rotarySliderFillColourId, juce::Colours::transparentBlack);
        setColour(juce::Slider::thumbColourId, juce::Colour(kValueText));
        setColour(juce::TextButton::textColourOnId, juce::Colour(kArc));
        setColour(juce::TextButton::textColourOffId, juce::Colour(0xffa4a6b4));
        setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        if (auto bold = embeddedTypeface("Figtree-Bold.ttf"))
            setDefaultSansSerifTypeface(bold);
    }
};

struct Frame : juce::Component {
    QorKnob qorKnob;
    VxKnob contour, loudness, trim, animatedKnob, disabledKnob;
    ClipKnob hardness;
    VxSlider mix, disabledMix, animatedMix;

    AiVuMeter meter, clippingMeter, quietMeter, silentMeter;
    CompressorMeter grMeter;
    VxWaveScroller graph;

    TextButton2 modeI{"I"}, modeM{"M"}, modeS{"S"}, pressedButton{"P"}, disabledButton{"X"};
    SvgButton svgMomentary, svgToggleOff, svgToggleOnHover, svgTogglePressed, svgDisabled;
    SvgIcon logo;
    QorIndentLabel clipLabel, limitLabel;
    QorClickTarget clickTarget;

    nui::Style frameStyle;
    nui::Rectangle plainFrame; // square outline of width 2 frame units: one window pixel
    RoundTextButton adcOn, adcOff;
    TpButton tpOn, tpOff;
    AiButton aiOn, aiOff;

    Frame() {
        setTransform(juce::AffineTransform::scale(frameScale));
        setBounds(0, 0, frameWidth, frameHeight);

        // Knobs on the metal panel. Rotary range as the editor sets it: 210 to 510 degrees.
        struct KnobSetup {
            AiSliderBase* slider;
            const char* title;
            double min, max, value;
            std::function<juce::String(double)> format;
            juce::Rectangle<int> bounds;
        };
        const KnobSetup knobs[] = {
            {&contour, "CONTOUR", 0, 100, 62, formatPercent, {10, 580, 340, 389}},
            {&hardness, "HARDNESS", 0, 100, 70, formatPercent, {360, 580, 340, 389}},
            {&loudness, "LOUDNESS", 0, 30, 7.5, formatFixedDb, {705, 565, 384, 423}},
            {&trim, "TRIM", -12, 12, -3.5, formatAdaptiveDb, {1094, 580, 340, 389}},
            {&animatedKnob, "RELEASE", 1, 1000, 120, formatPercent, {1444, 580, 340, 389}},
            {&disabledKnob, "CEILING", -12, 0, -0.3, formatAdaptiveDb, {1794, 580, 340, 389}},
            {&qorKnob, "", 0, 100, 35, formatPercent, {10, 1175, 220, 220}},
            {&mix, "", 0, 100, 30, formatPercent, {10, 990, 572, 178}},
            {&disabledMix, "", 0, 100, 30, formatPercent, {600, 990, 572, 178}},
            {&animatedMix, "", 0, 100, 30, formatPercent, {1190, 990, 572, 178}},
        };
        for (const KnobSetup& k : knobs) {
            k.slider->setRange(k.min, k.max);
            k.slider->setValue(k.value, juce::dontSendNotification);
            k.slider->textFromValueFunction = k.format;
            k.slider->setTitle(k.title);
            k.slider->setRotaryParameters(7.0f * juce::MathConstants<float>::pi / 6.0f,
                                          17.0f * juce::MathConstants<float>::pi / 6.0f, true);
            addAndMakeVisible(*k.slider);
            k.slider->setBounds(k.bounds);
        }
        animatedKnob.startTimer(100000); // under automatic control: the filmstrip shows
        animatedMix.startTimer(100000);
        disabledKnob.setEnabled(false);
        disabledMix.setEnabled(false);
        hover(hardness);
        hover(mix);
        // LOUDNESS with its number entry open, the whole text selected.
        loudness.numberEdit().show(numberCharactersOf(loudness.getTextFromValue(loudness.getValue())));

        // Meters and the level graph on the display.
        meter.setLevel(-12.0f);
        meter.setPeak(-6.0f);
        clippingMeter.setLevel(0.5f);
        clippingMeter.setPeak(1.0f);
        clippingMeter.setClip(true);
        quietMeter.setLevel(-30.0f);
        silentMeter.setLevel(-300.0f);
        grMeter.setRange(18.0f, 0.0f);
        grMeter.setValue(6.0f);
        for (juce::Component* c : std::initializer_list<juce::Component*>{&meter, &clippingMeter, &quietMeter, &silentMeter, &grMeter, &graph})
            addAndMakeVisible(*c);
        meter.setBounds(40, 40, 24, 294);
        clippingMeter.setBounds(92, 40, 24, 294);
        grMeter.setBounds(144, 40, 20, 151);
        quietMeter.setBounds(190, 40, 24, 250);
        silentMeter.setBounds(242, 40, 24, 250);
        graph.setBounds(300, 40, 1200, 382);
        feedGraph();

        // Mode buttons: I on, M on and hovered (glow 0.75), S off and hovered, P on and
        // pressed (full glow), X disabled.
        int x = 1540;
        for (TextButton2* b : {&modeI, &modeM, &modeS, &pressedButton, &disabledButton}) {
            b->setClickingTogglesState(true);
            addAndMakeVisible(*b);
            b->setBounds(x, 40, 44, 42);
            x += 52;
        }
        modeI.setToggleState(true, juce::dontSendNotification);
        modeM.setToggleState(true, juce::dontSendNotification);
        pressedButton.setToggleState(true, juce::dontSendNotification);
        disabledButton.setEnabled(false);
        modeM.setState(juce::Button::buttonOver);
        modeS.setState(juce::Button::buttonOver);
        pressedButton.setState(juce::Button::buttonDown);

        // Icon buttons: momentary (always lit), toggle off, toggle on hovered (glow), toggle
        // off pressed, disabled.
        svgMomentary.setClickingTogglesState(false);
        for (SvgButton* b : {&svgToggleOff, &svgToggleOnHover, &svgTogglePressed, &svgDisabled})
            b->setClickingTogglesState(true);
        svgToggleOnHover.setToggleState(true, juce::dontSendNotification);
        x = 1540;
        for (SvgButton* b : {&svgMomentary, &svgToggleOff, &svgToggleOnHover, &svgTogglePressed, &svgDisabled}) {
            b->setSvgResource("re_analyze_button.svg");
            addAndMakeVisible(*b);
            b->setBounds(x, 100, 44, 44);
            x += 52;
        }
        svgToggleOnHover.setState(juce::Button::buttonOver);
        svgTogglePressed.setState(juce::Button::buttonDown);
        svgDisabled.setEnabled(false);

        // The product logo: white wordmark, blue accent with its glow.
        logo.addIcon("product_logo_svg", juce::Colours::white, 0);
        logo.addIcon("product_logo_l2_svg", juce::Colour(0xff4782c8), 3);
        addAndMakeVisible(logo);
        logo.setBounds(1540, 330, 400, 70);

        frameStyle.colours[nui::Style::foregroundKey] = kFrame;
        frameStyle.colours[nui::Style::fillKey] = 0x00000000;
        frameStyle.numbers[nui::Style::outlineWidthKey] = 2.0f;
        plainFrame.setStyle(&frameStyle);
        addAndMakeVisible(plainFrame);
        plainFrame.setBounds(1960, 330, 160, 100);

        styleComposites();
        placeTp(tpOn, 1540, 200);
        placeTp(tpOff, 1540, 250);
        placeAi(aiOn, 300, 450);
        placeAi(aiOff, 720, 450);
        placeAdc(adcOn, 700, 1235);
        placeAdc(adcOff, 820, 1235);

        // Engraved captions on the panel, Liberation Sans Bold standing in for Arial.
        const auto arialBold = embeddedTypeface("LiberationSans-Bold.ttf");
        for (auto [label, text, bounds] : {std::tuple{&clipLabel, "CLIP", juce::Rectangle<int>(300, 1265, 104, 40)},
                                           std::tuple{&limitLabel, "LIMIT", juce::Rectangle<int>(430, 1265, 130, 40)}}) {
            label->setText(text, juce::dontSendNotification);
            if (arialBold != nullptr)
                label->setFont(juce::Font(arialBold).withHeight(50.0f));
            addAndMakeVisible(*label);
            label->setBounds(bounds);
            label->updateShadows();
        }
        addAndMakeVisible(clickTarget);
        clickTarget.setBounds(1960, 450, 60, 38);
    }

    ~Frame() override {
        animatedKnob.stopTimer();
        animatedMix.stopTimer();
        loudness.numberEdit().hide();
    }

    static void hover(AiSliderBase& s) { s.mouseEnter(tavrix::guitest::mouseEvent(s, 1.0f, 1.0f)); }

    void placeTp(TpButton& b, int x, int y) {
        b.addPartsTo(*this);
        b.mouseTarget.setBounds(x + 12, y + 12, 161, 28);
        b.svg.setBounds(x, y, 44, 52);
        b.label.setBounds(x + 20, y, 165, 52);
    }
    void placeAi(AiButton& b, int x, int y) {
        b.addPartsTo(*this);
        b.mouseTarget.setBounds(x + 12, y + 12, 363, 63);
        b.rectangle.setBounds(x, y, 387, 87);
        b.svg.setBounds(x + 18, y + 18, 51, 51);
        b.label.setBounds(x + 51, y + 14, 324, 59);
    }
    void placeAdc(RoundTextButton& b, int x, int y) {
        b.addPartsTo(*this);
        b.mouseTarget.setBounds(x + 12, y + 12, 74, 74);
        b.rectangle.setBounds(x, y, 98, 98);
        b.label.setBounds(x, y + 19, 98, 60);
    }

    // Styles as an editor gives them (slot use is the owner's choice).
    void styleComposites() {
        for (RoundTextButton* b : {&adcOn, &adcOff}) {
            auto& captionOff = b->styles[0];
            auto& captionOn = b->styles[1];
            auto& ringOff = b->styles[3];
            auto& ringOn = b->styles[4];
            captionOff.colours[0] = 0xff313f52;
            captionOn.colours[0] = 0xffcadfff;
            ringOff.colours[0] = 0xff313f52;
            ringOff.fills[2] = nui::Fill{0x1a000000, 0x1affffff, false, false};
            ringOn.parent = &ringOff;
            ringOn.fills[2] = nui::Fill{0x00000000, 0x66000000, true, false};
            const bool on = b == &adcOn;
            b->label.setText("ADC");
            b->label.setStyle(on ? &captionOn : &captionOff);
            b->rectangle.setStyle(on ? &ringOn : &ringOff);
            b->rectangle.setCornerRadius(37.0f);
        }
        for (TpButton* b : {&tpOn, &tpOff}) {
            auto& off = b->styles[0];
            auto& on = b->styles[1];
            off.colours[0] = 0xffb6b6b6;
            on.colours[0] = 0xffffffff;
            on.shadow = nui::ShadowSettings{0xffffffff, 12, 0, 0, 0};
            const auto* style = b == &tpOn ? &on : &off;
            b->svg.loadResource("power_svg");
            b->svg.setStyle(style);
            b->label.setText("TRUE PEAK");
            b->label.setStyle(style);
        }
        for (AiButton* b : {&aiOn, &aiOff}) {
            auto& textOff = b->styles[0];
            auto& textOn = b->styles[1];
            auto& pillOff = b->styles[2];
            auto& pillOn = b->styles[3];
            textOff.colours[0] = 0xff325c8e;
            textOn.colours[0] = 0xff4782c8;
            textOn.shadow = nui::ShadowSettings{0xff4782c8, 12, 0, 0, 0};
            pillOff.parent = &textOff;
            pillOff.colours[2] = 0xff000000;
            pillOn.parent = &textOn;
            pillOn.colours[2] = 0xff000000;
            const bool on = b == &aiOn;
            b->svg.loadResource("power_svg");
            b->svg.setStyle(on ? &textOn : &textOff);
            b->label.setText("REALTIME DYNAMIC AI");
            b->label.setStyle(on ? &textOn : &textOff);
            b->rectangle.setStyle(on ? &pillOn : &pillOff);
            b->rectangle.setCornerRadius(31.5f);
        }
    }

    // Blobs as the level-history module sends them in real time: 16 points each, one blob
    // every two display refreshes; input and output levels move like programme material,
    // the limiter and clipper gains dip on its peaks.
    void feedGraph() {
        for (int blob = 0; blob < 60; ++blob) {
            std::vector<float> data{static_cast<float>(blob), 4.0f};
            for (int p = 0; p < 16; ++p) {
                const float t = static_cast<float>(blob * 16 + p);
                const float level = 0.55f + 0.25f * std::sin(t * 0.07f) + 0.12f * std::sin(t * 0.53f);
                const float limit = 1.0f - std::max(level - 0.6f, 0.0f) * 0.9f;
                const float clip = 1.0f - std::max(level - 0.75f, 0.0f) * 1.5f;
                data.insert(data.end(), {level, limit, clip, std::min(level, 0.72f)});
            }
            graph.pushBlob(data.data(), static_cast<int>(data.size() * sizeof(float)));
            graph.vBlank();
            graph.vBlank();
        }
    }
};

struct Board : juce::Component {
    BoardLookAndFeel lf;
    Frame frame;

    Board() {
        setOpaque(true);
        setLookAndFeel(&lf);
        addAndMakeVisible(frame);
        setSize(static_cast<int>(frameWidth * frameScale), static_cast<int>(frameHeight * frameScale));
    }
    ~Board() override { setLookAndFeel(nullptr); }

    // The metal panel's gradient, running as in an editor from above the display to the
    // bottom, so that the knobs sit on its middle greys.
    static constexpr float panelTop = -200.0f;
    static juce::ColourGradient panelGradient() {
        return juce::ColourGradient(juce::Colour(kPanelTop), 0.0f, panelTop * frameScale, juce::Colour(kPanelBottom), 0.0f,
                                    frameHeight * frameScale, false);
    }

    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colour(kDisplay));
        g.setGradientFill(panelGradient());
        g.fillRect(juce::Rectangle<float>(0.0f, displayHeight * frameScale, getWidth(), getHeight() - displayHeight * frameScale));
    }
};

struct Rendered {
    juce::Image image;
    float scale; // device pixels per frame unit
    juce::Point<int> device(float fx, float fy) const {
        return {static_cast<int>(std::floor(fx * scale)), static_cast<int>(std::floor(fy * scale))};
    }
    juce::Colour at(float fx, float fy) const {
        const auto p = device(fx, fy);
        return image.getPixelAt(p.x, p.y);
    }
    // Device pixels inside a frame-unit area that pass a test.
    int count(juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& test) const {
        const auto r = area.toFloat() * scale;
        int n = 0;
        for (int y = static_cast<int>(r.getY()); y < static_cast<int>(r.getBottom()); ++y)
            for (int x = static_cast<int>(r.getX()); x < static_cast<int>(r.getRight()); ++x)
                if (test(image.getPixelAt(x, y)))
                    ++n;
        return n;
    }
    int countNear(juce::Rectangle<int> area, juce::Colour c, int tolerance = 6) const {
        return count(area, [c, tolerance](juce::Colour p) { return near(p, c, tolerance); });
    }
    static bool near(juce::Colour p, juce::Colour c, int tolerance) {
        return std::abs(p.getRed() - c.getRed()) <= tolerance && std::abs(p.getGreen() - c.getGreen()) <= tolerance &&
               std::abs(p.getBlue() - c.getBlue()) <= tolerance;
    }
};

float brightness(juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / (3.0f * 255.0f); }

class WidgetBoard : public ::testing::TestWithParam<float> {
protected:
    static Rendered render(Board& board) {
        const float scale = GetParam();
        setWindowlessDisplayScale(scale);
        invalidatePixelTransforms();
        Rendered r{board.createComponentSnapshot(board.getLocalBounds(), true, scale), scale * frameScale};
        tavrix::guitest::savePng(r.image, scale == 1.0f ? "widget_board_1x" : "widget_board_1_5x");
        setWindowlessDisplayScale(1.0f);
        return r;
    }
};

TEST_P(WidgetBoard, EveryWidgetInItsStates) {
    Board board;
    Frame& f = board.frame;
    const Rendered r = render(board);
    const float scale = GetParam();
    ASSERT_EQ(r.image.getWidth(), static_cast<int>(std::round(frameWidth * frameScale * scale)));
    ASSERT_EQ(r.image.getHeight(), static_cast<int>(std::round(frameHeight * frameScale * scale)));
    for (auto* child : f.getChildren())
        EXPECT_TRUE(f.getLocalBounds().contains(child->getBounds())) << child->getBounds().toString();
    const juce::Colour display(kDisplay);
    const auto panelAt = [](float fy) {
        return Board::panelGradient().getColourAtPosition((fy - Board::panelTop) / (frameHeight - Board::panelTop));
    };

    {
        SCOPED_TRACE("knobs");
        // Value arcs in the text-on colour on the enabled knobs, the disabled arc colour only on
        // the disabled knob; value texts in the thumb colour.
        for (QorKnob* k : {static_cast<QorKnob*>(&f.contour), static_cast<QorKnob*>(&f.loudness), static_cast<QorKnob*>(&f.trim),
                           static_cast<QorKnob*>(&f.qorKnob), static_cast<QorKnob*>(&f.hardness)}) {
            EXPECT_GT(r.countNear(k->getBounds(), juce::Colour(kArc)), 15) << k->getTitle();
        }
        // At the top of the disc (the arc's zero for TRIM, inside the others' arcs): the arc
        // colour, or the disabled arc colour on the disabled knob.
        const auto arcTop = [&](QorKnob& k) {
            const auto arc = k.valueArc();
            const float c = k.discMargin() + k.discDiameter() / 2.0f;
            return r.at(static_cast<float>(k.getX()) + c, static_cast<float>(k.getY()) + c - arc.radius);
        };
        EXPECT_TRUE(Rendered::near(arcTop(f.contour), juce::Colour(kArc), 40));
        EXPECT_TRUE(Rendered::near(arcTop(f.hardness), juce::Colour(kArc), 40));
        EXPECT_TRUE(Rendered::near(arcTop(f.disabledKnob), juce::Colour(kDisabledArc), 12));
        EXPECT_GT(r.countNear(f.contour.getBounds(), juce::Colour(kValueText), 3), 20);
        EXPECT_GT(r.countNear(f.disabledKnob.getBounds(), juce::Colour(kDisabledArc), 3), 20);
        EXPECT_GT(r.countNear(f.disabledKnob.getBounds(), juce::Colour(kDisabledText), 3), 10);
        EXPECT_EQ(r.countNear(f.disabledKnob.getBounds(), juce::Colour(kArc)), 0);
        // The clip knob draws its curve, not a number (so no value text colour).
        EXPECT_EQ(r.countNear(f.hardness.getBounds(), juce::Colour(kValueText), 2), 0);
        // The editing knob shows its selection.
        EXPECT_GT(r.countNear(f.loudness.getBounds(), juce::Colour(kSelection), 2), 30);

        // The bevel on the panel: lighter than the panel up-left of the disc, darker down-right.
        const auto kb = f.contour.getBounds().toFloat();
        const float m = f.contour.discMargin(), d = f.contour.discDiameter();
        const float ulx = kb.getX() + m + d * 0.146f - 8.0f, uly = kb.getY() + m + d * 0.146f - 8.0f;
        const float drx = kb.getX() + m + d * 0.854f + 12.0f, dry = kb.getY() + m + d * 0.854f + 12.0f;
        EXPECT_GT(brightness(r.at(ulx, uly)), brightness(panelAt(uly)) + 0.02f);
        EXPECT_LT(brightness(r.at(drx, dry)), brightness(panelAt(dry)) - 0.02f);
        // The disc's body below the text: dark.
        EXPECT_LT(brightness(r.at(kb.getX() + m + d * 0.5f, kb.getY() + m + d * 0.85f)), 0.15f);

        // The animated knobs show a filmstrip frame in place of arc and text.
        EXPECT_LE(r.countNear(f.animatedKnob.getBounds(), juce::Colour(kArc)), 10);
        EXPECT_LE(r.countNear(f.animatedKnob.getBounds(), juce::Colour(kValueText), 2), 10);
        EXPECT_FALSE(Rendered::near(arcTop(f.animatedKnob), juce::Colour(kArc), 40));
        const auto disc = juce::Rectangle<float>(m, m, d, d).reduced(d * 0.2f) + f.animatedKnob.getPosition().toFloat();
        EXPECT_GT(r.count(disc.toNearestInt(), [](juce::Colour c) { return brightness(c) > 0.2f; }), 20);
        EXPECT_LE(r.countNear(f.animatedMix.getBounds(), juce::Colour(kValueText), 2), 10);

        // Captions in their colour under the discs.
        EXPECT_GT(r.countNear(f.contour.getBounds().removeFromBottom(70), juce::Colour(0xff3a4b63), 12), 10);
    }
    {
        SCOPED_TRACE("mix sliders");
        // The text shows 100 - value, in the thumb colour; grey when disabled.
        EXPECT_GT(r.countNear(f.mix.getBounds(), juce::Colour(kValueText), 3), 20);
        EXPECT_EQ(r.countNear(f.disabledMix.getBounds(), juce::Colour(kValueText), 3), 0);
        EXPECT_GT(r.countNear(f.disabledMix.getBounds(), juce::Colour(kDisabledText), 3), 10);
        // The thumb runs yellow to purple over its track; the hovered slider's text glows.
        const auto thumb = f.mix.thumbBounds() + f.mix.getPosition().toFloat();
        EXPECT_GT(r.at(thumb.getX() + 8.0f, thumb.getCentreY()).getRed(), r.at(thumb.getX() + 8.0f, thumb.getCentreY()).getBlue());
    }
    {
        SCOPED_TRACE("meters");
        EXPECT_GT(r.countNear(f.clippingMeter.getBounds(), juce::Colour(kClip), 2), 6);
        EXPECT_EQ(r.countNear(f.meter.getBounds(), juce::Colour(kClip), 40), 0);
        // Peak line in light yellow at meterScale(-6) below the box top, with its glow.
        const auto mb = f.meter.getBounds().toFloat();
        const float peakY = mb.getY() + meterScale(-6.0f);
        const auto yellowish = [](juce::Colour c) { return c.getRed() > 120 && c.getGreen() > 120 && c.getBlue() + 40 < c.getGreen(); };
        EXPECT_GT(r.count(juce::Rectangle<float>(mb.getX(), peakY - 2.0f, mb.getWidth(), 6.0f).toNearestInt(), yellowish), 2);
        EXPECT_EQ(r.count(juce::Rectangle<float>(mb.getX(), peakY + 12.0f, mb.getWidth(), 40.0f).toNearestInt(), yellowish), 0);
        // The hold line is crisp: whole device rows in its colour (2 frame units: one row at
        // 1.0, round(1.5) = 2 at 1.5), not two half-lit rows.
        int peakRows = 0;
        const int px = r.device(mb.getCentreX(), 0.0f).x;
        for (int y = r.device(0.0f, peakY - 8.0f).y; y <= r.device(0.0f, peakY + 8.0f).y; ++y)
            peakRows += Rendered::near(r.image.getPixelAt(px, y), juce::Colour(0xffeafea6), 16);
        EXPECT_EQ(peakRows, std::max(static_cast<int>(std::round(2.0f * frameScale * scale)), 1));
        // The bar: blue at its top (meterScale(-12)), the background above the peak.
        EXPECT_GT(r.at(mb.getCentreX(), mb.getY() + meterScale(-12.0f) + 6.0f).getBlue(), 120);
        EXPECT_TRUE(Rendered::near(r.at(mb.getCentreX(), mb.getY() + 30.0f), juce::Colour(0xff373d47), 3));
        // A silent meter draws no bar: only its background.
        EXPECT_EQ(r.count(f.silentMeter.getBounds(), [](juce::Colour c) { return c.getBlue() > 100; }), 0);
        // The gain-reduction bar: 6 of 18 dB fills two thirds, with the five-stop gradient.
        const auto gr = f.grMeter.getBounds().toFloat();
        EXPECT_NE(r.at(gr.getCentreX(), gr.getY() + gr.getHeight() * 0.6f).getARGB(), kDisplay);
        EXPECT_EQ(r.at(gr.getCentreX(), gr.getY() + gr.getHeight() * 0.72f).getARGB(), kDisplay);
    }
    {
        SCOPED_TRACE("level graph");
        // Each trace's stroke colour is drawn; traces stay inside the graph.
        for (juce::uint32 stroke : {0xff233257u, 0xff6b52ccu, 0xffad8610u, 0xff1f4981u})
            EXPECT_GT(r.countNear(f.graph.getBounds(), juce::Colour(stroke), 4), 60) << std::hex << stroke;
        const auto g = f.graph.getBounds();
        EXPECT_EQ(r.count(g.withY(g.getBottom()).withHeight(12), [](juce::Colour c) { return c.getARGB() != kDisplay; }), 0);
        // Newest data trails the right edge: the right fifth still shows traces.
        EXPECT_GT(r.count(g.withTrimmedLeft(g.getWidth() * 4 / 5), [](juce::Colour c) { return c.getARGB() != kDisplay; }), 200);
    }
    {
        SCOPED_TRACE("text buttons");
        // The brightest pixel of each button's text: the lit colour on the lit ones, never more
        // than the idle colour on the disabled one.
        const auto brightest = [&](juce::Component& c) {
            juce::Colour best(kDisplay);
            r.count(c.getBounds(), [&best](juce::Colour p) {
                if (brightness(p) > brightness(best))
                    best = p;
                return false;
            });
            return best;
        };
        for (TextButton2* b : {&f.modeM, &f.pressedButton})
            EXPECT_TRUE(Rendered::near(brightest(*b), kLit, 24)) << b->getButtonText() << " " << brightest(*b).toString();
        // "I" is one stem that may straddle two pixels at 1.0.
        EXPECT_GT(brightness(brightest(f.modeI)), 0.6f);
        EXPECT_LT(brightness(brightest(f.modeS)), brightness(kLit) - 0.2f);
        EXPECT_LE(brightness(brightest(f.disabledButton)), brightness(kIdle) + 0.02f);
        EXPECT_GT(brightness(brightest(f.disabledButton)), brightness(kIdle) - 0.1f);
        // Glow: none when lit and not hovered, 0.75 hovered, full when pressed. Count pixels that
        // the glow lifts out of the black in the margin-free content.
        const auto glowing = [&](TextButton2& b) {
            return r.count(b.getBounds().reduced(4), [](juce::Colour c) { return brightness(c) > 0.06f && brightness(c) < 0.5f; });
        };
        EXPECT_GT(glowing(f.modeM), glowing(f.modeI) + 5);
        EXPECT_GE(glowing(f.pressedButton), glowing(f.modeM));
        // A hovered button that is off brightens half way towards the highlight colour.
        EXPECT_GT(r.countNear(f.modeS.getBounds(), kIdle.interpolatedWith(kHigh, 0.498f), 12), 3);
    }
    {
        SCOPED_TRACE("icon buttons");
        EXPECT_GT(r.countNear(f.svgMomentary.getBounds(), kLit, 12), 10);
        EXPECT_GT(r.countNear(f.svgToggleOnHover.getBounds(), kLit, 12), 10);
        EXPECT_GT(r.countNear(f.svgToggleOff.getBounds(), kIdle, 10), 10);
        EXPECT_EQ(r.countNear(f.svgToggleOff.getBounds(), kLit, 40), 0);
        EXPECT_GT(r.countNear(f.svgTogglePressed.getBounds(), kIdle.interpolatedWith(kHigh, 0.996f), 12), 10);
        EXPECT_GT(r.countNear(f.svgDisabled.getBounds(), kIdle, 10), 10);
        EXPECT_EQ(r.countNear(f.svgDisabled.getBounds(), kLit, 40), 0);
        const auto haze = [&](SvgButton& b) {
            return r.count(b.getBounds(), [](juce::Colour c) { return brightness(c) > 0.06f && brightness(c) < 0.5f; });
        };
        EXPECT_GT(haze(f.svgToggleOnHover), haze(f.svgMomentary) + 10);
    }
    {
        SCOPED_TRACE("logo");
        EXPECT_GT(r.countNear(f.logo.getBounds(), juce::Colours::white, 3), 40);
        EXPECT_GT(r.countNear(f.logo.getBounds(), juce::Colour(0xff4782c8), 10), 5);
        // The accent's glow, full-bright blue, lies round the accent.
        EXPECT_GT(r.count(f.logo.getBounds(), [](juce::Colour c) { return c.getBlue() > c.getRed() + 60 && c.getBlue() < 0xc0; }), 10);
    }
    {
        SCOPED_TRACE("composite buttons");
        // TRUE PEAK on: white text with a white glow in the margin; off: grey, no glow.
        EXPECT_GT(r.countNear(f.tpOn.label.getBounds(), juce::Colours::white, 3), 20);
        EXPECT_GT(r.countNear(f.tpOff.label.getBounds(), juce::Colour(0xffb6b6b6), 3), 20);
        const auto haloOf = [&](nui::Visual& v) {
            return r.count(v.getBounds(), [](juce::Colour c) { return brightness(c) > 0.04f && brightness(c) < 0.4f; });
        };
        EXPECT_GT(haloOf(f.tpOn.label), haloOf(f.tpOff.label) + 50);
        // AI: caption and icon in their colour, the pill black inside a blue outline.
        EXPECT_GT(r.countNear(f.aiOn.label.getBounds(), juce::Colour(0xff4782c8), 6), 20);
        EXPECT_GT(r.countNear(f.aiOff.label.getBounds(), juce::Colour(0xff325c8e), 6), 20);
        EXPECT_GT(haloOf(f.aiOn.rectangle), haloOf(f.aiOff.rectangle) + 50);
        // Pill interior to the right of the caption stays black.
        const auto pill = f.aiOff.rectangle.getBounds().toFloat();
        EXPECT_EQ(r.at(pill.getRight() - 30.0f, pill.getCentreY()).getARGB(), 0xff000000u);
        // ADC: caption colours by state, the ring outlined on the panel.
        EXPECT_GT(r.countNear(f.adcOn.label.getBounds(), juce::Colour(0xffcadfff), 8), 10);
        EXPECT_GT(r.countNear(f.adcOff.label.getBounds(), juce::Colour(0xff313f52), 8), 10);
        EXPECT_GT(r.countNear(f.adcOn.rectangle.getBounds(), juce::Colour(0xff313f52), 8), 30);
    }
    {
        SCOPED_TRACE("engraved captions");
        // Darker than the panel inside the letters, a light edge below-right.
        const auto lb = f.clipLabel.getBounds();
        const float panel = brightness(panelAt(static_cast<float>(lb.getCentreY())));
        EXPECT_GT(r.count(lb, [panel](juce::Colour c) { return brightness(c) < panel - 0.08f; }), 20);
        EXPECT_GT(r.count(lb, [panel](juce::Colour c) { return brightness(c) > panel + 0.04f; }), 10);
        // The click target paints nothing.
        EXPECT_EQ(r.count(f.clickTarget.getBounds(), [](juce::Colour c) { return c.getARGB() != kDisplay; }), 0);
    }
    {
        SCOPED_TRACE("crisp outlines");
        // Outline width 2 frame units: 1 device pixel at 1.0, round(1.5) = 2 at 1.5, every one
        // fully in the outline colour, none blurred into its neighbours.
        const int expected = std::max(static_cast<int>(std::round(2.0f * frameScale * scale)), 1);
        const auto pf = f.plainFrame.getBounds();
        for (const int rowUnits : {pf.getY() + 40, pf.getY() + 60}) {
            const int y = r.device(0.0f, static_cast<float>(rowUnits)).y;
            int lit = 0, exact = 0;
            for (int x = r.device(static_cast<float>(pf.getX()), 0).x; x < r.device(static_cast<float>(pf.getCentreX()), 0).x; ++x) {
                const juce::Colour c = r.image.getPixelAt(x, y);
                lit += c.getARGB() != kDisplay;
                exact += c.getARGB() == kFrame;
            }
            EXPECT_EQ(lit, expected) << "row " << rowUnits;
            EXPECT_EQ(exact, expected) << "row " << rowUnits;
        }
        // The same along the top edge.
        const int x = r.device(static_cast<float>(pf.getCentreX()), 0.0f).x;
        int lit = 0;
        for (int y = r.device(0, static_cast<float>(pf.getY())).y; y < r.device(0, static_cast<float>(pf.getCentreY())).y; ++y)
            lit += r.image.getPixelAt(x, y).getARGB() != kDisplay;
        EXPECT_EQ(lit, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, WidgetBoard, ::testing::Values(1.0f, 1.5f),
                         [](const auto& info) { return info.param == 1.0f ? std::string("x1_0") : std::string("x1_5"); });

} // namespace
