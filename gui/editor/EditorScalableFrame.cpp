/*
 * Builds the editor's controls, binds them to host parameters by handle and lays them out in
 * design pixels. The constructor sets up each control's look and text, attaches it, and asks for
 * the initial values only after the last binding is made. Layout happens separately in resized,
 * which derives most positions from the frame's size and from BackgroundGeometry, the shared
 * measure of the display panel. Within it the two meter groups come before the level graph,
 * because they store the edges between which the graph is fitted.
 */
#include "gui/editor/EditorScalableFrame.h"

#include "gui/toolkit/AiSliderBase.h"
#include "gui/toolkit/QorLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix::editor {

namespace {

constexpr juce::uint32 sectionTitleColour = 0xff3a4b63;
constexpr juce::uint32 meterCaptionColour = 0xff636e71;
constexpr juce::uint32 grReadoutColour = 0xff3778a7;
constexpr juce::uint32 meterModeTitleColour = 0xff444e5b;
constexpr juce::uint32 lufsReadoutColour = 0xffffffff;
constexpr int labelTextColourId = 0x1000281;   // juce::Label::textColourId
constexpr int buttonTextColourId = 0x1004012;  // the SVG button's drawn colour slot
// Angles run clockwise from the top: 210 degrees is lower left and 510 degrees, a full turn plus
// 150, is lower right. The end must be larger than the start, which gives a sweep of 300 degrees.
constexpr float knobStartAngle = 7.0f * juce::MathConstants<float>::pi / 6.0f;
constexpr float knobEndAngle = 17.0f * juce::MathConstants<float>::pi / 6.0f;
// Pixels of mouse travel that take a slider through its whole range.
constexpr int fullDragPixels = 500;

const char* const modeButtonTooltip =
    "LUFS Meter Mode\nChoose between Integrated(I), Momentary(M), or Short - term(S) LUFS meters.";

// A parameter's name (field 1, UTF-16) in upper case, character by character.
juce::String upperCaseName(IGuiHost2& host, int32_t handle) {
    return toolkit::stringFromUtf16Field(host.getParameterField(handle, gmpi::FieldShortName)).toUpperCase();
}

// Halves the size before subtracting, so an odd size leans right and down: centre 100 and width 45
// give a left edge of 78.
juce::Rectangle<int> centredOn(int cx, int cy, int w, int h) { return {cx - w / 2, cy - h / 2, w, h}; }

// Keeps the half pixel until the final cast: centre 100 and width 45 give 77.5, cut to 77. Callers
// cast both centre values to float, since mixing int and float would make the overload ambiguous.
juce::Rectangle<int> centredOn(float cx, float cy, int w, int h) {
    return {static_cast<int>(cx - static_cast<float>(w) / 2.0f), static_cast<int>(cy - static_cast<float>(h) / 2.0f),
            w, h};
}

} // namespace

// For an area of 2000 by 1000 at the origin, unit is 47, outer is 20, 144, 1960, 836 and inner is
// 40, 164, 1920, 450. The meters then start at 208 and end at 512 for levels and 474 for LUFS. The
// clamps keep widths and heights from going negative in a small area.
BackgroundGeometry BackgroundGeometry::of(juce::Rectangle<int> area) {
    BackgroundGeometry g;
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.unit = h / 20 - 3;
    // The strip above the outer panel is 124 high at most and shrinks with the area, so
    // subtracting it from the height below cannot give a negative result.
    const int t = std::min(std::max(h - 40, 0), 124);
    g.outer = {x + 20, y + 20 + t, std::max(w - 40, 0), std::max(h - 40, 0) - t};
    // Beyond an outer height of 490 the inner panel stops growing, at 450.
    g.inner = {g.outer.getX() + 20, g.outer.getY() + 20, std::max(g.outer.getWidth() - 40, 0),
               std::max(std::min(g.outer.getHeight(), 490) - 40, 0)};
    g.meterTop = static_cast<float>(g.inner.getY() + g.unit - 3);
    g.levelBottom = static_cast<float>(g.inner.getY() + g.inner.getHeight() - 2 * g.unit - 8);
    g.lufsBottom = static_cast<float>(g.inner.getY() + g.inner.getHeight() + 1 - 3 * g.unit);
    return g;
}

