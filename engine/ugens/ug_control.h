// Panel controls driven by patch parameters: "Slider" (an audio output that glides to each
// new value), "List Entry" (an enumerated choice) and "Text Entry" (a text). Each reacts only
// to its "patchValue" input, which the container's parameter setter feeds; the MIDI pins are
// carried for the patch document and take no part in processing. Built on the graph-build
// thread; values arrive and are sent on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <limits>
#include <string>

class ug_control : public ug_base {
public:
    ug_control();
    int open() override;

    int16_t midiChannel = -1;
    int16_t midiControllerId = -1;
    int16_t nrpn = 0;
    bool ignoreProgramChange = false;

protected:
    // Pins 0 to 5, common to every panel control.
    void listCommonPins(ug_pin_list& pins);
};

class ug_slider : public ug_control {
public:
    enum Pin { kSignalOut = 6, kLoValue, kHiValue, kAppearance, kShowReadout, kShowTitle, kPatchValue };
    static constexpr double kNoValue = std::numeric_limits<double>::max();

    ug_base* clone(CloneMap&) override { return new ug_slider(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    // Audio thread: a new patch value starts a glide (or jumps, the first time).
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Audio thread.
    void processGlide(int start, int count);

    float patchValue = 0.0f;
    float loValue = 0.0f;
    float hiValue = 10.0f;
    int16_t appearance = 1;
    bool showReadout = true;
    bool showTitle = true;

    double current = kNoValue;
    double increment = 0.0;
    double target = 0.0;
    double rate = 0.0;
    double rate1ms = 0.0;
    double rateLimit50ms = 0.0;

private:
    float* out_ = nullptr;
};

class ug_combobox : public ug_control {
public:
    enum Pin { kChoice = 6, kAppearance, kShowTitle, kPatchValue };

    ug_base* clone(CloneMap&) override { return new ug_combobox(); }
    void listPins(ug_pin_list& pins) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    int16_t choice = 0;
    int16_t appearance = 0;
    bool showTitle = true;
    int16_t patchValue = 0;
};

class ug_text_entry : public ug_control {
public:
    enum Pin { kTextOut = 6, kShowTitle, kPatchValue };

    ug_text_entry();
    ug_base* clone(CloneMap&) override { return new ug_text_entry(); }
    void listPins(ug_pin_list& pins) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    std::u16string textOut;
    bool showTitle = true;
    std::u16string patchValue;
};

// Registers the control-value, list, switch and random unit generators.
void registerControlValueUnitGenerators();
