// The editor's readouts and meter behaviour against a fake controller: the LUFS readout and
// its meter mode, the gain-reduction readout, the level and loudness meters (the value shown as
// sent, no smoothing or hold in the editor, latching clip caps and the targets that clear
// them), the "no value" start that never writes the controller, the level graph's offline flag
// both ways, the three switches, the enable states, the tooltip table, and snapshots of the
// two meter groups at zoom 1 and 1.5 with their printed scales.
#include "gui/editor/readouts/Readouts.h"
#include "gui/toolkit/QorIndentLabel.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "plugin/controller/ParameterHandles.h"
#include "sdk/BundleInfo.h"
#include "sdk/HostControls.h"

#include "FakeGuiHost.h"
#include "GuiTestSupport.h"
#include "MouseEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavrix;
using namespace tavrix::editor;
using tavrix::guitest::bytesOf;
using tavrix::guitest::FakeGuiHost;
namespace tk = tavrix::toolkit;

namespace {

// NaN compares false with every number, so a mapping built on plain comparisons could let it
// through; the scale tests expect it at step 6, the empty end.
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
// Given out by handleForModuleParameter() below, so a binding that looks up the offline host
// control ends up on the flag the tests send through this number.
constexpr int offlineHandle = 777;

// The fake controller with the parameters the readouts use, as the document types them; the
// meters and readouts hold the controller's starting value 0.0 (never sent by the engine).
struct Host : FakeGuiHost {
    // Registering the parameters records no write, so a test that finds host.writes non-empty
    // after opening a board has caught the editor writing.
    Host() {
        for (int h : {inMeterPeakLHandle, inMeterPeakRHandle, outMeterPeakLHandle, outMeterPeakRHandle})
            addFloat(h, -70.0f, 0.0f, 0.0f);
        for (int h : {clipDetectLIHandle, clipDetectRIHandle, clipDetectLOHandle, clipDetectROHandle, adcHandle,
                      bypassHandle, offlineHandle})
            addBool(h, false);
        addFloat(grMeterHandle, 18.0f, 0.0f, 0.0f);
        for (int h : {grReadoutHandle, shortTermReadoutHandle, momentaryReadoutHandle, integratedReadoutHandle})
            addFloat(h, 0.0f, 10.0f, 0.0f);
        // Held-button parameters: the targets write 1 on press and 0 on release. With a range of 0
        // to 1 the normalised value and the plain value are the same number.
        for (int h : {resetClipInLHandle, resetClipInRHandle, resetClipOutLHandle, resetClipOutRHandle,
                      boolToVoltsInHandle})
            addFloat(h, 0.0f, 1.0f, 0.0f);
        // The position in the list is the value sent: 0 is integrated, 1 momentary, 2 short-term.
        // The mode test relies on this order.
        addInt(lufsModeHandle, u"I,M,S", 0);
        addInt(truePeakHandle, u"OFF,ON", 0);
        addInt(aiHandle, u"OFF,ON", 0);
        addInt(unityHandle, u"OFF,ON", 0);
        params[scrollingWaveformHandle].type = guitest::FakeParameter::Type::Text; // a blob: any size
    }
    // Host controls have no module of their own: they are asked for as module -1 with the id -1 -
    // control. Any other pair gets -1, so only the offline flag can be found this way.
    int32_t handleForModuleParameter(int32_t module, int32_t id) override {
        return module == -1 && id == -1 - hostControlOffline ? offlineHandle : -1;
    }
    // Plays the engine's side of the controller: the value changes and the attached readouts hear
    // of it, but nothing is added to writes, which holds only what the editor sent.
    void engine(int handle, float v) { setFromEngine(handle, bytesOf(v)); }
    // A bool travels as one byte, while engine() and engineInt() send four. The ADC test expects
    // the editor's own write in the same one-byte form.
    void engineBool(int handle, bool v) { setFromEngine(handle, std::string(1, v ? '\1' : '\0')); }
    void engineInt(int handle, int32_t v) { setFromEngine(handle, bytesOf(v)); }
    // Keeps the order in which the writes were made and returns copies, so the result stays valid
    // when a test clears host.writes.
    std::vector<Write> writesTo(int handle) const {
        std::vector<Write> w;
        for (const Write& x : writes)
            if (x.handle == handle)
                w.push_back(x);
        return w;
    }
};

// A switch's style slots filled as the frame fills them (the colours are what the tests tell
// apart).
void fillStyles(tk::TpButton& b) {
    // Slot 0 is worn while the switch is off and slot 1 while it is on; the label and the svg
    // share them.
    b.styles[0].colours[0] = 0xffb6b6b6;
    b.styles[1].colours[0] = 0xffffffff;
    b.styles[1].shadow = {0xffffffff, 12, 0, 0, 0};
}
// Slots 0 and 1 dress the caption off and on, slots 2 and 3 the pill at rest and pressed. The pill
// slots point at caption slots of the same button, so the button must stay where it is once they
// are filled.
void fillStyles(tk::AiButton& b) {
    b.styles[0].colours[0] = 0xff325c8e;
    b.styles[1].colours[0] = 0xff4782c8;
    b.styles[1].shadow = {0xff4782c8, 12, 0, 0, 0};
    b.styles[2].parent = &b.styles[0];
    b.styles[2].colours[2] = 0xff000000;
    b.styles[3].parent = &b.styles[1];
    b.styles[3].colours[2] = 0xff000000;
}
// Slots 0 to 2 belong to the caption, with 2 worn while the button is held; slots 3 and 4 belong
// to the rectangle, off and on. As with the AI button, the parent pointers lead back into the same
// object.
void fillStyles(tk::RoundTextButton& b) {
    b.styles[0].colours[0] = 0xff313f52;
    b.styles[1].colours[0] = 0xffcadfff;
    b.styles[2].parent = &b.styles[1];
    b.styles[2].shadow = {0xffcadfff, 8, 0, 0, 0};
    b.styles[3].colours[0] = 0xff313f52;
    b.styles[3].fills[2] = {0x1a000000, 0x1affffff, false, false};
    b.styles[4].parent = &b.styles[3];
    b.styles[4].fills[2] = {0x00000000, 0x66000000, true, false};
}

// The frame's readouts in frame units (twice the window's pixels), bound in the frame's
// order. Drawn over a black panel with the two printed scales, at the heights the
// background prints them (meter top 214, level bottom 500, LUFS bottom 456).
struct Board : juce::Component, tk::HasParameterAttachments {
    // Builds in a fixed order: styles and parts, then the bindings, then the enable rules that
    // point at the bound widgets, then the layout, and last the request for the starting values.
    // The host must outlive the board, which stays attached to it.
    explicit Board(Host& host) : tk::HasParameterAttachments(host) {
        setLookAndFeel(&lf);
        // Promises JUCE that paint() covers the whole area, which its fillAll does.
        setOpaque(true);
        fillStyles(truePeak);
        fillStyles(ai);
        fillStyles(adc);
        truePeak.label.setText("TRUE PEAK");
        truePeak.svg.loadResource("power_svg");
        // The switch's parts become children of the board one by one, which is why the mouse
        // target, the svg and the label get separate bounds below.
        truePeak.addPartsTo(*this);
        wireTruePeakSwitch(*this, truePeak);
        adc.label.setText("ADC");
        // Half of the 74 unit mouse target, which makes the button a circle. The rectangle
        // component itself is 98 units wide, 12 more on each side.
        adc.rectangle.setCornerRadius(37.0f);
        adc.addPartsTo(*this);
        wireAdcSwitch(*this, adc);
        ai.label.setText("REALTIME DYNAMIC AI");
        ai.svg.loadResource("power_svg");
        // Half of the 63 unit height of the AI mouse target, so the pill's ends are full half
        // circles.
        ai.rectangle.setCornerRadius(31.5f);
        ai.addPartsTo(*this);
        wireAiSwitch(*this, ai);

        // Pairs the peak of a channel with the clip flag of the same channel and side; a crossed
        // pair would light the cap on the wrong meter.
        bindLevelMeter(*this, inL, inMeterPeakLHandle, clipDetectLIHandle);
        bindLevelMeter(*this, inR, inMeterPeakRHandle, clipDetectRIHandle);
        bindLevelMeter(*this, outL, outMeterPeakLHandle, clipDetectLOHandle);
        bindLevelMeter(*this, outR, outMeterPeakRHandle, clipDetectROHandle);
        bindGainReductionMeter(*this, gr);
        grReadout.setFont(tk::mediumFont(lf, 20.0f));
        grReadout.setColour(juce::Label::textColourId, juce::Colour(0xff3778a7));
        grReadout.setJustificationType(juce::Justification::centred);
        // The label's box (1860 to 2030 across, 154 to 224 down) overlaps the gain-reduction
        // target and the top of both clip targets, so it must let presses through.
        grReadout.setInterceptsMouseClicks(false, false);
        bindGainReductionReadout(*this, grReadout);
        grTarget.onPress = gainReductionTargetCallback(host);
        // Both meters of a side go into one callback because a single press clears both caps and
        // writes both reset parameters.
        inTarget.onPress = clipResetCallback(host, ClipSide::input, inL, inR);
        outTarget.onPress = clipResetCallback(host, ClipSide::output, outL, outR);
        bindLoudnessMeter(*this, shortTerm, shortTermReadoutHandle);
        bindLoudnessMeter(*this, momentary, momentaryReadoutHandle);
        bindLoudnessMeter(*this, integrated, integratedReadoutHandle);
        readoutLabel.setFont(tk::boldFont(lf, 17.0f));
        readoutLabel.setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
        readoutLabel.setJustificationType(juce::Justification::centred);
        title.setFont(tk::boldFont(lf, 10.0f));
        title.setColour(juce::Label::textColourId, juce::Colour(0xff444e5b));
        title.setJustificationType(juce::Justification::centred);
        // Unlike the meters this binding follows four parameters: the mode and the three loudness
        // values, of which the mode picks the one shown.
        bindLoudnessReadout(*this, lufs);
        bindLevelGraph(*this, graph);
        // Bypass acts on everything listed here except the true peak switch. Only the controls in
        // animated are driven by the AI, so loudness and ceiling are named separately, and the
        // ceiling also follows unity.
        enablement.meters = {&inL, &inR, &outL, &outR, &shortTerm, &momentary, &integrated, &gr};
        enablement.loudnessKnob = &loudness;
        enablement.ceilingKnob = &ceiling;
        enablement.truePeak = &truePeak;
        enablement.ai = &ai;
        enablement.animated = {&release, &contour, &hardness, &mix};
        bindEnablement(*this, enablement);

        // A later child lies in front of an earlier one. The output target covers the middle of
        // the wider input target, so it has to come after it; otherwise the input target would
        // take the presses meant for the output meters.
        for (juce::Component* c : std::initializer_list<juce::Component*>{
                 &shortTerm, &momentary, &integrated, &inR, &outR, &outL, &inL, &gr, &grReadout, &grTarget, &inTarget,
                 &outTarget, &readoutLabel, &title, &graph})
            addAndMakeVisible(c);
        // Added without being made visible: the tests look only at their enabled state, their
        // timers and the ceiling's value flag, so they need no bounds either.
        for (juce::Component* c : std::initializer_list<juce::Component*>{&contour, &hardness, &loudness, &release,
                                                                          &ceiling, &mix})
            addChildComponent(c);
        // Frame-unit bounds of the frame's layout.
        shortTerm.setBounds(96, 210, 24, 250);
        momentary.setBounds(148, 210, 24, 250);
        integrated.setBounds(200, 210, 24, 250);
        readoutLabel.setBounds(116, 531, 140, 50);
        title.setBounds(136, 568, 100, 21);
        // A level meter of 294 units keeps 4 free above and below its bar box, so the bar runs
        // from 214 to 500. The loudness meters, 250 high, run from 214 to 456 in the same way.
        // paint() prints its scales between these heights.
        inR.setBounds(1855, 210, 24, 294);
        outR.setBounds(1907, 210, 24, 294);
        outL.setBounds(1959, 210, 24, 294);
        inL.setBounds(2011, 210, 24, 294);
        gr.setBounds(1935, 210, 20, 151);
        grReadout.setBounds(1860, 154, 170, 70);
        grTarget.setBounds(1915, 165, 60, 38);
        // Wide enough for the outer pair of meters, inR and inL. The output target on the next
        // line spans 1900 to 1990 and so covers only the inner pair, outR and outL.
        inTarget.setBounds(1845, 200, 200, 50);
        outTarget.setBounds(1900, 200, 90, 50);
        graph.setBounds(268, 164, 1573, 382);
        truePeak.mouseTarget.setBounds(1875, 563, 161, 28);
        truePeak.svg.setBounds(1863, 551, 44, 52);
        truePeak.label.setBounds(1883, 551, 165, 52);
        ai.mouseTarget.setBounds(869, 582, 363, 63);
        ai.rectangle.setBounds(857, 570, 387, 87);
        ai.svg.setBounds(875, 588, 51, 51);
        ai.label.setBounds(908, 584, 324, 59);
        adc.mouseTarget.setBounds(1993, 1013, 74, 74);
        adc.rectangle.setBounds(1981, 1001, 98, 98);
        adc.label.setBounds(1981, 1020, 98, 60);
        // Frame units, twice the 1050 by 560 pixels of the window at zoom 1. The children have
        // fixed bounds, so a later change of size moves none of them.
        setSize(2100, 1120);
        // Must stay last: the starting values go to what is bound by now, and a readout attached
        // afterwards would miss them. The tests read texts and levels straight after construction.
        requestInitialValues();
    }
    // The look-and-feel is a member and is gone before the Component base is destroyed, so the
    // base must let go of it first.
    ~Board() override { setLookAndFeel(nullptr); }

