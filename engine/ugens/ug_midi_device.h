// The base of unit generators that take MIDI: the channel selection, and the MIDI input
// that filters MIDI 1.0 by channel before handing it to onMidiData. Audio thread while
// running.
#pragma once
#include "engine/units/ug_base.h"

class ug_midi_device : public ug_base {
public:
    ug_midi_device();
    ug_base* clone(CloneMap&) override { return new ug_midi_device(); }
    void listPins(ug_pin_list& pins) override;
    void handleEvent(DspEvent* event) override;
    int open() override;

    // Audio thread: one MIDI message that passed the channel filter.
    virtual void onMidiData(int size, const uint8_t* bytes) {}

    int16_t midiChannel = -1; // -1 all channels, 0..15 channels 1..16
    int32_t midiState = 0;
};
