/*
 * Implements the panel controls that turn a stored patchValue into a signal, a list choice or a
 * text, and registers them together with related value, switch and random units. The list and text
 * controls copy a new value to their output pin and transmit it at once. The slider converts its
 * value to an audio level and glides there: its state handler sets the step and target, and the
 * process routine advances the level, holds it for a countdown and then sleeps.
 */
#include "engine/ugens/ug_control.h"

#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/ug_fixed_values.h"
#include "engine/ugens/ug_list_converters.h"
#include "engine/ugens/ug_random.h"
#include "engine/ugens/ug_switch.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/MpModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr uint32_t kGuiPin = PF_GUI_PIN;
constexpr const char16_t* kShowTitleHelp = u"Leaves control's title blank on Control Panel";
constexpr const char16_t* kAppearanceHelp = u"Sets the appearance of the control";
} // namespace

ug_control::ug_control() = default;

// Each control calls this first, so these six pins come ahead of its own. The handlers reach pins
// by position (kPatchValue, kSignalOut and the like), so adding or moving a pin here shifts every
// one after it.
void ug_control::listCommonPins(ug_pin_list& pins) {
    listPin(pins, &midiChannel, u"Channel", DR_IN, DT_ENUM, u"-1", u"",
            PF_IGNORE_PATCH_CHANGE | PF_PRIVATE | PF_NONLINEAR_AUDIO_INPUT, u"MIDI Channel", nullptr);
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, &midiControllerId, u"MIDI Controller ID", DR_IN, DT_ENUM, u"-1", u"",
            PF_PRIVATE | PF_NONLINEAR_AUDIO_INPUT, u"", nullptr);
    listPin(pins, &ignoreProgramChange, u"Ignore Program Change", DR_IN, DT_BOOL, u"0", u"", PF_PRIVATE, u"",
            nullptr);
    listPin(pins, &nrpn, u"MIDI NRPN", DR_IN, DT_ENUM, u"0", u"range 0,16255", PF_PRIVATE, u"", nullptr);
}

// Starts idle. The slider's handler replaces this routine when a value arrives; the other two
// controls have no audio to process and leave it in place.
int ug_control::open() {
    ug_base::open();
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

// ---- Slider ------------------------------------------------------------------------------

void ug_slider::listPins(ug_pin_list& pins) {
    listCommonPins(pins);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"", u"", PF_AUTO_CONFIGURE_PARAMETER, u"", &out_);
    listPin(pins, &loValue, u"Lo Value", DR_IN, DT_FLOAT, u"0", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, &hiValue, u"Hi Value", DR_IN, DT_FLOAT, u"10", u"", PF_PRIVATE, u"", nullptr);
    // Names without a number count on from the one before, so None is -1, Plain Slider 0 and the
    // default 1 is Vert Slider. onPlugStateChange() compares against these numbers, so the order
    // of the names matters.
    listPin(pins, &appearance, u"Appearance", DR_IN, DT_ENUM, u"1",
            u"None=-1,Plain Slider, Vert Slider, Horiz Slider, Knob, Button, Button (toggle),Plain Button, Small "
            u"Knob, Small Button, Small Button (Toggle)",
            PF_MINIMISED, kAppearanceHelp, nullptr);
    listPin(pins, &showReadout, u"Show Readout", DR_IN, DT_BOOL, u"1", u"", PF_MINIMISED,
            u"Adds text readout of value", nullptr);
    listPin(pins, &showTitle, u"Show Title On Panel", DR_IN, DT_BOOL, u"1", u"", PF_MINIMISED, kShowTitleHelp,
            nullptr);
    listPin(pins, &patchValue, u"patchValue", DR_IN, DT_FLOAT, u"0", u"", PF_PRIVATE | PF_PARAMETER, u"",
            nullptr);
    listPin(pins, nullptr, u"patchValue", DR_OUT, DT_FLOAT, u"", u"", PF_PRIVATE | PF_PARAMETER | kGuiPin, u"",
            nullptr);
    listPin(pins, nullptr, u"Hint", DR_OUT, DT_TEXT, u"", u"", PF_MINIMISED | kGuiPin, u"", nullptr);
}

int ug_slider::open() {
    ug_control::open();
    // The fallback keeps the divisions below away from a zero rate.
    const double fs = getSampleRate() > 0.0f ? getSampleRate() : 44100.0;
    // Rates are the fraction of a move covered per sample. At 44100 Hz this is about 0.00151, so a
    // move takes some 661 samples; rate1ms gives about 44.
    rate = 66.66666666666667 / fs; // 15 ms
    rate1ms = 1000.0 / fs;
    rateLimit50ms = 20.0 / fs;
    return 0;
}

