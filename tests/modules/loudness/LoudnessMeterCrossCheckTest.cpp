// The loudness meter agrees with libebur128 on noise and music-like programmes.
#include "modules/loudness/LoudnessMeterDsp.h"
#include "tests/modules/loudness/LoudnessSignals.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace loudness_test;

namespace {

struct Programme {
    std::string name;
    double seconds;
    // Fills one stereo frame at time t (seconds), given a noise source per channel.
    std::function<void(double t, Noise& nl, Noise& nr, float& l, float& r)> frame;
};

std::vector<Programme> programmes() {
    return {
        {"white noise", 6.0,
         [](double, Noise& nl, Noise& nr, float& l, float& r) {
             l = 0.25f * nl.next();
             r = 0.25f * nr.next();
         }},
        {"noise bursts with pauses", 12.0,
         [](double t, Noise& nl, Noise& nr, float& l, float& r) {
             const int part = static_cast<int>(t / 0.75) % 4;
             const float level = part == 3 ? 0.0f : 0.05f + 0.3f * static_cast<float>(part);
             l = level * nl.next();
             r = 0.5f * level * nr.next();
         }},
        {"chords with decaying notes", 10.0,
         [](double t, Noise& nl, Noise&, float& l, float& r) {
             const double beat = std::fmod(t, 0.5);
             const double decay = std::exp(-6.0 * beat);
             const double bar = std::floor(t / 2.0);
             const double root = 110.0 * std::pow(2.0, std::fmod(bar * 5.0, 12.0) / 12.0);
             double v = 0.0;
             for (double ratio : {1.0, 1.25, 1.5, 2.0})
                 v += std::sin(2.0 * pi * root * ratio * t) / ratio;
             const double drum = beat < 0.05 ? 0.6 * nl.next() * (1.0 - beat / 0.05) : 0.0;
             l = static_cast<float>(0.2 * decay * v + drum);
             r = static_cast<float>(0.15 * decay * v * std::cos(2.0 * pi * 0.3 * t) + 0.8 * drum);
         }},
        {"alternating -65 and -72 dB", 30.0,
         [](double t, Noise&, Noise&, float& l, float& r) {
             const double level = static_cast<int>(t / 3.0) % 2 == 0 ? gainOf(-65.0) : gainOf(-72.0);
             l = r = static_cast<float>(level * std::sin(2.0 * pi * 1000.0 * t));
         }},
        {"rising level", 20.0,
         [](double t, Noise& nl, Noise& nr, float& l, float& r) {
             const float level = gainOf(-50.0 + 2.0 * t);
             l = level * nl.next();
             r = level * nr.next();
         }},
    };
}

} // namespace

TEST(LoudnessMeterCrossCheck, AgreesWithLibebur128) {
    for (int rate : {44100, 48000}) {
        for (const Programme& p : programmes()) {
            SCOPED_TRACE(p.name + " at " + std::to_string(rate) + " Hz");
            const int frames = static_cast<int>(p.seconds * rate);
            std::vector<float> left(static_cast<size_t>(frames)), right(left.size()),
                interleaved(2 * left.size());
            Noise nl(3u), nr(4u);
            for (int i = 0; i < frames; ++i) {
                p.frame(static_cast<double>(i) / rate, nl, nr, left[static_cast<size_t>(i)],
                        right[static_cast<size_t>(i)]);
                interleaved[2 * static_cast<size_t>(i)] = left[static_cast<size_t>(i)];
                interleaved[2 * static_cast<size_t>(i) + 1] = right[static_cast<size_t>(i)];
            }

            LoudnessMeterDsp meter;
            meter.prepare(rate);
            for (int pos = 0; pos < frames; pos += 1024)
                meter.process(left.data() + pos, right.data() + pos, std::min(1024, frames - pos));

            ebur128_state* reference = ebur128_init(2, static_cast<unsigned long>(rate),
                                                    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S);
            ASSERT_NE(reference, nullptr);
            ebur128_add_frames_float(reference, interleaved.data(), static_cast<size_t>(frames));
            double integrated = 0.0, range = 0.0, shortTerm = 0.0;
            ebur128_loudness_global(reference, &integrated);
            ebur128_loudness_range(reference, &range);
            ebur128_loudness_shortterm(reference, &shortTerm);
            ebur128_destroy(&reference);

            EXPECT_NEAR(meter.reading(LoudnessMeterDsp::integrated), integrated, 0.1);
            EXPECT_NEAR(meter.reading(LoudnessMeterDsp::lraMax) - meter.reading(LoudnessMeterDsp::lraMin),
                        range, 1.0);
            EXPECT_NEAR(meter.reading(LoudnessMeterDsp::shortTerm), shortTerm, 0.1);
        }
    }
}
