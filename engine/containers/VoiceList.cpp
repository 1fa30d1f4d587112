/*
 * Turns key events into sounding voices and sends them their host-control values. A note-on enters
 * a queue; allocatePendingNoteOns takes entries from the front, startNote picks a voice and
 * triggerVoice starts it with pitch, glide, velocity and gate. When no voice is free, a playing
 * one may be marked stolen while the note waits in the queue for a later attempt. A note-off
 * stamps the voice's offTime or, in mono modes, may return to a key still down; checkDone suspends
 * the voice once it is silent. These steps share the key table, the queue and each voice's state,
 * note, offTime and active.
 */
#include "engine/containers/VoiceList.h"

#include "engine/containers/ug_container.h"
#include "engine/containers/ug_patch_param_setter.h"
#include "engine/containers/ug_voice_host_control_fanout.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/units/ug_base.h"
#include "sdk/HostControls.h"

#include <algorithm>
#include <cmath>

namespace {
// Host-control numbers double as indexes into voicePlugs, whose last slot is 62; a higher number
// needs a longer array, or sendVoiceHostControl drops it.
constexpr int32_t kVoiceTrigger = 5;
constexpr int32_t kVoiceGate = 6;
constexpr int32_t kVoicePitch = 7;
constexpr int32_t kVoiceVelocityKeyOn = 8;
constexpr int32_t kGlideStartPitch = 41;
constexpr int32_t kSostenutoPedal = 62;

// Per-voice controls reach one voice; the others every receiver.
bool isPerVoice(int32_t hostControl) {
    // A control left out of these ranges reaches the receivers of all voices at once. Pitch (7) is
    // inside the first range, so a new note changes the pitch of its own voice only.
    return (hostControl >= 5 && hostControl <= 12) || (hostControl >= 29 && hostControl <= 38) ||
           hostControl == 41 || hostControl == 62;
}

int32_t legacyBits(int32_t mode) {
    // The low three bits hold the legacy mode number. A mode of -1 gives 7, which matches none of
    // the same-note rules in allocateVoice.
    return mode & 7;
}

float pitchOfTuning(int32_t tuning) {
    // One unit is an octave, as 196608 is 12 x 16384. Key 69 at its starting value gives 69 / 12 -
    // 0.75 = 5.0, and key 57 gives 4.0.
    return static_cast<float>(tuning) / 196608.0f - 0.75f;
}

int32_t readTuningWord(const uint8_t* p) {
    // Three 7-bit bytes, highest first: the first counts semitones and the other two the fraction.
    // 3C 40 00 gives (60 x 128 + 64) x 128 = 991232, key 60 raised by half a semitone.
    return ((p[0] & 0x7F) * 128 + (p[1] & 0x7F)) * 128 + (p[2] & 0x7F);
}
} // namespace

// ---- hasMidiTuning -------------------------------------------------------------------------

hasMidiTuning::hasMidiTuning() {
    for (size_t key = 0; key < tuning.size(); ++key)
        tuning[key] = static_cast<int32_t>(key) * 16384;
}

bool hasMidiTuning::isTuningSysex(const uint8_t* bytes, int32_t length) {
    // The length test comes before the byte reads and also covers bytes[4], the sub-ID that
    // applyTuningSysex reads next. The device byte, bytes[2], is accepted whatever it holds.
    return bytes && length > 4 && bytes[0] == 0xF0 && (bytes[1] == 0x7E || bytes[1] == 0x7F) && bytes[3] == 0x08;
}

