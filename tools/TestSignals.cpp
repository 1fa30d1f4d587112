/*
 * Synthesises test signals sample by sample into channel-major float buffers. Each generator first
 * turns rate and duration into a frame count, then allocates zeroed channels and fills them. Tones
 * are computed from the frame index, while noise comes from a generator local to the call, so
 * equal arguments repeat the same signal.
 */
#include "tools/TestSignals.h"

#include <cmath>
#include <numbers>

namespace {

// A small linear congruential generator: the same numbers on every platform.
class Lcg {
public:
    // Seed 0 becomes 1, so those two seeds give the same sequence.
    explicit Lcg(std::uint32_t seed) : state_(seed ? seed : 1u) {}
    // Uniform in [-1, 1).
    double next() {
        // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on.
        state_ = state_ * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23 span [0, 2) before the shift down; a state of 0x80000000
        // gives exactly 0.0.
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
    }

private:
    std::uint32_t state_;
};

std::size_t frameCount(double sampleRate, double seconds) {
    // Zero, negative or NaN inputs fail the comparisons and yield an empty signal.
    return seconds > 0.0 && sampleRate > 0.0 ? static_cast<std::size_t>(std::llround(sampleRate * seconds))
                                             : 0;
}

} // namespace

Signal makeDemoSignal(double sampleRate, double seconds) {
    const std::size_t frames = frameCount(sampleRate, seconds);
    Signal out(2, std::vector<float>(frames, 0.0f));
    const double twoPi = 2.0 * std::numbers::pi;
    const double beat = 0.5; // seconds, 120 BPM
    const double chord[] = {220.0, 277.18, 329.63, 440.0};
    const double bass[] = {55.0, 55.0, 73.42, 82.41};
    Lcg noise(12345u);
    double drum = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        // Falls back to 0 at each beat, which restarts both decay envelopes at full level.
        const double inBeat = std::fmod(t, beat);
        const auto beatIndex = static_cast<std::size_t>(t / beat);
        // Chord pad, slowly swelling.
        double pad = 0.0;
        for (double f : chord)
            pad += std::sin(twoPi * f * t);
        pad *= 0.06 * (0.7 + 0.3 * std::sin(twoPi * 0.25 * t));
        // Bass, one note per bar of four beats, plucked every beat.
        const double b = bass[(beatIndex / 4) % 4];
        const double bassLine = 0.25 * std::exp(-inBeat * 6.0) * std::sin(twoPi * b * t);
        // A noise burst on every beat, louder on the off-beats.
        const double burst = std::exp(-inBeat * 40.0) * ((beatIndex % 2) ? 0.5 : 0.35);
        // One-pole low-pass that softens the noise. The weights sum to 1, so drum stays within
        // [-1, 1]. It runs on every frame, between hits too.
        drum = 0.6 * drum + 0.4 * noise.next();
        const double hit = burst * drum;
        // Pad leans left and hits lean right by mirrored gains, with the bass centred.
        out[0][n] = static_cast<float>(pad * 1.1 + bassLine + hit * 0.9);
        out[1][n] = static_cast<float>(pad * 0.9 + bassLine + hit * 1.1);
    }
    return out;
}

Signal makeSine(double sampleRate, double seconds, double frequency, double amplitude, int channels) {
    const std::size_t frames = frameCount(sampleRate, seconds);
    // Clamped before the cast, since a negative count would become a huge size; the result then
    // has no channels.
    Signal out(static_cast<std::size_t>(channels > 0 ? channels : 0), std::vector<float>(frames, 0.0f));
    for (auto& channel : out)
        for (std::size_t n = 0; n < frames; ++n)
            channel[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                                 static_cast<double>(n) / sampleRate));
    return out;
}

Signal makeNoise(double sampleRate, double seconds, double amplitude, std::uint32_t seed, int channels) {
    const std::size_t frames = frameCount(sampleRate, seconds);
    Signal out(static_cast<std::size_t>(channels > 0 ? channels : 0), std::vector<float>(frames, 0.0f));
    for (std::size_t c = 0; c < out.size(); ++c) {
        // Channel 0 uses the seed itself; unsigned wrap-around in the sum is harmless.
        Lcg random(seed + 7919u * static_cast<std::uint32_t>(c));
        for (auto& x : out[c])
            x = static_cast<float>(amplitude * random.next());
    }
    return out;
}
