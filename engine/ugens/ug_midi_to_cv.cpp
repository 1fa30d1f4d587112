/*
 * Turns changes on a voice's host-control pins into gate, pitch, velocity and aftertouch signals,
 * and filters the MIDI that feeds the voice allocation. onPlugStateChange passes pin events to
 * noteOn, glideTo, noteOffAt or bendUpdate, which set smoother targets and ramp increments. render
 * writes the samples until nothing moves, then gives way to sleepIfIdle, so code that starts a
 * change must install render again and rearm the sleep countdown. Gate edges go through deferred
 * calls three samples later. Pitch and bend ramp separately and are summed on output.
 */
#include "engine/ugens/ug_midi_to_cv.h"

#include "engine/containers/ug_container.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "sdk/UmpMessageKey.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr uint32_t kHost = PF_HOST_CONTROL | PF_PRIVATE;
constexpr uint32_t kHostPoly = kHost | PF_POLYPHONIC;
} // namespace

ug_midi_to_cv::ug_midi_to_cv() {
    flags |= UGF_POLYPHONIC | UGF_VOICE_SOURCE | 0x4100400;
    gateOut.mode = ug_output_smoother::kJump;
    gateOut.transitionLength = 4;
    velocityOut.mode = ug_output_smoother::kCubic;
    velocityOut.transitionLength = 8;
    aftertouchOut.mode = ug_output_smoother::kLinear;
    aftertouchOut.transitionLength = 4;
}

// The calls follow the Pin enum entry by entry, because the code finds plugs by that enum; a pin
// added or moved here must be added or moved there as well. Portamento Time binds a buffer pointer
// instead of a value, so it can be read at the current sample.
void ug_midi_to_cv::listPins(ug_pin_list& pins) {
    const char16_t* channels = u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
    const char16_t* onOff = u"On=1,Off=0";
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, &channel, u"Channel", DR_IN, DT_ENUM, u"-1", channels, 0x1 | PF_IGNORE_PATCH_CHANGE,
            u"MIDI Channel", nullptr);
    listPin(pins, &bendRange, u"Bend Range", DR_IN, DT_ENUM, u"2", u"range 0,12", 0,
            u"Maximum MIDI bender range in semitones", nullptr);
    listPin(pins, nullptr, u"Gate", DR_OUT, DT_AUDIO, u"0", u"", 0, u"Use this to control an envelope (ADSR)",
            nullptr);
    listPin(pins, nullptr, u"Pitch", DR_OUT, DT_AUDIO, u"0", u"", 0,
            u"Use this to control an Oscillator or Filter Pitch", nullptr);
    listPin(pins, nullptr, u"Velocity", DR_OUT, DT_AUDIO, u"0", u"", 0,
            u"Provides MIDI velocity level (How fast you hit the key)", nullptr);
    listPin(pins, nullptr, u"Aftertouch", DR_OUT, DT_AUDIO, u"0", u"", 0, u"Provides MIDI Aftertouch level",
            nullptr);
    listPin(pins, &monoMode, u"Mono Mode", DR_IN, DT_ENUM, u"0", onOff, PF_IGNORE_PATCH_CHANGE,
            u"Limit sound to one voice. Enables the Retrigger option", nullptr);
    listPin(pins, &retrigger, u"Retrigger", DR_IN, DT_ENUM, u"1", onOff, PF_IGNORE_PATCH_CHANGE,
            u"Retrigger Envelopes when playing legato (you hit a note before releasing previous). Used with "
            u"Mono Mode.",
            nullptr);
    listPin(pins, nullptr, u"Portamento Time", DR_IN, DT_AUDIO, u"0", u"", PF_IGNORE_PATCH_CHANGE | PF_LINEAR_INPUT,
            u"Time for pitch to slide to a new note (When you play legato)", &portamentoTime_);
    listPin(pins, &monoNotePriority, u"Mono Note Priority", DR_IN, DT_ENUM, u"3", u"Off,Low,High,Last",
            PF_IGNORE_PATCH_CHANGE, u"", nullptr);
    listPin(pins, &polyphonyCount, u"Polyphony", DR_IN, DT_INT, u"6", u"", PF_PRIVATE | PF_NO_AUTOMATION, u"",
            nullptr);
    listPin(pins, &polyphonyReserve, u"Polyphony Reserve", DR_IN, DT_INT, u"3", u"", PF_PRIVATE | PF_NO_AUTOMATION,
            u"", nullptr);
    listPin(pins, &polyphonyMode, u"Polyphony Mode", DR_IN, DT_ENUM, u"-1",
            u"Overriden =-1,Soft Steal, Hard Steal, Overlap", PF_NO_AUTOMATION, u"", nullptr);
    listPin(pins, &voiceActive, u"Voice/Active", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &portamentoRate, u"Portamento Rate", DR_IN, DT_ENUM, u"0", u"Constant Time,Constant Rate", 0, u"",
            nullptr);
    listPin(pins, &autoGlide, u"Auto Glide", DR_IN, DT_ENUM, u"0", u"Off,On", 0, u"", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"0", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, &voiceGate, u"Voice/Gate", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &voiceTrigger, u"Voice/Trigger", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &voiceVelocity, u"Voice/VelocityKeyOn", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &voicePitch, u"Voice/Pitch", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &voiceAftertouch, u"Voice/Aftertouch", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &virtualVoiceId, u"Voice/VirtualVoiceId", DR_IN, DT_INT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &bender, u"Bender", DR_IN, DT_FLOAT, u"", u"", kHost, u"", nullptr);
    listPin(pins, &portamentoEnable, u"Voice/PortamentoEnable", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
    listPin(pins, &holdPedal, u"HoldPedal", DR_IN, DT_FLOAT, u"", u"", kHost, u"", nullptr);
    listPin(pins, &sostenutoPedal, u"SostenutoPedal", DR_IN, DT_FLOAT, u"", u"", kHostPoly, u"", nullptr);
}

