// The voices of a polyphonic container: the tuning of each MIDI key, the voice records
// (voice 0 holds the container's shared units, voices 1 and up the per-voice copies made
// after the build), and the note machinery that turns key events into voice allocations,
// releases, stealing, glide and the per-voice host-control values (pitch, gate, velocity,
// trigger, Active ...), plus suspending silent voices and waking them again.
//
// Voices are created on the graph-build thread only (ug_container::expandVoices) and never
// afterwards: every note operation works on the fixed set of voices and on fixed arrays
// (128 keys, a pending note-on queue of 128 entries, a 16-slot held-note ring), so nothing
// here allocates, locks or waits on the audio thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

class ug_base;
class ug_container;
class IKvAudioMaster;
class UPlug;

// A tuning table: the pitch of each MIDI key in 1/16384 semitone (key n starts at n x 16384).
class hasMidiTuning {
public:
    hasMidiTuning();
    virtual ~hasMidiTuning() = default;

    // A key's tuning changed (the table already holds the new value).
    virtual void tuningChanged(int64_t time, int32_t key, int32_t tuning) {}

    // Audio thread: applies a MIDI Tuning Standard message (F0 7E/7F dev 08 sub-ID ...) of
    // length bytes. Sub-IDs 1 and 4 (bulk dumps), 2 and 7 (single-note changes); the value
    // 0x1FFFFF leaves a key alone. Reads never pass length: a dump cut short changes the keys
    // it covers completely; a change list stops at the end of the message. True when the
    // message had a layout of this kind.
    bool applyTuningSysex(int64_t time, const uint8_t* bytes, int32_t length);
    // Whether the bytes are a MIDI Tuning Standard message (length above 4, F0 7E|7F dev 08).
    static bool isTuningSysex(const uint8_t* bytes, int32_t length);

    std::array<int32_t, 128> tuning{};
};

class VoiceList;

struct Voice {
    static constexpr int64_t kHeld = std::numeric_limits<int64_t>::max();
    enum State : int32_t { kSuspended = 0, kPlaying = 1, kStolen = 2 };

    Voice(VoiceList* list, int32_t index);

    // Build thread: files a unit with this voice.
    void addUg(ug_base* unit);
    // Build thread: unlinks the first entry for the unit (nothing when it is not listed).
    void removeUg(ug_base* unit);
    // Build thread: fills this voice with clones of every unit of the source voice, wired
    // like the source's units.
    void cloneFrom(Voice& source);

    // Audio thread.
    // Suspends the voice when it is silent, released for a block and not held (by key,
    // hold pedal or sostenuto).
    void checkDone(int64_t time);
    // Resumes a suspended voice's units; the voice becomes free-awake.
    void wake();
    // Resumes every unit of a suspended voice.
    void resumeUnits();

    bool isFree() const { return state == kSuspended || (state == kPlaying && note == -1); }
    bool isHeld() const { return offTime == kHeld; }

    std::vector<ug_base*> units;
    int64_t offTime = -1;
    int64_t onTime = 0;
    int16_t note = -1;
    int32_t state = kPlaying;
    int32_t index = 0;
    float peak = 0.0f;
    int64_t silentSince = kHeld;
    float active = 0.0f;
    bool sostenutoLatched = false;
    bool opened = false;
    IKvAudioMaster* audioMaster = nullptr;
    VoiceList* list = nullptr;
};

class VoiceList : public hasMidiTuning {
public:
    static constexpr int32_t kMaxPolyphony = 128;
    static constexpr int32_t kMaxReserve = 32;
    static constexpr int32_t kPendingCapacity = 128;
    static constexpr int32_t kRingSize = 16;

    struct PendingNote {
        int32_t note;
        int32_t voiceIndex; // -1: allocate
        int64_t time;
        bool firstAttempt;
    };

    VoiceList();
    ~VoiceList() override; // deletes every voice (their units: the container)

