/*
 * Four units that produce or process MIDI: gate edges become notes, controllers become smoothed
 * signals, messages are sorted between two outputs, and panel clicks become notes. The controller
 * and filter units send incoming bytes through a converter whose callback, onPacket, works on
 * Universal MIDI Packets, so their tests deal with one format. The note and keyboard units build
 * their messages themselves, the first as 64-bit packets and the second as three plain bytes.
 * Units that have nothing to do hand over to sleepIfIdle.
 */
#include "engine/ugens/ug_midi_units.h"

#include "engine/ugens/UnitMechanics.h"
#include "engine/master/IKvAudioMaster.h"
#include "sdk/InterfaceObject.h"
#include "sdk/MessageIds.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "sdk/QueStreams.h"

#include <algorithm>
#include <cmath>

namespace {
// The first entry is -1 and the rest count up from it, so the entry 1 is stored as 0, the channel
// number used inside a MIDI message.
constexpr const char16_t* kChannelList = u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

constexpr const char16_t* kControllerList =
    u"<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time,6 - Data Entry "
    u"Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,12 - Effect 1 Control,13 - Effect 2 "
    u"Control,14,15,16 - General Purpose Slider,17 - General Purpose Slider,18 - General Purpose Slider,19 - "
    u"General Purpose Slider,20,21,22,23,24,25,26,27,28,29,30,31,32,33 - Mod Wheel LSB=33,34 - Breath LSB,35 - "
    u"LSB,36 - Foot LSB,37 - Portamento Time LSB,38 - Data Entry Slider LSB,39 - Volume LSB,40 - Balance "
    u"LSB,41,42 - Pan LSB=42,43 - Expression LSB,44 - Effect 1 LSB,45 - Effect 2 LSB,46,47,48 - General Purpose "
    u"LSB=48,49 - General Purpose LSB,50 - General Purpose LSB,51 - General Purpose "
    u"LSB,52,53,54,55,56,57,58,59,60,61,62,63,64 - Hold Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft "
    u"pedal,68 - Legato,69 - Hold 2 Pedal,70 - Sound Variation,71 - Sound Timbre,72 - Release Time,73 - Attack "
    u"Time,74 - Sound Brightness,75 - Sound Control,76 - Sound Control,77 - Sound Control,78 - Sound Control,79 "
    u"- Sound Control,80 - General Purpose button,81 - General Purpose button,82 - General Purpose button,83 - "
    u"General Purpose button,84,85,86,87,88 - Hires Velocity Prefix,89,90,91 - Effects Level,92 - Tremelo "
    u"Level,93 - Chorus Level,94 - Celeste level,95 - phaser level,96 - Data button Increment,97 - data button "
    u"decrement,98 - NRPN LO,98/99 - NRPN HI,100 - RPN LO,100/101 - RPN "
    u"HI,102=102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120 - All sound off,121 - "
    u"All controllers off,122 - local keybord on/off,123 - All notes off,124 - Omni Off,125 - Omni on,126 - "
    u"Monophonic,127 - Polyphonic";

// The 24 most significant data bits of a 64-bit packet (bytes 4, 5, 6).
uint32_t data24(gmpi::midi::message_view p) {
    // The lowest byte of the 32-bit value is left out. 24 bits are what a float holds exactly, so
    // the conversion in onPacket loses nothing more.
    return static_cast<uint32_t>(p[4]) << 16 | static_cast<uint32_t>(p[5]) << 8 | p[6];
}
} // namespace

// ---- Trigger to MIDI ---------------------------------------------------------------------