EditorScalableFrame::EditorScalableFrame(IGuiHost2& host)
    : toolkit::HasParameterAttachments(host), header(host, handles::bypass, handles::unity) {
    // Not opaque: the frame paints nothing and the artwork behind it is a sibling. At 200 % its
    // transform is the identity, and the framework then leaves out of the sibling's painting
    // whatever an opaque component above it covers, which would be the whole background.
    setOpaque(false);
    // Fonts come from the toolkit's look-and-feel; the window sets its own one later, after
    // the frame is made.
    toolkit::QorLookAndFeel fonts;

    // Fixed captions.
    struct Caption {
        juce::Label& label;
        const char* text;
    };
    const Caption captions[] = {{clipLabel, "CLIP"},
                                {limitLabel, "LIMIT"},
                                {clipperTitle, "VARIABLE KNEE CLIPPER"},
                                {limiterTitle, "ADAPTIVE MASTER LIMITER"},
                                {inRightCaption, "IN"},
                                {outCaption, "OUT"},
                                {inLeftCaption, "IN"}};
    for (const Caption& c : captions) {
        // Setting a caption is not a user edit, so label listeners are not told.
        c.label.setText(c.text, juce::dontSendNotification);
        addAndMakeVisible(c.label);
    }
    // The casts give both entries of the braced list the same pointer type.
    for (juce::Label* l : {static_cast<juce::Label*>(&clipLabel), static_cast<juce::Label*>(&limitLabel)})
        l->setFont(juce::Font("Arial", 50.0f, juce::Font::bold));
    for (juce::Label* l : {&clipperTitle, &limiterTitle}) {
        l->setFont(juce::Font(35.0f, juce::Font::italic));
        l->setColour(labelTextColourId, juce::Colour(sectionTitleColour));
    }
    for (juce::Label* l : {&inRightCaption, &outCaption, &inLeftCaption}) {
        l->setFont(toolkit::boldFont(fonts, 12.0f));
        l->setColour(labelTextColourId, juce::Colour(meterCaptionColour));
        l->setJustificationType(juce::Justification::centred);
    }

    // The header panel, drawn at twice its size: its units are the window's design pixels.
    header.setTransform(juce::AffineTransform::scale(2.0f));
    addAndMakeVisible(header);

    // Knobs and the mix slider.
    struct Control {
        juce::Slider& slider;
        int32_t handle;
        // False for the mix slider, which gets no rotary angles and is switched to a linear style
        // after the loop.
        bool rotary;
    };
    const Control controls[] = {{contourKnob, handles::contour, true},   {hardnessKnob, handles::hardness, true},
                                {loudnessKnob, handles::loudness, true}, {releaseKnob, handles::release, true},
                                {ceilingKnob, handles::ceiling, true},   {mixSlider, handles::mix, false}};
    for (const Control& c : controls) {
        float defaultValue = 0.0f;
        // Without a readable default the reset gesture stays off. With one, a double click or a
        // single click with Alt held returns to it.
        if (toolkit::readExact(host.getParameterField(c.handle, gmpi::FieldDefault), defaultValue))
            c.slider.setDoubleClickReturnValue(true, defaultValue, juce::ModifierKeys::altModifier);
        // The last argument stops a drag at either end of the sweep instead of letting it wrap
        // round.
        if (c.rotary)
            c.slider.setRotaryParameters(knobStartAngle, knobEndAngle, true);
        // A common start for all six controls. The lines after the loop replace it for five of
        // them, so only the ceiling knob keeps this format.
        c.slider.textFromValueFunction = toolkit::formatAdaptiveDb;
        // The title is the knob's caption, so assistive tools get the hint as description.
        const juce::String tip = tooltipForHandle(c.handle);
        c.slider.setTooltip(tip);
        c.slider.setDescription(tip);
        c.slider.setTitle(upperCaseName(host, c.handle));
        c.slider.setMouseDragSensitivity(fullDragPixels);
        addAndMakeVisible(c.slider);
        attachSlider(c.slider, c.handle);
    }
    loudnessKnob.textFromValueFunction = toolkit::formatFixedDb;
    hardnessKnob.textFromValueFunction = toolkit::formatPercent;
    contourKnob.textFromValueFunction = toolkit::formatPercent;
    releaseKnob.textFromValueFunction = millisecondsText;
    mixSlider.textFromValueFunction = mixText;
    mixSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    // A click on the track does not make the thumb jump; dragging moves it from where it stands.
    mixSlider.setSliderSnapsToMousePosition(false);

    // RESET: a momentary SVG button; its attachment writes 1.0 while it is held down.
    resetButton.setSvgResource("re_analyze_button.svg");
    resetButton.setColour(buttonTextColourId, juce::Colour(0x00000000u));
    applyTooltip(resetButton, resetButton, tooltipForHandle(handles::reset));
    addAttachment(std::make_unique<KvParameterAttachmentBoolButton>(&host, resetButton, handles::reset, false));
    addAndMakeVisible(resetButton);

    // TRUE PEAK switch.
    {
        // The styles live in the switch itself because the parts are given their addresses; a
        // local array would be gone when the constructor returns.
        auto& s = truePeakSwitch.styles;
        s[truePeakOff].colours[toolkit::nui::Style::foregroundKey] = 0xffb6b6b6;
        s[truePeakOn].colours[toolkit::nui::Style::foregroundKey] = 0xffffffff;
        s[truePeakOn].shadow = {0xffffffff, 12, 0, 0, 0};
        truePeakSwitch.label.setText("TRUE PEAK");
        truePeakSwitch.svg.loadResource("power_svg");
        // Both parts start with the off look, which stands until a value arrives through the
        // wiring.
        truePeakSwitch.label.setStyle(&s[truePeakOff]);
        truePeakSwitch.svg.setStyle(&s[truePeakOff]);
        addAndMakeVisible(truePeakSwitch.mouseTarget);
        addAndMakeVisible(truePeakSwitch.label);
        addAndMakeVisible(truePeakSwitch.svg);
        wireTruePeakSwitch(*this, truePeakSwitch);
    }

    // ADC switch.
    {
        auto& s = adcSwitch.styles;
        s[adcCaptionOff].colours[toolkit::nui::Style::foregroundKey] = 0xff313f52;
        s[adcCaptionOn].colours[toolkit::nui::Style::foregroundKey] = 0xffcadfff;
        // The pressed style adds only a shadow and points to the on style for its colour. Parent
        // links hold addresses inside this array, so its elements must not be moved.
        s[adcCaptionPressed].parent = &s[adcCaptionOn];
        s[adcCaptionPressed].shadow = {0xffcadfff, 8, 0, 0, 0};
        s[adcRingOff].colours[toolkit::nui::Style::foregroundKey] = 0xff313f52;
        s[adcRingOff].fills[toolkit::nui::Style::fillKey] = {0x1a000000, 0x1affffff, false, false};
        // The lit ring shares the outline colour of the unlit one through its parent and replaces
        // just the fill.
        s[adcRingOn].parent = &s[adcRingOff];
        s[adcRingOn].fills[toolkit::nui::Style::fillKey] = {0x00000000, 0x66000000, true, false};
        adcSwitch.label.setText("ADC");
        // Half of the 74 pixel mouse target, not of the rectangle's 98 pixel box, which is 12
        // larger on every side.
        adcSwitch.rectangle.setCornerRadius(37.0f);
        adcSwitch.label.setStyle(&s[adcCaptionOff]);
        adcSwitch.rectangle.setStyle(&s[adcRingOff]);
        wireAdcSwitch(*this, adcSwitch);
        addAndMakeVisible(adcSwitch.rectangle);
        addAndMakeVisible(adcSwitch.label);
        // Added last, so the mouse target lies above the ring and the caption.
        addAndMakeVisible(adcSwitch.mouseTarget);
    }

    // AI switch.
    {
        auto& s = aiSwitch.styles;
        s[aiTextOff].colours[toolkit::nui::Style::foregroundKey] = 0xff325c8e;
        s[aiTextOn].colours[toolkit::nui::Style::foregroundKey] = 0xff4782c8;
        s[aiTextOn].shadow = {0xff4782c8, 12, 0, 0, 0};
        // The pill styles take the matching text style as parent, so a change of the text colour
        // carries over to the pill.
        s[aiPillOff].parent = &s[aiTextOff];
        s[aiPillOff].colours[toolkit::nui::Style::fillKey] = 0xff000000;
        s[aiPillOn].parent = &s[aiTextOn];
        s[aiPillOn].colours[toolkit::nui::Style::fillKey] = 0xff000000;
        aiSwitch.label.setText("REALTIME DYNAMIC AI");
        aiSwitch.svg.loadResource("power_svg");
        aiSwitch.label.setStyle(&s[aiTextOff]);
        aiSwitch.svg.setStyle(&s[aiTextOff]);
        aiSwitch.rectangle.setStyle(&s[aiPillOff]);
        addAndMakeVisible(aiSwitch.mouseTarget);
        addAndMakeVisible(aiSwitch.rectangle);
        addAndMakeVisible(aiSwitch.svg);
        addAndMakeVisible(aiSwitch.label);
        wireAiSwitch(*this, aiSwitch);
    }

    // Level meters. They start at the bottom locally: nothing is written to the controller,
    // whose last values stay what a reopened editor shows.
    const struct {
        toolkit::AiVuMeter& meter;
        int32_t level, clip;
    } levelMeters[] = {{inputMeterL, handles::inMeterL, handles::clipDetectLI},
                       {inputMeterR, handles::inMeterR, handles::clipDetectRI},
                       {outputMeterL, handles::outMeterL, handles::clipDetectLO},
                       {outputMeterR, handles::outMeterR, handles::clipDetectRO}};
    for (const auto& m : levelMeters) {
        bindLevelMeter(*this, m.meter, m.level, m.clip);
        addAndMakeVisible(m.meter);
    }

    // Gain reduction.
    bindGainReductionMeter(*this, grMeter);
    addAndMakeVisible(grMeter);
    grReadout.setFont(toolkit::mediumFont(fonts, 20.0f));
    grReadout.setColour(labelTextColourId, juce::Colour(grReadoutColour));
    grReadout.setJustificationType(juce::Justification::centred);
    // The readout's box is wide enough to span all seven meter columns, so it lets clicks through
    // to whatever lies beneath it.
    grReadout.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(grReadout);
    bindGainReductionReadout(*this, grReadout);

    // Click targets; the output target lies above the input target where they overlap.
    grClickTarget.onPress = gainReductionTargetCallback(host);
    // One target serves both channels of its side, which is why each callback is given the left
    // and the right meter.
    inputClipReset.onPress = clipResetCallback(host, ClipSide::input, inputMeterL, inputMeterR);
    outputClipReset.onPress = clipResetCallback(host, ClipSide::output, outputMeterL, outputMeterR);
    addAndMakeVisible(grClickTarget);
    addAndMakeVisible(inputClipReset);
    addAndMakeVisible(outputClipReset);

    // LUFS meters.
    const std::pair<toolkit::AiVuMeter*, int32_t> lufsMeters[] = {{&shortTermMeter, handles::shortTermReadout},
                                                                  {&momentaryMeter, handles::momentaryReadout},
                                                                  {&integratedMeter, handles::integratedReadout}};
    for (const auto& [meter, handle] : lufsMeters) {
        bindLoudnessMeter(*this, *meter, handle);
        addAndMakeVisible(*meter);
    }

    // Meter-mode title and LUFS readout.
    meterModeTitle.setFont(fonts.getAlertWindowFont().withHeight(17.0f));
    meterModeTitle.setJustificationType(juce::Justification::centred);
    meterModeTitle.setColour(labelTextColourId, juce::Colour(meterModeTitleColour));
    lufsReadout.setFont(fonts.getAlertWindowFont().withHeight(29.04f));
    lufsReadout.setJustificationType(juce::Justification::centred);
    lufsReadout.setColour(labelTextColourId, juce::Colour(lufsReadoutColour));
    bindLoudnessReadout(*this, lufs);
    addAndMakeVisible(meterModeTitle);
    addAndMakeVisible(lufsReadout);

    // Level graph: the engine's level-history blobs and the host's offline flag.
    bindLevelGraph(*this, levelGraph);
    addAndMakeVisible(levelGraph);

    // Enable states following Bypass, AI and Unity.
    enablement.meters = {&inputMeterL,    &inputMeterR,    &outputMeterL,    &outputMeterR,
                         &shortTermMeter, &momentaryMeter, &integratedMeter, &grMeter};
    // The enablement record holds plain pointers to members of this frame. All of them must be
    // filled in before bindEnablement receives the record.
    enablement.loudnessKnob = &loudnessKnob;
    enablement.ceilingKnob = &ceilingKnob;
    enablement.truePeak = &truePeakSwitch;
    enablement.ai = &aiSwitch;
    enablement.animated = {&releaseKnob, &contourKnob, &hardnessKnob, &mixSlider};
    bindEnablement(*this, enablement);

    // Meter-mode buttons, in the order of the list "I,M,S".
    juce::Button* const modeButtons[] = {&modeButtonI, &modeButtonM, &modeButtonS};
    for (juce::Button* b : modeButtons) {
        addAndMakeVisible(*b);
        b->setTooltip(modeButtonTooltip);
        // Their captions ("I", "M", "S") are their names for assistive tools; the tip describes them.
        b->setDescription(modeButtonTooltip);
    }
    attachChoiceButtons(handles::lufsMode, modeButtons);

    // Comes after the last attachment, so that each binding already exists when the current values
    // are delivered.
    requestInitialValues();
}

