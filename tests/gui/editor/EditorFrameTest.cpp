// The editor frame: every widget at its place in frame units, the captions with their texts,
// fonts and colours, the order in which the widgets are stacked, and the bindings: each
// control writes its parameter handle through the controller and follows the controller's
// value back.
#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "MouseEvents.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

namespace h = tavrix::editor::handles;
using tavrix::editor::EditorScalableFrame;
using tavrix::guitest::bytesOf;
using tavrix::guitest::EditorFixture;
using Rect = juce::Rectangle<int>;

// Holds one editor per test. As a member of the derived class it is destroyed before the
// EditorFixture destructor runs, so the settings instance, the host and the processor all outlive
// it.
class EditorFrame : public EditorFixture {
protected:
    // The base constructor has already added the parameters, so the frame finds names, ranges and
    // values to bind to. The frame pointer is borrowed from the editor and is valid only as long
    // as the editor lives.
    EditorFrame() {
        editor = makeEditor();
        frame = &editor->frame();
    }
    std::unique_ptr<tavrix::editor::TavrixEditor> editor;
    EditorScalableFrame* frame = nullptr;
};

TEST_F(EditorFrame, EveryWidgetSitsAtItsPlaceInFrameUnits) {
    EditorScalableFrame& f = *frame;
    // Each rectangle is x, y, width, height in frame units, two to a design pixel of the window.
    // The parts of a switch have rows of their own because they are direct children of the frame
    // and are placed one by one.
    const std::pair<juce::Component*, Rect> table[] = {
        {&f.header, {0, 17, 2100, 40}},
        {&f.contourKnob, {60, 631, 340, 389}},
        {&f.hardnessKnob, {370, 631, 340, 389}},
        {&f.loudnessKnob, {858, 642, 384, 423}},
        {&f.releaseKnob, {1390, 631, 340, 389}},
        {&f.ceilingKnob, {1700, 631, 340, 389}},
        {&f.mixSlider, {764, 963, 572, 178}},
        {&f.adcSwitch.mouseTarget, {1993, 1013, 74, 74}},
        {&f.adcSwitch.rectangle, {1981, 1001, 98, 98}},
        {&f.adcSwitch.label, {1981, 1020, 98, 60}},
        {&f.truePeakSwitch.mouseTarget, {1875, 563, 161, 28}},
        {&f.truePeakSwitch.svg, {1863, 551, 44, 52}},
        {&f.truePeakSwitch.label, {1883, 551, 165, 52}},
        {&f.aiSwitch.mouseTarget, {869, 582, 363, 63}},
        {&f.aiSwitch.rectangle, {857, 570, 387, 87}},
        {&f.aiSwitch.svg, {875, 588, 51, 51}},
        {&f.aiSwitch.label, {908, 584, 324, 59}},
        {&f.resetButton, {82, 543, 36, 36}},
        {&f.shortTermMeter, {96, 210, 24, 250}},
        {&f.momentaryMeter, {148, 210, 24, 250}},
        {&f.integratedMeter, {200, 210, 24, 250}},
        {&f.modeButtonS, {86, 467, 44, 42}},
        {&f.modeButtonM, {138, 467, 44, 42}},
        {&f.modeButtonI, {190, 467, 44, 42}},
        {&f.lufsReadout, {116, 531, 140, 50}},
        {&f.meterModeTitle, {136, 568, 100, 21}},
        {&f.inputMeterR, {1855, 210, 24, 294}},
        {&f.outputMeterR, {1907, 210, 24, 294}},
        {&f.outputMeterL, {1959, 210, 24, 294}},
        {&f.inputMeterL, {2011, 210, 24, 294}},
        {&f.grMeter, {1935, 210, 20, 151}},
        {&f.grReadout, {1860, 154, 170, 70}},
        {&f.grClickTarget, {1915, 165, 60, 38}},
        {&f.inputClipReset, {1845, 200, 200, 50}},
        {&f.outputClipReset, {1900, 200, 90, 50}},
        {&f.inRightCaption, {2003, 520, 40, 24}},
        {&f.outCaption, {1925, 520, 40, 24}},
        {&f.inLeftCaption, {1847, 520, 40, 24}},
        {&f.levelGraph, {268, 164, 1573, 382}},
        {&f.clipLabel, {691, 1030, 104, 40}},
        {&f.limitLabel, {1291, 1030, 130, 40}},
        {&f.clipperTitle, {208, 1030, 546, 40}},
        {&f.limiterTitle, {1494, 1030, 598, 40}},
    };
    // The title and name in the message identify the failing row, since the rectangles alone do
    // not say which widget moved. The parent check also pins the coordinate space: bounds relative
    // to some other parent could match the numbers and still be in the wrong place.
    for (const auto& [component, bounds] : table) {
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->getBounds(), bounds) << component->getTitle() << " " << component->getName();
        EXPECT_EQ(component->getParentComponent(), frame);
        EXPECT_TRUE(component->isVisible());
    }
    // Each radius is half the height of the switch's mouse target, not of the rectangle itself.
    // The AI rectangle is 87 high and reaches 12 units beyond its 63-unit target on each side, and
    // 63 / 2 = 31.5; for ADC, 74 / 2 = 37.
    EXPECT_FLOAT_EQ(f.aiSwitch.rectangle.getCornerRadius(), 31.5f);
    EXPECT_FLOAT_EQ(f.adcSwitch.rectangle.getCornerRadius(), 37.0f);
    // The header is drawn at twice its size: its units are the window's design pixels.
    EXPECT_EQ(f.header.getTransform(), juce::AffineTransform::scale(2.0f));
}