bool hasMidiTuning::applyTuningSysex(int64_t time, const uint8_t* bytes, int32_t length) {
    if (!isTuningSysex(bytes, length))
        return false;
    const int32_t subId = bytes[4];
    auto apply = [&](int32_t key, const uint8_t* word, bool notify) {
        if (key < 0 || key >= 128)
            return; // only keys that index the table
        const int32_t value = readTuningWord(word);
        // A value equal to the stored one stops here as well, so tuningChanged is called for real
        // changes only.
        if (value == 0x1FFFFF || tuning[static_cast<size_t>(key)] == value)
            return;
        tuning[static_cast<size_t>(key)] = value;
        if (notify)
            tuningChanged(time, key, value);
    };
    switch (subId) {
    case 1:
    case 4: {
        // Five bytes lead up to the sub-ID, then come a program byte and a 16-byte name, which
        // puts key 0 at 22. Sub-ID 4 has a bank byte too, hence 23.
        const int32_t start = subId == 1 ? 22 : 23;
        for (int32_t key = 0; key < 128; ++key) {
            const int32_t at = start + key * 3;
            // Key 127 of a sub-ID 1 dump starts at 22 + 381 = 403, so a complete table needs at
            // least 406 bytes. A key with fewer than three bytes left is not read.
            if (at + 3 > length)
                break;
            apply(key, bytes + at, true);
        }
        return true;
    }
    case 2:
    case 7: {
        const int32_t countAt = subId == 2 ? 6 : 7;
        // A message that ends before its count changes nothing but still counts as handled.
        if (countAt >= length)
            return true;
        const int32_t count = bytes[countAt] & 0x7F;
        for (int32_t i = 0; i < count; ++i) {
            // Each change takes four bytes, the key and its three-byte word. For sub-ID 2 the
            // count is at 6 and the changes start at 7, 11, 15 and so on.
            const int32_t at = countAt + 1 + i * 4;
            if (at + 4 > length)
                break;
            // Sub-ID 7 changes the table without calling tuningChanged; triggerVoice picks the new
            // value up at the key's next note. The key byte is not masked, so one above 127 is
            // dropped by apply.
            apply(bytes[at], bytes + at + 1, subId == 2);
        }
        return true;
    }
    default:
        return false;
    }
}

// ---- Voice ---------------------------------------------------------------------------------

Voice::Voice(VoiceList* owner, int32_t i) : index(i), list(owner) {}

void Voice::addUg(ug_base* unit) {
    units.push_back(unit);
}

void Voice::removeUg(ug_base* unit) {
    auto it = std::find(units.begin(), units.end(), unit);
    if (it != units.end())
        units.erase(it);
}

// Works in two passes because a unit may be connected to one that comes later in the list: the map
// has to hold all the clones before the first is wired.
void Voice::cloneFrom(Voice& source) {
    CloneMap map;
    for (ug_base* unit : source.units) {
        ug_base* copy = unit->cloneForVoice(unit->audioMaster, map);
        // A unit that returns no clone stays out of the map, and the wiring pass skips it.
        if (!copy)
            continue;
        map[unit] = copy;
        copy->voiceGroup = index;
        addUg(copy);
    }
    for (ug_base* unit : source.units) {
        auto it = map.find(unit);
        if (it != map.end())
            ug_container::wireVoiceClone(unit, it->second, map);
    }
}

void Voice::resumeUnits() {
    for (ug_base* unit : units)
        unit->resume();
}

void Voice::wake() {
    if (state == kSuspended)
        resumeUnits();
    // Playing with note -1 is what isFree takes for an awake, unused voice, so the next allocation
    // can pick it without resuming its units.
    note = -1;
    state = kPlaying;
}

void Voice::checkDone(int64_t time) {
    if (state == kSuspended || index == 0)
        return;
    const int32_t block = list->blockSizeOf();
    // Both the silence and the release must be at least a block old. A silentSince of kHeld means
    // the voice is not known to be silent, and an offTime of kHeld a key still down; being the
    // largest int64, either one ends the check here.
    if (silentSince > time - block || offTime >= time - block)
        return;
    // The pedals protect only a voice whose Active is still 1. A stolen or faded voice has a lower
    // level and is suspended even with the pedal down.
    if (active == 1.0f && (list->holdPedal || sostenutoLatched))
        return;
    if (isHeld())
        return; // its note is still held
    list->suspendVoice(time, this);
}