void ug_slider::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index != kPatchValue)
        return;
    // Ten units on the pin make a level of 1.0, so a patchValue of 5 aims at 0.5.
    const double t = static_cast<double>(patchValue) * 0.1;
    if (!std::isfinite(t))
        return; // a NaN would glide on NaN for ever: the output keeps its value
    const bool button = appearance == 4 || appearance == 5 || appearance == 6 || appearance == 8;
    if (button) {
        // A button glides only from a level it already has; the first value is taken over
        // directly.
        if (current != kNoValue) {
            rate = 0.25;
            increment = (t - current) * 0.25; // there in 4 samples
        } else {
            current = t;
        }
    } else if (current == kNoValue || std::fabs(t - current) < 1e-6) {
        // The first value, or one within a millionth of the current level, is set without a glide.
        // The zero increment makes processGlide() go straight to holding.
        current = t;
        increment = 0.0;
    } else if (t != target) {
        // Reached only for a new target. Repeating the same one in mid-glide must not recompute
        // the step from the shorter distance left, which would slow the glide down.
        if (std::fabs(t - current) > 0.45) {
            increment = (t - current) * rate1ms; // a jump of more than 4.5 V: 1 ms
        } else {
            // The rate grows by 5% before use, so from 15 ms the first move takes about 14.3 ms,
            // and after 56 moves the 1 ms cap applies. The rate is kept between moves and open()
            // sets it back.
            rate = std::min(rate * 1.05, rate1ms); // successive moves glide faster
            increment = (t - current) * rate;
        }
    }
    target = t;
    // Armed even when the value was set directly, because the new level still has to be written
    // out and held before the slider can sleep.
    armSleepCountdown();
    plugs[kSignalOut]->setStreaming(time, ST_RUN);
    setSubProcess(&ug_slider::processGlide);
}

// Works in two phases that may share one call: stepping towards the target, then holding the level
// while the sleep countdown runs.
void ug_slider::processGlide(int start, int count) {
    float* out = out_ + start;
    int i = 0;
    for (; i < count && increment != 0.0; ++i) {
        current += increment;
        // The glide ends on the sample that reaches the target, in either direction.
        if (increment > 0.0 ? current >= target : current <= target) {
            // Setting the exact target removes overshoot and the rounding gathered by repeated
            // addition.
            current = target;
            increment = 0.0;
        }
        out[i] = static_cast<float>(current);
    }
    // The whole range went to the glide, so the countdown is left alone; it runs on held samples
    // only.
    if (i == count)
        return;
    // With count 64, the glide ending after 20 samples and sleepCount at 30, 30 samples are
    // filled; the countdown then drops by 44 to -14 and the output stops streaming. The max()
    // keeps the fill length from going negative.
    const int hold = std::min(count - i, std::max(sleepCount, 0));
    std::fill(out + i, out + i + hold, static_cast<float>(current));
    sleepCount -= count - i;
    if (sleepCount <= 0) {
        // Stamped with the end of this range, after the last sample written here.
        plugs[kSignalOut]->setStreaming(sampleClock + count, ST_ONE_OFF);
        setSubProcess(&ug_base::sleepIfIdle);
    }
}

// ---- List Entry --------------------------------------------------------------------------

void ug_combobox::listPins(ug_pin_list& pins) {
    listCommonPins(pins);
    listPin(pins, &choice, u"Choice", DR_OUT, DT_ENUM, u"", u"", PF_AUTO_CONFIGURE_PARAMETER,
            u"Connect this to any input needing a list of values", nullptr);
    listPin(pins, &appearance, u"Appearance", DR_IN, DT_ENUM, u"0",
            u"Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary Switch, Rotary (No "
            u"Text), Up/Down Select",
            PF_MINIMISED, kAppearanceHelp, nullptr);
    listPin(pins, &showTitle, u"Show Title On Panel", DR_IN, DT_BOOL, u"1", u"", PF_MINIMISED, kShowTitleHelp,
            nullptr);
    listPin(pins, &patchValue, u"patchValue", DR_IN, DT_ENUM, u"0", u"", PF_PRIVATE | PF_PARAMETER, u"",
            nullptr);
    listPin(pins, nullptr, u"patchValue", DR_OUT, DT_ENUM, u"", u"", PF_PRIVATE | PF_PARAMETER | kGuiPin, u"",
            nullptr);
    listPin(pins, nullptr, u"Hint", DR_OUT, DT_TEXT, u"", u"", PF_MINIMISED | kGuiPin, u"", nullptr);
}