TEST_F(EditorFrame, TheLayoutIsTheSameAtEveryZoom) {
    // Copies taken before the first zoom, so each later zoom is compared with the original layout
    // and not with the previous step.
    const Rect contour = frame->contourKnob.getBounds(), graph = frame->levelGraph.getBounds();
    // Zoom must act through the frame's transform alone. If it resized the frame or its children
    // instead, the bounds below would change with each step.
    for (float zoom : {0.5f, 1.25f, 2.0f}) {
        editor->setZoom(zoom);
        EXPECT_EQ(frame->getBounds(), Rect(0, 0, 2100, 1120));
        EXPECT_EQ(frame->contourKnob.getBounds(), contour);
        EXPECT_EQ(frame->levelGraph.getBounds(), graph);
        // Window pixels = frame units x zoom / 2: the CONTOUR disc's centre.
        const auto centre = frame->contourKnob.getBounds().toFloat().getCentre();
        // Top of the knob, margin above the disc, disc radius: 801 frame units, which is 400.5
        // design pixels. The y has to be built up like this because the disc is not in the
        // vertical middle of its component, which is 389 high; horizontally it is, so the centre's
        // x serves as it stands.
        const float discCentreY = 631.0f + 66.0f + 104.0f;
        const auto onWindow = juce::Point<float>(centre.x, discCentreY).transformedBy(frame->getTransform());
        // (the window's width is rounded, so the scale is width / 1050, not the zoom itself)
        const float s = float(editor->getWidth()) / 1050.0f;
        // At zoom 1.25 the exact width would be 1312.5, which no window can have. Half a pixel in
        // 1050 shifts x = 115 by about 0.05, more than the 0.01 allowed here, so the expected
        // position must use the real width and not the zoom.
        EXPECT_NEAR(onWindow.x, 115.0f * s, 0.01f);
        EXPECT_NEAR(onWindow.y, 400.5f * s, 0.01f);
    }
}

TEST_F(EditorFrame, KnobDiscsAndCaptionsAsTheWindowShowsThem) {
    // CONTOUR: disc centred at window (115, 400.5), diameter 104; LOUDNESS at (525, 417), 126.
    struct Case {
        tavrix::toolkit::QorKnob* knob;
        float cx, cy, diameter;
    };
    const Case cases[] = {{&frame->contourKnob, 115.0f, 400.5f, 104.0f}, {&frame->loudnessKnob, 525.0f, 417.0f, 126.0f}};
    // Derives the disc from the knob's own margin and diameter, then halves it to get window
    // pixels. For LOUDNESS the left edge 858 plus margin 66 plus radius 126 is 1050, so the centre
    // is at 525; the top 642 gives 834, so 417.
    for (const Case& c : cases) {
        const auto b = c.knob->getBounds().toFloat();
        const float m = c.knob->discMargin(), d = c.knob->discDiameter();
        EXPECT_FLOAT_EQ((b.getX() + m + d / 2.0f) / 2.0f, c.cx);
        EXPECT_FLOAT_EQ((b.getY() + m + d / 2.0f) / 2.0f, c.cy);
        EXPECT_FLOAT_EQ(d / 2.0f, c.diameter);
    }
    // Mix slider at window (382, 481.5, 286, 89).
    EXPECT_EQ(frame->mixSlider.getBounds().toFloat() / 2.0f, juce::Rectangle<float>(382.0f, 481.5f, 286.0f, 89.0f));
}

