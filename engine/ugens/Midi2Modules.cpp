/*
 * Converts MIDI messages between the 1.0 and 2.0 formats, and forwards or produces shared blobs.
 * The converter passes on what already has the wanted format, sends MIDI 1.0 through toMidi2_,
 * whose sink writes to the output pin, and takes MIDI 2.0 packets apart itself with note and
 * controller state kept between calls. The MPE module folds member-channel messages into
 * expression_ and announces a bend range per channel when its mode pin changes. The test module
 * lends out its own text buffers and rewrites one only when no receiver holds it.
 */
#include "engine/ugens/Midi2Modules.h"

#include "sdk/ModuleFactory.h"
#include "sdk/MpModuleFactory.h"

#include <charconv>
#include <cmath>

using gmpi::midi::message_view;
using namespace gmpi::midi_2_0;

namespace {
// Masks instead of clamping: 128 becomes 0, not 127. The clear top bit keeps a data byte from
// being read as a status byte.
constexpr uint8_t data7(int value) {
    return static_cast<uint8_t>(value & 0x7F);
}
} // namespace

// ---- KV MIDI2 Converter ------------------------------------------------------------------

const char* const MIDI2Converter::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV MIDI2 Converter" name="MIDI2 Converter" category="MIDI">
    <Audio>
      <Pin name="MIDI In" datatype="midi" />
      <Pin name="MIDI Out" datatype="midi" direction="out" />
      <Pin name="Output Mode" datatype="enum" metadata="MIDI 1.0, MIDI 2.0" />
    </Audio>
  </Plugin>
</PluginList>
)";

MIDI2Converter::MIDI2Converter()
    : toMidi2_(gmpi::midi::MessageSink(
          [this](message_view packet, int) { midiOut_.send(packet.data(), static_cast<int32_t>(packet.size())); })) {
    addPin(midiIn_);
    addPin(midiOut_);
    addPin(outputMode_);
    for (int n = 0; n < 256; ++n) {
        pitch_[static_cast<size_t>(n)] = static_cast<float>(n);
        noteMap_[static_cast<size_t>(n)] = static_cast<uint8_t>(n);
    }
    // Neither -1 nor 255 can equal a converted value (0..1 and 0..127), so the first message of a
    // controller counts as a change.
    lastHighRes_.fill(-1.0f);
    last7Bit_.fill(255);
}

void MIDI2Converter::onMidiMessage(int32_t, const uint8_t* bytes, int32_t size) {
    if (!bytes || size <= 0)
        return;
    const message_view m(bytes, static_cast<size_t>(size));
    const bool midi2 = isMidi2Message(m);
    const bool wantMidi2 = outputMode_.getValue() == kMidi2;
    if (midi2 == wantMidi2) {
        midiOut_.send(bytes, size);
    } else if (!midi2) {
        toMidi2_.processMidi1(m, -1);
    } else {
        convertToMidi1(bytes, size);
    }
}