void ug_cv_midi::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Gate", DR_IN, DT_AUDIO, u"0", u"", PF_NONLINEAR_AUDIO_INPUT,
            u"Triggers the Note on message", &gate_);
    listPin(pins, nullptr, u"Pitch", DR_IN, DT_AUDIO, u"5", u"", PF_NONLINEAR_AUDIO_INPUT, u"Sets the note pitch",
            &pitch_);
    listPin(pins, nullptr, u"Velocity", DR_IN, DT_AUDIO, u"5", u"", PF_NONLINEAR_AUDIO_INPUT,
            u"Sets the note velocity", &velocity_);
    listPin(pins, &channel, u"Channel", DR_IN, DT_ENUM, u"0", kChannelList,
            PF_NONLINEAR_AUDIO_INPUT | PF_IGNORE_PATCH_CHANGE, u"MIDI Channel", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
    listPin(pins, &freqScale, u"Freq Scale", DR_IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ", PF_MINIMISED,
            u"Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

// There is nothing to scan until the gate starts to run; onPlugStateChange installs processGate
// then.
int ug_cv_midi::open() {
    ug_base::open();
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

// Converts a pitch sample to a note number from 0 to 127. The pitch is in volts after the factor
// of 10, so 0.5 is 5 V.
int ug_cv_midi::noteForPitch(float pitchSample, int scale) {
    const float volts = pitchSample * 10.0f;
    float note;
    if (scale == 0) {
        // One volt is twelve notes, and 5 V is note 69. The extra half turns the cast below into
        // rounding: 5.04 V gives 69.98 and stays at 69, while 5.05 V gives 70.1 and becomes 70.
        note = (volts - 5.0f) * 12.0f + 69.5f;
    } else {
        // 1 V per kHz: no logarithm of a frequency at or below 0 (or NaN); that is the bottom.
        const float x = volts * 2.2727273f;
        // x is the frequency relative to 440 Hz, and the factor is 12 / ln 2, so doubling x adds
        // twelve notes. No half is added here, so the note is cut down: 1 V, or 1 kHz, gives 83.2
        // and becomes 83.
        note = x > 0.0f ? 17.31234f * std::log(x) + 69.0f : 0.0f;
    }
    return static_cast<int>(ugens::clampFinite(note, 0.0f, 127.0f, 0.0f));
}

// Scales 0 to 1 to the 16-bit velocity of a packet: 0.5 becomes 32767. The lower limit gives 516,
// which is still 1 after cutting to 7 bits; a MIDI 1.0 note-on with velocity 0 would mean
// note-off.
uint16_t ug_cv_midi::velocityForSample(float v) {
    constexpr float kLowest = 0.007874016f; // 1/127
    if (v > 1.0f)
        v = 1.0f;
    if (!(v >= kLowest)) // NaN too
        v = kLowest;
    return static_cast<uint16_t>(static_cast<int32_t>(v * 65535.0f));
}

// Sends one message per gate edge; a gate that stays on the same side of zero sends nothing, so
// repeated calls do no harm.
void ug_cv_midi::evaluate(int64_t time, float gate, float pitch, float velocity) {
    const bool high = gate > 0.0f;
    if (high == gateState)
        return;
    gateState = high;
    // Both -1 (All) and 0 go out on the first channel, since a note must carry one definite
    // channel.
    const uint8_t c = channel > 0 ? static_cast<uint8_t>(channel & 0x0F) : 0;
    // 0x40 is message type 4, the 64-bit channel voice packet, in group 0. Status and channel go
    // in byte 1, the note in byte 2 and the velocity, high byte first, in bytes 4 and 5.
    uint8_t packet[8] = {0x40, 0, 0, 0, 0, 0, 0, 0};
    if (high) {
        // The note is kept because the pitch may move while the gate is up; the note-off must name
        // the note that was started.
        lastNote = static_cast<uint8_t>(noteForPitch(pitch, freqScale));
        const uint16_t w = velocityForSample(velocity);
        packet[1] = static_cast<uint8_t>(0x90 | c);
        packet[2] = lastNote;
        packet[4] = static_cast<uint8_t>(w >> 8);
        packet[5] = static_cast<uint8_t>(w & 0xFF);
    } else {
        packet[1] = static_cast<uint8_t>(0x80 | c);
        packet[2] = lastNote;
        // There is no release velocity to measure, so a middle value is sent.
        packet[4] = 0x7F;
        packet[5] = 0xFF;
    }
    plugs[kMidiOut]->transmitRaw(time, 8, packet);
}

// Pitch and velocity changes send nothing by themselves; both are read at the moment the gate
// rises or falls.
void ug_cv_midi::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (plug->index != kGate)
        return;
    // A running gate can cross zero at any sample, so processGate scans it. For other states one
    // look at the current value is enough, and the unit can sleep.
    if (state == ST_RUN) {
        setSubProcess(&ug_cv_midi::processGate);
        return;
    }
    evaluate(time, plug->getCurrentSample(), plugs[kPitch]->getCurrentSample(),
             plugs[kVelocity]->getCurrentSample());
    setSubProcess(&ug_base::sleepIfIdle);
}

void ug_cv_midi::processGate(int start, int count) {
    if (!gate_)
        return;
    // sampleClock belongs to the sample at start, so this is the time of index 0. With a clock of
    // 1000 and start 32 it is 968, and an edge at index 40 is sent at 1008.
    const int64_t first = sampleClock - start;
    for (int i = start; i < start + count; ++i) {
        // Without a buffer, pitch and velocity fall back to 0.5, which is note 69 on the 1 V per
        // octave scale and half velocity.
        if ((gate_[i] > 0.0f) != gateState)
            evaluate(first + i, gate_[i], pitch_ ? pitch_[i] : 0.5f, velocity_ ? velocity_[i] : 0.5f);
    }
}

// ---- Controllers -------------------------------------------------------------------------

ug_midi_controllers::ug_midi_controllers()
    : converter_(gmpi::midi::MessageSink(
          [this](gmpi::midi::message_view packet, int) { onPacket(packet); })) {}

// The output pins must stay in the order Aftertouch, Bender, controllers, as open pairs them with
// the smoothers by position.
void ug_midi_controllers::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, &midiChannel, u"Channel", DR_IN, DT_ENUM, u"-1", kChannelList,
            PF_NONLINEAR_AUDIO_INPUT | PF_IGNORE_PATCH_CHANGE, u"MIDI Channel", nullptr);
    static const char16_t* const defaults[kControllers] = {u"1", u"2", u"3", u"4"};
    for (int k = 0; k < kControllers; ++k)
        listPin(pins, &controllerTypes[static_cast<size_t>(k)], u"Type", DR_IN, DT_ENUM, defaults[k],
                kControllerList, PF_NONLINEAR_AUDIO_INPUT,
                u"Choose which MIDI controller you want converted to a Voltage output", nullptr);
    listPin(pins, nullptr, u"Aftertouch", DR_OUT, DT_AUDIO, u"", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Bender", DR_OUT, DT_AUDIO, u"", u"", 0, u"", nullptr);
    for (int k = 0; k < kControllers; ++k)
        listPin(pins, nullptr, u"Controller", DR_OUT, DT_AUDIO, u"", u"", 0, u"", nullptr);
}

// Smoother 0 belongs to Aftertouch, 1 to Bender and those from 2 on to the controllers, the same
// numbers that setOutput takes.
int ug_midi_controllers::open() {
    ug_midi_device::open();
    // A change takes 1/60 s: 800 samples at 48 kHz. This hides the steps of incoming controller
    // values.
    const int length = static_cast<int>(getSampleRate()) / 60;
    for (int k = 0; k < kSmoothers; ++k) {
        ug_output_smoother& s = smoothers[static_cast<size_t>(k)];
        const size_t plug = static_cast<size_t>(kAftertouch + k);
        if (plug < plugs.size())
            s.bind(plugs[plug], getBlockSize());
        // Outputs start from zero without a ramp; the real length is set afterwards.
        s.setTarget(0, 0.0f, 0);
        s.mode = ug_output_smoother::kLinear;
        s.transitionLength = length;
    }
    setSubProcess(&ug_midi_controllers::processSmoothers);
    return 0;
}

void ug_midi_controllers::resume() {
    ug_midi_device::resume();
    for (ug_output_smoother& s : smoothers)
        s.restartHold(getBlockSize());
}

void ug_midi_controllers::onMidiData(int size, const uint8_t* bytes) {
    if (size <= 0 || !bytes)
        return;
    converter_.processMidi1(gmpi::midi::message_view(bytes, static_cast<size_t>(size)), -1);
}

// The processor is installed again because processSmoothers may have switched to sleepIfIdle once
// the outputs settled. The value ramps from the time of the message.
void ug_midi_controllers::setOutput(int index, float value) {
    ug_output_smoother& s = smoothers[static_cast<size_t>(index)];
    setSubProcess(&ug_midi_controllers::processSmoothers);
    s.setTarget(sampleClock, value, s.transitionLength);
    s.holdCountdown = getBlockSize();
}

// The status sits in the top bits of the key and the message type in its low byte. Channel
// pressure (0xD) drives Aftertouch; pressure for single notes (0xA) falls to the default and is
// ignored.
void ug_midi_controllers::onPacket(gmpi::midi::message_view p) {
    const auto key = static_cast<uint32_t>(umpMessageKey(p.data(), p.size()));
    if ((key & 0xFF) != 4)
        return; // only whole 64-bit channel-voice packets
    const float d = static_cast<float>(data24(p));
    switch (key >> 24) {
    case 0xB:
        // The loop does not stop at the first match, so several outputs can follow the same
        // controller.
        for (int k = 0; k < kControllers; ++k)
            if (controllerTypes[static_cast<size_t>(k)] == p[2])
                setOutput(2 + k, d / 16777215.0f);
        break;
    case 0xD:
        setOutput(0, d / 16777215.0f);
        break;
    case 0xE:
        // Pitch bend is centred, so it is stretched to -1 to 1: data 0 gives -1, 0x800000 about 0
        // and 0xFFFFFF gives 1.
        setOutput(1, d * 2.0f / 16777215.0f - 1.0f);
        break;
    default:
        break;
    }
}

void ug_midi_controllers::processSmoothers(int start, int count) {
    bool busy = false;
    // process stands on the left of the || on purpose: with busy first, the smoothers after a busy
    // one would be skipped and their outputs would stall.
    for (ug_output_smoother& s : smoothers)
        busy = s.process(start, count) || busy;
    if (!busy)
        setSubProcess(&ug_base::sleepIfIdle);
}

// ---- MIDI Filter -------------------------------------------------------------------------

ug_midi_filter::ug_midi_filter()
    : converter_(gmpi::midi::MessageSink([this](gmpi::midi::message_view packet, int) { onPacket(packet); })) {}

// Two MIDI outputs share the work: whatever does not go to MIDI Out leaves through MIDI Excluded.
void ug_midi_filter::listPins(ug_pin_list& pins) {
    constexpr uint32_t NL = PF_NONLINEAR_AUDIO_INPUT;
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"", u"", 0, u"MIDI Input Plug", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"MIDI Output Plug", nullptr);
    listPin(pins, &channelLo, u"Channel Lo", DR_IN, DT_ENUM, u"1", u"range 1,16", NL, u"MIDI Channel Low", nullptr);
    listPin(pins, &channelHi, u"Channel Hi", DR_IN, DT_ENUM, u"16", u"range 1,16", NL, u"MIDI Channel Hi", nullptr);
    listPin(pins, &noteLo, u"Note Lo", DR_IN, DT_ENUM, u"0", u"range 0,127", NL, u"Note Low", nullptr);
    listPin(pins, &noteHi, u"Note Hi", DR_IN, DT_ENUM, u"127", u"range 0,127", NL, u"Note Hi", nullptr);
    listPin(pins, &velocityLo, u"Velocity Lo", DR_IN, DT_ENUM, u"0", u"range 0,127", NL, u"Velocity Low",
            nullptr);
    listPin(pins, &velocityHi, u"Velocity Hi", DR_IN, DT_ENUM, u"127", u"range 0,127", NL, u"Velocity Hi",
            nullptr);
    listPin(pins, &programChange, u"Program Change", DR_IN, DT_ENUM, u"1", u"Off,On", 0, u"Program Change",
            nullptr);
    listPin(pins, nullptr, u"MIDI Excluded", DR_OUT, DT_MIDI, u"", u"", 0, u"MIDI Output Plug", nullptr);
}