TEST_F(EditorFrame, CaptionsHaveTheirTextsFontsAndColours) {
    EditorScalableFrame& f = *frame;
    constexpr int textColour = juce::Label::textColourId;
    // One row per label. A null text means the caption is not checked here because it follows the
    // controller, and a false in the bold column makes no claim, while italic is compared both
    // ways.
    struct Case {
        juce::Label* label;
        const char* text;
        float height;
        bool bold, italic;
        juce::uint32 colour; // 0: not set
        bool centred;
    };
    // The meter fonts follow size x 1.72 - 0.2: 12 gives 20.44 and 20 gives 34.2. The two plain
    // numbers fit the same formula, 17.0 for size 10 and 29.04 for size 17.
    const Case cases[] = {
        {&f.clipLabel, "CLIP", 50.0f, true, false, 0, false},
        {&f.limitLabel, "LIMIT", 50.0f, true, false, 0, false},
        {&f.clipperTitle, "VARIABLE KNEE CLIPPER", 35.0f, false, true, 0xff3a4b63, false},
        {&f.limiterTitle, "ADAPTIVE MASTER LIMITER", 35.0f, false, true, 0xff3a4b63, false},
        {&f.inRightCaption, "IN", 12.0f * 1.72f - 0.2f, false, false, 0xff636e71, true},
        {&f.outCaption, "OUT", 12.0f * 1.72f - 0.2f, false, false, 0xff636e71, true},
        {&f.inLeftCaption, "IN", 12.0f * 1.72f - 0.2f, false, false, 0xff636e71, true},
        {&f.grReadout, nullptr, 20.0f * 1.72f - 0.2f, false, false, 0xff3778a7, true},
        {&f.meterModeTitle, nullptr, 17.0f, false, false, 0xff444e5b, true},
        {&f.lufsReadout, nullptr, 29.04f, false, false, 0xffffffff, true},
    };
    for (const Case& c : cases) {
        // Puts the label's current text in every failure message of this row, as the checks
        // themselves do not name the label.
        SCOPED_TRACE(c.label->getText());
        if (c.text != nullptr) {
            EXPECT_EQ(c.label->getText(), c.text);
        }
        const juce::Font font = c.label->getFont();
        EXPECT_NEAR(font.getHeight(), c.height, 1e-3);
        if (c.bold) {
            EXPECT_TRUE(font.isBold());
        }
        EXPECT_EQ(font.isItalic(), c.italic);
        if (c.colour != 0) {
            EXPECT_TRUE(c.label->isColourSpecified(textColour));
            EXPECT_EQ(c.label->findColour(textColour).getARGB(), c.colour);
        } else {
            // Without a colour of its own the label takes the look and feel's, so setting even the
            // same colour explicitly would fail here.
            EXPECT_FALSE(c.label->isColourSpecified(textColour));
        }
        if (c.centred) {
            EXPECT_EQ(c.label->getJustificationType(), juce::Justification::centred);
        }
    }
    EXPECT_EQ(f.clipLabel.getFont().getTypefaceName(), "Arial");
    // The meter captions and the readouts use the embedded Figtree faces.
    EXPECT_EQ(f.inRightCaption.getFont().getTypefacePtr()->getName(), "Figtree");
    EXPECT_EQ(f.grReadout.getFont().getTypefacePtr()->getName(), "Figtree");
    // Both flags start as true so that the checks prove they were changed. The readout has to let
    // clicks through: its click target, 60 by 38 units at (1915, 165), lies wholly inside the
    // readout's area.
    bool clicks = true, childClicks = true;
    f.grReadout.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    EXPECT_FALSE(childClicks);
    // Switch captions.
    EXPECT_EQ(f.truePeakSwitch.label.getText(), "TRUE PEAK");
    EXPECT_EQ(f.adcSwitch.label.getText(), "ADC");
    EXPECT_EQ(f.aiSwitch.label.getText(), "REALTIME DYNAMIC AI");
    // The bounds test would still pass for a shape with no outline, which would draw nothing, so
    // the paths themselves are checked here.
    EXPECT_FALSE(f.truePeakSwitch.svg.fittedPath().isEmpty());
    EXPECT_FALSE(f.aiSwitch.svg.fittedPath().isEmpty());
    EXPECT_FALSE(f.resetButton.path.isEmpty());
}