void MIDI2Converter::convertToMidi1(const uint8_t* p, int32_t size) {
    // Type and size are tested before any read past p[0], so p[1] to p[7] are there for the cases
    // below.
    if (size < 1 || (p[0] >> 4) != kChannelVoice64Type || static_cast<size_t>(size) != umpPacketSize(p[0] >> 4))
        return;
    const int c = p[1] & 0x0F;
    const uint8_t n = p[2];
    const uint32_t d24 = static_cast<uint32_t>(p[4]) << 16 | static_cast<uint32_t>(p[5]) << 8 | p[6];
    const uint32_t v16 = static_cast<uint32_t>(p[4]) << 8 | p[5];
    const auto velocity7 = [](uint32_t v) { return static_cast<int>(static_cast<float>(v) * 127.0f / 65535.0f + 0.5f); };
    const auto pressure7 = [](uint32_t d) { return static_cast<int>(static_cast<float>(d) * 7.5697908e-6f + 0.5f); };
    switch (p[1] >> 4) {
    case 0x0:
        // Only stored: the pitch takes effect at the next note-on, and a note already sounding
        // stays as it is. 60.5 semitones arrive as d24 = 7929856, and 7929856 / 131072 = 60.5.
        if (p[3] == 3) // per-note pitch, 7.25: semitones in the top bits of the data word
            pitch_[n] = static_cast<float>(d24) / 131072.0f;
        return;
    case 0x8: {
        // The note-off must name the note that the note-on sent, even if the pitch changed in
        // between. The map then returns to the note's own number.
        const uint8_t m[3] = {static_cast<uint8_t>(0x80 + c), data7(noteMap_[n]), data7(velocity7(v16))};
        noteMap_[n] = n;
        sendMidi1(m, 3);
        return;
    }
    case 0x9: {
        // Nearest semitone, halves upward: a stored pitch of 61.5 for note 60 sounds as 62.
        const uint8_t note = data7(static_cast<int>(std::floor(pitch_[n] + 0.5f)));
        noteMap_[n] = note;
        const int v = velocity7(v16);
        // A MIDI 1.0 note-on of velocity 0 means note-off, so a quiet note such as v16 = 200 is
        // sent with velocity 1.
        const uint8_t m[3] = {static_cast<uint8_t>(0x90 + c), note, data7(v < 1 ? 1 : v)};
        sendMidi1(m, 3);
        return;
    }
    case 0xA: {
        const uint8_t m[3] = {static_cast<uint8_t>(0xA0 + c), data7(noteMap_[n]), data7(pressure7(d24))};
        sendMidi1(m, 3);
        return;
    }
    case 0xB: {
        if (n >= 128)
            return;
        const float v = static_cast<float>(d24) / 16777215.0f;
        const int t = static_cast<int>(v * 127.0f + 0.5f);
        // A change of the low bits alone sends nothing; an exact repeat is sent again.
        const bool send = t != last7Bit_[n] || v == lastHighRes_[n];
        last7Bit_[n] = static_cast<uint8_t>(t);
        lastHighRes_[n] = v;
        if (send) {
            const uint8_t m[3] = {static_cast<uint8_t>(0xB0 + c), n, data7(t)};
            sendMidi1(m, 3);
        }
        return;
    }
    case 0xC: {
        if (p[3] & 1) {
            // Bank select goes out first because a receiver applies the bank at the next program
            // change.
            const uint8_t msb[3] = {static_cast<uint8_t>(0xB0 + c), 0, data7(p[6])};
            const uint8_t lsb[3] = {static_cast<uint8_t>(0xB0 + c), 32, data7(p[7])};
            sendMidi1(msb, 3);
            sendMidi1(lsb, 3);
        }
        const uint8_t m[2] = {static_cast<uint8_t>(0xC0 + c), data7(p[4])};
        sendMidi1(m, 2);
        return;
    }
    case 0xD: {
        const uint8_t m[2] = {static_cast<uint8_t>(0xD0 + c), data7(pressure7(d24))};
        sendMidi1(m, 2);
        return;
    }
    case 0xE: {
        // Scales 24 bits to 14: the centre 0x800000 gives 8192, sent low seven bits first as 0 and
        // 64.
        const int b = static_cast<int>(static_cast<float>(d24) * 0.00097650301f + 0.5f);
        const uint8_t m[3] = {static_cast<uint8_t>(0xE0 + c), data7(b), data7(b >> 7)};
        sendMidi1(m, 3);
        return;
    }
    default:
        return;
    }
}

// ---- KV MPE to MIDI2 ---------------------------------------------------------------------

const char* const MPEToMIDI2::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV MPE to MIDI2" name="MPE to MIDI2" category="MIDI">
    <Audio>
      <Pin name="MIDI In" datatype="midi" />
      <Pin name="MIDI Out" datatype="midi" direction="out" />
      <Pin name="MPE Mode" datatype="enum" metadata="MPE Off, MPE On" />
    </Audio>
  </Plugin>
</PluginList>
)";

