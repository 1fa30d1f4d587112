/*
 * Shapes a parameter value into MIDI bytes and queues them on the inputs connected to the output
 * pin. sendParameterAsMidi is the hub: the top byte of the code picks the kind of message,
 * scaled() rounds the value to 7 or 14 bits, and the caller's lastSent holds back repeats. Voice
 * pitch and velocity kinds send nothing themselves; they fill tables that a later gate reads, so
 * they have to arrive before it. lastControllerTime_ and lastParameterNumberCode_ are shared by
 * all parameters of the unit, so one parameter's send can affect the next one's.
 */
#include "engine/containers/ug_patch_automator_out.h"

#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

namespace {
constexpr const char16_t* kChannelList = u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// int(x * max + 0.5) for x in 0..1; values outside (and NaN) are held to the range.
int32_t scaled(float x, int32_t max) {
    // Written as a negation because a comparison with NaN is false, which brings NaN here and not
    // to the cast below.
    if (!(x > 0.0f))
        return 0;
    if (x >= 1.0f)
        return max;
    // Adding 0.5 before the cast rounds to nearest: 0.5 gives 64 for a max of 127 and 8192 for a
    // max of 16383.
    return static_cast<int32_t>(x * static_cast<float>(max) + 0.5f);
}

// Compared with code >> 24, while the low bits hold the controller or parameter number: 0x02000007
// is kind 2, controller 7.
enum MidiCodeKindOut : int32_t {
    kKindController = 2,
    kKindRpn = 3,
    kKindNrpn = 4,
    kKindSysex = 5,
    kKindPitchBend = 6,
    kKindChannelPressure = 7,
    kKindVoicePitch = 0x13,
    kKindVoiceGate = 0x14,
    kKindVoiceVelocityOn = 0x15,
    kKindVoiceVelocityOff = 0x16,
    kKindVoiceAftertouch = 0x17,
};
} // namespace

// Until a pitch arrives, voice i holds i / 127, which scaled() turns back into key i. The
// velocities start at 0.5, sent as 64.
ug_patch_automator_out::ug_patch_automator_out() {
    for (size_t i = 0; i < pitch_.size(); ++i)
        pitch_[i] = static_cast<float>(i) / 127.0f;
    velocityOn_.fill(0.5f);
    velocityOff_.fill(0.5f);
}

void ug_patch_automator_out::listPins(ug_pin_list& pins) {
    listPin(pins, &channelPin_, u"Channel", DR_IN, DT_ENUM, u"0", kChannelList,
            PF_NONLINEAR_AUDIO_INPUT | PF_IGNORE_PATCH_CHANGE, u"MIDI Channel selection", nullptr);
    listPin(pins, nullptr, u"Hidden Input", DR_IN, DT_MIDI, u"", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Hidden Output", DR_OUT, DT_MIDI, u"0", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, &sendAllPin_, u"Send All On Patch Change", DR_IN, DT_BOOL, u"0", u"", PF_MINIMISED, u"",
            nullptr);
}

void ug_patch_automator_out::bindPinValue(int pinIndex, UPlug* plug) {
    if (pinIndex == kChannel)
        plug->valuePtr = &channelPin_;
    else if (pinIndex == kSendAll)
        plug->valuePtr = &sendAllPin_;
}

// The pin is looked up once here. The controller, RPN and NRPN kinds send nothing while midiOut_
// is null, whereas sendMidi looks the pin up itself in that case.
int ug_patch_automator_out::open() {
    ug_base::open();
    midiOut_ = plugs.size() > kMidiOut ? plugs[kMidiOut] : nullptr;
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

// A sleeping unit's clock may lag, so it is woken before the clock is read. A suspended unit is
// not woken and answers its clock as it stands.
int64_t ug_patch_automator_out::currentTime() {
    if (sleeping && !(flags & UGF_SUSPENDED))
        wake();
    return sampleClock;
}

void ug_patch_automator_out::sendMidi(int64_t time, const uint8_t* bytes, int32_t size) {
    UPlug* out = midiOut_ ? midiOut_ : (plugs.size() > kMidiOut ? plugs[kMidiOut] : nullptr);
    if (!out)
        return;
    for (UPlug* to : out->connections)
        to->owner->queuePinEvent(time, to->index, DT_MIDI, bytes, size);
}

// Masks both data bytes to 7 bits so that neither can be taken for a status byte. Noting the time
// here also makes a later controller, RPN or NRPN value with an earlier time be dropped.
void ug_patch_automator_out::sendThree(int64_t time, uint8_t status, int32_t a, int32_t b) {
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(a & 0x7F), static_cast<uint8_t>(b & 0x7F)};
    sendMidi(time, bytes, 3);
    lastControllerTime_ = time;
}