void ug_midi_to_cv::createFeedbackPartner() {
    insertMidiCvRedirect();
}

// A word with one of the bits 0x3800 set carries its flags in 0x1000 (mono) and 0x2000
// (retrigger). Otherwise the low three bits are a mode number: 4 and 5 are mono, 1 and 5
// retrigger. For example, 0x305 has none of the flag bits, its low bits are 5, and it decodes as
// mono with retrigger.
void ug_midi_to_cv::decodeVoiceMode(int32_t word, bool& mono, bool& retriggers) {
    if (word & 0x3800) {
        mono = (word & 0x1000) != 0;
        retriggers = (word & 0x2000) != 0;
        return;
    }
    const int32_t m = word & 7;
    mono = m == 4 || m == 5;
    retriggers = m == 1 || m == 5;
}

// The container's mode wins while Polyphony Mode is -1. In mono the note priority goes above the
// low byte and 4 or 5 into the low bits: priority 3 with retrigger gives 0x305. Priorities 0 to 3
// stay below 0x800, so they cannot be taken for the flag bits that decodeVoiceMode tests first.
int32_t ug_midi_to_cv::voiceModeWord() const {
    if (polyphonyMode == -1)
        return container ? container->effectiveMode() : -1;
    if (monoMode)
        return (monoNotePriority << 8) + 4 + (retrigger ? 1 : 0);
    return polyphonyMode;
}

float* ug_midi_to_cv::pitchBuffer() const {
    return plugs.size() > kPitch ? plugs[kPitch]->getSampleBlock() : nullptr;
}

// Cuts the MIDI input of a voice copy, walking a copy of the connection list so that disconnecting
// cannot upset the loop. The smoothers are bound before their values are zeroed and render is
// installed.
int ug_midi_to_cv::open() {
    ug_base::open();
    // Only the master copy receives MIDI (it goes to the voice allocation from there).
    if (cloneOrigin != this && plugs.size() > kMidiIn)
        for (UPlug* from : std::vector<UPlug*>(plugs[kMidiIn]->connections))
            from->disconnect(plugs[kMidiIn]);
    if (plugs.size() >= kPinCount) {
        gateOut.bind(plugs[kGate], getBlockSize());
        velocityOut.bind(plugs[kVelocity], getBlockSize());
        aftertouchOut.bind(plugs[kAftertouch], getBlockSize());
        plugs[kPitch]->setStreaming(sampleClock, ST_ONE_OFF);
    }
    gateOut.currentValue = velocityOut.currentValue = aftertouchOut.currentValue = 0.0f;
    // The pitch buffer gets its resting value at once, 0.5 with the default state, so readers find
    // a valid pitch before the first note.
    if (float* pitch = pitchBuffer())
        std::fill(pitch, pitch + getBlockSize(), pitchCurrent + bendCurrent);
    armSleepCountdown();
    setSubProcess(&ug_midi_to_cv::render);
    return 0;
}

