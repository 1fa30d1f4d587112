/*
 * Passes MIDI events to onMidiData after a channel check, hands other events to ug_base, and does
 * no per-sample work, so it is set to sleep from open on.
 */
#include "engine/ugens/ug_midi_device.h"

#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

ug_midi_device::ug_midi_device() = default;

void ug_midi_device::listPins(ug_pin_list& pins) {
    listPin(pins, &midiChannel, u"Channel", DR_IN, DT_ENUM, u"-1",
            u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
            PF_NONLINEAR_AUDIO_INPUT | PF_IGNORE_PATCH_CHANGE, u"MIDI Channel", nullptr);
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
}

void ug_midi_device::handleEvent(DspEvent* e) {
    if (e->eventType != kEventMidi) {
        ug_base::handleEvent(e);
        return;
    }
    const uint8_t* bytes = e->data();
    const int size = e->payloadSize;
    // A short message needs a status byte before its channel can be read.
    if (size > 0 && size < 4 && bytes[0] < 0x80)
        return;
    // Status 0x93 has channel nibble 3 and passes if midiChannel is 3 or -1. Statuses from 0xF0
    // carry no channel, and messages of 4 bytes or more are not filtered here.
    if (size < 4 && size > 0 && bytes[0] < 0xF0 && midiChannel != -1 && (bytes[0] & 0x0F) != midiChannel)
        return;
    onMidiData(size, bytes);
}

int ug_midi_device::open() {
    setSubProcess(&ug_base::sleepIfIdle);
    return ug_base::open();
}