EditorScalableFrame::~EditorScalableFrame() = default;

// The examples below use a frame of 2000 by 1000. Most sums are in whole pixels and multiply
// before dividing: at a height of 1030, 12 * H / 40 is 309, while dividing first would give 300.
void EditorScalableFrame::resized() {
    const int W = getWidth(), H = getHeight();
    const BackgroundGeometry geo = BackgroundGeometry::of(getLocalBounds());
    const int u = geo.unit;
    const float T = geo.meterTop, P = geo.levelBottom, L = geo.lufsBottom;

    // The header's double scale applies to these bounds as well, so its top lands at 34 and its
    // height becomes 80 in the frame.
    header.setBounds(0, 17, W, 40);

    // Knobs: four outer ones and the larger centre one.
    const int outerS = 12 * H / 40 - 6, centreS = 13 * H / 40 + 10;
    // In the example the outer knobs measure 294 and the centre one 335, with their boxes centred
    // at heights 735 and 763.
    const int outerY = 15 * H / 20 - 15, centreY = 15 * H / 20 - 27 + 40;
    const auto placeKnob = [&](juce::Component& knob, int cx, bool centre) {
        const int s = centre ? centreS : outerS;
        // The box is 10 wider than the knob size and taller by 49 or 59, so an outer knob of 294
        // gets a box of 304 by 353.
        knob.setBounds(centredOn(cx, centre ? centreY : outerY, s + 10, s + (centre ? 49 : 59)));
    };
    placeKnob(contourKnob, W / 7 - 70, false);
    // The offsets mirror those on the right: 511 here and 1488 for the release knob lie about
    // equally far from the middle at 1000.
    placeKnob(hardnessKnob, 2 * W / 7 - 60, false);
    placeKnob(loudnessKnob, W / 2, true);
    placeKnob(releaseKnob, 5 * W / 7 + 60, false);
    placeKnob(ceilingKnob, 6 * W / 7 + 70, false);

    // The slider keeps a margin round its track. Adding it on both sides leaves the track itself
    // four thirds of an outer knob wide, 392 in the example.
    const int m = static_cast<int>(mixSlider.trackMargin());
    mixSlider.setBounds(centredOn(W / 2, 38 * H / 40 - 12, (4 * outerS) / 3 + 2 * m, 2 * m + 4 + 3 * H / 80));

    // TRUE PEAK: the mouse target, the icon box round its left end and the caption after it.
    {
        // The target's width follows the frame, 152 in the example, while the icon stays at 20
        // unless the target is narrower than that.
        const int a = W / 12 - 14, icon = std::min(a, 20);
        const juce::Rectangle<int> target(44 * W / 48 + 30 - a / 2, 25 * H / 48 - 20, a, 28);
        truePeakSwitch.mouseTarget.setBounds(target);
        const juce::Rectangle<int> iconBox(target.getX() - 12, target.getY() - 12, icon + 24, 52);
        truePeakSwitch.svg.setBounds(iconBox);
        // Icon and caption boxes are padded by 12 on each side, so they overlap by 24. The caption
        // box ends 12 past the target: 1795 plus 156 is 1951, and the target ends at 1939.
        truePeakSwitch.label.setBounds(iconBox.getX() + icon, iconBox.getY(), a - icon + 24, 52);
    }

    // AI: the mouse target, the pill round it, the icon at its left and the caption.
    {
        const juce::Rectangle<int> target = centredOn(W / 2, 27 * H / 48 - 17, W / 6 + 13, H / 20 + 7);
        aiSwitch.mouseTarget.setBounds(target);
        aiSwitch.rectangle.setBounds(target.expanded(12));
        // Half the height of the target, not of the expanded rectangle, so the ends are round at
        // the target's size while the extra 12 pixels remain padding.
        aiSwitch.rectangle.setCornerRadius(static_cast<float>(target.getHeight()) / 2.0f);
        // Leaves 6 pixels above and below the icon: a target 57 high gives an icon of 45.
        const int side = target.getHeight() - 12;
        aiSwitch.svg.setBounds(target.getX() + 6, target.getY() + 6, side, side);
        const int captionX = target.getX() + target.getHeight() - 24;
        aiSwitch.label.setBounds(captionX, target.getY() + 2, target.getRight() - captionX, H / 20 + 3);
    }

    // Right-hand meter group: seven columns leftwards from x0.
    {
        // The centre of the rightmost column; the others follow to its left at steps of 26. In the
        // example it is 1926.
        const int x0 = std::max(std::max(W - 40, 0) - 40, 0) - u / 2 + 29;
        int col[8];
        for (int i = 0; i < 8; ++i)
            col[i] = x0 - 26 * i;
        // Meter boxes reach 4 pixels past the scale at both ends: 204 to 516 for a scale from 208
        // to 512.
        const int levelTop = static_cast<int>(T) - 4, levelHeight = static_cast<int>(P + 4.0f - (T - 4.0f));
        inputMeterL.setBounds(col[0] - 12, levelTop, 24, levelHeight);
        outputMeterL.setBounds(col[2] - 12, levelTop, 24, levelHeight);
        outputMeterR.setBounds(col[4] - 12, levelTop, 24, levelHeight);
        inputMeterR.setBounds(col[6] - 12, levelTop, 24, levelHeight);
        // Half the level scale plus the same 4 pixels at each end. Centred a quarter of the way
        // down, it starts level with the other meters: 284 minus half of 160 is 204.
        const int grHeight = static_cast<int>((P - T) / 2.0f) + 8;
        grMeter.setBounds(centredOn(static_cast<float>(col[3]), T + (P - T) / 4.0f, 20, grHeight));
        grReadout.setBounds(centredOn(static_cast<float>(col[3]), (static_cast<float>(geo.inner.getY()) + T) / 2.0f, 170, 70));
        grClickTarget.setBounds(centredOn(static_cast<float>(col[3]), T - 30.0f, 60, 38));
        const float captionY = P + 6.0f + static_cast<float>(u / 2);
        inRightCaption.setBounds(centredOn(static_cast<float>(col[0]), captionY, 40, 24));
        outCaption.setBounds(centredOn(static_cast<float>(col[3]), captionY, 40, 24));
        inLeftCaption.setBounds(centredOn(static_cast<float>(col[6]), captionY, 40, 24));
        // Both reset targets are centred on the middle column. The 200 wide one reaches the outer
        // input meters, 78 away, while the 90 wide one covers the output meters, 26 away.
        inputClipReset.setBounds(col[3] - 100, 200, 200, 50);
        outputClipReset.setBounds(col[3] - 45, 200, 90, 50);
        // The eighth entry holds no meter; it marks the group's left edge, 1744 in the example,
        // for the level graph.
        rightGroupEnd_ = col[7];
    }

    // Left-hand meter group: seven columns rightwards from u + 25.
    {
        int col[8];
        // With a unit of 47 the columns fall at 72, 102, 128, 154, 180, 206, 236 and 262. The
        // wider steps of 30 set the three meters and the gaps between them apart from the group's
        // edges.
        col[0] = u + 25;
        for (int i = 1; i < 8; ++i)
            col[i] = col[i - 1] + (i == 1 || i == 6 ? 30 : 26);
        // Starts level with the right-hand meters but ends higher, which leaves room for the
        // buttons and the readout below.
        const int lufsTop = static_cast<int>(T) - 4, lufsHeight = static_cast<int>(L + 4.0f - (T - 4.0f));
        shortTermMeter.setBounds(col[1] - 12, lufsTop, 24, lufsHeight);
        momentaryMeter.setBounds(col[3] - 12, lufsTop, 24, lufsHeight);
        integratedMeter.setBounds(col[5] - 12, lufsTop, 24, lufsHeight);
        const float buttonY = L + 6.0f + static_cast<float>(u / 2);
        modeButtonS.setBounds(centredOn(static_cast<float>(col[1]), buttonY, 44, 42));
        modeButtonM.setBounds(centredOn(static_cast<float>(col[3]), buttonY, 44, 42));
        modeButtonI.setBounds(centredOn(static_cast<float>(col[5]), buttonY, 44, 42));
        const int y = static_cast<int>(buttonY);
        resetButton.setBounds(col[1] - 26, y + u + 2, 36, 36);
        // The readout and the title under it share a centre at col[1] + 78, which is col[4]. A
        // change to one offset or width needs a matching change to the other.
        lufsReadout.setBounds(col[1] + 8, y + u - 10, 140, 50);
        meterModeTitle.setBounds(col[1] + 28, y + u + 27, 100, 21);
        // Together with the right group's edge this gives the graph's width, 1744 minus 262 or
        // 1482 in the example, so both groups must be placed first.
        leftGroupEnd_ = col[7];
    }

    // Level graph between the two groups, at the display panel's top.
    levelGraph.setBounds(leftGroupEnd_, geo.inner.getY(), rightGroupEnd_ - leftGroupEnd_,
                         std::max(geo.inner.getHeight() - 68, 0));

    // Bottom captions, 26 units wide per character.
    const auto placeCaption = [&](juce::Label& label, int k) {
        // The width comes from the text set in the constructor, so CLIP gets 104 pixels. A caption
        // changed later keeps its old box until the next layout.
        label.setBounds(centredOn(k * W / 48, 45 * H / 48, 26 * label.getText().length(), 40));
    };
    // The number is the caption's centre in 48ths of the width; 17 and 31 lie equally far from the
    // middle at 24.
    placeCaption(clipLabel, 17);
    placeCaption(limitLabel, 31);
    placeCaption(clipperTitle, 11);
    placeCaption(limiterTitle, 41);

    // ADC: fixed positions.
    adcSwitch.rectangle.setBounds(1981, 1001, 98, 98);
    // The caption is shorter than the ring but shares its centre, at height 1050. These bounds
    // ignore the frame's size, so the three ADC parts must be moved together by hand if the design
    // size changes.
    adcSwitch.label.setBounds(1981, 1020, 98, 60);
    adcSwitch.mouseTarget.setBounds(1993, 1013, 74, 74);
}

} // namespace tavrix::editor