// For v = 8192 the first message carries 64 and the second 0. A controller without a partner loses
// the low 7 bits, so a 7-bit value has to be passed shifted up by 7.
void ug_patch_automator_out::sendControllerPair(int64_t time, int32_t n, int32_t v) {
    const auto status = static_cast<uint8_t>(0xB0 | channelNibble());
    const uint8_t first[3] = {status, static_cast<uint8_t>(n & 0x7F), static_cast<uint8_t>((v >> 7) & 0x7F)};
    sendMidi(time, first, 3);
    const int32_t partner = n == 6 ? 38 : n == 101 ? 100 : n == 99 ? 98 : -1;
    if (partner < 0)
        return;
    const uint8_t second[3] = {status, static_cast<uint8_t>(partner), static_cast<uint8_t>(v & 0x7F)};
    sendMidi(time, second, 3);
}

// Two template characters make one byte. Digits and capital A-F are literal, v, M, L, m and S are
// computed, and other characters, spaces and lower-case hex among them, are skipped without
// disturbing the pairing. For x = 0.5, "F0 7F vv F7" gives F0 7F 40 F7.
size_t ug_patch_automator_out::buildSysex(const std::u16string& sysexTemplate, float x, uint8_t* bytes,
                                          int32_t& value) const {
    const int32_t value7 = scaled(x, 127);
    const int32_t value14 = scaled(x, 16383);
    value = kNothingSent;
    size_t count = 0;
    bool highNibble = true;
    uint8_t pending = 0;
    // A 7-bit byte spread over two characters: the first gives bits 4-6, the second bits 0-3.
    auto nibbleOf = [&](int32_t byte) { return highNibble ? (byte >> 4) & 0x7 : byte & 0xF; };
    for (char16_t c : sysexTemplate) {
        if (c == 0)
            break;
        int32_t nibble;
        if (c >= u'0' && c <= u'9') {
            nibble = c - u'0';
        } else if (c >= u'A' && c <= u'F') {
            nibble = c - u'A' + 10;
        } else if (c == u'v') {
            nibble = nibbleOf(value7);
            value = value7;
        } else if (c == u'M') {
            nibble = nibbleOf((value14 >> 7) & 0x7F);
            value = value14;
        } else if (c == u'L') {
            nibble = nibbleOf(value14 & 0x7F);
            value = value14;
        } else if (c == u'm') {
            nibble = channelNibble();
        } else if (c == u'S') {
            // Sums the finished bytes from the sixth on and picks the 7-bit value that brings the
            // total to a multiple of 128: 0x40 and 0x7F add up to 191, so the result is 65. Both S
            // characters of a pair see the same sum, as count moves only when a byte is complete.
            int32_t sum = 0;
            for (size_t i = 5; i < count; ++i)
                sum += bytes[i];
            nibble = nibbleOf((128 - sum) & 0x7F);
        } else {
            continue;
        }
        if (highNibble) {
            pending = static_cast<uint8_t>(nibble << 4);
            highNibble = false;
            continue;
        }
        // The caller's buffer holds kMaxSysexBytes, so a longer template is cut off here.
        if (count >= kMaxSysexBytes)
            break;
        bytes[count++] = static_cast<uint8_t>(pending | (nibble & 0xF));
        highNibble = true;
    }
    return count; // a last lone nibble makes no byte
}