    // Stands in for the background artwork. The bar test works out the same heights with the same
    // formula, so the two have to change together.
    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colour(0xff373d47));
        g.setFont(juce::Font(20.0f));
        const char* level[] = {"0", "6", "12", "24", "48", "96", "~"};
        for (int i = 0; i < 7; ++i) {
            // Seven marks make six equal steps: 286 / 6 = 47.67 units for the levels and 242 / 6 =
            // 40.33 for LUFS. The third mark, "12", is at 214 + 95.33 = 309.33 on the level scale
            // and at 294.67 on the LUFS scale.
            const float yl = 214.0f + i * (500.0f - 214.0f) / 6.0f, yu = 214.0f + i * (456.0f - 214.0f) / 6.0f;
            for (float cx : {1892.5f, 1996.5f})
                g.fillRect(cx - 5.0f, yl - 1.5f, 10.0f, 3.0f);
            g.drawText(level[i], juce::Rectangle<float>(1944.5f - 30.0f, yl - 13.0f, 60.0f, 26.0f),
                       juce::Justification::centred);
            // The ticks sit in the gaps between the three loudness meters: 134 is halfway between
            // 120, where short-term ends, and 148, where momentary begins.
            for (float cx : {134.0f, 186.0f})
                g.fillRect(cx - 5.0f, yu - 1.5f, 10.0f, 3.0f);
            for (float cx : {78.0f, 242.0f})
                g.drawText(juce::String(6 * i), juce::Rectangle<float>(cx - 30.0f, yu - 13.0f, 60.0f, 26.0f),
                           juce::Justification::centred);
        }
    }

    // Declared first and therefore destroyed last of the members, after the widgets and labels
    // that draw with it.
    tk::QorLookAndFeel lf;
    tk::VxKnob contour, loudness, release, ceiling;
    tk::ClipKnob hardness;
    tk::VxSlider mix;
    tk::RoundTextButton adc;
    tk::TpButton truePeak;
    tk::AiButton ai;
    tk::AiVuMeter shortTerm, momentary, integrated;
    tk::QorClickTarget grTarget, inTarget, outTarget;
    tk::AiVuMeter inL, inR, outL, outR;
    tk::CompressorMeter gr;
    juce::Label grReadout;
    tk::VxWaveScroller graph;
    juce::Label readoutLabel, title;
    // Refers to the two labels, which cannot be copied, so it is declared after them and is
    // destroyed before them.
    LoudnessReadout lufs{readoutLabel, title};
    Enablement enablement;
};

