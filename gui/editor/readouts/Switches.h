// What the editor's three switches do: TRUE PEAK ("TPL"), REALTIME DYNAMIC AI ("AI") and ADC.
// The frame fills each composite's style slots, captions and icons and places its parts; these
// functions give it its state-change and redraw callbacks, restyle it once, set its tooltip and
// file its attachment (the controller's value turns it on or off without writing back).
//
// Style slots: TRUE PEAK styles[0] off, [1] on (caption and icon); AI styles[0] text off,
// [1] text on, [2] pill off, [3] pill on; ADC styles[0] caption off, [1] caption on,
// [2] caption pressed, [3] ring off, [4] ring on.
//
// Message thread only.
#pragma once

#include "gui/toolkit/ParameterAttachments.h"
#include "gui/toolkit/nui/CompositeButtons.h"

namespace tavrix::editor {

// Click: field 15 of "TPL" := 1.0 or 0.0.
void wireTruePeakSwitch(toolkit::HasParameterAttachments& holder, toolkit::TpButton& button);
// Click: field 0 of "AI" := 1 or 0 (ignored while the state record is disabled).
void wireAiSwitch(toolkit::HasParameterAttachments& holder, toolkit::AiButton& button);
// Click: field 0 of "ADC" := the new state (1 byte). Written only once the controller's value
// has arrived and only when the state differs from it, so opening the editor or hovering
// writes nothing.
void wireAdcSwitch(toolkit::HasParameterAttachments& holder, toolkit::RoundTextButton& button);

// The restyle rules, as the redraw callbacks run them.
void restyleTruePeak(toolkit::TpButton& button);
void restyleAi(toolkit::AiButton& button);
void restyleAdc(toolkit::RoundTextButton& button);

} // namespace tavrix::editor