void ug_patch_automator_out::sendParameterAsMidi(float x, int32_t v, int32_t code,
                                                 const std::u16string& sysexTemplate, int32_t& lastSent) {
    if (code < 0)
        return;
    const int32_t kind = code >> 24;
    const auto ch = channelNibble();
    const bool voiceInRange = v >= 0 && v < 128;
    switch (kind) {
    case kKindController:
    case kKindRpn:
    case kKindNrpn: {
        // Checked before lastSent is touched, so a value that has nowhere to go is not recorded as
        // sent.
        if (!midiOut_ || !midiOut_->isConnected() || !(flags & UGF_OPEN))
            return;
        const int64_t t = currentTime();
        // Keeps controller messages in time order; the dropped value leaves lastSent as it was and
        // can still go out later.
        if (t < lastControllerTime_)
            return;
        lastControllerTime_ = t;
        if (kind == kKindController) {
            const int32_t n = scaled(x, 127);
            if (n == lastSent)
                return;
            lastSent = n;
            // The shift puts the 7-bit value into the high half, the part sent on the controller
            // itself.
            sendControllerPair(t, code & 0x7F, n << 7);
            return;
        }
        const int32_t n = scaled(x, 16383);
        if (n == lastSent)
            return;
        lastSent = n;
        // The whole code is compared, kind included, so the same number under RPN and NRPN counts
        // as two different parameters.
        if (code != lastParameterNumberCode_) {
            // A parameter number is selected again after another one was in between.
            sendControllerPair(t, kind == kKindRpn ? 101 : 99, code & 0x3FFF);
            lastParameterNumberCode_ = code;
        }
        sendControllerPair(t, 6, n);
        return;
    }
    case kKindSysex: {
        uint8_t bytes[kMaxSysexBytes];
        int32_t value = kNothingSent;
        const size_t size = buildSysex(sysexTemplate, x, bytes, value);
        // A template without value characters leaves value at kNothingSent and is therefore sent
        // on each call.
        if (value != kNothingSent && value == lastSent)
            return;
        lastSent = value;
        const int64_t t = currentTime();
        lastControllerTime_ = t;
        sendMidi(t, bytes, static_cast<int32_t>(size));
        return;
    }
    case kKindPitchBend: {
        const int32_t n = scaled(x, 16383);
        if (n == lastSent)
            return;
        lastSent = n;
        sendThree(currentTime(), static_cast<uint8_t>(0xE0 | ch), n & 0x7F, (n >> 7) & 0x7F);
        return;
    }
    case kKindChannelPressure: {
        const int32_t n = scaled(x, 127);
        if (n == lastSent)
            return;
        lastSent = n;
        sendThree(currentTime(), static_cast<uint8_t>(0xD0 | ch), n, 0);
        return;
    }
    case kKindVoicePitch:
        if (voiceInRange)
            pitch_[static_cast<size_t>(v)] = x;
        return;
    case kKindVoiceGate: {
        if (!voiceInRange)
            return;
        // The key comes from the pitch stored for this voice, read at the moment the gate changes.
        const int32_t key = scaled(pitch_[static_cast<size_t>(v)], 127);
        // Any positive gate counts as on, so a gate moving from 0.3 to 0.8 sends no second note.
        const int32_t state = x > 0.0f ? 127 : 0;
        if (state == lastSent)
            return;
        lastSent = state;
        const float velocity =
            state ? velocityOn_[static_cast<size_t>(key)] : velocityOff_[static_cast<size_t>(key)];
        sendThree(currentTime(), static_cast<uint8_t>((state ? 0x90 : 0x80) | ch), key,
                  scaled(velocity, 127));
        return;
    }
    case kKindVoiceVelocityOn:
    case kKindVoiceVelocityOff:
        if (voiceInRange)
            (kind == kKindVoiceVelocityOn ? velocityOn_ : velocityOff_)[static_cast<size_t>(v)] = x;
        return;
    case kKindVoiceAftertouch: {
        if (!voiceInRange)
            return;
        const int32_t n = scaled(x, 127);
        if (n == lastSent)
            return;
        lastSent = n;
        sendThree(currentTime(), static_cast<uint8_t>(0xA0 | ch), v, n);
        return;
    }
    default:
        return;
    }
}

// Keeps no record of the last program, so a repeated one is sent again. Only the low 7 bits are
// used: 130 goes out as 2.
void ug_patch_automator_out::sendProgramChange(int32_t program) {
    const int64_t t = currentTime();
    const uint8_t bytes[3] = {0xC0, static_cast<uint8_t>(program & 0x7F), 0};
    sendMidi(t, bytes, 3);
}