void ug_midi_to_cv::resume() {
    ug_base::resume();
    const int block = getBlockSize();
    gateOut.restartHold(block);
    velocityOut.restartHold(block);
    aftertouchOut.restartHold(block);
    // After a pause the old velocity is no sensible starting point, so the next note jumps to its
    // own velocity.
    resetGlide = true;
}

// Tells downstream units whether the pitch is moving. Either ramp is enough for ST_RUN; ST_ONE_OFF
// marks a single step. It must follow the setting of the increments, since it decides by them.
void ug_midi_to_cv::announcePitch(int64_t time) {
    if (plugs.size() <= kPitch)
        return;
    if (pitchIncrement != 0.0f)
        plugs[kPitch]->setStreaming(time, ST_RUN);
    else
        plugs[kPitch]->setStreaming(time, bendIncrement == 0.0f ? ST_ONE_OFF : ST_RUN);
}

// Pin values are ten times the sample values, hence the factors of 0.1: a Voice/Pitch of 5 becomes
// 0.5. The order of the tests matters, because an event on Voice/Active first requests a glide
// reset and then reaches the pedal check further down.
void ug_midi_to_cv::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plugs.size() < kPinCount)
        return;
    const int index = plug->index;
    if (index == kVoiceActive)
        resetGlide = true;
    // A new range changes the meaning of the wheel position, so the last bender value is applied
    // again.
    if (index == kBendRange)
        bendUpdate(time, storedBender);
    // A trigger starts a note only while the gate pin is up. noteOn already takes the pitch from
    // its pin, and triggerSeen makes the pitch event that follows a no-op; otherwise glideTo would
    // work on the same note a second time.
    if (index == kVoiceTrigger && voiceGate > 0.0f) {
        noteOn(time, voiceVelocity * 0.1f, voicePitch * 0.1f);
        triggerSeen = true;
    }
    if (index == kVoicePitch) {
        if (!triggerSeen)
            glideTo(time, voicePitch * 0.1f);
        triggerSeen = false;
    }
    // While a pedal holds the voice, the gate pin going down has no effect here; the pedal block
    // below makes up for it on release.
    if (index == kVoiceGate && voiceGate <= 0.0f && !heldByPedal)
        noteOffAt(time);
    // The hold counts only while the voice is active, so Voice/Active leaving 1 ends it just as
    // lifting the pedals does. Pedals count as down from 5 upwards.
    if (index == kHoldPedal || index == kSostenutoPedal || index == kVoiceActive) {
        const bool held = (holdPedal >= 5.0f || sostenutoPedal >= 5.0f) && voiceActive == 1.0f;
        if (held != heldByPedal) {
            heldByPedal = held;
            // A released pedal ends the note only if the key is already up and the gate output is
            // still high. With the key still down, the note-off waits for Voice/Gate.
            if (!held && voiceGate == 0.0f && gateOut.currentValue != 0.0f)
                noteOffAt(time);
        }
    }
    if (index == kVoiceAftertouch) {
        setSubProcess(&ug_midi_to_cv::render);
        aftertouchOut.setTarget(time, voiceAftertouch * 0.1f, 4);
        armSleepCountdown();
    }
    if (index == kBender)
        bendUpdate(time, bender);
    // Only the master copy reports, so the container gets one request and not one per voice. With
    // Polyphony Mode -1 it sends -1 itself, because voiceModeWord would return the container's own
    // effective mode and feed it back as a request.
    if (cloneOrigin == this && container &&
        (index == kPolyphonyMode || index == kMonoMode || index == kMonoNotePriority))
        container->requestedVoiceMode = polyphonyMode == -1 ? -1 : voiceModeWord();
}

