/*
 * Reduces a watched buffer to one minimum and maximum pair per window and queues each pair at
 * once, carrying the window's countdown and extremes from one process call to the next, so a
 * window may span several calls.
 */
#include "engine/master/AudioProbe.h"

#include "sdk/InterThreadQue.h"

#include <cmath>
#include <cstring>

AudioProbe::AudioProbe(int32_t replyHandle, float sampleRate, const float* buffer,
                       gmpi::hosting::IWriteableQue* queue) {
    attach(replyHandle, sampleRate, buffer, queue);
}

void AudioProbe::attach(int32_t replyHandle, float sampleRate, const float* buffer,
                        gmpi::hosting::IWriteableQue* queue) {
    buffer_ = buffer;
    sampleRate_ = sampleRate;
    // At 48000 Hz this gives 500 samples per pair; the clamp below keeps a window of at least one
    // sample at very low rates.
    decimation_ = static_cast<int32_t>(std::lround(sampleRate * 0.010416667));
    if (decimation_ < 1)
        decimation_ = 1;
    maximum_ = -99.0f;
    minimum_ = 99.0f;
    countdown_ = decimation_;
    gathered_ = 0;
    queue_ = queue;
    replyHandle_ = replyHandle;
}

void AudioProbe::process(int offset, int count) {
    if (!buffer_)
        return;
    static constexpr int32_t kId = gmpi::hosting::makeMessageId("hvsw");
    for (int i = 0; i < count; ++i) {
        const float sample = buffer_[offset + i];
        if (countdown_ > 0) {
            if (sample > maximum_)
                maximum_ = sample;
            if (sample < minimum_)
                minimum_ = sample;
        } else {
            // The first sample of the next window triggers the send and then seeds both extremes,
            // so it counts in the new window only and every window spans decimation_ samples.
            countdown_ = decimation_;
            outgoing_[gathered_++] = minimum_;
            outgoing_[gathered_++] = maximum_;
            const int32_t n = gathered_;
            const int32_t payload = 4 * n + 4;
            if (queue_ && queue_->freeSpace() >= 12 + payload) {
                const int32_t header[4] = {replyHandle_, kId, payload, n};
                queue_->push(sizeof(header), header);
                queue_->push(4 * n, outgoing_);
                queue_->commit();
            } else {
                ++dropped_;
            }
            gathered_ = 0;
            minimum_ = sample;
            maximum_ = sample;
        }
        --countdown_;
    }
}
