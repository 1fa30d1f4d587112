// Feedback delays: the module placed on a connection that closes a loop. Inside the engine
// it is a pair, an input half and an output half joined by a private link; the processing
// order cuts that link where it closes a loop, so the output half runs early in the block
// and replays what the input half captured one DSP block before. Pairs that break no loop
// are removed after the build and their connection restored directly. "Feedback Delay"
// carries audio; ug_feedback_delay_base carries the event-driven data types. Built on the
// graph-build thread; processed on the audio thread.
#pragma once
#include "engine/ugens/ug_midi_device.h"

#include <array>

class ug_feedback_delay_out;

// The audio input half ("Feedback Delay").
class ug_feedback_delay : public ug_midi_device {
public:
    ug_feedback_delay() = default;
    ug_base* clone(CloneMap&) override { return new ug_feedback_delay(); }
    void listPins(ug_pin_list& pins) override;
    void createFeedbackPartner() override;
    ug_base* createClone(CloneMap& cloneMap) override;
    void doProcess(int bufferOffset, int sampleFrames) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    FeedbackTrace* checkFeedback() override;
    void propagateGroupDownstream(int group) override;
    void removeFeedbackPair(int voiceIndex) override;
    int open() override;

    void processCopy(int start, int count);
    void processCopyCounting(int start, int count);
    void processZeros(int start, int count);

    ug_feedback_delay_out* partner = nullptr;
    int64_t callEndClock = 0;
    bool snapshot = false;
    float lastStaticValue = -123456.0f;
    uint8_t previousState = ST_STATIC;
    int32_t delaySamples = 0;
    float delayMs = 0.0f;

private:
    float* in_ = nullptr;
    float* outBuffer_ = nullptr; // the output half's "Audio Out"
};

// The audio output half: replays the input half's stream-state changes.
class ug_feedback_delay_out : public ug_base {
public:
    static constexpr int kMaxPending = 64;

    ug_feedback_delay_out() = default;
    ug_base* clone(CloneMap&) override { return new ug_feedback_delay_out(); }
    void listPins(ug_pin_list& pins) override;
    ug_base* createClone(CloneMap& cloneMap) override;
    void markPolyphonicUpstream() override;
    void propagateGroupUpstream(int group) override;
    int open() override;

    void processReplay(int start, int count);
    // Audio thread: a stream-state change of the output at an absolute time. A full list
    // folds the change into its last entry.
    void queueStreamChange(int64_t time, int state);
    void sendDelayTime(int64_t time);

    ug_feedback_delay* partner = nullptr;
    float delayMs = 0.0f;
    struct Pending {
        int64_t time;
        int32_t state;
    };
    std::array<Pending, kMaxPending> pending{};
    int pendingCount = 0;

private:
    float* out_ = nullptr;
};

// The event-driven halves, per data type (half 0 input, half 1 output).
template <int DataType, int Half> class ug_feedback_delay_base : public ug_base {
public:
    using Partner = ug_feedback_delay_base<DataType, 1 - Half>;

    ug_feedback_delay_base() = default;
    ug_base* clone(CloneMap&) override { return new ug_feedback_delay_base(); }
    void listPins(ug_pin_list& pins) override;
    void createFeedbackPartner() override;
    ug_base* createClone(CloneMap& cloneMap) override;
    void handleEvent(DspEvent* event) override;
    void markPolyphonicUpstream() override;
    void propagateGroupUpstream(int group) override;
    void removeFeedbackPair(int voiceIndex) override;
    int open() override;

    Partner* partner = nullptr;
    int32_t delaySamples = 0;
    bool snapshot = false;
};

// Post-build removal of a pair whose link no loop needed: the sources of the input half
// drive the output half's destinations directly; answers false (and keeps the pair) when
// the link was cut. Deletes both halves.
bool removeUnneededFeedbackPair(ug_base* inputHalf, ug_base* outputHalf, int voiceIndex);
