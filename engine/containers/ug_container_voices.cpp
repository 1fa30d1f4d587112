// The voices of a container: expanding the polyphonic units into voices after the build,
// the voice mutes and the voice monitor that the post-build check inserts, opening and
// closing every voice, the voice events of the monitors, the wake cycle, and MIDI into the
// voice allocation (MIDI Tuning Standard, MIDI 1.0 through the converter, MIDI 2.0 packets).
// Build thread, except where a function says audio thread.
#include "engine/containers/ug_container.h"

#include "engine/containers/ug_voice_host_control_fanout.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/oversampler/ug_oversampler.h"
#include "engine/patch/IDspPatchManager.h"
#include "engine/units/FeedbackTrace.h"
#include "engine/ugens/ug_adder2.h"
#include "sdk/HostControls.h"
#include "sdk/PinDatatypes.h"
#include "sdk/UmpMessageKey.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
constexpr int32_t kVoiceGate = 6;
constexpr int32_t kVoiceVelocityKeyOff = 9;
constexpr int32_t kVoiceAftertouch = 10;
constexpr int32_t kBender = 15;
constexpr int32_t kHoldPedal = 16;
constexpr int32_t kChannelPressure = 17;
constexpr int32_t kVoiceVolume = 29;
constexpr int32_t kVoicePan = 30;
constexpr int32_t kVoiceBender = 31;
constexpr int32_t kVoiceBrightness = 34;
constexpr int32_t kBenderRange = 42;
constexpr float kTwoPow24 = 16777216.0f;

// Looks one hop ahead only: the test sees the units directly wired to the output, not those
// further downstream.
bool leadsTo(const UPlug* output, bool (*test)(const ug_base*)) {
    for (const UPlug* to : output->connections)
        if (to->owner && test(to->owner))
            return true;
    return false;
}

// insertVoiceMonitor uses a false result as the sign of a dead end, a polyphonic unit from which
// no audio goes on.
bool hasConnectedAudioOutput(const ug_base* unit) {
    for (const UPlug* p : unit->plugs)
        if (p->direction == DR_OUT && p->dataType == DT_AUDIO && p->isConnected())
            return true;
    return false;
}
} // namespace

// ---- Voice host-control plugs and settings -------------------------------------------------

void ug_container::addVoiceHostControlPlug(int32_t hostControl, UPlug* plug) {
    // A null plug, an index outside voicePlugs, or a host control that is neither the virtual
    // voice id, voice active nor a voice state is ignored without a report.
    if (!plug || hostControl < 0 || hostControl >= static_cast<int32_t>(voicePlugs.size()))
        return;
    if (hostControl != hostControlVirtualVoiceId && hostControl != hostControlVoiceActive &&
        !isVoiceStateHostControl(hostControl))
        return;
    voicePlugs[static_cast<size_t>(hostControl)].push_back(plug);
    // Voice-active plugs are recorded in the list like the others but do not get the flag.
    if (hostControl != hostControlVoiceActive)
        plug->flags |= UPF_VOICE_HOST_CONTROL;
}

const std::vector<UPlug*>& ug_container::voiceHostControlPlugs(int32_t hostControl) const {
    static const std::vector<UPlug*> none;
    if (hostControl < 0 || hostControl >= static_cast<int32_t>(voicePlugs.size()))
        return none;
    return voicePlugs[static_cast<size_t>(hostControl)];
}

void ug_container::storeVoiceSetting(int32_t hostControl, int32_t value) {
    storeVoiceSettingValue(hostControl, value);
}

void ug_container::storeVoiceSettingValue(int32_t hostControl, double value) {
    if (hostControl == hostControlVoiceAllocationMode)
        allocationMode = static_cast<int32_t>(value);
    else if (hostControl == hostControlPortamento)
        portamento = static_cast<float>(value);
}

void ug_container::noteOn(int64_t localTime, int32_t voiceIndex) {
    // The index serves twice: clamped to 0..127 as the key, and unclamped as the voice index. MIDI
    // note-ons in handleMidi2 pass -1 in that last place instead.
    VoiceList::noteOn(localTime, std::clamp(voiceIndex, 0, 127), voiceIndex);
}