// Starts a note: velocity and bend are set now, the gate rises three samples later, and the pitch
// either jumps or starts a ramp from where it stands.
void ug_midi_to_cv::noteOn(int64_t time, float velocity, float pitch) {
    setSubProcess(&ug_midi_to_cv::render);
    // A new note starts at the current wheel position instead of gliding there, so a bend ramp
    // left from the previous note is dropped.
    bendIncrement = 0.0f;
    bendCurrent = bendTarget = static_cast<float>(bendRange) * storedBender / 120.0f;
    bool mono = false;
    bool retriggers = false;
    decodeVoiceMode(voiceModeWord(), mono, retriggers);
    // With Auto Glide on, a glide needs a gate that is still up, as in legato playing. The gate is
    // read here, before the retrigger branch below sends it to zero.
    const bool glideAllowed = mono && (!autoGlide || gateOut.currentValue > 0.0f);
    // Without retrigger the velocity moves over a length that grows with the step, from 60 for no
    // change to 120 for a full-scale one. Going from 0.25 to 0.75 gives (0.5 + 1) * 60 = 90.
    if (!retriggers && !resetGlide) {
        velocityOut.setTarget(time, velocity,
                              static_cast<int>((std::fabs(velocity - velocityOut.currentValue) + 1.0f) * 60.0f));
    } else {
        // The gate must fall before raiseGate runs at time + 3, or an envelope would see no new
        // edge.
        if (retriggers)
            gateOut.setTarget(time, 0.0f, 1);
        velocityOut.setTarget(time, velocity, 1);
    }
    resetGlide = false;
    gateHeld = true;
    postDeferredCall(time + 3, &ug_midi_to_cv::raiseGate);
    // portamentoIncrement measures from pitchCurrent to pitchTarget and leaves pitchIncrement
    // alone when there is no glide. The target must therefore be set and the increment cleared
    // first; an increment still at zero afterwards means jump.
    pitchTarget = pitch;
    pitchIncrement = 0.0f;
    if (glideAllowed)
        portamentoIncrement();
    if (pitchIncrement == 0.0f)
        pitchCurrent = pitchTarget;
    announcePitch(time);
    armSleepCountdown();
}

// The gate falls after the same three samples that noteOn waits, so the delay does not shorten the
// note. gateHeld drops at once, which stops glideTo from raising the gate of a released note.
void ug_midi_to_cv::noteOffAt(int64_t time) {
    setSubProcess(&ug_midi_to_cv::render);
    postDeferredCall(time + 3, &ug_midi_to_cv::lowerGate);
    gateHeld = false;
    armSleepCountdown();
}

// Moves a voice to a new pitch without a trigger.
void ug_midi_to_cv::glideTo(int64_t time, float pitch) {
    pitchIncrement = 0.0f;
    pitchTarget = pitch;
    // With portamentoEnable below 0.5, a pitch that arrives while a glide reset is pending jumps.
    // The reset then stays pending until a note-on or a glide clears it.
    if (!(portamentoEnable < 0.5f && resetGlide)) {
        portamentoIncrement();
        // Above 7, a pitch change on a held note also restarts the envelope: the gate drops now
        // and rises again three samples later.
        if (portamentoEnable > 7.0f && gateHeld) {
            gateOut.setTarget(time, 0.0f, 1);
            postDeferredCall(time + 3, &ug_midi_to_cv::raiseGate);
        }
        resetGlide = false;
    }
    armSleepCountdown();
    if (pitchIncrement == 0.0f)
        pitchCurrent = pitchTarget;
    announcePitch(time);
    setSubProcess(&ug_midi_to_cv::render);
}

// Sets pitchIncrement from the Portamento Time at the current sample. A missing buffer, a time of
// zero or below, or NaN leaves it untouched, which the callers read as no glide.
void ug_midi_to_cv::portamentoIncrement() {
    const float t = portamentoTime_ ? portamentoTime_[getBlockPosition()] : 0.0f;
    if (!(t > 0.0f))
        return;
    // The time is exponential and doubles with each 0.1 of t: 0.5 gives 2^-3.667, about 0.079 s,
    // and 1.0 gives about 2.5 s.
    const float seconds = std::exp2(10.0f * t - 8.666667f);
    if (!(seconds > 0.00001f) || !std::isfinite(seconds))
        return;
    // Constant time spreads the whole distance over these seconds, whatever the interval. Constant
    // rate moves 0.1, one octave, in that time, so two octaves take twice as long. If pitch and
    // target are already equal, the rate branch still sets an increment, and render ends that ramp
    // on its first sample.
    const float k = 1.0f / (getSampleRate() * seconds);
    if (portamentoRate == 0)
        pitchIncrement = (pitchTarget - pitchCurrent) * k;
    else
        pitchIncrement = pitchTarget > pitchCurrent ? 0.1f * k : -0.1f * k;
    setSubProcess(&ug_midi_to_cv::render);
}