void ug_midi_filter::onMidiData(int size, const uint8_t* bytes) {
    if (size <= 0 || !bytes)
        return;
    converter_.processMidi1(gmpi::midi::message_view(bytes, static_cast<size_t>(size)), -1);
}

// Decides on which output a packet leaves. The limits are inclusive, so a low limit above its high
// limit lets nothing through for that test.
bool ug_midi_filter::passes(gmpi::midi::message_view p) const {
    const auto key = static_cast<uint32_t>(umpMessageKey(p.data(), p.size()));
    if ((key & 0xFF) != 4)
        return false; // system messages, SysEx and every other packet type
    // The channel in the packet counts from 0 and the pins from 1, hence the - 1 on both limits.
    const int ch = static_cast<int>((key >> 16) & 0x0F);
    if (ch < channelLo - 1 || ch > channelHi - 1)
        return false;
    const int note = p[2];
    const bool inNoteRange = noteLo <= note && note <= noteHi;
    switch (key >> 24) {
    // Note-offs skip the velocity test, because their velocity says nothing about the one the note
    // was started with; filtering on it could leave a passed note hanging.
    case 0x8:
        return inNoteRange;
    case 0x9: {
        const uint32_t v16 = static_cast<uint32_t>(p[4]) << 8 | p[5];
        // The factor is 127 / 65535, and the half rounds: 0x8000 gives 63.5 + 0.5 and becomes 64.
        // Small values that round to 0 are raised to 1, so a Velocity Lo of 1 still lets them
        // pass.
        const int v = std::max(1, static_cast<int>(static_cast<float>(v16) * 0.0019378958f + 0.5f));
        return inNoteRange && velocityLo <= v && v <= velocityHi;
    }
    // The Program Change switch also governs pressure for single notes, which must be in the note
    // range as well.
    case 0xA:
        return inNoteRange && programChange != 0;
    case 0xC:
        return programChange != 0;
    // Controllers, channel pressure and pitch bend depend on the channel alone.
    default:
        return true;
    }
}

