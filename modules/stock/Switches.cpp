/*
 * Routes MIDI between one fixed pin and a row of switched pins, and supplies the pin count and the
 * all-notes-off messages for that. Choice is read afresh for each message, while onSetPins uses
 * the remembered previous Choice to silence the side being left.
 */
#include "modules/stock/Switches.h"

namespace switch_detail {

int32_t switchedPinCount(MpPluginBase& module) {
    PinIterator it(&module);
    if (!it.isValid())
        return 0;
    // Relies on each switch having exactly two fixed pins: a host count of 5 gives 3 switched
    // pins.
    return std::max(it.getCount() - 2, 0);
}

namespace {
constexpr AllNotesOff allNotesOffOn(uint8_t channel) {
    // The channel fills the low four bits of the status byte, so it must be 0 to 15: channel 9
    // gives 0xB9.
    return {{0x40, static_cast<uint8_t>(0xB0 | channel), 0x7B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}};
}
} // namespace

const AllNotesOff allNotesOff[16] = {
    allNotesOffOn(0),  allNotesOffOn(1),  allNotesOffOn(2),  allNotesOffOn(3),
    allNotesOffOn(4),  allNotesOffOn(5),  allNotesOffOn(6),  allNotesOffOn(7),
    allNotesOffOn(8),  allNotesOffOn(9),  allNotesOffOn(10), allNotesOffOn(11),
    allNotesOffOn(12), allNotesOffOn(13), allNotesOffOn(14), allNotesOffOn(15),
};

} // namespace switch_detail

namespace {
// At the time stamp being handled.
void endAllNotes(MidiOutPin& out) {
    for (const auto& message : switch_detail::allNotesOff)
        out.send(message.bytes, static_cast<int32_t>(sizeof message.bytes));
}
} // namespace

SwitchMidiToOne::SwitchMidiToOne() {
    addPin(choice_);
    addPin(out_);
}

void SwitchMidiToOne::onMidiMessage(int32_t pinId, const uint8_t* midiMessage, int32_t size) {
    const int32_t c = choice_.getValue();
    // Switched ids start at 2, so Choice 1 listens to pin 3.
    if (names(c) && pinId == c + 2)
        out_.send(midiMessage, size);
}

void SwitchMidiToOne::onSetPins() {
    if (previousChoice_ != -1)
        endAllNotes(out_);
    previousChoice_ = choice_.getValue();
}

SwitchOneToMidi::SwitchOneToMidi() {
    addPin(choice_);
    addPin(in_);
}

void SwitchOneToMidi::onMidiMessage(int32_t pinId, const uint8_t* midiMessage, int32_t size) {
    const int32_t c = choice_.getValue();
    if (pinId == in_.getId() && names(c))
        pins_[static_cast<size_t>(c)].send(midiMessage, size);
}

void SwitchOneToMidi::onSetPins() {
    // Rejects both the initial -1 and an earlier Choice outside the outputs before indexing.
    if (names(previousChoice_))
        endAllNotes(pins_[static_cast<size_t>(previousChoice_)]);
    previousChoice_ = choice_.getValue();
}
