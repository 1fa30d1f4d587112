// The editor's content: every control, meter, readout and caption of the product, laid out
// in a fixed 2100 x 1120 space (frame units, twice the window's design size) that the window
// scales, and each bound to its parameter handle of the controller. The frame is the GUI
// client that serves all of these widgets: it makes every binding in its constructor and asks
// for the current values at the end of it. The header panel is a client of its own.
//
// What the bound values do to the widgets (readout texts, meter updates, enable states, the
// switches' writes and looks) lives in readouts/; the frame makes the widgets, places them and
// hands them to those bindings.
// Message thread only.
#pragma once

#include "gui/editor/FrameHandles.h"
#include "gui/editor/header/HeaderPanel.h"
#include "gui/editor/readouts/Readouts.h"
#include "gui/toolkit/Knobs.h"
#include "gui/toolkit/Meters.h"
#include "gui/toolkit/ParameterAttachments.h"
#include "gui/toolkit/QorIndentLabel.h"
#include "gui/toolkit/SvgButton.h"
#include "gui/toolkit/TextButton2.h"
#include "gui/toolkit/VxWaveScroller.h"
#include "gui/toolkit/nui/CompositeButtons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace tavrix::editor {

// The frame's geometry in frame units, computed from its size as the background computes it.
struct BackgroundGeometry {
    int unit = 0;                       // H / 20 - 3
    juce::Rectangle<int> outer, inner;  // outer panel, display panel
    float meterTop = 0, levelBottom = 0, lufsBottom = 0;

    static BackgroundGeometry of(juce::Rectangle<int> area);
};

class EditorScalableFrame : public juce::Component, public toolkit::HasParameterAttachments {
public:
    static constexpr int frameWidth = 2100;
    static constexpr int frameHeight = 1120;

    explicit EditorScalableFrame(IGuiHost2& host);
    ~EditorScalableFrame() override;

    void resized() override;

    // ---- Widgets, in construction order (destroyed in reverse) ---------------------------
    // The header panel, a GUI client of its own: it follows Bypass and Unity itself.
    HeaderPanel header;

    toolkit::VxKnob contourKnob;
    toolkit::ClipKnob hardnessKnob;
    toolkit::VxKnob loudnessKnob;
    toolkit::VxKnob releaseKnob;
    toolkit::VxKnob ceilingKnob;
    toolkit::VxSlider mixSlider;

    toolkit::RoundTextButton adcSwitch;
    toolkit::TpButton truePeakSwitch;
    toolkit::AiButton aiSwitch;
    toolkit::SvgButton resetButton;

    toolkit::AiVuMeter shortTermMeter, momentaryMeter, integratedMeter;
    toolkit::QorClickTarget inputClipReset, outputClipReset;
    toolkit::AiVuMeter inputMeterL, inputMeterR, outputMeterL, outputMeterR;
    juce::Label inRightCaption, inLeftCaption, outCaption;
    toolkit::CompressorMeter grMeter;
    juce::Label grReadout;
    toolkit::QorClickTarget grClickTarget;
    toolkit::VxWaveScroller levelGraph;
    toolkit::TextButton2 modeButtonI, modeButtonM, modeButtonS;
    juce::Label meterModeTitle, lufsReadout;
    // What the LUFS readout and its title show: the chosen meter's last value.
    LoudnessReadout lufs{lufsReadout, meterModeTitle};
    toolkit::QorIndentLabel clipLabel, limitLabel;
    juce::Label clipperTitle, limiterTitle;

    // The enable states that follow Bypass, AI and Unity (points at the widgets above).
    Enablement enablement;

    // Switch styles (see the constructor), in the slots of each composite's style array.
    enum AdcStyle { adcCaptionOff, adcCaptionOn, adcCaptionPressed, adcRingOff, adcRingOn };
    enum TruePeakStyle { truePeakOff, truePeakOn };
    enum AiStyle { aiTextOff, aiTextOn, aiPillOff, aiPillOn };


private:
    int leftGroupEnd_ = 0, rightGroupEnd_ = 0; // x after the last meter column of each group
};

} // namespace tavrix::editor
