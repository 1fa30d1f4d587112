// Delay lines: "Delay" and "Delay2" (a modulated delay line with feedback and optional
// linear interpolation of the read position). The ring is allocated once at open for the
// longest delay the "Delay Time (secs)" pin allows (10 s), so a change of the delay time
// only clears the part in use and never allocates or frees on the audio thread. Built and
// opened on the graph-build thread; processed on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <vector>

class ug_delay : public ug_base {
public:
    ug_delay();
    ug_base* clone(CloneMap&) override { return new ug_delay(); }
    void listPins(ug_pin_list& pins) override;
    // Build thread: allocates the ring and sizes the line.
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread: one routine per combination of streaming modulation, streaming feedback
    // and interpolation.
    template <bool ModulationStreams, bool FeedbackStreams, bool Interpolate> void processDelay(int start, int count);
    // Audio thread: the chosen routine, then the output checked for silence (static input).
    void processUntilSilent(int start, int count);

    // The line length for a delay time (seconds) at a sample rate: at least 1, at most 10 s;
    // a NaN time gives the shortest line.
    static int lineLength(float sampleRate, float seconds);
    // The longest line any delay time gives at the sample rate.
    static int longestLine(float sampleRate);

    int maxDelay() const { return maxDelay_; }
    size_t ringCapacity() const { return ring_.size(); }

    float delayTime = 0.25f;
    bool interpolate = false;

protected:
    // Delay2's pins differ only in these texts.
    struct PinTexts {
        const char16_t* modulationDefault;
        const char16_t* modulationMetadata;
        const char16_t* modulationHelp;
        const char16_t* timeDefault;
    };
    explicit ug_delay(float modulationOffset, const PinTexts& texts);

private:
    void resizeLine();
    void chooseRoutine();
    SubProcessPtr routineFor(bool modulationStreams, bool feedbackStreams) const;

    float modulationOffset_;
    PinTexts texts_;
    std::vector<float> ring_; // ringSize_ slots in use plus the guard slot after them
    int maxDelay_ = 1;        // N
    int ringSize_ = 2;        // N + 1
    int writeIndex_ = 0;
    float lastOut_ = 0.0f;
    SubProcessPtr wrapped_ = nullptr;

    float* in_ = nullptr;
    float* modulation_ = nullptr;
    float* out_ = nullptr;
    float* feedback_ = nullptr;
};

// The modulation runs from 0 V (no delay) to 10 V (the whole line).
class ug_delay2 : public ug_delay {
public:
    ug_delay2();
    ug_base* clone(CloneMap&) override { return new ug_delay2(); }
};

// Registers "Delay", "Delay2", "Compensated Delay", "Lookahead2" and
// "KV: Cancellation Helper". Runs with the other built-in registrations.
void registerDelayLineUnitGenerators();