// ---- VoiceList -----------------------------------------------------------------------------

VoiceList::VoiceList() {
    keyVelocity.fill(0.5f);
    ring_.fill(-1);
    // Room for all the voices a build may make, 128 + 32 + 1 = 161, so the vector need not move.
    // Voice 0 exists from the start because the container files its shared units there.
    voices.reserve(kMaxPolyphony + kMaxReserve + 1);
    voices.push_back(new Voice(this, 0));
}

VoiceList::~VoiceList() {
    for (Voice* v : voices)
        delete v;
}

ug_container* VoiceList::owner() {
    // The unchecked cast relies on each VoiceList being the base part of an ug_container; one
    // created on its own would break every call that goes through here.
    return static_cast<ug_container*>(this);
}

float VoiceList::sampleRate() {
    IKvAudioMaster* master = owner()->audioMaster;
    return master ? master->getSampleRate() : 44100.0f;
}

int32_t VoiceList::blockSizeOf() {
    IKvAudioMaster* master = owner()->audioMaster;
    return master ? master->getBlockSize() : 0;
}

bool VoiceList::isMonoMode(int32_t mode) {
    // When one of the bits 0x3800 is set, they decide and the legacy number is ignored: 0x0804 is
    // polyphonic although its low bits say 4, while plain 4 is mono.
    if (mode & 0x3800)
        return (mode & 0x1000) != 0;
    const int32_t legacy = legacyBits(mode);
    return legacy == 4 || legacy == 5;
}

bool VoiceList::isRetriggerMode(int32_t mode) {
    if (mode & 0x3800)
        return (mode & 0x2000) != 0;
    return legacyBits(mode) == 5;
}

bool VoiceList::pushPending(int32_t note, int32_t voiceIndex, int64_t time) {
    if (pendingCount_ >= kPendingCapacity)
        return false;
    pending_[static_cast<size_t>(pendingCount_++)] = PendingNote{note, voiceIndex, time, true};
    return true;
}

// Shifts the later entries down by one so that waiting notes keep their order of arrival. The
// index must lie below pendingCount_.
void VoiceList::removePending(int32_t at) {
    for (int32_t i = at; i + 1 < pendingCount_; ++i)
        pending_[static_cast<size_t>(i)] = pending_[static_cast<size_t>(i + 1)];
    --pendingCount_;
}

void VoiceList::pushRing(int32_t note) {
    // The mask wraps the index, so a 17th note overwrites the oldest slot. The first push moves
    // the index from -1 to 0.
    ringIndex_ = (ringIndex_ + 1) & (kRingSize - 1);
    ring_[static_cast<size_t>(ringIndex_)] = static_cast<int8_t>(note);
}

void VoiceList::noteOn(int64_t time, int32_t note, int32_t voiceIndex) {
    if (note < 0 || note >= 128)
        return;
    const auto key = static_cast<size_t>(note);
    // A repeated note-on for a key already down must not count twice, or heldKeys_ would stay
    // above zero after the single note-off.
    if (!keyDown_[key]) {
        keyDown_[key] = true;
        ++heldKeys_;
    }
    pushRing(note);
    const int32_t mode = effectiveMode();
    if (isMonoMode(mode)) {
        const int32_t priority = notePriority(mode);
        // Priority 1 lets the lowest key win and priority 2 the highest. A key that loses makes no
        // sound now, but it is already marked as down, so noteOff can return to it when the winner
        // is released.
        if (priority == 1)
            for (int32_t k = 0; k < note; ++k)
                if (keyDown_[static_cast<size_t>(k)])
                    return;
        if (priority == 2)
            for (int32_t k = note + 1; k < 128; ++k)
                if (keyDown_[static_cast<size_t>(k)])
                    return;
    }
    // A key waits in the queue at most once, which is why 128 entries are enough for the 128 keys.
    if (!queued_[key] && pushPending(note, voiceIndex, time))
        queued_[key] = true;
    allocatePendingNoteOns(time);
}