// What goes out is the converted packet, not the bytes that came in. An empty packet goes to
// neither output.
void ug_midi_filter::onPacket(gmpi::midi::message_view p) {
    if (p.empty())
        return;
    UPlug* out = plugs[passes(p) ? kMidiOut : kMidiExcluded];
    out->transmitRaw(sampleClock, static_cast<int32_t>(p.size()), p.data());
}

// ---- KeyBoard ----------------------------------------------------------------------------

ug_midi_keyboard::ug_midi_keyboard() {
    setSubProcess(&ug_midi_keyboard::processPending);
}

void ug_midi_keyboard::listPins(ug_pin_list& pins) {
    listPin(pins, &channel, u"Channel", DR_IN, DT_ENUM, u"0", kChannelList,
            PF_NONLINEAR_AUDIO_INPUT | PF_IGNORE_PATCH_CHANGE, u"MIDI Channel", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
}

// The ring gets its full size here, so queueing a message later needs no allocation. head_ is the
// oldest entry and count_ the number waiting.
int ug_midi_keyboard::open() {
    list_.assign(kListCapacity, 0u);
    head_ = 0;
    count_ = 0;
    return ug_base::open();
}

// Reads one panel message, made of an unused integer, a byte count and the MIDI bytes, and queues
// it for processPending. A short or malformed message is dropped before anything is queued.
void ug_midi_keyboard::handleGuiMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) {
    ug_base::handleGuiMessage(id, stream, length);
    if (id != moduleMessageId)
        return;
    int32_t unused = 0;
    int32_t size = 0;
    if (!stream.readValue(unused) || !stream.readValue(size))
        return;
    // The length must be covered by the bytes that came with the message.
    if (size < 3 || size > stream.remaining())
        return;
    uint8_t midi[3] = {};
    if (!stream.read(midi, 3))
        return;
    // The panel sends one message; anything after its three bytes is skipped.
    for (int32_t left = size - 3; left > 0;) {
        uint8_t skip[64];
        const int32_t n = std::min<int32_t>(left, static_cast<int32_t>(sizeof(skip)));
        if (!stream.read(skip, static_cast<uint32_t>(n)))
            break;
        left -= n;
    }
    // The empty test covers messages that come before open, when the size would be zero and the
    // modulo below would divide by it. When the ring is full the new message is dropped and
    // counted, and the waiting ones are kept.
    if (list_.empty() || count_ >= static_cast<int>(list_.size())) {
        ++dropped_;
        return;
    }
    uint8_t status = midi[0];
    // A chosen channel replaces the one in a channel message: 0x90 with channel 2 becomes 0x92.
    // With -1 the panel's own channel stays, and system messages are not touched.
    if (channel >= 0 && channel <= 15 && status >= 0x80 && status < 0xF0)
        status = static_cast<uint8_t>((status & 0xF0) | channel);
    // The three bytes share one word with the status lowest: 0x90, 60, 100 becomes 0x643C90.
    // processPending takes them apart in the same order.
    const uint32_t value = static_cast<uint32_t>(midi[2]) << 16 | static_cast<uint32_t>(midi[1]) << 8 | status;
    list_[static_cast<size_t>((head_ + count_) % static_cast<int>(list_.size()))] = value;
    ++count_;
}

// Empties the queue in order of arrival; the messages of one call share the same timestamp.
// sleepIfIdle is called rather than installed, so this method remains the processor for the next
// message.
void ug_midi_keyboard::processPending(int start, int count) {
    while (count_ > 0) {
        const uint32_t value = list_[static_cast<size_t>(head_)];
        head_ = (head_ + 1) % static_cast<int>(list_.size());
        --count_;
        const uint8_t bytes[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16)};
        if (plugs.size() > 1)
            plugs[1]->transmitRaw(sampleClock, 3, bytes);
    }
    sleepIfIdle(start, count);
}

// ---- Registration ------------------------------------------------------------------------

void registerMidiUnitGenerators() {
    using ugens::createUnit;
    registerLegacyModule(u"Trigger to MIDI", 484, 144, nullptr, &createUnit<ug_cv_midi>, 256);
    registerLegacyModule(u"Controllers", 431, 292, nullptr, &createUnit<ug_midi_controllers>, 256);
    registerLegacyModule(u"MIDI Filter", 492, 292, nullptr, &createUnit<ug_midi_filter>, 256);
    registerLegacyModule(u"KeyBoard", 464, 144, nullptr, &createUnit<ug_midi_keyboard>, 384);
}