void ug_container::noteOff(int64_t localTime, int32_t voiceIndex) {
    VoiceList::noteOff(localTime, std::clamp(voiceIndex, 0, 127));
}

// ---- Audio thread: voice events, wake cycle, pending notes ---------------------------------

void ug_container::handleVoiceEvent(ug_base*, const DspEvent* event) {
    // The first payload integer names the voice. Index 0 is refused as well, so these events act
    // only on voices from 1 up.
    Voice* v = voice(event->inlinePayload.i32[0]);
    if (!v || v->index == 0)
        return; // a voice outside the list: the sender's fault, ignored
    const int64_t t = event->timeStamp;
    switch (event->eventType) {
    case kEventVoice:
        suspendVoice(t, v);
        break;
    case kEventVoiceTimeStamp:
        // pinIndex carries the stream state here: a running stream marks the voice as held, any
        // other state starts its silence at the event's time.
        v->silentSince = event->pinIndex == ST_RUN ? Voice::kHeld : t;
        break;
    case kEventVoiceActivity: {
        float level = 0.0f;
        // The level travels as raw float bits in the payloadSize field, so it is copied bytewise;
        // a numeric conversion would give a wrong level.
        std::memcpy(&level, &event->payloadSize, sizeof(level));
        v->peak = level;
        // Only a held voice gets a new silence start. With non-running reports at 1000 and 1500,
        // silentSince stays 1000, so repeated reports do not postpone the end that checkDone looks
        // for.
        if (event->pinIndex != ST_RUN && v->silentSince == Voice::kHeld)
            v->silentSince = t;
        v->checkDone(t);
        break;
    }
    case kEventVoiceRefresh:
        v->checkDone(t);
        break;
    default:
        break;
    }
}

void ug_container::nextVoiceCursor() {
    // One step of the wake cycle. With 8 voices, positions 1 to 7 each wake their voice if it is
    // suspended, positions 8 to 251 do nothing, and the step to 252 returns to 0. The cycle thus
    // takes 252 calls however few voices there are, and a voice gets its turn once per cycle.
    ++voiceCursor_;
    if (voiceCursor_ < voiceCount()) {
        if (voiceCursor_ > 0 && !(effectiveMode() & 0x80000)) {
            Voice* v = voice(voiceCursor_);
            if (v->state == Voice::kSuspended)
                v->wake();
        }
    } else if (voiceCursor_ > 251) {
        voiceCursor_ = 0;
    }
}

void ug_container::allocatePendingNotes(int64_t time) {
    allocatePendingNoteOns(time);
}

// ---- Opening and closing -------------------------------------------------------------------

void ug_container::openVoices(bool assignGroups) {
    const bool keepAwake = audioMaster && !audioMaster->isSilenceOptimisation();
    for (Voice* v : voices) {
        v->audioMaster = audioMaster;
        // Iterates over a copy, so the loop stays valid should opening a unit change the voice's
        // own list.
        const std::vector<ug_base*> list = v->units;
        for (ug_base* unit : list) {
            // A unit that already has an audio master keeps it; only those without one take the
            // container's. This and the voice group are set before open(), which may need them.
            if (!unit->audioMaster)
                unit->audioMaster = audioMaster;
            if (assignGroups && (unit->flags & UGF_POLYPHONIC))
                unit->setVoiceGroup(v->index);
            unit->open();
            // With silence optimisation off, each unit gets an event at the largest possible time.
            // It does not come due in a run, so it stays pending.
            if (keepAwake)
                unit->queueEvent(std::numeric_limits<int64_t>::max(), kEventKeepAwake, 0);
        }
        v->opened = true;
    }
}

void ug_container::closeVoices() {
    for (Voice* v : voices) {
        // The opened flag makes a second call harmless and skips voices that were never opened.
        if (!v->opened)
            continue;
        for (ug_base* unit : v->units)
            unit->close();
        v->opened = false;
    }
}

// ---- Voice expansion -----------------------------------------------------------------------