void VoiceList::allocatePendingNoteOns(int64_t time) {
    int32_t freeCount = 0;
    // Stolen voices count here as well as suspended ones: they are on their way out and will soon
    // take a note.
    for (size_t i = 1; i < voices.size(); ++i)
        freeCount += voices[i]->state != Voice::kPlaying;
    while (pendingCount_ > 0) {
        PendingNote& front = pending_[0];
        // A note steals on its first attempt, and again only when all voices are playing. After
        // one steal the stolen voice makes freeCount 1, so retrying the same note waits for it
        // instead of cutting off a second voice.
        const bool maySteal = front.firstAttempt || freeCount < 1;
        if (!startNote(time, front.note, front.voiceIndex, maySteal)) {
            front.firstAttempt = false;
            // The rest of the queue waits behind the front note, which keeps notes in order.
            return;
        }
        queued_[static_cast<size_t>(front.note)] = false;
        removePending(0);
        --freeCount;
    }
}

bool VoiceList::startNote(int64_t time, int32_t note, int32_t voiceIndex, bool maySteal) {
    const int32_t mode = effectiveMode();
    const bool mono = isMonoMode(mode);
    // Must be worked out before lastNote is overwritten below: a mono mode without retrigger
    // leaves the trigger out when the previous note is still down.
    const bool retrigger = !(mono && !isRetriggerMode(mode) && lastNote != -1);
    Voice* v = nullptr;
    if (voiceIndex < 0)
        v = allocateVoice(time, note, mode, maySteal);
    else
        v = voiceIndex < voiceCount() ? voices[static_cast<size_t>(voiceIndex)] : voices.back();
    if (!v)
        return false;
    lastNote = note;
    triggerVoice(time, v, note, retrigger, heldKeys_ > 1);
    return true;
}