    // ---- Key events (audio thread) -----------------------------------------------------
    void noteOn(int64_t time, int32_t note, int32_t voiceIndex);
    void noteOff(int64_t time, int32_t note);
    bool startNote(int64_t time, int32_t note, int32_t voiceIndex, bool maySteal);
    Voice* allocateVoice(int64_t time, int32_t note, int32_t mode, bool maySteal);
    void triggerVoice(int64_t time, Voice* voice, int32_t note, bool retrigger, bool legato);
    void releaseNote(int64_t time, int32_t note);
    void killNote(int64_t time, int32_t note);
    void releaseVoice(int64_t time, Voice* voice, float level);
    void setVoiceActive(int64_t time, Voice* voice, float level, int32_t virtualVoiceId);
    Voice* findVoiceForNote(int32_t note);
    void setSostenuto(bool on, int64_t time);
    // Starts the queued note-ons that a voice can take now.
    void allocatePendingNoteOns(int64_t time);
    // Suspends a voice (its units stop until its next note or wake).
    void suspendVoice(int64_t time, Voice* voice);

    // ---- Settings ----------------------------------------------------------------------
    // Limited to 128; a lower value releases every voice of an open container. Voices are
    // made only at the next build.
    void setPolyphony(int32_t n);
    // Limited to 32; takes effect at the next build.
    void setReserveVoices(int32_t n);

    // Audio thread: a voice host-control value; per-voice controls (5-12, 29-38, 41, 62) go
    // to the given voice only, the others to every receiver.
    void sendVoiceHostControl(int32_t hostControl, int64_t time, ug_container* source, int32_t voiceIndex,
                              int32_t size, const void* data);
    void sendVoiceFloat(int32_t hostControl, int64_t time, int32_t voiceIndex, float value) {
        sendVoiceHostControl(hostControl, time, nullptr, voiceIndex, 4, &value);
    }

    // The allocation mode in force: the word a note source asked for, else the one set
    // by "VoiceAllocationMode" (-1: mono with retrigger, last-note priority, glide on every
    // note in constant time, no wake cycle).
    int32_t effectiveMode() const { return requestedVoiceMode != -1 ? requestedVoiceMode : allocationMode; }
    static bool isMonoMode(int32_t mode);
    static bool isRetriggerMode(int32_t mode);
    static int32_t notePriority(int32_t mode) { return (mode >> 8) & 3; }

    int32_t voiceCount() const { return static_cast<int32_t>(voices.size()); }
    Voice* voice(int32_t i) const {
        return i >= 0 && i < static_cast<int32_t>(voices.size()) ? voices[static_cast<std::size_t>(i)] : nullptr;
    }
    int32_t pendingCount() const { return pendingCount_; }
    bool keyDown(int32_t note) const { return note >= 0 && note < 128 && keyDown_[static_cast<std::size_t>(note)]; }

    // ---- Fields ------------------------------------------------------------------------
    std::vector<Voice*> voices;
    int32_t allocationMode = -1;
    float portamento = 0.0f;
    int32_t polyphony = 8;
    int32_t lastNote = -1;
    int32_t reserveVoices = 3;
    // The word "Midi to CV" asks for (-1: none, the allocation mode rules).
    int32_t requestedVoiceMode = -1;
    std::array<float, 128> keyVelocity{};
    float triggerCounter = 0.0f;
    bool polyphonic_ = false;
    bool hasClonedVoices_ = false;
    bool holdPedal = false;
    bool sostenuto = false;
    // Glide state.
    float glidePitch = -1000.0f;
    float glideSlope = 0.0f;
    float glideTarget = 0.0f;
    int64_t glideTime = 0;

    // Plugs of the voice host controls: 11 VirtualVoiceId, 12 Active, and the others.
    std::array<std::vector<UPlug*>, 63> voicePlugs;

    ug_container* owner();
    float sampleRate();
    int32_t blockSizeOf();

private:
    bool pushPending(int32_t note, int32_t voiceIndex, int64_t time);
    void removePending(int32_t at);
    void pushRing(int32_t note);
    void triggerWithoutSend(int64_t time, Voice* voice, float level);

    std::array<bool, 128> keyDown_{};
    int32_t heldKeys_ = 0;
    std::array<PendingNote, kPendingCapacity> pending_{};
    int32_t pendingCount_ = 0;
    std::array<bool, 128> queued_{};
    std::array<int8_t, kRingSize> ring_{};
    int32_t ringIndex_ = -1;
    int32_t roundRobin_ = 0;
    // Scratch of allocateVoice: voices counted per note.
    std::array<int16_t, 128> perNote_{};
};
