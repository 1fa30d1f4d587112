/*
 * Note-driven gates and value converters share a few helpers here. Incoming MIDI bytes go through
 * a converter whose callback hands packets to onNote, where the held-note table decides whether
 * the gate rises, falls or stays. Timed effects, such as the retrigger gap and the trigger pulse,
 * count samples in a sub-process that replaces itself with an idle one when done. The other
 * modules work from onSetPins: they scale and smooth values, pass them on, or send a control
 * change when the data word differs from the last one sent.
 */
#include "modules/stock/MidiModules.h"

#include "sdk/Midi2Packets.h"

#include <algorithm>

namespace midimodules {

int noteEvent(gmpi::midi::message_view packet, int& note) {
    // The whole-packet test comes first because the header bytes are read after it. On this return
    // note is left untouched.
    if (!gmpi::midi_2_0::isWholeMidi2Packet(packet) || (packet[0] >> 4) != gmpi::midi_2_0::kChannelVoice64Type)
        return 0;
    // Example: the bytes 0x40 0x90 0x3C give note 60 and a result of 1. Velocity is not looked at,
    // so the status alone decides.
    note = packet[2] & 0x7F;
    switch (packet[1] >> 4) {
    case static_cast<int>(gmpi::midi_2_0::Status::NoteOn):
        return 1;
    case static_cast<int>(gmpi::midi_2_0::Status::NoteOff):
        return -1;
    default:
        return 0;
    }
}

uint32_t controlDataWord(float x) {
    return gmpi::midi_2_0::dataWordFromFloat(x);
}

// The table keeps one flag per note number, with no count and no channel: a note struck twice is
// released by one note off, and equal numbers on two channels share a flag. A repeated note on
// still returns 1, which lets the callers retrigger.
int HeldNotes::apply(gmpi::midi::message_view packet) {
    int note = 0;
    const int kind = noteEvent(packet, note);
    if (kind < 0) {
        held_[static_cast<size_t>(note)] = false;
        return std::find(held_.begin(), held_.end(), true) != held_.end() ? 0 : -1;
    }
    if (kind > 0)
        held_[static_cast<size_t>(note)] = true;
    return kind;
}

void feedMidi(Midi1To2Converter& converter, const uint8_t* message, int32_t size, int position) {
    if (!message || size <= 0)
        return;
    converter.processMidi1(gmpi::midi::message_view(message, static_cast<size_t>(size)), position);
}

} // namespace midimodules

// ---- MIDItoGate ---------------------------------------------------------------------------

MidiToGate::MidiToGate()
    : converter_([this](gmpi::midi::message_view m, int t) { onNote(m, t); }) {
    addPin(midiIn_);
    addPin(retrigger_);
    addPin(gate_);
}

void MidiToGate::onMidiMessage(int32_t, const uint8_t* midiMessage, int32_t size) {
    midimodules::feedMidi(converter_, midiMessage, size, getBlockPosition());
}

void MidiToGate::onNote(gmpi::midi::message_view packet, int) {
    const int change = held_.apply(packet);
    if (change < 0) {
        gate_.setValue(false);
    } else if (change > 0) {
        // A new note over a high gate needs a low gap, or the next module would see no edge. If
        // the gate is already low, or retrigger is off, it is simply set high.
        if (gate_.getValue() && retrigger_.getValue()) {
            gate_.setValue(false);
            retriggerCountdown_ = retriggerSamples;
            allowSleep(false);
            setSubProcess(&MidiToGate::subProcessRetrigger);
        } else {
            gate_.setValue(true);
        }
    }
}

void MidiToGate::subProcessRetrigger(int sampleFrames) {
    // The strict comparison keeps the offset inside this span. With 3 samples to go and spans of 2
    // frames, the first leaves 1 and the second raises the gate at offset 1, three samples after
    // the drop.
    if (retriggerCountdown_ < sampleFrames) {
        gate_.setValue(true, getBlockPosition() + retriggerCountdown_);
        allowSleep(true);
        setSubProcess(&MpBase2::subProcessNothing);
    }
    retriggerCountdown_ -= sampleFrames;
}

// ---- MIDItoGate2 --------------------------------------------------------------------------

MidiToGate2::MidiToGate2()
    : converter_([this](gmpi::midi::message_view m, int t) { onNote(m, t); }) {
    addPin(midiIn_);
    addPin(trigger_);
    addPin(gate_);
}

int32_t MidiToGate2::open() {
    // Truncated to whole samples: 44100 Hz gives 22.
    triggerLength_ = static_cast<int32_t>(getSampleRate() * 0.0005f);
    return MpBase2::open();
}

void MidiToGate2::onMidiMessage(int32_t, const uint8_t* midiMessage, int32_t size) {
    midimodules::feedMidi(converter_, midiMessage, size, getBlockPosition());
}

