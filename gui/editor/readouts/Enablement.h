// The enable states that follow Bypass, AI and Unity: bypassed, every meter, knob and the mix
// slider is disabled and the AI switch ignores clicks (TRUE PEAK and ADC still respond);
// Unity hides the CEILING knob's value arc and text and disables it; AI makes the four
// controls it drives (RELEASE, CONTOUR, HARDNESS, mix) show their filmstrip animation.
// Message thread only.
#pragma once

#include "gui/toolkit/Knobs.h"
#include "gui/toolkit/ParameterAttachments.h"
#include "gui/toolkit/nui/CompositeButtons.h"

#include <array>

namespace tavrix::editor {

struct Enablement {
    // Milliseconds between filmstrip frames while AI drives the controls.
    static constexpr int animationPeriodMs = 71;

    // The frame's widgets (not owned); a null entry is skipped.
    std::array<juce::Component*, 8> meters{}; // four level, three loudness, gain reduction
    juce::Component* loudnessKnob = nullptr;
    toolkit::QorKnob* ceilingKnob = nullptr;
    toolkit::TpButton* truePeak = nullptr;
    toolkit::AiButton* ai = nullptr;
    std::array<toolkit::AiSliderBase*, 4> animated{}; // RELEASE, CONTOUR, HARDNESS, mix slider

    // Reads the normalised values (field 15) of Bypass, AI and Unity and sets every state.
    void update(IGuiHost2& host);
};

// Files the attachments that call update: Bypass (bool when its field 0 is one byte, else
// int), AI (float), Unity (int).
void bindEnablement(toolkit::HasParameterAttachments& holder, Enablement& enablement);

} // namespace tavrix::editor