void ug_container::wireVoiceClone(ug_base* prototype, ug_base* clone, CloneMap& cloneMap) {
    // Plugs of prototype and clone are paired by index, so both must list them in the same order.
    // The smaller count bounds the loop where one has more plugs than the other.
    const size_t count = std::min(prototype->plugs.size(), clone->plugs.size());
    for (size_t i = 0; i < count; ++i) {
        UPlug* p = prototype->plugs[i];
        const std::vector<UPlug*> links = p->connections; // connecting may extend them
        for (size_t k = links.size(); k-- > 0;) {
            UPlug* other = links[k];
            ug_base* otherUnit = other->owner;
            if (p->direction == DR_OUT) {
                auto it = cloneMap.find(otherUnit);
                // A target in the same voice is replaced by its clone, and a monophonic target is
                // shared by all the voices. A polyphonic target missing from the map gets no link,
                // so the map must hold the voice's clones before wiring starts. For example, in
                // oscillator to amplifier to a monophonic mixer, the cloned oscillator feeds the
                // cloned amplifier, which feeds the one mixer.
                ug_base* target = it != cloneMap.end() ? it->second
                                                       : ((otherUnit->flags & UGF_POLYPHONIC) ? nullptr : otherUnit);
                if (target && other->index >= 0 && other->index < static_cast<int>(target->plugs.size()))
                    clone->connect(clone->plugs[i], target->plugs[static_cast<size_t>(other->index)]);
            } else if (!(otherUnit->flags & UGF_POLYPHONIC)) {
                // Inputs are wired only from monophonic sources. A link between two polyphonic
                // units is made from the source's output side, and making it here too would tie
                // the clone to the prototype's source.
                clone->connect(other, clone->plugs[i]);
            }
        }
    }
}

void ug_container::expandVoices() {
    // More than one voice means the expansion has already run, so a repeated call changes nothing.
    if (!hasClonedVoices_ || voices.size() > 1)
        return;
    auto* first = new Voice(this, 1);
    voices.push_back(first);
    // Voice 1 takes over the original polyphonic units and becomes the prototype for the others.
    // The loop runs over a copy because each moved unit is erased from units_.
    for (ug_base* unit : std::vector<ug_base*>(units_)) {
        if (!(unit->flags & UGF_POLYPHONIC))
            continue;
        units_.erase(std::find(units_.begin(), units_.end(), unit));
        first->addUg(unit);
        unit->voiceGroup = 1;
    }
    // Reserve voices come on top of the polyphony: 6 and 2 give voices 1 to 8, of which 2 to 8 are
    // clones. All the moves into voice 1 must be finished first, since cloneFrom copies what it
    // holds.
    const int32_t total = polyphony + reserveVoices;
    for (int32_t i = 2; i <= total; ++i) {
        auto* v = new Voice(this, i);
        voices.push_back(v);
        v->cloneFrom(*first);
    }
}

// ---- Voice mutes and monitor ---------------------------------------------------------------

void ug_container::prepareVoiceMonitoring() {
    if (units_.empty())
        return;
    // Behind an oversampler boundary whose own unit is polyphonic, this container gets neither
    // mutes nor a monitor.
    if (auto* boundary = dynamic_cast<IOversamplerBoundary*>(audioMaster))
        if (ug_base* oversampler = boundary->getOversamplerUnit())
            if (oversampler->flags & UGF_POLYPHONIC)
                return;
    for (ug_base* unit : std::vector<ug_base*>(units_))
        if (unit->mustBePolyphonic())
            unit->markPolyphonicUpstream();
    if (!polyphonic_)
        return;
    // The mutes go in before the monitor, because insertVoiceMonitor chooses its taps from the
    // connections as they then stand. Copies of units_ are walked since inserting may add to it.
    if (hasClonedVoices_)
        for (ug_base* unit : std::vector<ug_base*>(units_))
            unit->insertVoiceMute();
    insertVoiceMonitor();
}