void MidiToGate2::onNote(gmpi::midi::message_view packet, int) {
    const int change = held_.apply(packet);
    if (change < 0) {
        gate_.setValue(false);
        trigger_.setValue(false);
    } else if (change > 0) {
        gate_.setValue(true);
        trigger_.setValue(true);
        // A note arriving during a pulse restarts the count without a low gap, so the trigger
        // stays high for longer.
        triggerCountdown_ = triggerLength_;
        allowSleep(false);
        setSubProcess(&MidiToGate2::subProcessTrigger);
    }
}

void MidiToGate2::subProcessTrigger(int sampleFrames) {
    for (int i = 0; i < sampleFrames; ++i) {
        // The test reads the old count and then lowers it. A count of 22 passes at offsets 0 to 22
        // and drops the trigger at offset 23, so the pulse is 23 samples long.
        if (triggerCountdown_-- < 0) { // lasts the length plus one sample
            trigger_.setValue(false, getBlockPosition() + i);
            allowSleep(true);
            setSubProcess(&MpBase2::subProcessNothing);
            return;
        }
    }
}

// ---- Note Expression ----------------------------------------------------------------------

NoteExpression::NoteExpression() {
    for (FloatInPin& p : in_)
        addPin(p);
    for (SmartAudioPin& p : out_)
        addPin(p);
}

int32_t NoteExpression::open() {
    // Kept as a double so that the fraction survives: 44100 Hz gives 220.5 samples.
    const double transition = static_cast<double>(getSampleRate()) * 0.005;
    for (SmartAudioPin& p : out_) {
        p.setSmoothingMode(SmartAudioPin::Cubic);
        p.setTransitionSamples(transition);
    }
    setSubProcess(&NoteExpression::subProcess);
    return MpBase2::open();
}

void NoteExpression::onSetPins() {
    for (int32_t i = 0; i < channels; ++i)
        if (in_[static_cast<size_t>(i)].isUpdated())
            out_[static_cast<size_t>(i)].setValueSmoothed(in_[static_cast<size_t>(i)].getValue() * 0.1);
    setSubProcess(&NoteExpression::subProcess);
}

void NoteExpression::subProcess(int sampleFrames) {
    for (SmartAudioPin& p : out_)
        p.subProcess(getBlockPosition(), sampleFrames);
}

// ---- Note Expression2 ---------------------------------------------------------------------

NoteExpression2::NoteExpression2() {
    for (FloatInPin& p : in_)
        addPin(p);
    for (FloatOutPin& p : out_)
        addPin(p);
}

void NoteExpression2::onSetPins() {
    for (int32_t i = 0; i < channels; ++i)
        if (in_[static_cast<size_t>(i)].isUpdated())
            out_[static_cast<size_t>(i)].setValue(in_[static_cast<size_t>(i)].getValue());
}

// ---- Volts to MIDI CC ---------------------------------------------------------------------

VoltsToMidiCc::VoltsToMidiCc() {
    addPin(in_);
    addPin(channel_);
    addPin(controller_);
    addPin(midiOut_);
}

void VoltsToMidiCc::onSetPins() {
    if (channel_.isUpdated() || controller_.isUpdated()) {
        // Data words repeat their lowest two bits from the two above; 8 ends in 10 then 00, so it
        // can't equal one and the next sendAt must send.
        lastData_ = 8; // the same value goes out again under the new address
        sendAt(getBlockPosition());
    }
    // A streaming input is sampled once per span by subProcess. A steady one is sent once here,
    // and if the address change above has already sent it, sendAt drops the duplicate.
    if (in_.isStreaming()) {
        setSubProcess(&VoltsToMidiCc::subProcess);
    } else {
        setSubProcess(&MpBase::subProcessNothing);
        sendAt(getBlockPosition());
    }
}

void VoltsToMidiCc::subProcess(int bufferOffset, int sampleFrames) {
    if (sampleFrames > 0)
        sendAt(bufferOffset + sampleFrames - 1);
}

void VoltsToMidiCc::sendAt(int32_t position) {
    const uint32_t data = midimodules::controlDataWord(in_.getBuffer()[position]);
    if (data == lastData_)
        return;
    lastData_ = data;
    // A control-change packet in group 0, with the data word's high byte first. An input of 0.5
    // becomes 2^29, widens to 0x80000000 and goes out as 80 00 00 00. The masks wrap channel and
    // controller into range: channel 17 is sent as 1.
    const uint8_t packet[8] = {0x40,
                               static_cast<uint8_t>(0xB0 | (channel_.getValue() & 0x0F)),
                               static_cast<uint8_t>(controller_.getValue() & 0x7F),
                               0,
                               static_cast<uint8_t>(data >> 24),
                               static_cast<uint8_t>(data >> 16),
                               static_cast<uint8_t>(data >> 8),
                               static_cast<uint8_t>(data)};
    midiOut_.send(packet, 8, position);
}
