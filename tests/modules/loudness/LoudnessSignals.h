// Test signals for the loudness meter: tones that are cheap to make for minutes of audio
// (one exact period pattern, repeated), programmes built of level segments, and a small
// deterministic noise source.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace loudness_test {

constexpr double pi = 3.14159265358979323846;

// A full-scale sine of an integer frequency at an integer sample rate, made once for the
// shortest stretch after which it repeats exactly, then played from a table.
class Tone {
public:
    Tone(int sampleRate, int frequency) {
        const int period = sampleRate / std::gcd(sampleRate, frequency);
        table_.resize(static_cast<size_t>(period));
        for (int i = 0; i < period; ++i)
            table_[static_cast<size_t>(i)] =
                static_cast<float>(std::sin(2.0 * pi * frequency * static_cast<double>(i) / sampleRate));
    }
    void fill(float* out, int n, float gain) {
        const int size = static_cast<int>(table_.size());
        for (int i = 0; i < n; ++i) {
            out[i] = gain * table_[static_cast<size_t>(position_)];
            if (++position_ == size)
                position_ = 0;
        }
    }

private:
    std::vector<float> table_;
    int position_ = 0;
};

// White noise in -1..1 from a fixed seed.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state_)) * (1.0f / 2147483648.0f);
    }

private:
    std::uint32_t state_;
};

// One stretch of a programme: a tone at a per-channel peak level in dBFS; silence below -200.
struct Segment {
    double seconds;
    double dbfs;
};

inline float gainOf(double dbfs) {
    return dbfs < -200.0 ? 0.0f : static_cast<float>(std::pow(10.0, dbfs / 20.0));
}

inline std::vector<Segment> repeated(const std::vector<Segment>& pattern, int times) {
    std::vector<Segment> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

// Plays the segments as an in-phase stereo 1 kHz tone (or another frequency) in chunks of
// 10 ms, calling feed(left, right, n) for each chunk and then after(secondsSoFar).
template <class Feed, class After>
void playSegments(int sampleRate, const std::vector<Segment>& segments, Feed&& feed, After&& after,
                  int frequency = 1000) {
    Tone tone(sampleRate, frequency);
    const int chunk = sampleRate / 100;
    std::vector<float> buffer(static_cast<size_t>(chunk));
    std::int64_t played = 0;
    for (const Segment& s : segments) {
        std::int64_t remaining = std::llround(s.seconds * sampleRate);
        const float gain = gainOf(s.dbfs);
        while (remaining > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(remaining, chunk));
            tone.fill(buffer.data(), n, gain);
            feed(buffer.data(), buffer.data(), n);
            remaining -= n;
            played += n;
            after(static_cast<double>(played) / sampleRate);
        }
    }
}

} // namespace loudness_test
