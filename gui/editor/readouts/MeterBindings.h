// What the editor's meters, readouts and level graph do with the values the controller sends,
// and what the clip-reset and gain-reduction targets write back. Each bind function files its
// attachments with the frame's attachment holder (in the order the frame calls them, which is
// the order the controller's updates reach them) and sets the widget's starting state.
//
// A meter or loudness readout starts at -300 ("no value") locally: nothing is written to the
// controller, so reopening the editor shows the controller's last values (the integrated
// loudness after playback stopped, say). The controller's starting value of these parameters
// (all-zero bytes) counts as no value until the engine has sent any meter or readout value;
// from then on a level meter's 0.0 is shown (the engine sends only changes, and a limiter held
// at a 0 dB ceiling keeps its output peak at 0.0 from its first block).
//
// Message thread only.
#pragma once

#include "gui/editor/readouts/LoudnessReadout.h"
#include "gui/toolkit/Meters.h"
#include "gui/toolkit/ParameterAttachments.h"
#include "gui/toolkit/VxWaveScroller.h"

#include <functional>

namespace tavrix::editor {

// The local "no value" of a meter before the controller has sent one.
inline constexpr float meterNoValue = -300.0f;

// Level meter: level (float) and latching clip flag (bool; a false value never clears it).
// Drawn on the printed level scale.
void bindLevelMeter(toolkit::HasParameterAttachments& holder, toolkit::AiVuMeter& meter, int levelHandle,
                    int clipHandle);
// One of the three loudness meters, drawn on the printed LUFS scale.
void bindLoudnessMeter(toolkit::HasParameterAttachments& holder, toolkit::AiVuMeter& meter, int handle);
// Gain-reduction bar ("GR Meter"): empty at the range's field 6, full at field 5.
void bindGainReductionMeter(toolkit::HasParameterAttachments& holder, toolkit::CompressorMeter& meter);
// Gain-reduction readout ("GR Readout"): the value with one decimal, no change notification.
void bindGainReductionReadout(toolkit::HasParameterAttachments& holder, juce::Label& label);
// The LUFS readout: the three loudness readouts (integrated, momentary, short-term, filed in
// that order), then the meter mode "LUFS".
void bindLoudnessReadout(toolkit::HasParameterAttachments& holder, LoudnessReadout& readout);
// Level graph: the "Scrolling Waveform" blobs, and the controller's "Processor/Offline" flag,
// followed both ways (it clears when the engine's messages come back).
void bindLevelGraph(toolkit::HasParameterAttachments& holder, toolkit::VxWaveScroller& graph);

enum class ClipSide { input, output };
// The clip-reset target's press callback: writes 1.0 on press and 0.0 on release (field 15)
// to the side's two "Reset Clip" parameters, L then R, then clears the two meters' clip flags.
std::function<void(bool)> clipResetCallback(IGuiHost2& host, ClipSide side, toolkit::AiVuMeter& left,
                                            toolkit::AiVuMeter& right);
// The gain-reduction readout's target: 1.0 while pressed, else 0.0, to "Bool to Volts In".
std::function<void(bool)> gainReductionTargetCallback(IGuiHost2& host);

// Writes one 4-byte value to a field of voice 0.
void writeFloatField(IGuiHost2& host, int handle, int field, float value);
void writeIntField(IGuiHost2& host, int handle, int field, int32_t value);
// A field read as a 4-byte float; `fallback` for any other size.
float readFloatField(IGuiHost2& host, int handle, int field, float fallback = 0.0f);

} // namespace tavrix::editor