// Starts or redirects the bend ramp. The value is stored so that noteOn and a change of Bend Range
// can use it later. A bender of 1 with a range of 2 gives 2 / 120, about 0.0167, which is two
// semitones at 0.1 per octave.
void ug_midi_to_cv::bendUpdate(int64_t time, float value) {
    if (sleeping && !(flags & UGF_SUSPENDED))
        wake();
    if (!std::isfinite(value))
        value = 0.0f;
    storedBender = value;
    bendTarget = static_cast<float>(bendRange) * value / 120.0f;
    const float before = bendIncrement;
    const float rate = getSampleRate();
    // The ramp covers the distance in 1/60 s, for example 800 samples at 48 kHz.
    bendIncrement = rate > 0.0f ? (bendTarget - bendCurrent) * 59.999996f / rate : 0.0f;
    // A ramp that is already running has been announced and render is installed, so a new target
    // just changes its slope.
    if (before == 0.0f && bendIncrement != 0.0f) {
        setSubProcess(&ug_midi_to_cv::render);
        armSleepCountdown();
        if (plugs.size() > kPitch)
            plugs[kPitch]->setStreaming(time, ST_RUN);
    }
}

// Deferred calls take a static function, so the unit comes in as target. gateOnTime is kept for
// lowerGate to compare against.
void ug_midi_to_cv::raiseGate(EventProcessor* target, const DspEvent* event) {
    auto* self = static_cast<ug_midi_to_cv*>(target);
    self->setSubProcess(&ug_midi_to_cv::render);
    self->gateOut.setTarget(event->timeStamp, 1.0f, 1);
    self->gateOnTime = event->timeStamp;
    self->armSleepCountdown();
}

// If both edges fall on the same timestamp, the fall is posted again one sample later; the second
// call sees a different time and goes through.
void ug_midi_to_cv::lowerGate(EventProcessor* target, const DspEvent* event) {
    auto* self = static_cast<ug_midi_to_cv*>(target);
    if (event->timeStamp == self->gateOnTime) {
        // The gate stays high for at least one sample.
        self->postDeferredCall(event->timeStamp + 1, &ug_midi_to_cv::lowerGate);
        return;
    }
    self->setSubProcess(&ug_midi_to_cv::render);
    self->gateOut.setTarget(event->timeStamp, 0.0f, 1);
    self->armSleepCountdown();
}