// The board as the window shows it: frame units scaled by zoom / 2.
struct Window : juce::Component {
    // The host is only passed on to the board, so it has to outlive the window as well.
    Window(Host& host, float zoom) : board(host) {
        addAndMakeVisible(board);
        // Zoom 1 halves the frame units, 2100 by 1120 becoming 1050 by 560; zoom 1.5 scales by
        // 0.75 to 1575 by 840.
        board.setTransform(juce::AffineTransform::scale(zoom / 2.0f));
        setSize(juce::roundToInt(1050 * zoom), juce::roundToInt(560 * zoom));
    }
    Board board;
};

// Takes the pixel that contains the point, hence floor: x = 1011.5 lies in column 1011, where
// plain rounding could step to the next one. After floor the rounding only converts to int.
juce::Colour pixel(const juce::Image& image, float x, float y) {
    return image.getPixelAt(juce::roundToInt(std::floor(x)), juce::roundToInt(std::floor(y)));
}

// Compares red, green and blue one at a time and ignores alpha, although the wanted colour is
// written with it.
bool nearColour(juce::Colour got, std::uint32_t want, int tol = 12) {
    const juce::Colour w(want);
    return std::abs(got.getRed() - w.getRed()) <= tol && std::abs(got.getGreen() - w.getGreen()) <= tol &&
           std::abs(got.getBlue() - w.getBlue()) <= tol;
}

// The host is new for each test and is a member, so a board made inside a test body is destroyed
// before it. Tests create the board themselves because some must prepare the host first.
class Readouts : public ::testing::Test {
protected:
    Host host;
};

// ---- LUFS readout ---------------------------------------------------------------------------

TEST_F(Readouts, OnOpenWithoutAudioTheReadoutShowsNoValueAndNothingIsWritten) {
    Board b(host);
    EXPECT_EQ(b.readoutLabel.getText(), "-- LUFS");
    EXPECT_EQ(b.title.getText(), "INTEGRATED");
    // This readout has no text for a missing value: the starting 0.0 is printed as a number, while
    // the meter beside it stays empty.
    EXPECT_EQ(b.grReadout.getText(), "0.0");
    // Equality works as a check only because the marker is an ordinary number; a NaN would never
    // equal itself.
    for (tk::AiVuMeter* m : {&b.inL, &b.inR, &b.outL, &b.outR, &b.shortTerm, &b.momentary, &b.integrated})
        EXPECT_EQ(m->level, meterNoValue);
    EXPECT_EQ(b.gr.value, meterNoValue);
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(host.writes.empty()) << host.writes.size() << " writes, first to " << host.writes.front().handle;
}

TEST_F(Readouts, ReopeningKeepsTheControllersLastValues) {
    host.engine(integratedReadoutHandle, -14.26f);
    host.engine(momentaryReadoutHandle, -9.0f);
    host.engine(outMeterPeakLHandle, -1.5f);
    {
        // The inner scope closes the first editor, so what the second one shows can have come only
        // from the host.
        Board first(host);
        EXPECT_EQ(first.readoutLabel.getText(), "-14.3 LUFS");
    }
    // Playback stopped: the engine sends nothing more. A second editor shows the same.
    Board second(host);
    EXPECT_EQ(second.readoutLabel.getText(), "-14.3 LUFS");
    EXPECT_FLOAT_EQ(second.integrated.level, -14.26f);
    EXPECT_FLOAT_EQ(second.momentary.level, -9.0f);
    EXPECT_FLOAT_EQ(second.outL.level, -1.5f);
    // Never sent while the engine ran: the engine holds exactly its starting 0.0 there.
    EXPECT_FLOAT_EQ(second.inL.level, 0.0f);
    EXPECT_EQ(second.shortTerm.level, meterNoValue);
    EXPECT_TRUE(host.writes.empty());
    // Opening and closing editors has left the controller's own value untouched.
    EXPECT_FLOAT_EQ(host.floatValue(integratedReadoutHandle), -14.26f);
}