TEST_F(EditorFrame, SwitchStylesChainAsTabled) {
    using Style = tavrix::toolkit::nui::Style;
    EditorScalableFrame& f = *frame;
    // Styles are looked up by the frame's enumerators, so reordering those without reordering the
    // table moves every expectation below to another style.
    const auto& adc = f.adcSwitch.styles;
    EXPECT_EQ(adc[EditorScalableFrame::adcCaptionOff].colour(), 0xff313f52u);
    EXPECT_EQ(adc[EditorScalableFrame::adcCaptionOn].colour(), 0xffcadfffu);
    EXPECT_EQ(adc[EditorScalableFrame::adcCaptionPressed].colour(), 0xffcadfffu);
    // Pressed shares its text colour with the on style, so the shadow is checked as well.
    EXPECT_EQ(adc[EditorScalableFrame::adcCaptionPressed].shadowSettings()->radius, 8);
    EXPECT_EQ(adc[EditorScalableFrame::adcRingOff].fill(), (tavrix::toolkit::nui::Fill{0x1a000000, 0x1affffff, false, false}));
    EXPECT_EQ(adc[EditorScalableFrame::adcRingOn].fill(), (tavrix::toolkit::nui::Fill{0x00000000, 0x66000000, true, false}));
    EXPECT_EQ(adc[EditorScalableFrame::adcRingOn].outlineColour(), 0xff313f52u);
    EXPECT_FLOAT_EQ(adc[EditorScalableFrame::adcRingOn].outlineWidth(), 2.0f);
    const auto& tp = f.truePeakSwitch.styles;
    EXPECT_EQ(tp[EditorScalableFrame::truePeakOff].colour(), 0xffb6b6b6u);
    // The shadow is optional: the off style must have none at all, which is different from having
    // one with radius 0, while the on style carries a radius of 12.
    EXPECT_FALSE(tp[EditorScalableFrame::truePeakOff].shadowSettings().has_value());
    EXPECT_EQ(tp[EditorScalableFrame::truePeakOn].colour(), 0xffffffffu);
    EXPECT_EQ(tp[EditorScalableFrame::truePeakOn].shadowSettings()->radius, 12);
    const auto& ai = f.aiSwitch.styles;
    EXPECT_EQ(ai[EditorScalableFrame::aiTextOff].colour(), 0xff325c8eu);
    EXPECT_EQ(ai[EditorScalableFrame::aiTextOn].colour(), 0xff4782c8u);
    // The glow has the same colour as the lit text, so a change to one needs the same change to
    // the other.
    EXPECT_EQ(ai[EditorScalableFrame::aiTextOn].shadowSettings()->colour, 0xff4782c8u);
    EXPECT_EQ(ai[EditorScalableFrame::aiPillOff].fillColour(), 0xff000000u);
    EXPECT_EQ(ai[EditorScalableFrame::aiPillOff].outlineColour(), 0xff325c8eu);
    EXPECT_EQ(ai[EditorScalableFrame::aiPillOn].outlineColour(), 0xff4782c8u);
    (void)sizeof(Style);
}

TEST_F(EditorFrame, WidgetsAreStackedInConstructionOrder) {
    EditorScalableFrame& f = *frame;
    // Listed from back to front, because JUCE paints child 0 first and offers a click to the
    // frontmost child first. The order matters where widgets overlap: the input clip reset spans x
    // 1845 to 2045 and the output one x 1900 to 1990 inside it. Being later, the output reset gets
    // the clicks in the middle and leaves the input reset the outer parts. A new child of the
    // frame needs an entry here.
    const std::vector<juce::Component*> order = {
        &f.clipLabel, &f.limitLabel, &f.clipperTitle, &f.limiterTitle, &f.inRightCaption, &f.outCaption,
        &f.inLeftCaption, &f.header, &f.contourKnob, &f.hardnessKnob, &f.loudnessKnob, &f.releaseKnob,
        &f.ceilingKnob, &f.mixSlider, &f.resetButton, &f.truePeakSwitch.mouseTarget, &f.truePeakSwitch.label,
        &f.truePeakSwitch.svg, &f.adcSwitch.rectangle, &f.adcSwitch.label, &f.adcSwitch.mouseTarget,
        &f.aiSwitch.mouseTarget, &f.aiSwitch.rectangle, &f.aiSwitch.svg, &f.aiSwitch.label, &f.inputMeterL,
        &f.inputMeterR, &f.outputMeterL, &f.outputMeterR, &f.grMeter, &f.grReadout, &f.grClickTarget,
        &f.inputClipReset, &f.outputClipReset, &f.shortTermMeter, &f.momentaryMeter, &f.integratedMeter,
        &f.meterModeTitle, &f.lufsReadout, &f.levelGraph, &f.modeButtonI, &f.modeButtonM, &f.modeButtonS,
    };
    // The count comes first and stops the test, since one extra or missing child would otherwise
    // shift every later index and report a long run of misleading failures.
    ASSERT_EQ(f.getNumChildComponents(), int(order.size()));
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(f.getChildComponent(int(i)), order[i]) << "child " << i;
}

// ---- Bindings -------------------------------------------------------------------------------

float writtenFloat(const tavrix::guitest::FakeGuiHost::Write& w) {
    // A payload that is not four bytes long gives 0. None of the driven values in the table is 0,
    // so a write of the wrong size still fails the comparison. The copy through memcpy avoids
    // reading a float from bytes that may not be aligned for it.
    float v = 0;
    if (w.bytes.size() == 4)
        std::memcpy(&v, w.bytes.data(), 4);
    return v;
}

