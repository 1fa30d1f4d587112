// Streams the minimum and maximum of one audio output plug to the controller as "hvsw"
// messages, one pair per 1/96 second. Owned by the audio master; audio thread only.
#pragma once
#include <cstdint>

namespace gmpi::hosting {
class IWriteableQue;
}

class AudioProbe {
public:
    static constexpr int kOutgoingFloats = 1024;
    static constexpr int32_t kMessageBytes = 24; // header 12, count 4, two floats

    AudioProbe() = default;
    AudioProbe(int32_t replyHandle, float sampleRate, const float* buffer,
               gmpi::hosting::IWriteableQue* queue);
    // Re-targets the probe (no allocation).
    void attach(int32_t replyHandle, float sampleRate, const float* buffer,
                gmpi::hosting::IWriteableQue* queue);

    // Audio thread: scans count samples of the watched buffer from offset.
    void process(int offset, int count);

    int32_t decimation() const { return decimation_; }
    int64_t droppedPairs() const { return dropped_; }

private:
    const float* buffer_ = nullptr;
    float outgoing_[kOutgoingFloats] = {};
    float sampleRate_ = 0.0f;
    int32_t decimation_ = 1;
    float maximum_ = -99.0f;
    float minimum_ = 99.0f;
    int32_t countdown_ = 1;
    int32_t gathered_ = 0;
    gmpi::hosting::IWriteableQue* queue_ = nullptr;
    int32_t replyHandle_ = 0;
    int64_t dropped_ = 0;
};