TEST_F(Readouts, IntegratedValuesAndTheirTexts) {
    Board b(host);
    const std::pair<float, const char*> cases[] = {
        {-14.26f, "-14.3 LUFS"}, {-23.5f, "-24 LUFS"}, {-19.96f, "-20.0 LUFS"},
        {-100.0f, "-100 LUFS"},  {-100.01f, "-- LUFS"}, {-300.0f, "-- LUFS"},
    };
    for (const auto& [v, text] : cases) {
        host.engine(integratedReadoutHandle, v);
        EXPECT_EQ(b.readoutLabel.getText(), juce::String(text)) << v;
        // The limit at -100 concerns the text alone; the meter is handed the value as it came,
        // even -300.
        EXPECT_FLOAT_EQ(b.integrated.level, v);
    }
}

TEST_F(Readouts, ModeChoosesWhichMeterTheReadoutShows) {
    Board b(host);
    host.engine(integratedReadoutHandle, -14.0f);
    host.engine(momentaryReadoutHandle, -8.04f);
    EXPECT_EQ(b.readoutLabel.getText(), "-14.0 LUFS"); // a momentary value changes nothing in mode I
    // A change of mode shows the chosen meter's last value at once, without waiting for the engine
    // to send another.
    host.engineInt(lufsModeHandle, 1);
    EXPECT_EQ(b.title.getText(), "MOMENTARY");
    EXPECT_EQ(b.readoutLabel.getText(), "-8.0 LUFS");
    // Kept but not shown while the mode is momentary; it appears two lines on, when the mode
    // changes to short-term.
    host.engine(shortTermReadoutHandle, -31.2f);
    EXPECT_EQ(b.readoutLabel.getText(), "-8.0 LUFS");
    host.engineInt(lufsModeHandle, 2);
    EXPECT_EQ(b.title.getText(), "SHORT-TERM");
    EXPECT_EQ(b.readoutLabel.getText(), "-31 LUFS");
    // Out of range: title and readout stay, and the readout keeps following short-term.
    host.engineInt(lufsModeHandle, 7);
    EXPECT_EQ(b.title.getText(), "SHORT-TERM");
    host.engine(shortTermReadoutHandle, -12.5f);
    EXPECT_EQ(b.readoutLabel.getText(), "-12.5 LUFS");
    // The integrated value from the start of the test is still there after two other modes and an
    // invalid one.
    host.engineInt(lufsModeHandle, 0);
    EXPECT_EQ(b.title.getText(), "INTEGRATED");
    EXPECT_EQ(b.readoutLabel.getText(), "-14.0 LUFS");
}

TEST_F(Readouts, AMeterNeverHeardFromShowsNoValueWhenItsModeIsChosen) {
    Board b(host);
    host.engine(integratedReadoutHandle, -14.0f);
    // The engine has been heard from by now, yet short-term has sent nothing of its own, so its
    // 0.0 must not be printed as a loudness.
    host.engineInt(lufsModeHandle, 2);
    EXPECT_EQ(b.readoutLabel.getText(), "-- LUFS");
}

// One decimal at any size. The sign survives rounding to zero, so -0.04 reads -0.0, and an exact
// half goes away from zero: 2.25 gives 2.3, where rounding halves to even would give 2.2.
TEST_F(Readouts, GainReductionReadout) {
    Board b(host);
    const std::pair<float, const char*> cases[] = {{-3.24f, "-3.2"}, {-0.04f, "-0.0"}, {0.0f, "0.0"}, {2.25f, "2.3"}};
    for (const auto& [v, text] : cases) {
        host.engine(grReadoutHandle, v);
        EXPECT_EQ(b.grReadout.getText(), juce::String(text)) << v;
    }
}

// ---- Meters -------------------------------------------------------------------------------

TEST_F(Readouts, MetersShowEachValueAsSentWithoutSmoothingOrHold) {
    Board b(host);
    // The engine's meter module does the ballistics; the editor draws what arrives.
    for (float v : {-6.0f, -40.0f, -0.5f, -70.0f, -12.0f}) {
        // The list jumps both up and down, since smoothing would show on a fall such as -6 to -40
        // and a hold would keep the higher value.
        host.engine(inMeterPeakRHandle, v);
        EXPECT_FLOAT_EQ(b.inR.level, v);
        EXPECT_EQ(b.inR.peak, tk::AiVuMeter::noPeak);
    }
    host.engine(grMeterHandle, 4.5f);
    EXPECT_FLOAT_EQ(b.gr.value, 4.5f);
    EXPECT_FLOAT_EQ(b.gr.proportion(), 0.25f); // empty at 0, full at 18
    // After a real value, 0.0 is a value like any other.
    host.engine(inMeterPeakRHandle, 0.0f);
    EXPECT_FLOAT_EQ(b.inR.level, 0.0f);
}