// Returns the voice to start, or null when the note has to wait. In polyphonic modes it also fades
// or steals other voices on the way, so a call that returns null may already have changed some.
Voice* VoiceList::allocateVoice(int64_t time, int32_t note, int32_t mode, bool maySteal) {
    const int32_t count = voiceCount();
    if (count < 2)
        return nullptr;
    Voice* result = nullptr;
    if (isMonoMode(mode)) {
        result = voices[1];
    } else {
        // 2. Round robin over the free voices.
        if (++roundRobin_ >= count)
            roundRobin_ = 1;
        Voice* candidate = voices[static_cast<size_t>(roundRobin_)]->isFree() ? voices[static_cast<size_t>(roundRobin_)]
                                                                               : nullptr;
        for (int32_t i = 1; !candidate && i < count; ++i)
            if (voices[static_cast<size_t>(i)]->isFree())
                candidate = voices[static_cast<size_t>(i)];
        // 3. Same-note rules.
        const int32_t legacy = legacyBits(mode);
        // The legacy number decides what happens to a voice already playing this note: 0 reuses
        // it, 1 makes it the victim while a free voice takes the note, 2 releases it at level 0.5,
        // and 3 lets it sound on.
        Voice* marked = nullptr;
        for (int32_t i = 1; i < count; ++i) {
            Voice* v = voices[static_cast<size_t>(i)];
            if (v->state != Voice::kPlaying || v->note != note)
                continue;
            if (legacy == 0) {
                candidate = v;
            } else if (legacy == 1) {
                marked = v;
            } else if (legacy == 2) {
                if (v->isHeld())
                    v->offTime = time;
                if (v->active != 0.5f)
                    setVoiceActive(time, v, 0.5f, v->note);
            }
        }
        // 4. Voices per note.
        perNote_.fill(0);
        int32_t total = 0;
        // The new note is counted in advance, so total is the number of voices that would sound
        // once it has started.
        if (candidate) {
            ++perNote_[static_cast<size_t>(note)];
            ++total;
        }
        for (int32_t i = 1; i < count; ++i) {
            Voice* v = voices[static_cast<size_t>(i)];
            if (v == candidate || v->state != Voice::kPlaying || v->note < 0)
                continue;
            ++perNote_[static_cast<size_t>(v->note & 127)];
            ++total;
        }
        // 5. Overlap mode thins out a note that sounds three times or more.
        if (legacy == 3 && perNote_[static_cast<size_t>(note)] >= 3) {
            Voice* quietest = nullptr;
            for (int32_t i = 1; i < count; ++i) {
                Voice* v = voices[static_cast<size_t>(i)];
                // A voice already turned down to 0.5 is passed over, as are those started at this
                // very time, so each further repeat of the note fades another, older voice.
                if (v->note == note && v->state == Voice::kPlaying && v->active == 1.0f && v->onTime < time &&
                    v->peak < 100.0f && (!quietest || v->peak < quietest->peak))
                    quietest = v;
            }
            if (quietest)
                setVoiceActive(time, quietest, 0.5f, quietest->note);
        }
        Voice* victim = marked;
        if (!victim) {
            // With a polyphony of 8 and 8 voices playing, a free candidate makes total 9, so a
            // voice is stolen even though one is free. The extra voices let the new note start at
            // once while the victim fades.
            if (total <= polyphony && candidate) {
                result = candidate;
            } else {
                // 7. The voice to steal, by score.
                const float rate = sampleRate();
                Voice* bestReleased = nullptr;
                Voice* bestHeld = nullptr;
                float releasedScore = 0.0f;
                float heldScore = 0.0f;
                for (int32_t i = 1; i < count; ++i) {
                    Voice* v = voices[static_cast<size_t>(i)];
                    if (v == candidate || v->state != Voice::kPlaying || v->note < 0)
                        continue;
                    const float age = static_cast<float>(time - v->onTime) / rate;
                    // The highest score is stolen. Quiet, old and often repeated notes score high,
                    // and a start within the last 0.2 s lowers the score. A lone note of peak 0.2
                    // and age 2 s gets 0.8 + 0.2 = 1.0; one of peak 1 and age 0.1 s gets -0.25 +
                    // 0.01 = -0.24.
                    const float score = (1.0f - std::min(v->peak, 1.0f)) -
                                        0.5f * std::max(1.0f - 5.0f * age, 0.0f) + std::min(0.1f * age, 0.5f) +
                                        std::min(0.1f * static_cast<float>(perNote_[static_cast<size_t>(v->note)] - 1),
                                                 1.0f);
                    if (!v->isHeld()) {
                        if (!bestReleased || score > releasedScore) {
                            bestReleased = v;
                            releasedScore = score;
                        }
                    } else if (v->onTime < time && (!bestHeld || score > heldScore)) {
                        bestHeld = v;
                        heldScore = score;
                    }
                }
                // A released voice goes before any held one, whatever their scores.
                victim = bestReleased ? bestReleased : bestHeld;
                if (!victim)
                    return nullptr;
            }
        }
        if (victim) {
            // 8.
            if (candidate || legacy != 3) {
                if (maySteal) {
                    victim->state = Voice::kStolen;
                    // A voice that began at this very time is released one sample later, which
                    // keeps offTime after onTime.
                    victim->offTime = victim->onTime == time ? time + 1 : time;
                    // Level 0 is for a victim that fades beside the new note. Level -1 marks one
                    // the new note is waiting for, as there is no free voice; result is then null
                    // and the note stays queued.
                    releaseVoice(time, victim, candidate ? 0.0f : -1.0f);
                }
                result = candidate;
            } else {
                // In overlap mode with no free voice, the victim is taken over directly, without a
                // wait.
                result = victim;
            }
        }
    }
    if (result) {
        // Clears what the previous note left behind; an old silentSince could make checkDone take
        // the new note for silent before it has sounded.
        result->peak = 1.0f;
        result->silentSince = Voice::kHeld;
    }
    return result;
}