TEST_F(EditorFrame, KnobsAndTheMixSliderWriteTheirHandlesAndFollowTheController) {
    EditorScalableFrame& f = *frame;
    // One row drives both directions: driven is set on the widget and must reach the controller,
    // fromController is set on the controller and must reach the widget.
    struct Case {
        juce::Slider* slider;
        int32_t handle;
        const char* title;
        double minimum, maximum, initial, driven, fromController;
    };
    // In every row the initial, driven and fromController values differ. They have to, because a
    // JUCE slider sends no notification when it is set to the value it already has, and an
    // unchanged value would prove nothing.
    const Case cases[] = {
        {&f.contourKnob, h::contour, "CONTOUR", 0, 100, 30, 42.5, 10},
        {&f.hardnessKnob, h::hardness, "HARDNESS", 0, 100, 50, 75, 20},
        {&f.loudnessKnob, h::loudness, "LOUDNESS", 0, 30, 7, 12.5, 3},
        {&f.releaseKnob, h::release, "RELEASE", 1, 1000, 20, 250, 900},
        {&f.ceilingKnob, h::ceiling, "CEILING", -12, 0, -1, -6, -0.5},
        {&f.mixSlider, h::mix, "CLIP <--> LIMIT", 0, 100, 30, 80, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.slider->getTitle(), c.title);
        EXPECT_DOUBLE_EQ(c.slider->getMinimum(), c.minimum);
        EXPECT_DOUBLE_EQ(c.slider->getMaximum(), c.maximum);
        EXPECT_NEAR(c.slider->getValue(), c.initial, 1e-4) << "the initial value arrived";
        // The number of units of drag that cover the whole range, and the basis of the mix
        // slider's drag arithmetic in the next test.
        EXPECT_EQ(c.slider->getMouseDragSensitivity(), 500);
        EXPECT_TRUE(c.slider->getTooltip().contains("\n")) << "the hint, its bar made a line break";
        // Widget -> controller.
        host.writes.clear();
        // The synchronous notification makes the write happen before setValue returns, so the
        // checks need no message loop.
        c.slider->setValue(c.driven, juce::sendNotificationSync);
        // Stops the test when nothing was written, because the lines below read the last element
        // of the list.
        ASSERT_FALSE(host.writes.empty());
        EXPECT_EQ(host.writes.back().handle, c.handle);
        // Sliders write field 0, the plain value in the parameter's own units, which is why
        // floatValue returns the same number below.
        EXPECT_EQ(host.writes.back().field, 0);
        EXPECT_FLOAT_EQ(writtenFloat(host.writes.back()), float(c.driven));
        EXPECT_FLOAT_EQ(host.floatValue(c.handle), float(c.driven));
        // Controller -> widget.
        host.setFromEngine(c.handle, bytesOf(float(c.fromController)));
        EXPECT_NEAR(c.slider->getValue(), c.fromController, 1e-4);
    }
    // Rotary knobs turn from 210 to 510 degrees and stop at the ends; the mix slider is linear.
    for (juce::Slider* knob : {static_cast<juce::Slider*>(&f.contourKnob), static_cast<juce::Slider*>(&f.ceilingKnob)}) {
        // JUCE measures these angles clockwise from the top. The sweep is 300 degrees, so the
        // middle of the travel is at 360, straight up. The end has to be written as more than a
        // full turn to stay above the start.
        const auto r = knob->getRotaryParameters();
        EXPECT_FLOAT_EQ(r.startAngleRadians, 7.0f * juce::MathConstants<float>::pi / 6.0f);
        EXPECT_FLOAT_EQ(r.endAngleRadians, 17.0f * juce::MathConstants<float>::pi / 6.0f);
        EXPECT_TRUE(r.stopAtEnd);
    }
    EXPECT_EQ(f.mixSlider.getSliderStyle(), juce::Slider::LinearHorizontal);
}