MPEToMIDI2::MPEToMIDI2() {
    addPin(midiIn_);
    addPin(midiOut_);
    addPin(mpeMode_);
}

void MPEToMIDI2::onMidiMessage(int32_t, const uint8_t* bytes, int32_t size) {
    if (!bytes || size <= 0)
        return;
    const message_view m(bytes, static_cast<size_t>(size));
    // Only MIDI 1.0 on a member channel is folded; the manager channel, MIDI 2.0 packets and all
    // input in the off mode go out unchanged.
    if (mpeMode_.getValue() == 1 && !isMidi2Message(m) && !isManagerChannel(bytes[0] & 0x0F)) {
        const gmpi::midi::MessageSink out(
            [this](message_view packet, int) { midiOut_.send(packet.data(), static_cast<int32_t>(packet.size())); });
        foldMpeMidi1(*this, expression_, m, -1, out); // messages the fold does not take are dropped
        return;
    }
    midiOut_.send(bytes, size);
}

void MPEToMIDI2::onSetPins() {
    if (!mpeMode_.isUpdated())
        return;
    const bool on = mpeMode_.getValue() == 1;
    for (int i = 0; i < 16; ++i) {
        // Registered controller 0/0 is the pitch-bend range, in 7.25 fixed point: 48 << 25 is
        // 0x60000000. With the mode on, channel 0 keeps 2 while channels 1 to 15 get 48.
        const uint32_t range = on && !isManagerChannel(i) ? 48u : 2u; // semitones, 0 cents
        const Packet64 bytes = packetBytes(makeChannelVoice64(Status::RegisteredController, i, 0, 0, 0, range << 25));
        midiOut_.send(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
}

// ---- KV Blob2 Test -----------------------------------------------------------------------

const char* const ObjectTest::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV Blob2 Test" name="Object Test" category="Debug">
    <Audio>
      <Pin id="1" name="Trigger" datatype="bool" />
      <Pin id="3" name="Object" datatype="object" />
      <Pin id="99999" name="Object" datatype="object" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)";

ObjectTest::ObjectTest() {
    addPinWithId(1, trigger_);
    addPinWithId(3, objectIn_);
    addPinWithId(99999, objectOut_);
}

void ObjectTest::onSetPins() {
    if (objectIn_.isUpdated()) {
        gmpi::ISharedBlob* object = objectIn_.getValue();
        if (object) {
            const void* data = nullptr;
            int64_t size = 0;
            object->read(&data, &size); // read as a receiver would; the bytes are not used
        }
        objectOut_.send(object);
    }
    if (trigger_.isUpdated() && trigger_.getValue()) {
        // A count above 1 means someone else still holds the view, so its text must stay as it is.
        // With both views held, k is -1 and this trigger sends nothing, though the counter still
        // moves on.
        const int k = views_[0].getRefCount() <= 1 ? 0 : (views_[1].getRefCount() <= 1 ? 1 : -1);
        if (k >= 0) {
            char* text = texts_[static_cast<size_t>(k)];
            // An int32_t needs at most 11 characters, so the conversion fits with room for the
            // terminator, which the sent size leaves out.
            const auto result = std::to_chars(text, text + 99, counter_);
            *result.ptr = 0;
            views_[static_cast<size_t>(k)].point(text, result.ptr - text);
            objectOut_.send(&views_[static_cast<size_t>(k)]);
        }
        // Unsigned addition wraps 2147483647 to -2147483648 without signed overflow.
        counter_ = static_cast<int32_t>(static_cast<uint32_t>(counter_) + 1u);
    }
}

// ---- Registration ------------------------------------------------------------------------

void registerMidi2ConverterModules() {
    registerModuleFactoryXml(0, MIDI2Converter::moduleXml, &createSdkModule<MIDI2Converter>);
    registerModuleFactoryXml(0, MPEToMIDI2::moduleXml, &createSdkModule<MPEToMIDI2>);
    registerModuleFactoryXml(0, ObjectTest::moduleXml, &createSdkModule<ObjectTest>);
}