void VoiceList::releaseVoice(int64_t time, Voice* v, float level) {
    if (v->active != level)
        setVoiceActive(time, v, level, v->note);
}

void VoiceList::setVoiceActive(int64_t time, Voice* v, float level, int32_t virtualVoiceId) {
    if (v->active != level) {
        v->active = level;
        sendVoiceHostControl(hostControlVoiceActive, time, nullptr, v->index, 4, &level);
    }
    // The id is sent even when the level is unchanged, because a voice can change its note while
    // Active stays the same.
    sendVoiceHostControl(hostControlVirtualVoiceId, time, nullptr, v->index, 4, &virtualVoiceId);
}

void VoiceList::triggerVoice(int64_t time, Voice* v, int32_t note, bool retrigger, bool legato) {
    float level = 1.0f;
    if (v->state == Voice::kPlaying && v->note != -1) {
        // A voice taken over in mid-note keeps its level, so setVoiceActive sends no new Active
        // value and the sound goes on without a restart.
        level = v->active;
    } else if (v->state == Voice::kSuspended) {
        v->resumeUnits();
    }
    v->offTime = Voice::kHeld;
    v->note = static_cast<int16_t>(note);
    v->onTime = time;
    v->sostenutoLatched = false;
    v->state = Voice::kPlaying;
    setVoiceActive(time, v, level, note);

    const float pitch = pitchOfTuning(tuning[static_cast<size_t>(note & 127)]);
    const int32_t mode = effectiveMode();
    const float p = portamento;
    bool glided = false;
    // glidePitch starts at -1000, so the first note has nothing to glide from and starts on its
    // own pitch.
    if (((mode & 0x10000) || legato) && glidePitch >= -999.0f && p > 0.0f) {
        // The glide time in samples grows tenfold for every 2.5 of portamento: 5 gives 0.1 s, or
        // 4410 samples at 44100 Hz, and 10 gives 10 s.
        const float length = sampleRate() * std::pow(10.0f, 0.4f * p - 3.0f);
        if (length > 1.0f) {
            // Where the previous glide has got to by now.
            const float moved = glidePitch + glideSlope * static_cast<float>(time - glideTime);
            glidePitch = glideSlope >= 0.0f ? std::min(moved, glideTarget) : std::max(moved, glideTarget);
            // With 0x40000 the whole distance takes one length; without it each octave does. From
            // 3.0 to 5.0 with a length of 0.1 s, the glide lasts 0.1 s in the first case and 0.2 s
            // in the second.
            if (mode & 0x40000)
                glideSlope = (pitch - glidePitch) / length;
            else
                glideSlope = (pitch >= glidePitch ? 1.0f : -1.0f) / length;
            glided = true;
        }
    }
    if (!glided) {
        glidePitch = pitch;
        glideSlope = 0.0f;
    }
    glideTarget = pitch;
    glideTime = time;

    sendVoiceFloat(kGlideStartPitch, time, v->index, glidePitch);
    sendVoiceFloat(kVoicePitch, time, v->index, pitch);
    if (retrigger) {
        // The counter makes each trigger value differ from the one before, so receivers can see
        // two triggers in a row as a change.
        triggerCounter += 1.0f;
        sendVoiceFloat(kVoiceTrigger, time, v->index, triggerCounter);
    }
    sendVoiceFloat(kVoiceVelocityKeyOn, time, v->index, keyVelocity[static_cast<size_t>(note & 127)] * 10.0f);
    sendVoiceFloat(kVoiceGate, time, v->index, 1.0f);
}