void ug_container::insertVoiceMonitor() {
    ug_base* monitor = nullptr;
    // Creates the monitor at the first tap, so a container with nothing to tap gets none. If
    // creation fails, the tap is dropped.
    auto tap = [&](UPlug* output) {
        if (!monitor) {
            monitor = createUnitById(u"VoiceMonitor");
            if (!monitor || monitor->plugs.size() < 2)
                return;
            monitor->flags |= UGF_POLYPHONIC;
            getParameterSetter(); // the monitor's reports go there
        }
        UPlug* in = monitor->plugs[1];
        // The first output is linked by hand on both sides and shares its buffer with the
        // monitor's input. Later outputs go through addInput, so one monitor hears the sum of the
        // taps.
        if (in->connections.empty()) {
            in->connections.push_back(output);
            output->connections.push_back(in);
            in->storage.buffer = output->storage.buffer;
        } else if (auto* adder = dynamic_cast<ug_adder2*>(monitor)) {
            adder->addInput(output);
        }
    };
    const std::vector<ug_base*> list = units_;
    bool tapped = false;
    // First choice: outputs at the end of a polyphonic path that feed a unit which is neither
    // polyphonic nor exempt from voice mutes, the points where the voices leave for the shared
    // part.
    for (ug_base* unit : list) {
        if (unit == monitor || !(unit->flags & UGF_POLYPHONIC) || !(unit->flags & UGF_POLYPHONIC_PATH_ENDS))
            continue;
        for (UPlug* out : std::vector<UPlug*>(unit->plugs)) {
            if (out->direction != DR_OUT || out->dataType != DT_AUDIO || !out->isConnected())
                continue;
            if (leadsTo(out, [](const ug_base* u) { return !(u->flags & (UGF_POLYPHONIC | UGF_NO_VOICE_MUTE)); })) {
                tap(out);
                tapped = true;
            }
        }
    }
    if (tapped)
        return;
    // Fallback when no output leaves the voices that way: tap what feeds a polyphonic unit that is
    // a voice output or has no connected audio output of its own.
    for (ug_base* unit : list) {
        if (unit == monitor || !(unit->flags & UGF_POLYPHONIC))
            continue;
        for (UPlug* out : std::vector<UPlug*>(unit->plugs)) {
            if (out->direction != DR_OUT || out->dataType != DT_AUDIO || !out->isConnected())
                continue;
            if (leadsTo(out, [](const ug_base* u) {
                    return (u->flags & UGF_POLYPHONIC) &&
                           ((u->flags & UGF_VOICE_OUTPUT) || !hasConnectedAudioOutput(u));
                }))
                tap(out);
        }
    }
}

// ---- MIDI into the voice allocation (audio thread) -----------------------------------------

void ug_container::routeMidi(hasMidiTuning* source, int64_t time, const uint8_t* bytes, int32_t length) {
    if (!polyphonic_ || !bytes || length <= 0)
        return;
    if (hasMidiTuning::isTuningSysex(bytes, length)) {
        // The sender keeps its own tuning table, so the message is applied to both, but only once
        // when the sender is this container.
        if (source && source != this)
            source->applyTuningSysex(time, bytes, length);
        applyTuningSysex(time, bytes, length);
        return;
    }
    // retune in handleMidi2 reads midiSource_, so it is set before the converter runs and cleared
    // afterwards. A packet handled outside this call retunes only this container.
    midiSource_ = source;
    midiTime_ = time;
    midiConverter_.processMidi1(gmpi::midi::message_view(bytes, static_cast<size_t>(length)), 0);
    midiSource_ = nullptr;
}

