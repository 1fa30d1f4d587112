// Selector modules for control values and MIDI. A many-to-one switch passes the input chosen
// by its Choice pin (pin 0) to its output (pin 1); a one-to-many switch passes its input
// (pin 1) to the output chosen by Choice. The switched pins (from id 2) are as many as the
// patch gave the module: counted from the host's pin iterator in open.
//
// The MIDI switches end every note of all 16 channels on the side they switch away from, so
// that a change of Choice leaves no note hanging.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace switch_detail {
// The number of switched pins: the host's pin count less the two fixed pins; none when the
// host gives no iterator or a count below 2. Graph-building thread (the host allocates).
int32_t switchedPinCount(MpPluginBase& module);

// A MIDI 2.0 control change 123 (all notes off), data 0xFFFFFFFF, group 0, per channel.
struct AllNotesOff {
    uint8_t bytes[8];
};
extern const AllNotesOff allNotesOff[16];
} // namespace switch_detail

// Creates the switched pins in open; they live in a growable array owned by the module and
// are registered after the fixed pins, so their ids are 2, 3, ... Pins must not move once
// registered: the array is sized once and never grows again.
template <class Base, class Pin> class SwitchBase : public Base {
public:
    int32_t open() override {
        if (pins_.empty()) {
            pins_.resize(static_cast<size_t>(switch_detail::switchedPinCount(*this)));
            for (auto& pin : pins_)
                this->addPin(pin);
        }
        return Base::open();
    }

protected:
    int32_t switchedCount() const { return static_cast<int32_t>(pins_.size()); }
    bool names(int32_t index) const { return index >= 0 && index < switchedCount(); }

    std::vector<Pin> pins_;
};

// "KV Switch > (Float)" and its kin: the output takes input Choice whenever Choice or that
// input changes. A Choice outside the inputs leaves the output as it is.
template <class T> class SwitchManyToOne : public SwitchBase<MpBase2, MpControlPin<T, MP_IN>> {
public:
    SwitchManyToOne() {
        this->addPin(choice_);
        this->addPin(out_);
    }

    // Audio thread. Texts and blobs are value copies.
    void onSetPins() override {
        const int32_t c = choice_.getValue();
        if (!this->names(c))
            return;
        const auto& input = this->pins_[static_cast<size_t>(c)];
        if (choice_.isUpdated() || input.isUpdated())
            out_.setValue(input.getValue()); // sends only when it differs
    }

private:
    EnumInPin choice_;
    MpControlPin<T, MP_OUT> out_;
};

// "KV Switch < (Float)" and its kin: the selected output carries the input, the one selected
// before returns to zero (empty for texts and blobs). A new input value sends the zero and
// then the value at one time stamp; the receiver keeps the later one.
template <class T> class SwitchOneToMany : public SwitchBase<MpBase2, MpControlPin<T, MP_OUT>> {
public:
    SwitchOneToMany() {
        this->addPin(choice_);
        this->addPin(in_);
    }

    // Audio thread.
    void onSetPins() override {
        if (this->names(selected_))
            this->pins_[static_cast<size_t>(selected_)].setValue(T{}); // sent when not zero already
        const int32_t c = choice_.getValue();
        if (this->names(c)) {
            this->pins_[static_cast<size_t>(c)].setValue(in_.getValue());
            selected_ = c;
        }
    }

private:
    EnumInPin choice_;
    MpControlPin<T, MP_IN> in_;
    int32_t selected_ = -1;
};

// "KV Switch > (MIDI)": MIDI of the selected input goes to the output; MIDI of any other
// input (its note-offs too) is dropped. Every Choice after the first ends all notes.
class SwitchMidiToOne : public SwitchBase<MpBase2, MidiInPin> {
public:
    SwitchMidiToOne();

    // Audio thread.
    void onMidiMessage(int32_t pinId, const uint8_t* midiMessage, int32_t size) override;
    void onSetPins() override;

private:
    EnumInPin choice_;
    MidiOutPin out_;
    int32_t previousChoice_ = -1;
};

// "KV Switch < (MIDI)": MIDI of the input goes to the selected output; on a Choice event the
// output selected before has all its notes ended.
class SwitchOneToMidi : public SwitchBase<MpBase2, MidiOutPin> {
public:
    SwitchOneToMidi();

    // Audio thread.
    void onMidiMessage(int32_t pinId, const uint8_t* midiMessage, int32_t size) override;
    void onSetPins() override;

private:
    EnumInPin choice_;
    MidiInPin in_;
    int32_t previousChoice_ = -1;
};