void VoiceList::noteOff(int64_t time, int32_t note) {
    if (note < 0 || note >= 128)
        return;
    const auto key = static_cast<size_t>(note);
    // A key let go before its note found a voice leaves the queue, or the note would start later
    // with no note-off to end it.
    if (queued_[key]) {
        queued_[key] = false;
        for (int32_t i = 0; i < pendingCount_; ++i)
            if (pending_[static_cast<size_t>(i)].note == note) {
                removePending(i);
                break;
            }
    }
    if (keyDown_[key]) {
        keyDown_[key] = false;
        --heldKeys_;
    }
    if (note == lastNote)
        lastNote = -1;
    const int32_t mode = effectiveMode();
    if (!isMonoMode(mode)) {
        releaseNote(time, note);
        return;
    }
    const int32_t priority = notePriority(mode);
    int32_t returnNote = -1;
    // Only the release of the newest key walks back through the ring. When an older key goes up,
    // the voice already plays another note and releaseNote finds nothing to release.
    if (ringIndex_ >= 0 && ring_[static_cast<size_t>(ringIndex_)] == note) {
        // Pop until a key that is still down, or an empty slot.
        for (int32_t steps = 0; steps < kRingSize; ++steps) {
            ring_[static_cast<size_t>(ringIndex_)] = -1;
            ringIndex_ = (ringIndex_ + kRingSize - 1) & (kRingSize - 1);
            const int8_t k = ring_[static_cast<size_t>(ringIndex_)];
            if (k < 0)
                break;
            if (keyDown_[static_cast<size_t>(k)]) {
                if (priority == 3)
                    returnNote = k;
                // Steps back once more because pushRing below moves forward again. With 60 and
                // then 64 held under priority 3, releasing 64 empties its slot, finds 60 and
                // writes it back into the slot it had.
                ringIndex_ = (ringIndex_ + kRingSize - 1) & (kRingSize - 1);
                break;
            }
        }
    }
    if (priority == 1) {
        for (int32_t k = 0; k < 128; ++k)
            if (keyDown_[static_cast<size_t>(k)]) {
                // If the lowest key still down lies below the released one, it is already the
                // sounding note, so there is nothing to return to. Priority 2 mirrors this from
                // the top.
                returnNote = k > note ? k : -1;
                break;
            }
    } else if (priority == 2) {
        for (int32_t k = 127; k >= 0; --k)
            if (keyDown_[static_cast<size_t>(k)]) {
                returnNote = k < note ? k : -1;
                break;
            }
    } else if (priority == 0) {
        returnNote = -1;
    }
    if (returnNote < 0) {
        releaseNote(time, note);
        return;
    }
    pushRing(returnNote);
    lastNote = returnNote;
    Voice* v = allocateVoice(time, returnNote, mode, true);
    if (!v)
        return;
    v->active = 1.0f; // not sent: the voice goes on sounding
    triggerVoice(time, v, returnNote, !(isMonoMode(mode) && !isRetriggerMode(mode)), true);
}

void VoiceList::releaseNote(int64_t time, int32_t note) {
    // The 0x8000 bit releases all voices but voice 0 at once and drops Active to 0. noteOff
    // rejects such a number, so it has to come from a direct call.
    if (note & 0x8000) {
        for (size_t i = 1; i < voices.size(); ++i) {
            Voice* v = voices[i];
            if (v->active != 0.0f)
                setVoiceActive(time, v, 0.0f, v->note);
            v->offTime = time;
        }
        return;
    }
    for (size_t i = 1; i < voices.size(); ++i) {
        Voice* v = voices[i];
        // Active stays at 1 here, which lets the hold pedal keep the voice from being suspended in
        // checkDone.
        if (v->note == note && v->state == Voice::kPlaying && v->isHeld())
            v->offTime = time;
    }
}

void VoiceList::killNote(int64_t time, int32_t note) {
    for (size_t i = 1; i < voices.size(); ++i) {
        Voice* v = voices[i];
        if (v->state == Voice::kPlaying && v->note == note) {
            if (v->active != 0.0f)
                setVoiceActive(time, v, 0.0f, v->note);
            // Marked before noteOff runs, so that releaseNote, which looks for playing voices,
            // passes over it.
            v->state = Voice::kStolen;
            v->offTime = time;
        }
    }
    noteOff(time, note);
}