TEST_F(EditorFrame, AnAltClickReturnsAKnobToItsDefaultAndADragMovesByDistanceNotToTheClick) {
    EditorScalableFrame& f = *frame;
    // CEILING's default is -0.3 in the fixture: Alt-click returns it.
    f.ceilingKnob.setValue(-9.0, juce::sendNotificationSync);
    EXPECT_TRUE(f.ceilingKnob.isDoubleClickReturnEnabled());
    // The default is stored as a float, and -0.3f read as a double is about -0.300000012, so an
    // exact comparison with -0.3 would fail.
    EXPECT_NEAR(f.ceilingKnob.getDoubleClickReturnValue(), -0.3, 1e-6);
    const auto centre = f.ceilingKnob.getLocalBounds().getCentre().toFloat();
    // The position is local to the knob. Alt must be held together with the left button, since it
    // is the modifier that makes a JUCE slider treat a single click as a return to the default.
    // The same event serves for press and release, so there is no movement that could count as a
    // drag.
    auto alt = tavrix::guitest::mouseEvent(f.ceilingKnob, centre.x, centre.y,
                                            juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    f.ceilingKnob.mouseDown(alt);
    f.ceilingKnob.mouseUp(alt);
    EXPECT_NEAR(f.ceilingKnob.getValue(), -0.3, 1e-5);
    // The reset has to reach the controller too, not just the knob on screen.
    EXPECT_NEAR(host.floatValue(h::ceiling), -0.3f, 1e-5);

    // The mix slider: a press far from the thumb does not jump; 250 frame units of drag move
    // it by half the range (500 units for all of it).
    f.mixSlider.setValue(20.0, juce::sendNotificationSync);
    const int left = juce::ModifierKeys::leftButtonModifier;
    f.mixSlider.mouseDown(tavrix::guitest::mouseEvent(f.mixSlider, 500.0f, 89.0f, left));
    // Pressing alone must leave the value as it was; a slider that snaps to the mouse would
    // already have moved here.
    EXPECT_NEAR(f.mixSlider.getValue(), 20.0, 1e-6);
    // Each step of 125 units is a quarter of the 500-unit sensitivity, worth 25 on the 0 to 100
    // range: 20 plus two steps gives 70. The release at the same x adds nothing.
    f.mixSlider.mouseDrag(tavrix::guitest::mouseEvent(f.mixSlider, 625.0f, 89.0f, left));
    f.mixSlider.mouseDrag(tavrix::guitest::mouseEvent(f.mixSlider, 750.0f, 89.0f, left));
    f.mixSlider.mouseUp(tavrix::guitest::mouseEvent(f.mixSlider, 750.0f, 89.0f, 0));
    EXPECT_NEAR(f.mixSlider.getValue(), 70.0, 1e-3);
    EXPECT_NEAR(host.floatValue(h::mix), 70.0f, 1e-3);
}

TEST_F(EditorFrame, ResetWritesOneWhileHeldAndTheModeButtonsWriteAndFollowTheMode) {
    EditorScalableFrame& f = *frame;
    host.writes.clear();
    // Sets the button's state directly, without a click, so the write has to come from watching
    // the state: 1 on going down, 0 on returning to normal. A handler bound to clicks alone would
    // write nothing at this point.
    f.resetButton.setState(juce::Button::buttonDown);
    ASSERT_FALSE(host.writes.empty());
    EXPECT_EQ(host.writes.back(), (tavrix::guitest::FakeGuiHost::Write{h::reset, 15, bytesOf(1.0f)}));
    f.resetButton.setState(juce::Button::buttonNormal);
    EXPECT_EQ(host.writes.back(), (tavrix::guitest::FakeGuiHost::Write{h::reset, 15, bytesOf(0.0f)}));
    // After the release the parameter is back at 0, so the next press is a change again.
    EXPECT_FLOAT_EQ(host.floatValue(h::reset), 0.0f);

    // Captioned from the list "I,M,S", one radio group; "I" lit by the initial value.
    EXPECT_EQ(f.modeButtonI.getButtonText(), "I");
    EXPECT_EQ(f.modeButtonM.getButtonText(), "M");
    EXPECT_EQ(f.modeButtonS.getButtonText(), "S");
    // JUCE switches off the other buttons in a group when one is switched on, but only among
    // siblings with the same non-zero id.
    EXPECT_EQ(f.modeButtonM.getRadioGroupId(), 3);
    EXPECT_TRUE(f.modeButtonI.getToggleState());
    EXPECT_TRUE(f.modeButtonS.getTooltip().startsWith("LUFS Meter Mode\n"));
    // The tooltip is repeated as the description so that screen readers get the same hint.
    EXPECT_EQ(f.modeButtonS.getDescription(), f.modeButtonS.getTooltip());
    // Knobs: the caption is the title, the hint the description.
    EXPECT_EQ(f.ceilingKnob.getTitle(), "CEILING");
    EXPECT_EQ(f.ceilingKnob.getDescription(), "Ceiling\nSet the maximum output level in dBFS.");
    EXPECT_EQ(f.resetButton.getTitle(), "LUFS Reset Button");
    EXPECT_EQ(f.resetButton.getDescription(), "Reset the LUFS meter.");
    // Clicking M writes 1; the controller's 2 lights S.
    f.modeButtonM.setToggleState(true, juce::sendNotificationSync);
    // The value written is the caption's position in the list "I,M,S", counted from 0, so changing
    // that list's order changes what each button writes.
    EXPECT_EQ(host.intValue(h::lufsMode), 1);
    EXPECT_FALSE(f.modeButtonI.getToggleState());
    // bytesOf takes the payload's size from its argument's type, so the cast fixes it at the four
    // bytes of an int parameter.
    host.setFromEngine(h::lufsMode, bytesOf(int32_t(2)));
    EXPECT_TRUE(f.modeButtonS.getToggleState());
    EXPECT_FALSE(f.modeButtonM.getToggleState());
}

TEST_F(EditorFrame, SwitchesAndClickTargetsWriteTheirHandles) {
    EditorScalableFrame& f = *frame;
    using Write = tavrix::guitest::FakeGuiHost::Write;
    // Calls the target's callback directly with press and then release, so the result does not
    // depend on hit testing or on which widget is in front.
    const auto click = [](tavrix::toolkit::nui::MouseTarget& target) {
        target.onPress(true);
        target.onPress(false);
    };
    // expected is the complete list of writes to the handles it names, in order. A repeated or
    // swapped write therefore fails, not just a missing one.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<Write> expected;
    };
    const std::string one = bytesOf(1.0f), zero = bytesOf(0.0f);
    // The payload depends on the parameter: AI writes a four-byte int, ADC a single byte, and the
    // writes to field 15 carry a float. The three switches start off in the fixture, so one click
    // turns each on; they write once per click, while the reset targets write 1 on press and 0 on
    // release. Both channels get their 1 before either gets its 0.
    const Case cases[] = {
        {"TRUE PEAK", [&] { click(f.truePeakSwitch.mouseTarget); }, {{h::truePeak, 15, one}}},
        {"AI", [&] { click(f.aiSwitch.mouseTarget); }, {{h::ai, 0, bytesOf(int32_t(1))}}},
        {"ADC", [&] { click(f.adcSwitch.mouseTarget); }, {{h::adc, 0, std::string(1, '\1')}}},
        {"input clip reset",
         [&] {
             f.inputClipReset.onPress(true);
             f.inputClipReset.onPress(false);
         },
         {{h::resetClipInL, 15, one}, {h::resetClipInR, 15, one}, {h::resetClipInL, 15, zero}, {h::resetClipInR, 15, zero}}},
        {"output clip reset",
         [&] {
             f.outputClipReset.onPress(true);
             f.outputClipReset.onPress(false);
         },
         {{h::resetClipOutL, 15, one}, {h::resetClipOutR, 15, one}, {h::resetClipOutL, 15, zero}, {h::resetClipOutR, 15, zero}}},
        {"gain-reduction readout",
         [&] {
             f.grClickTarget.onPress(true);
             f.grClickTarget.onPress(false);
         },
         {{h::boolToVoltsIn, 15, one}, {h::boolToVoltsIn, 15, zero}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that writes from building the editor or from an earlier case
        // are not counted.
        host.writes.clear();
        c.act();
        // Only the control's own writes (the controller's echo may redraw, never write others).
        std::vector<Write> own;
        // Keeps the order and any duplicates, and drops only writes to handles the case does not
        // name.
        for (const Write& w : host.writes)
            if (std::find_if(c.expected.begin(), c.expected.end(), [&](const Write& e) { return e.handle == w.handle; }) !=
                c.expected.end())
                own.push_back(w);
        EXPECT_EQ(own, c.expected);
    }
    // The only write to this handle was a float 1 in field 15, yet it reads back as the int 1, so
    // the fake host converts field 15 to the parameter's own type.
    EXPECT_EQ(host.intValue(h::truePeak), 1);
    EXPECT_EQ(host.intValue(h::ai), 1);
    EXPECT_TRUE(f.truePeakSwitch.state.on);
    EXPECT_TRUE(f.aiSwitch.state.on);
    EXPECT_TRUE(f.adcSwitch.state.on);
}

TEST_F(EditorFrame, MetersReadoutsAndSwitchesFollowTheController) {
    EditorScalableFrame& f = *frame;
    struct LevelCase {
        tavrix::toolkit::AiVuMeter* meter;
        int32_t level, clip;
    };
    // Pairs each meter with its own level and clip handles, so a left and right or an input and
    // output mix-up shows as a wrong row.
    const LevelCase levels[] = {{&f.inputMeterL, h::inMeterL, h::clipDetectLI},
                                {&f.inputMeterR, h::inMeterR, h::clipDetectRI},
                                {&f.outputMeterL, h::outMeterL, h::clipDetectLO},
                                {&f.outputMeterR, h::outMeterR, h::clipDetectRO}};
    for (const LevelCase& c : levels) {
        host.setFromEngine(c.level, bytesOf(-6.5f));
        EXPECT_FLOAT_EQ(c.meter->level, -6.5f);
        host.setFromEngine(c.clip, std::string(1, '\1'));
        // The flag is lowered again before the check. A meter that merely followed it would have
        // clip false by now.
        host.setFromEngine(c.clip, std::string(1, '\0'));
        EXPECT_TRUE(c.meter->clip) << "the clip flag latches";
    }
    const std::pair<tavrix::toolkit::AiVuMeter*, int32_t> lufs[] = {
        {&f.shortTermMeter, h::shortTermReadout}, {&f.momentaryMeter, h::momentaryReadout},
        {&f.integratedMeter, h::integratedReadout}};
    for (const auto& [meter, handle] : lufs) {
        host.setFromEngine(handle, bytesOf(-23.5f));
        EXPECT_FLOAT_EQ(meter->level, -23.5f);
    }
    // The mode is still the initial 0, integrated, which shows whole numbers: -23.5 becomes -24.
    // The momentary mode below keeps one decimal, so -14.26 becomes -14.3.
    EXPECT_EQ(f.lufsReadout.getText(), "-24 LUFS");
    EXPECT_EQ(f.meterModeTitle.getText(), "INTEGRATED");
    // The loudness arrives while the integrated mode is still showing, and no new reading follows
    // the mode change. Switching the mode therefore has to refresh the text by itself, not wait
    // for the next value.
    host.setFromEngine(h::momentaryReadout, bytesOf(-14.26f));
    host.setFromEngine(h::lufsMode, bytesOf(int32_t(1)));
    EXPECT_EQ(f.meterModeTitle.getText(), "MOMENTARY");
    EXPECT_EQ(f.lufsReadout.getText(), "-14.3 LUFS");

    host.setFromEngine(h::grMeter, bytesOf(6.0f));
    EXPECT_FLOAT_EQ(f.grMeter.value, 6.0f);
    host.setFromEngine(h::grReadout, bytesOf(-0.04f));
    // Rounding to one decimal leaves zero but keeps the minus sign, and the text is expected to
    // show it.
    EXPECT_EQ(f.grReadout.getText(), "-0.0");

    host.setFromEngine(h::truePeak, bytesOf(int32_t(1)));
    host.setFromEngine(h::ai, bytesOf(int32_t(1)));
    host.setFromEngine(h::adc, std::string(1, '\1'));
    EXPECT_TRUE(f.truePeakSwitch.state.on);
    EXPECT_TRUE(f.aiSwitch.state.on);
    EXPECT_TRUE(f.adcSwitch.state.on);

    // Bypass disables the meters and the knobs; Unity the CEILING knob.
    host.setFromEngine(h::bypass, std::string(1, '\1'));
    EXPECT_FALSE(f.loudnessKnob.isEnabled());
    EXPECT_FALSE(f.inputMeterL.isEnabled());
    // Bypass is lifted before Unity is tested; otherwise the CEILING knob would already be
    // disabled and the check on Unity would prove nothing.
    host.setFromEngine(h::bypass, std::string(1, '\0'));
    EXPECT_TRUE(f.loudnessKnob.isEnabled());
    host.setFromEngine(h::unity, bytesOf(int32_t(1)));
    EXPECT_FALSE(f.ceilingKnob.isEnabled());
    // Unity hides the number as well as disabling the knob.
    EXPECT_FALSE(f.ceilingKnob.showValueText);
}

TEST_F(EditorFrame, TheFrameIsOneClientRegisteredForItsLifeAndAsksForTheInitialValues) {
    // The frame is a GUI client of its own (the header panel is another).
    EXPECT_NE(std::find(host.clients.begin(), host.clients.end(),
                        static_cast<gmpi::api::IParameterObserver*>(frame)),
              host.clients.end());
    // Each pair is a handle and field 0, the value itself. Without such a request a widget would
    // keep its built-in state until the parameter next changed.
    for (int32_t handle : {h::contour, h::hardness, h::loudness, h::release, h::ceiling, h::mix, h::reset, h::lufsMode}) {
        EXPECT_NE(std::find(host.initialRequests.begin(), host.initialRequests.end(), std::make_pair(handle, 0)),
                  host.initialRequests.end())
            << handle;
    }
    // Destroys the frame along with the editor, so the frame pointer must not be used after this
    // line. The list has to be completely empty, which covers the header panel's registration too;
    // an entry left behind would have the host calling a destroyed object.
    editor.reset();
    EXPECT_TRUE(host.clients.empty());
}

} // namespace