void ug_combobox::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index != kPatchValue)
        return;
    // The pin was listed with the address of choice, so the copy has to come before the transmit.
    choice = patchValue;
    plugs[kChoice]->transmitCurrentValue(time);
}

// ---- Text Entry --------------------------------------------------------------------------

ug_text_entry::ug_text_entry() {
    // Room for the usual texts, so that copying one on the audio thread does not allocate.
    textOut.reserve(256);
    patchValue.reserve(256);
}

void ug_text_entry::listPins(ug_pin_list& pins) {
    listCommonPins(pins);
    listPin(pins, &textOut, u"Text Out", DR_OUT, DT_TEXT, u"0", u"", PF_AUTO_CONFIGURE_PARAMETER, u"", nullptr);
    listPin(pins, &showTitle, u"Show Title On Panel", DR_IN, DT_BOOL, u"1", u"", PF_MINIMISED, kShowTitleHelp,
            nullptr);
    listPin(pins, &patchValue, u"patchValue", DR_IN, DT_TEXT, u"0", u"", PF_PRIVATE | PF_PARAMETER, u"",
            nullptr);
    listPin(pins, nullptr, u"patchValue", DR_OUT, DT_TEXT, u"", u"", PF_PRIVATE | PF_PARAMETER | kGuiPin, u"",
            nullptr);
    listPin(pins, nullptr, u"Hint", DR_OUT, DT_TEXT, u"", u"", PF_MINIMISED | kGuiPin, u"", nullptr);
}

void ug_text_entry::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index != kPatchValue)
        return;
    // Assignment reuses the capacity reserved in the constructor; a text longer than that makes
    // the string grow.
    textOut = patchValue;
    plugs[kTextOut]->transmitCurrentValue(time);
}

// ---- Registration ------------------------------------------------------------------------

namespace {
constexpr const char16_t* kControls = u"Controls";
} // namespace

// Each entry pairs a module's identity with a function that creates its unit, so a new unit
// generator of this group needs a line here as well as its class.
void registerControlValueUnitGenerators() {
    using ugens::createUnit;
    registerLegacyModule(u"Fixed Values", 462, 32828, nullptr, &createUnit<ug_fixed_values>, 256);
    registerNamedLegacyModule(u"KV:Fixed Values_Text", u"Fixed Values (text)", kControls, nullptr,
                              &createUnit<ug_fixed_values_text>, 256);
    registerNamedLegacyModule(u"KV:Fixed Values_Float", u"Fixed Values (float)", kControls, nullptr,
                              &createUnit<ug_fixed_values_float>, 256);
    registerNamedLegacyModule(u"KV:Fixed Values_Int", u"Fixed Values (int)", kControls, nullptr,
                              &createUnit<ug_fixed_values_int>, 256);
    registerNamedLegacyModule(u"KV:Fixed Values_Bool", u"Fixed Values (bool)", kControls, nullptr,
                              &createUnit<ug_fixed_values_bool>, 256);
    registerLegacyModule(u"Slider", 405, 144, nullptr, &createUnit<ug_slider>, 384);
    registerLegacyModule(u"List Entry", 407, 32828, nullptr, &createUnit<ug_combobox>, 384);
    registerLegacyModule(u"Text Entry", 406, 32828, nullptr, &createUnit<ug_text_entry>, 384);
    registerLegacyModule(u"Voltage To List", 499, 144, nullptr, &createUnit<ug_voltage_to_enum>, 256);
    registerLegacyModule(u"Voltage To List2", 487, 299, nullptr, &createUnit<ug_voltage_to_enum2>, 256);
    registerLegacyModule(u"KV Int To List", 135, 299, nullptr, &createUnit<ug_int_to_enum>, 256);
    registerLegacyModule(u"Switch (1->Many)", 438, 239, nullptr, &createUnit<ug_switch>, 256);
    registerLegacyModule(u"Switch (Many->1)", 439, 239, nullptr, &createUnit<ug_switch2>, 256);
    registerLegacyModule(u"random", 148, 144, nullptr, &createUnit<ug_random>, 256);
    // Unlike the units above, this one is described by its own XML and created through the SDK's
    // factory function.
    registerModuleFactoryXml(0, RandomFloat::moduleXml, &createSdkModule<RandomFloat>);
}