void ug_container::handleMidi2(int64_t t, const uint8_t* packet, int32_t size) {
    // Accepts only 8-byte packets of message type 4, the MIDI 2.0 channel voice messages. The
    // group and channel bits are not examined here.
    if (!packet || size != 8 || (packet[0] >> 4) != 4)
        return;
    const uint32_t word = static_cast<uint32_t>(packet[4]) << 24 | static_cast<uint32_t>(packet[5]) << 16 |
                          static_cast<uint32_t>(packet[6]) << 8 | packet[7];
    // Keeps the top 24 bits, which a float holds exactly. Divided by 2^24, the full value 0xFFFFFF
    // stays just below 1.0.
    const float d24 = static_cast<float>(word >> 8);
    const int32_t opcode = packet[1] >> 4;
    const int32_t note = packet[2] & 0x7F;
    // Per-note messages reach only the voice found for the note and are dropped if there is none.
    // Channel-wide values use voice index 0 instead.
    auto toNoteVoice = [&](int32_t hostControl, float value) {
        if (Voice* v = findVoiceForNote(note))
            sendVoiceFloat(hostControl, t, v->index, value);
    };
    auto retune = [&](int32_t value) {
        if (midiSource_ && midiSource_ != this) {
            midiSource_->tuning[static_cast<size_t>(note)] = value;
            midiSource_->tuningChanged(t, note, value);
        }
        tuning[static_cast<size_t>(note)] = value;
        tuningChanged(t, note, value);
    };
    switch (opcode) {
    case 0x0: // registered per-note controller
        switch (packet[3]) {
        case 3:
            retune(static_cast<int32_t>(static_cast<float>(word >> 8) * 0.25f));
            break;
        case 7:
            toNoteVoice(kVoiceVolume, d24 / kTwoPow24);
            break;
        case 10:
            toNoteVoice(kVoicePan, d24 / kTwoPow24);
            break;
        case 74:
            toNoteVoice(kVoiceBrightness, d24 / kTwoPow24);
            break;
        default:
            break;
        }
        break;
    case 0x2: // registered controller: pitch-bend sensitivity
        if (packet[2] == 0 && packet[3] == 0) {
            // The top 14 bits hold 7 bits of semitones and 7 of fraction: a word of 0x04000000
            // gives 256, and 256 / 128 is 2 semitones.
            const float range = static_cast<float>((word >> 18) & 0x3FFF) / 128.0f;
            sendVoiceFloat(kBenderRange, t, 0, range);
        }
        break;
    case 0x6:
        toNoteVoice(kVoiceBender, d24 / kTwoPow24);
        break;
    case 0x8: {
        const float velocity = static_cast<float>(packet[4] << 8 | packet[5]);
        VoiceList::noteOff(t, note);
        toNoteVoice(kVoiceGate, 0.0f);
        toNoteVoice(kVoiceVelocityKeyOff, velocity * 10.0f / 65535.0f);
        break;
    }
    case 0x9: {
        const float velocity = static_cast<float>(packet[4] << 8 | packet[5]);
        if (packet[3] == 3)
            retune((packet[6] << 8 | packet[7]) * 32);
        // Stored before noteOn so that the allocation finds the new velocity. A velocity of 0
        // still starts a note, as MIDI 2.0 has no note-off by zero velocity.
        keyVelocity[static_cast<size_t>(note)] = velocity / 65535.0f;
        VoiceList::noteOn(t, note, -1);
        break;
    }
    case 0xA:
        toNoteVoice(kVoiceAftertouch, d24 * 10.0f / kTwoPow24);
        break;
    case 0xB: {
        const float value = d24 / kTwoPow24;
        switch (packet[2]) {
        case 64:
        case 69:
            sendVoiceFloat(kHoldPedal, t, 0, value * 10.0f);
            // Half travel counts as down. The pedal value goes out on a 0 to 10 scale, but the
            // switch tests the 0 to 1 value.
            holdPedal = value >= 0.5f;
            break;
        case 66:
            setSostenuto(value >= 0.5f, t);
            break;
        case 120:
            // The gate is lowered before killNote, while the voice can still be found by its key.
            // The message names no note, so all 128 keys are tried.
            for (int32_t k = 0; k < 128; ++k) {
                if (Voice* v = findVoiceForNote(k))
                    sendVoiceFloat(kVoiceGate, t, v->index, 0.0f);
                killNote(t, k);
            }
            break;
        case 123:
            for (int32_t k = 0; k < 128; ++k) {
                if (Voice* v = findVoiceForNote(k)) {
                    sendVoiceFloat(kVoiceGate, t, v->index, 0.0f);
                    // There is no release velocity in this message, so the middle of the 0 to 10
                    // scale stands in.
                    sendVoiceFloat(kVoiceVelocityKeyOff, t, v->index, 5.0f);
                }
            }
            break;
        default:
            break;
        }
        break;
    }
    case 0xD:
        sendVoiceFloat(kChannelPressure, t, 0, d24 / kTwoPow24);
        break;
    case 0xE:
        // Maps the bend to -1..1 around the centre: 0x80000000 gives 8388608 / 8388608 - 1 = 0,
        // and 0 gives -1.
        sendVoiceFloat(kBender, t, 0, d24 / 8388608.0f - 1.0f);
        break;
    default:
        break;
    }
}