// The engine sends a meter value only when it changes, from a start of 0.0. A limiter held at
// a 0 dB ceiling from its first block so never sends its output peak: once the engine is heard
// from at all, the level meters' 0.0 is their value (full), also in an editor opened later.
// The loudness readouts and meters keep waiting for a value of their own.
TEST_F(Readouts, LevelMetersShowTheEnginesUnsentZeroOnceTheEngineIsHeardFrom) {
    {
        Board b(host);
        // The rest of the test means something only if the meter starts empty, so a failure here
        // ends it.
        ASSERT_EQ(b.outL.level, meterNoValue);
        // One value from a single meter is enough to count as hearing from the engine; the three
        // other level meters change without a message of their own.
        host.engine(inMeterPeakRHandle, -4.5f); // the output meters' 0.0 is never sent
        EXPECT_FLOAT_EQ(b.inR.level, -4.5f);
        for (tk::AiVuMeter* m : {&b.outL, &b.outR, &b.inL})
            EXPECT_FLOAT_EQ(m->level, 0.0f);
        EXPECT_EQ(b.integrated.level, meterNoValue);
        EXPECT_EQ(b.readoutLabel.getText(), "-- LUFS");
        EXPECT_EQ(b.gr.value, meterNoValue);
    }
    // The first board is gone, so the new one has to tell from the host alone that the engine has
    // already spoken.
    Board reopened(host);
    EXPECT_FLOAT_EQ(reopened.outL.level, 0.0f);
    EXPECT_FLOAT_EQ(reopened.inR.level, -4.5f);
    EXPECT_EQ(reopened.readoutLabel.getText(), "-- LUFS");
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(Readouts, ClipCapsLatchUntilTheirResetTargetIsPressed) {
    Board b(host);
    host.engineBool(clipDetectLIHandle, true);
    host.engineBool(clipDetectROHandle, true);
    // A flag that goes back to false must not clear the cap, or a short clip would vanish before
    // anyone saw it.
    host.engineBool(clipDetectLIHandle, false);
    host.engineBool(clipDetectROHandle, false);
    EXPECT_TRUE(b.inL.clip);
    EXPECT_FALSE(b.inR.clip);
    EXPECT_TRUE(b.outR.clip);
    const juce::Image latched = guitest::snapshot(b, 0.5f);
    // Halfway across the 24 unit meter and 6.5 units below its top, inside the cap. The snapshot
    // is at half scale, so the frame point (2023, 216.5) is read at pixel (1011, 108).
    EXPECT_TRUE(nearColour(pixel(latched, (2011 + 12) / 2.0f, (210 + 6.5f) / 2.0f), 0xffff004d, 4));

    // Lights the second input cap too, so that the press has two caps to clear.
    host.engineBool(clipDetectRIHandle, true);
    // The caps go out on the press, before the release. The writes come in pairs, left before
    // right: both ones on the press, then both zeros on the release.
    b.inTarget.mouseDown(guitest::mouseEvent(b.inTarget, 10, 10));
    EXPECT_FALSE(b.inL.clip);
    EXPECT_FALSE(b.inR.clip);
    EXPECT_TRUE(b.outR.clip); // the output side is left alone
    b.inTarget.mouseUp(guitest::mouseEvent(b.inTarget, 10, 10));
    const std::vector<Host::Write> expected = {
        {resetClipInLHandle, gmpi::FieldNormalized, bytesOf(1.0f)},
        {resetClipInRHandle, gmpi::FieldNormalized, bytesOf(1.0f)},
        {resetClipInLHandle, gmpi::FieldNormalized, bytesOf(0.0f)},
        {resetClipInRHandle, gmpi::FieldNormalized, bytesOf(0.0f)},
    };
    EXPECT_EQ(host.writes, expected);
    const juce::Image cleared = guitest::snapshot(b, 0.5f);
    // The tolerance is wider than in the check above because this one has to fail: even a colour
    // merely close to the cap's would count as still lit.
    EXPECT_FALSE(nearColour(pixel(cleared, (2011 + 12) / 2.0f, (210 + 6.5f) / 2.0f), 0xffff004d, 40));

    // Drops the writes of the input press, so that the last check can show the output target
    // leaves the input resets alone.
    host.writes.clear();
    b.outTarget.onPress(true);
    b.outTarget.onPress(false);
    EXPECT_FALSE(b.outR.clip);
    EXPECT_EQ(host.writesTo(resetClipOutLHandle).size(), 2u);
    EXPECT_EQ(host.writesTo(resetClipOutRHandle).size(), 2u);
    EXPECT_TRUE(host.writesTo(resetClipInLHandle).empty());
}

TEST_F(Readouts, GainReductionTargetWritesWhileHeld) {
    Board b(host);
    b.grTarget.onPress(true);
    b.grTarget.onPress(false);
    const std::vector<Host::Write> expected = {{boolToVoltsInHandle, gmpi::FieldNormalized, bytesOf(1.0f)},
                                               {boolToVoltsInHandle, gmpi::FieldNormalized, bytesOf(0.0f)}};
    EXPECT_EQ(host.writes, expected);
}

// The printed scale and the meter's mapping agree: each scale height is where the bar's top
// lands for the level the number names.
TEST(MeterScales, StepsMatchThePrintedNumbers) {
    // The steps are equal on screen but not in dB: 6, 6, 12, 24 and 48 dB wide. Inside a step the
    // mapping is linear, so -3 lands at 0.5. Levels above 0 stay at the top, and silence, -140 and
    // NaN end at step 6.
    const std::pair<float, float> level[] = {{0.0f, 0.0f},   {-6.0f, 1.0f},  {-12.0f, 2.0f}, {-24.0f, 3.0f},
                                             {-48.0f, 4.0f}, {-96.0f, 5.0f}, {-140.0f, 6.0f}, {-300.0f, 6.0f},
                                             {-3.0f, 0.5f},  {3.0f, 0.0f},   {qnan, 6.0f}};
    for (const auto& [dB, step] : level)
        EXPECT_NEAR(levelScaleStep(dB), step, 1e-5f) << dB;
    // Guards against a jump at -96, where the last numbered step meets the one that runs down to
    // silence.
    EXPECT_NEAR(levelScaleStep(-96.001f), levelScaleStep(-95.999f), 1e-3f);
    // The loudness scale is linear, 6 LUFS to a step, and reaches its empty end at -36.
    for (int i = 0; i <= 6; ++i)
        EXPECT_NEAR(loudnessScaleStep(-6.0f * i), float(i), 1e-6f);
    EXPECT_FLOAT_EQ(loudnessScaleStep(-14.0f), 14.0f / 6.0f);
    EXPECT_FLOAT_EQ(loudnessScaleStep(-300.0f), 6.0f);
    EXPECT_FLOAT_EQ(loudnessScaleStep(2.0f), 0.0f);
    EXPECT_FLOAT_EQ(loudnessScaleStep(qnan), 6.0f);
    // Positions inside the bar box (top 4, height 286 for a level meter of 294).
    EXPECT_FLOAT_EQ(levelMeterY(-12.0f, 4.0f, 286.0f), 4.0f + 2.0f * 286.0f / 6.0f);
    // Three steps of 242 / 6 below the top of the box: 4 + 121 = 125.
    EXPECT_FLOAT_EQ(loudnessMeterY(-18.0f, 4.0f, 242.0f), 4.0f + 3.0f * 242.0f / 6.0f);
}

TEST_F(Readouts, BarTopsLandOnTheirPrintedScaleMarks) {
    Board b(host);
    // The meters end at 504, so a board 620 high still holds them and the repeated snapshots stay
    // smaller.
    b.setBounds(0, 0, 2100, 620);
    // Frame units at snapshot scale 1: the bar's first row in the meter's middle column (the
    // bar is blue, fading towards the bottom; the grey above it is not).
    auto barTop = [](const juce::Image& img, int x, int from, int to) {
        // Searches downwards, so the first blue pixel is the bar's top edge. The -1 returned for
        // an empty column is far from any mark and fails the check.
        for (int y = from; y < to; ++y) {
            const juce::Colour c = img.getPixelAt(x, y);
            if (c.getBlue() - c.getRed() > 30)
                return y;
        }
        return -1;
    };
    const std::pair<float, int> levels[] = {{-6.0f, 1}, {-12.0f, 2}, {-24.0f, 3}, {-48.0f, 4}};
    for (const auto& [dB, mark] : levels) {
        host.engine(inMeterPeakLHandle, dB);
        const juce::Image img = guitest::snapshot(b, 1.0f);
        // For -24 dB the mark is 3, so the bar must begin at 214 + 3 * 47.67 = 357, within two
        // units.
        const float printed = 214.0f + mark * (500.0f - 214.0f) / 6.0f;
        EXPECT_NEAR(barTop(img, 2023, 212, 504), printed, 2.0f) << dB;
    }
    const std::pair<float, int> loudness[] = {{-6.0f, 1}, {-18.0f, 3}, {-30.0f, 5}};
    for (const auto& [lufs, mark] : loudness) {
        host.engine(integratedReadoutHandle, lufs);
        const juce::Image img = guitest::snapshot(b, 1.0f);
        const float printed = 214.0f + mark * (456.0f - 214.0f) / 6.0f;
        // Column 212 is the middle of the integrated meter, 200 plus half of 24; the search covers
        // the bar box from just above 214 to just below 456.
        EXPECT_NEAR(barTop(img, 212, 212, 460), printed, 2.0f) << lufs;
    }
}

// ---- Level graph ----------------------------------------------------------------------------

TEST_F(Readouts, LevelGraphFollowsTheOfflineFlagBothWaysAndTakesBlobs) {
    Board b(host);
    EXPECT_FALSE(b.graph.isOffline());
    host.engineBool(offlineHandle, true); // a pause before play: no engine messages
    EXPECT_TRUE(b.graph.isOffline());
    host.engineBool(offlineHandle, false); // engine messages are back
    EXPECT_FALSE(b.graph.isOffline());

    const float blob[] = {0.0f, 4.0f, 0.5f, 0.9f, 1.0f, 0.4f, 0.6f, 0.8f, 1.0f, 0.5f};
    // The length is given because the data contains zero bytes, 0.0f being four of them; a string
    // built from the pointer alone would stop at the first.
    host.setFromEngine(scrollingWaveformHandle, std::string(reinterpret_cast<const char*>(blob), sizeof blob));
    EXPECT_EQ(b.graph.written(), 6);
}

TEST_F(Readouts, AnEditorOpenedOfflineStartsOfflineAndRecovers) {
    // Sent before any board exists, so the graph can learn of it only from the starting values,
    // not from a change.
    host.engineBool(offlineHandle, true);
    Board b(host);
    EXPECT_TRUE(b.graph.isOffline());
    host.engineBool(offlineHandle, false);
    EXPECT_FALSE(b.graph.isOffline());
}

// ---- Switches -------------------------------------------------------------------------------

void click(tk::nui::MouseTarget& t) {
    // Press and release at the same point inside the target, without the enter and exit of a real
    // mouse. The switches send their value on the release.
    t.mouseDown(guitest::mouseEvent(t, 5, 5));
    t.mouseUp(guitest::mouseEvent(t, 5, 5));
}

TEST_F(Readouts, TruePeakWritesTheNormalisedValueAndFollowsTheController) {
    Board b(host);
    click(b.truePeak.mouseTarget);
    // With two choices index 1 is also the normalised 1.0; the next line confirms that the fake
    // turns it back into the index.
    EXPECT_EQ(host.writes, (std::vector<Host::Write>{{truePeakHandle, gmpi::FieldNormalized, bytesOf(1.0f)}}));
    EXPECT_EQ(host.intValue(truePeakHandle), 1);
    EXPECT_TRUE(b.truePeak.state.on);
    // Compares addresses: the part must wear that very slot, not merely one that looks the same.
    EXPECT_EQ(b.truePeak.label.stylePointer(), &b.truePeak.styles[1]);
    EXPECT_EQ(b.truePeak.svg.stylePointer(), &b.truePeak.styles[1]);
    host.engineInt(truePeakHandle, 0);
    EXPECT_FALSE(b.truePeak.state.on);
    EXPECT_EQ(b.truePeak.label.stylePointer(), &b.truePeak.styles[0]);
    EXPECT_EQ(host.writes.size(), 1u); // an update never writes back
}

// Unlike true peak this switch sends the plain value as a four-byte integer, not a normalised
// float. Its pill reacts to the press, while the caption waits for the release that changes the
// value.
TEST_F(Readouts, AiWritesFieldZeroAndItsPillLightsWhilePressed) {
    Board b(host);
    EXPECT_EQ(b.ai.rectangle.stylePointer(), &b.ai.styles[2]);
    b.ai.mouseTarget.mouseDown(guitest::mouseEvent(b.ai.mouseTarget, 5, 5));
    EXPECT_EQ(b.ai.rectangle.stylePointer(), &b.ai.styles[3]);
    EXPECT_EQ(b.ai.label.stylePointer(), &b.ai.styles[0]);
    b.ai.mouseTarget.mouseUp(guitest::mouseEvent(b.ai.mouseTarget, 5, 5));
    EXPECT_EQ(host.writes, (std::vector<Host::Write>{{aiHandle, gmpi::FieldValue, bytesOf(int32_t(1))}}));
    EXPECT_EQ(b.ai.label.stylePointer(), &b.ai.styles[1]);
    // The second click starts from the value just written, so it toggles back to 0.
    click(b.ai.mouseTarget);
    EXPECT_EQ(host.writes.back(), (Host::Write{aiHandle, gmpi::FieldValue, bytesOf(int32_t(0))}));
}

TEST_F(Readouts, AdcWritesOnlyAClickAndNeverOnOpenOrHover) {
    // Sets the stored value directly, before the board exists, so the switch has to pick it up on
    // opening.
    host.params[adcHandle].value = std::string(1, '\1');
    Board b(host);
    EXPECT_TRUE(b.adc.state.on);
    EXPECT_EQ(b.adc.rectangle.stylePointer(), &b.adc.styles[4]);
    b.adc.mouseTarget.mouseEnter(guitest::mouseEvent(b.adc.mouseTarget, 5, 5));
    // The point (90, 90) is outside the 74 unit target, as it is when a mouse has really left.
    b.adc.mouseTarget.mouseExit(guitest::mouseEvent(b.adc.mouseTarget, 90, 90));
    EXPECT_TRUE(host.writes.empty());
    b.adc.mouseTarget.mouseDown(guitest::mouseEvent(b.adc.mouseTarget, 5, 5));
    EXPECT_EQ(b.adc.label.stylePointer(), &b.adc.styles[2]); // caption pressed while held
    b.adc.mouseTarget.mouseUp(guitest::mouseEvent(b.adc.mouseTarget, 5, 5));
    // The click toggles from the value found on opening, on, to off and sends it as a single zero
    // byte.
    EXPECT_EQ(host.writes, (std::vector<Host::Write>{{adcHandle, gmpi::FieldValue, std::string(1, '\0')}}));
    EXPECT_FALSE(b.adc.state.on);
    EXPECT_EQ(b.adc.label.stylePointer(), &b.adc.styles[0]);
    EXPECT_EQ(b.adc.rectangle.stylePointer(), &b.adc.styles[3]);
    host.engineBool(adcHandle, true); // automation
    EXPECT_TRUE(b.adc.state.on);
    EXPECT_EQ(host.writes.size(), 1u);
}

TEST_F(Readouts, AdcWithoutAControllerValueWritesNothing) {
    // Removed before the board is built, so the switch never receives a value it could toggle
    // from.
    host.params.erase(adcHandle);
    Board b(host);
    click(b.adc.mouseTarget);
    EXPECT_TRUE(host.writesTo(adcHandle).empty());
}

// ---- Enable states ----------------------------------------------------------------------------

TEST_F(Readouts, BypassDisablesMetersKnobsAndAiButNotTruePeakOrAdc) {
    Board b(host);
    host.engineBool(bypassHandle, true);
    for (juce::Component* c : b.enablement.meters)
        EXPECT_FALSE(c->isEnabled());
    for (juce::Component* c : std::initializer_list<juce::Component*>{&b.loudness, &b.ceiling, &b.release, &b.contour,
                                                                      &b.hardness, &b.mix})
        EXPECT_FALSE(c->isEnabled());
    EXPECT_FALSE(b.ai.state.enabled);
    // A disabled AI switch must swallow the click, not merely look grey; true peak and ADC still
    // write below.
    click(b.ai.mouseTarget);
    EXPECT_TRUE(host.writesTo(aiHandle).empty());
    click(b.truePeak.mouseTarget);
    EXPECT_EQ(host.writesTo(truePeakHandle).size(), 1u);
    click(b.adc.mouseTarget);
    EXPECT_EQ(host.writesTo(adcHandle).size(), 1u);

    host.engineBool(bypassHandle, false);
    for (juce::Component* c : b.enablement.meters)
        EXPECT_TRUE(c->isEnabled());
    EXPECT_TRUE(b.ai.state.enabled);
    EXPECT_TRUE(b.ceiling.isEnabled());
}

TEST_F(Readouts, AnIntegerBypassIsFollowedAllTheSame) {
    // Replaces the bool registered by the host's constructor. The value now arrives as four bytes
    // instead of one, and the enable rule has to read both forms.
    host.addInt(bypassHandle, u"OFF,ON", 0);
    Board b(host);
    host.engineInt(bypassHandle, 1);
    EXPECT_FALSE(b.inL.isEnabled());
    host.engineInt(bypassHandle, 0);
    EXPECT_TRUE(b.inL.isEnabled());
}

TEST_F(Readouts, UnityHidesTheCeilingValueAndDisablesIt) {
    Board b(host);
    host.engineInt(unityHandle, 1);
    EXPECT_FALSE(b.ceiling.isEnabled());
    // Disabling alone would leave the number on the knob, so the value text has its own flag,
    // which comes back with unity off.
    EXPECT_FALSE(b.ceiling.showValueText);
    EXPECT_TRUE(b.loudness.isEnabled());
    host.engineInt(unityHandle, 0);
    EXPECT_TRUE(b.ceiling.isEnabled());
    EXPECT_TRUE(b.ceiling.showValueText);
}

TEST_F(Readouts, AiAnimatesTheFourControlsItDrives) {
    Board b(host);
    host.engineInt(aiHandle, 1);
    for (tk::AiSliderBase* c : b.enablement.animated) {
        EXPECT_TRUE(c->isTimerRunning());
        // The interval is in milliseconds. It is checked only for the four animated controls;
        // loudness and ceiling must have no timer running at all.
        EXPECT_EQ(c->getTimerInterval(), 71);
    }
    EXPECT_FALSE(b.loudness.isTimerRunning());
    EXPECT_FALSE(b.ceiling.isTimerRunning());
    EXPECT_TRUE(b.ai.state.on);
    host.engineInt(aiHandle, 0);
    for (tk::AiSliderBase* c : b.enablement.animated)
        EXPECT_FALSE(c->isTimerRunning());
}

// ---- Tooltips ---------------------------------------------------------------------------------

TEST(TooltipTable, EveryHintOfTheDocumentAndNothingForTheRest) {
    const std::pair<int, const char*> hinted[] = {
        {releaseHandle, "Release\nSet the limiter recovery time. When in AI mode, this parameter is automatically "
                        "controlled by the AI."},
        {lufsModeHandle, "LUFS Mode\nChoose between Integrated (default), Short, and Momentary LUFS meters."},
        {ceilingHandle, "Ceiling\nSet the maximum output level in dBFS."},
        {clipLimitHandle, "Mix\nManually set the blend between clipping and limiting. When in AI mode, this parameter "
                          "is automatically controlled by the AI."},
        {loudnessHandle, "Loudness\nSet the desired perceived loudness."},
        {truePeakHandle, "True Peak\nEnable True Peak limiting to ensure there are no intersample peaks."},
        {hardnessHandle, "Hardness\nAdjust the knee to set anywhere between soft and hard clipping. When in AI mode, "
                         "this parameter is automatically controlled by the AI."},
        {resetHandle, "LUFS Reset Button\nReset the LUFS meter."},
        {contourHandle, "Contour\nApply spectral dynamics before clipping. When in AI mode, this parameter is "
                        "automatically controlled by the AI."},
        {aiHandle, "Realtime Dynamic AI\nUse the internal AI to optimize the settings of multiple parameters in real "
                   "time."},
        {adcHandle, "ADC\nAutomatic Dither Control (ADC) applies dithering automatically only when required."},
    };
    for (const auto& [handle, text] : hinted)
        EXPECT_EQ(tooltipForHandle(handle), juce::String(text)) << handle;

    // One entry per parameter of the shipped document, hinted only for the eleven above.
    const std::string document = BundleInfo::getResource("parameters.kv.xml");
    const auto table = readTooltipTable(document);
    std::size_t parameters = 0;
    // The space after the name matters: without it the enclosing Parameters element would be
    // counted as well.
    for (std::size_t at = document.find("<Parameter "); at != std::string::npos; at = document.find("<Parameter ", at + 1))
        ++parameters;
    // The table is keyed by handle, so equal counts also mean that no two parameters of the
    // document share one.
    EXPECT_EQ(table.size(), parameters);
    std::size_t hintedCount = 0;
    for (const auto& [handle, text] : table)
        hintedCount += text.empty() ? 0 : 1;
    EXPECT_EQ(hintedCount, std::size(hinted));
    EXPECT_EQ(tooltipForHandle(bypassHandle), "");
    // Asked twice because the first lookup of an unknown handle may leave an entry behind, and
    // that must not change the answer.
    EXPECT_EQ(tooltipForHandle(424242), "");
    EXPECT_EQ(tooltipForHandle(424242), ""); // entered once, still empty
    // The CEILING tip: two lines, the first the word Ceiling.
    const juce::StringArray lines = juce::StringArray::fromLines(tooltipForHandle(ceilingHandle));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Ceiling");
}

TEST(TooltipTable, MalformedDocumentsGiveNoTexts) {
    // In turn: nothing at all, a tag cut short, a wrong root, a child without a parameter list,
    // and a root without children. An empty table is expected each time, not an exception.
    const char* documents[] = {
        "",
        "<Controller",
        "<Other><A><Parameters><Parameter Handle=\"1\" hint=\"x\"/></Parameters></A></Other>",
        "<Controller><A><NoParameters/></A></Controller>",
        "<Controller/>",
    };
    for (const char* d : documents)
        EXPECT_TRUE(readTooltipTable(d).empty()) << d;
    // The element between the root and the list may have any name. A bar in a hint becomes a line
    // break, and of two entries with the same handle the later replaces the earlier.
    const auto table = readTooltipTable(
        "<Controller><Any><Parameters><Parameter Handle=\"5\" hint=\"A|B|C\"/><Parameter hint=\"no handle\"/>"
        "<Parameter Handle=\"x7\" hint=\"bad\"/><Parameter Handle=\"5\" hint=\"later|wins\"/><Parameter "
        "Handle=\"6\"/></Parameters></Any></Controller>");
    EXPECT_EQ(table.at(5), "later\nwins");
    // A handle that is not a number is filed under -1 rather than dropped. It stands after the
    // entry without a handle, so its text is the one expected there.
    EXPECT_EQ(table.at(-1), "bad");
    // A parameter without a hint still gets an entry, with an empty text; at() would throw if it
    // were missing.
    EXPECT_EQ(table.at(6), "");
}

TEST_F(Readouts, SwitchesCarryTheirHints) {
    Board b(host);
    EXPECT_EQ(b.truePeak.mouseTarget.getTooltip(), tooltipForHandle(truePeakHandle));
    EXPECT_EQ(b.adc.mouseTarget.getTooltip(), tooltipForHandle(adcHandle));
    EXPECT_EQ(b.ai.mouseTarget.getTooltip(), tooltipForHandle(aiHandle));
    EXPECT_TRUE(b.ai.mouseTarget.getTooltip().startsWith("Realtime Dynamic AI\n"));
    // Title and description for assistive tools.
    EXPECT_EQ(b.truePeak.mouseTarget.getTitle(), "True Peak");
    // The tooltip is split at its first line break: the line before it is the title and the rest
    // is the description.
    EXPECT_EQ(b.truePeak.mouseTarget.getDescription(),
              "Enable True Peak limiting to ensure there are no intersample peaks.");
}

// ---- Snapshots --------------------------------------------------------------------------------

// The two meter groups while audio plays, at zoom 1 and 1.5, saved for a person to look at:
// a master at about -9 LUFS integrated with a few dB of gain reduction and a clipped input.
TEST_F(Readouts, SnapshotsOfBothMeterGroups) {
    for (float zoom : {1.0f, 1.5f}) {
        // A new host for each zoom, so neither the latched clip cap nor the values of the first
        // pass carry over into the second.
        Host h;
        Window w(h, zoom);
        h.engine(inMeterPeakLHandle, -3.1f);
        h.engine(inMeterPeakRHandle, -4.4f);
        h.engine(outMeterPeakLHandle, -1.0f);
        h.engine(outMeterPeakRHandle, -1.2f);
        h.engineBool(clipDetectLIHandle, true);
        h.engine(grMeterHandle, 4.2f);
        h.engine(grReadoutHandle, -4.24f);
        h.engine(integratedReadoutHandle, -9.04f);
        h.engine(shortTermReadoutHandle, -8.2f);
        h.engine(momentaryReadoutHandle, -7.1f);
        // Taken at scale 1 because the window's own transform already applies the zoom.
        const juce::Image full = guitest::snapshot(w, 1.0f);
        const float s = zoom / 2.0f;
        // Takes frame units and converts them with s, so one set of numbers cuts the same area at
        // both zooms.
        const auto crop = [&](int x, int y, int wd, int ht) {
            return full.getClippedImage(juce::Rectangle<int>(juce::roundToInt(x * s), juce::roundToInt(y * s),
                                                             juce::roundToInt(wd * s), juce::roundToInt(ht * s)));
        };
        const juce::String suffix = zoom == 1.0f ? "100" : "150";
        guitest::savePng(crop(40, 140, 260, 460), ("readouts-lufs-" + suffix).toStdString());
        guitest::savePng(crop(1820, 140, 250, 420), ("readouts-levels-" + suffix).toStdString());
        // The readout's text, the clip cap, the bar colour inside the input meter.
        EXPECT_EQ(w.board.readoutLabel.getText(), "-9.0 LUFS");
        EXPECT_EQ(w.board.grReadout.getText(), "-4.2");
        EXPECT_TRUE(nearColour(pixel(full, (2011 + 12) * s, (210 + 6.5f) * s), 0xffff004d, 4));
        // For -3.1 dB the step is 0.517, which puts the bar's top 28.6 units into the meter. With
        // the meter's top at 210 and 6 more to get clear of the edge, the sample is at about 244.6
        // frame units.
        const float barY = levelMeterY(-3.1f, 4.0f, 286.0f) + 210.0f + 6.0f;
        // The tolerance is wide because the bar fades on its way down, so a little below its top
        // it no longer has the exact colour.
        EXPECT_TRUE(nearColour(pixel(full, (2011 + 12) * s, barY * s), 0xff3778a7, 30));
    }
}

} // namespace