// Prefers a voice whose key is still down, then a playing one, then the one released last. A
// suspended voice keeps its old note, so it can be returned too, with an offTime of 0.
Voice* VoiceList::findVoiceForNote(int32_t note) {
    Voice* playing = nullptr;
    Voice* released = nullptr;
    for (size_t i = 1; i < voices.size(); ++i) {
        Voice* v = voices[i];
        if (v->note != note)
            continue;
        if (v->isHeld() && keyDown(note))
            return v;
        if (v->state == Voice::kPlaying && !playing)
            playing = v;
        if (!released || v->offTime > released->offTime)
            released = v;
    }
    return playing ? playing : released;
}

void VoiceList::setSostenuto(bool on, int64_t time) {
    if (on == sostenuto)
        return;
    sostenuto = on;
    for (size_t i = 1; i < voices.size(); ++i) {
        Voice* v = voices[i];
        // Latches just the voices held at the moment the pedal goes down; later notes start
        // unlatched in triggerVoice.
        if (on && v->isHeld() && v->active == 1.0f) {
            v->sostenutoLatched = true;
            sendVoiceFloat(kSostenutoPedal, time, v->index, 10.0f);
        } else if (!on && v->sostenutoLatched) {
            v->sostenutoLatched = false;
            sendVoiceFloat(kSostenutoPedal, time, v->index, 0.0f);
        }
    }
}

void VoiceList::suspendVoice(int64_t time, Voice* v) {
    if (!v || v->index == 0 || v->state == Voice::kSuspended)
        return;
    // No level sent on a start equals -5, so the next trigger always counts as a change and sends
    // Active again.
    v->active = -5.0f; // kept, not sent
    IKvAudioMaster* master = owner()->audioMaster;
    for (ug_base* unit : v->units) {
        if (unit->flags & UGF_NEVER_SUSPEND)
            continue;
        if (master)
            master->suspendUg(unit);
        unit->flags |= UGF_SUSPENDED;
    }
    v->state = Voice::kSuspended;
    v->offTime = 0;
    // The fanout is woken only while notes are queued, since this voice has just become free for
    // one of them.
    if (pendingCount_ > 0) {
        if (ug_voice_host_control_fanout* fanout = owner()->getExistingFanout())
            fanout->queueEvent(master ? master->getBlockStartClock() : time, kEventVoiceMonitor, 0);
    }
}

void VoiceList::setPolyphony(int32_t n) {
    n = std::clamp(n, 1, kMaxPolyphony);
    if (n < polyphony && (owner()->flags & UGF_OPEN)) {
        IKvAudioMaster* master = owner()->audioMaster;
        const int64_t t = master ? master->getBlockStartClock() : 0;
        for (size_t i = 1; i < voices.size(); ++i)
            releaseVoice(t, voices[i], 0.0f);
    }
    polyphony = n;
}

void VoiceList::setReserveVoices(int32_t n) {
    reserveVoices = std::clamp(n, 0, kMaxReserve);
}

void VoiceList::sendVoiceHostControl(int32_t hostControl, int64_t time, ug_container* source, int32_t voiceIndex,
                                     int32_t size, const void* data) {
    if (hostControl < 0 || hostControl >= static_cast<int32_t>(voicePlugs.size()))
        return;
    ug_container* self = owner();
    const bool perVoice = isPerVoice(hostControl);
    for (UPlug* plug : voicePlugs[static_cast<size_t>(hostControl)]) {
        ug_base* unit = plug->owner;
        // The time is given on the clock of the source's container, or of this one when source is
        // null, and each receiver may sit in a container with another clock, so it is converted
        // for each plug.
        int64_t t = ug_container::toLocalTime(unit ? unit->container : nullptr, source ? source : self, time);
        if ((plug->flags & UPF_LATE_SETTER_OUTPUT) && unit)
            t += unit->getBlockSize();
        if (perVoice)
            plug->transmitRawToGroup(t, voiceIndex, size, data);
        else
            plug->transmitRaw(t, size, data);
    }
}
