// Peak meter hold: the highest level of a stream over the last hold time, kept in 10 ms
// slots. Slots close at the granularity of the process calls: the call in which a slot ends
// closes it with its first sample, and its samples count towards the next slot. Plain DSP:
// prepare off the audio thread, then set the time and process on the audio thread.
#pragma once

#include <cstddef>
#include <vector>

class MeterHoldDsp {
public:
    // Hold times are capped here; prepare sizes the ring for this time.
    static constexpr float maxTimeSeconds = 60.0f;
    // What an empty slot holds.
    static constexpr float emptySlot = -10000.0f;

    // Slot length int(fs x 0.01) and a ring for the longest hold time. Not for the audio thread.
    void prepare(double sampleRate);

    // The ring becomes int(seconds x 100) slots of -10000, at least one (also for any time
    // below 0.01 s and for NaN), at most maxTimeSeconds x 100. Audio thread; allocates nothing.
    void setTime(float seconds);

    // Empties every slot and starts a new slot with the next call. Audio thread.
    void reset();

    // Takes n samples (n > 0 when a slot may close). Returns true when a slot closed in this
    // call. Audio thread; allocates nothing. NaN samples are ignored.
    bool process(const float* in, int n);

    // Ten times the largest slot (the meter's scale).
    float heldValue() const;

    int slotLength() const { return slotLength_; }
    int slots() const { return length_; }
    std::size_t capacity() const { return ring_.size(); }
    float slot(int index) const { return ring_[static_cast<std::size_t>(index)]; }

private:
    std::vector<float> ring_;
    int length_ = 0; // slots in use; 0 until the first time
    int writePosition_ = 0;
    int slotLength_ = 480;
    int samplesLeft_ = 0;
    float runningMax_ = 0.0f;
};