// Writes the sum of pitch and bend in pieces, each ending where the nearer ramp ends, then runs
// the smoothers.
void ug_midi_to_cv::render(int first, int count) {
    bool moved = false;
    float* out = pitchBuffer();
    if (out && sleepCount > 0) {
        int i = first;
        const int end = first + count;
        if (pitchIncrement != 0.0f || bendIncrement != 0.0f) {
            moved = true;
            while (i < end) {
                int piece = end - i;
                // Steps left, rounded: 0.01 to go at 0.001 per sample gives 10. A ramp that is
                // past its target, or NaN, gives 0 and so ends. The cap keeps the cast within int
                // for very slow ramps.
                auto samplesTo = [](float target, float current, float increment) {
                    const float n = (target - current) / increment + 0.5f;
                    return n > 0.0f ? static_cast<int>(std::min(n, 1.0e9f)) : 0;
                };
                if (pitchIncrement != 0.0f)
                    piece = std::min(piece, samplesTo(pitchTarget, pitchCurrent, pitchIncrement));
                if (bendIncrement != 0.0f)
                    piece = std::min(piece, samplesTo(bendTarget, bendCurrent, bendIncrement));
                for (int k = 0; k < piece; ++k, ++i) {
                    pitchCurrent += pitchIncrement;
                    bendCurrent += bendIncrement;
                    out[i] = pitchCurrent + bendCurrent;
                }
                if (i >= end)
                    break;
                // A ramp ends here.
                const int64_t at = audioMaster ? audioMaster->getBlockStartClock() + i + 1 : sampleClock + 1;
                // Snapping to the target removes the rounding error gathered while adding.
                // ST_STATIC is sent only once the other ramp is at rest too, timed for the sample
                // after this one.
                if (pitchIncrement != 0.0f && samplesTo(pitchTarget, pitchCurrent, pitchIncrement) == 0) {
                    pitchCurrent = pitchTarget;
                    pitchIncrement = 0.0f;
                    if (bendIncrement == 0.0f)
                        plugs[kPitch]->setStreaming(at, ST_STATIC);
                }
                if (bendIncrement != 0.0f && samplesTo(bendTarget, bendCurrent, bendIncrement) == 0) {
                    bendCurrent = bendTarget;
                    bendIncrement = 0.0f;
                    if (pitchIncrement == 0.0f)
                        plugs[kPitch]->setStreaming(at, ST_STATIC);
                }
                // Writing one sample here moves the loop on even when the piece was empty.
                out[i++] = pitchCurrent + bendCurrent;
                if (pitchIncrement == 0.0f && bendIncrement == 0.0f) {
                    std::fill(out + i, out + end, pitchCurrent + bendCurrent);
                    break;
                }
            }
        } else {
            // The countdown runs only over steady output, so the constant value reaches the buffer
            // after a ramp before render stops.
            std::fill(out + first, out + end, pitchCurrent + bendCurrent);
            sleepCount -= count;
        }
    }
    const bool gateBusy = gateOut.process(first, count);
    const bool velocityBusy = velocityOut.process(first, count);
    const bool aftertouchBusy = aftertouchOut.process(first, count);
    // Sleep needs everything at rest: no ramp in this call, the countdown used up and no smoother
    // busy.
    if (!moved && sleepCount <= 0 && !gateBusy && !velocityBusy && !aftertouchBusy)
        setSubProcess(&ug_base::sleepIfIdle);
}

// ---- KV MIDICVRedirect ---------------------------------------------------------------------

void ug_midi_to_cv_redirect::listPins(ug_pin_list& pins) {
    // The plug order of the module's description: MIDI In, Channel, MIDI Out.
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, &midiChannel, u"Channel", DR_IN, DT_ENUM, u"-1", u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
            PF_IGNORE_PATCH_CHANGE, u"", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", PF_PRIVATE, u"", nullptr);
}

// The container is stored before the base class opens, so both fields are set by then.
int ug_midi_to_cv_redirect::open() {
    voiceContainer = container;
    voiceState.container = container;
    return ug_midi_device::open();
}

// Works out the channel from either message form and passes the bytes on unchanged. Channels count
// from 0 here, so the entry 1 of the Channel pin is 0.
void ug_midi_to_cv_redirect::onMidiData(int size, const uint8_t* bytes) {
    if (!voiceContainer || size <= 0 || !bytes)
        return;
    int32_t messageChannel = -1;
    // A first byte below 0x60 with at least four bytes is read as a Universal MIDI Packet, and its
    // channel is taken if the type is 4. Other packet types keep messageChannel at -1.
    if (size >= 4 && (bytes[0] >> 4) <= 5) {
        const int32_t key = umpMessageKey(bytes, static_cast<size_t>(size));
        if ((key & 0xFF) == 4)
            messageChannel = (key >> 16) & 0x0F;
    } else if (bytes[0] >= 0x80 && bytes[0] < 0xF0) {
        messageChannel = bytes[0] & 0x0F;
    } else if (bytes[0] < 0x80) {
        return; // no status byte
    }
    // Messages without a known channel, such as system messages, pass whatever the Channel pin
    // says.
    if (midiChannel != -1 && messageChannel != -1 && messageChannel != midiChannel)
        return;
    voiceContainer->routeMidi(&voiceState, sampleClock, bytes, size);
}

void registerMidiToCvUnitGenerators() {
    using ugens::createUnit;
    registerLegacyModule(u"Midi to CV", 409, 144, nullptr, &createUnit<ug_midi_to_cv>, 352);
    registerNamedLegacyModule(u"KV MIDICVRedirect", u"MIDI-CV Redirect", u"Debug", nullptr,
                              &createUnit<ug_midi_to_cv_redirect>, 0);
}
