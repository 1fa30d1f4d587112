// The maximiser's controls as a mastering engineer moves them, rendered through the patch under
// the runtime: a control turned to the end of its range lands where the range's end sounds, and
// a control moved while music plays (in one jump or in a ramp of small steps) makes no step in
// the waveform larger than the signal's own.
#include "tests/plugin/product/ProductTestSupport.h"

#include <functional>

using namespace producttest;

namespace {

double toDb(double x) {
    return 20.0 * std::log10(std::fabs(x) + 1e-30);
}

double rmsOf(const Channel& c, std::size_t from, std::size_t to) {
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i)
        s += static_cast<double>(c[i]) * c[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

float peakOf(const Channel& c, std::size_t from, std::size_t to) {
    float m = 0.0f;
    for (std::size_t i = from; i < to; ++i)
        m = std::fmax(m, std::fabs(c[i]));
    return m;
}

// The largest sample-to-sample step of both channels in [from, to).
float largestStep(const Stereo& s, std::size_t from, std::size_t to) {
    float m = 0.0f;
    for (std::size_t i = from + 1; i < to; ++i)
        m = std::fmax(m, std::fmax(std::fabs(s.l[i] - s.l[i - 1]), std::fabs(s.r[i] - s.r[i - 1])));
    return m;
}

// Renders block by block, calling `before` with each block's first frame.
Stereo renderMoving(Product& p, const Stereo& in, const std::function<void(std::size_t)>& before) {
    Stereo out{Channel(in.size()), Channel(in.size())};
    const std::size_t block = static_cast<std::size_t>(p.block);
    for (std::size_t at = 0; at < in.size(); at += block) {
        before(at);
        const int n = static_cast<int>(std::min(block, in.size() - at));
        std::copy_n(in.l.begin() + static_cast<std::ptrdiff_t>(at), n, p.in[0].begin());
        std::copy_n(in.r.begin() + static_cast<std::ptrdiff_t>(at), n, p.in[1].begin());
        p.processBlock(n);
        std::copy_n(p.out[0].begin(), n, out.l.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(p.out[1].begin(), n, out.r.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

} // namespace

// Towards all-limit the clipper's part, knee included, fades out: the peaks and the loudness move
// steadily and arrive where mix 100 puts them, with no jump at the end of the range.
TEST(MaximiserControls, TheMixApproachesAllLimitSteadilyWhateverTheKnee) {
    const double fs = 48000.0;
    for (double hardness : {0.0, 50.0})
        for (double overDb : {1.0, 3.0}) {
            SCOPED_TRACE(testing::Message() << "hardness " << hardness << ", " << overDb << " dB over");
            std::vector<double> peaks, levels;
            const std::vector<double> mixes = {0.0, 50.0, 90.0, 99.0, 99.9, 100.0};
            for (double mix : mixes) {
                Product p(fs);
                p.set(clipLimitHandle, mix);
                p.set(hardnessHandle, hardness);
                p.set(ceilingHandle, -6.0);
                const Stereo out = p.render(mono(sine(fs, 1.0, 200, std::pow(10.0, (overDb - 6.0) / 20.0))));
                peaks.push_back(toDb(peakOf(out.l, 24000, 48000)));
                levels.push_back(toDb(rmsOf(out.l, 24000, 48000)));
            }
            // Next to the end of the range it sounds as the end does: peaks at the ceiling.
            for (std::size_t i : {3u, 4u}) {
                EXPECT_NEAR(peaks[i], peaks[5], 0.05) << "mix " << mixes[i];
                EXPECT_NEAR(levels[i], levels[5], 0.05) << "mix " << mixes[i];
            }
            EXPECT_NEAR(peaks[5], -6.0, 0.01);
        }
}

// Each control jumped, and ramped in block-sized steps, while a bass-range sine plays driven to the
// ceiling: no sample-to-sample step exceeds the larger of the signal's own before and after.
TEST(MaximiserControls, MovingAControlDuringPlaybackMakesNoStepLargerThanTheSignalsOwn) {
    const double fs = 48000.0;
    const int block = 64;
    struct Move {
        const char* name;
        int32_t handle;
        double from, to;
    };
    const Move moves[] = {
        {"LOUDNESS up", loudnessHandle, 6, 30},    {"LOUDNESS down", loudnessHandle, 30, 0},
        {"CEILING down", ceilingHandle, 0, -12},   {"CEILING up", ceilingHandle, -12, 0},
        {"mix to limit", clipLimitHandle, 0, 100}, {"mix to clip", clipLimitHandle, 100, 0},
        {"HARDNESS", hardnessHandle, 0, 100},      {"RELEASE", releaseHandle, 1000, 1},
        {"CONTOUR up", contourHandle, 0, 100},     {"CONTOUR down", contourHandle, 100, 0},
        {"TPL", truePeakHandle, 0, 1},             {"AI", aiHandle, 0, 1},
        {"ADC", adcHandle, 0, 1},                  {"Unity", unityHandle, 0, 1},
        {"Bypass", bypassHandle, 0, 1},
    };
    const Stereo in{sine(fs, 2.5, 100, 0.5), sine(fs, 2.5, 100, 0.45, 0.4)};
    const std::size_t t0 = static_cast<std::size_t>(block) * 750, ramp = static_cast<std::size_t>(fs * 0.25);
    for (const Move& m : moves)
        for (bool ramped : {false, true}) {
            SCOPED_TRACE(testing::Message() << m.name << (ramped ? ", ramped" : ", jumped"));
            Product p(fs, block);
            p.set(loudnessHandle, 6.0);
            p.set(m.handle, m.from);
            const Stereo out = renderMoving(p, in, [&](std::size_t at) {
                if (!ramped && at == t0)
                    p.set(m.handle, m.to);
                if (ramped && at >= t0 && at <= t0 + ramp)
                    p.set(m.handle, m.from + (m.to - m.from) * static_cast<double>(at - t0) / static_cast<double>(ramp));
            });
            const float own = std::fmax(largestStep(out, static_cast<std::size_t>(fs * 0.5), t0),
                                        largestStep(out, static_cast<std::size_t>(fs * 2.0), out.size()));
            EXPECT_LE(largestStep(out, t0, static_cast<std::size_t>(fs * 2.0)), own * 1.2f + 1e-4f);
        }
}

// A ceiling moved while audio plays glides to its new value; once there, no sample passes it,
// with dither on too, and on the way no sample passes the higher of the two.
TEST(MaximiserControls, AMovedCeilingGlidesAndThenHolds) {
    const double fs = 48000.0;
    for (bool adc : {false, true})
        for (bool tpl : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ADC " << adc << ", TPL " << tpl);
            Product p(fs, 128);
            p.set(loudnessHandle, 12.0);
            p.set(adcHandle, adc ? 1.0 : 0.0);
            p.set(truePeakHandle, tpl ? 1.0 : 0.0);
            p.set(ceilingHandle, -1.0);
            const Stereo in{noiseBursts(fs, 2.0, 0.7, 8), sine(fs, 2.0, 70, 0.6)};
            const std::size_t t0 = 128 * 188; // a block's first frame, 0.5 s in
            const Stereo out = renderMoving(p, in, [&](std::size_t at) {
                if (at == t0)
                    p.set(ceilingHandle, -9.0);
            });
            const float high = static_cast<float>(std::pow(10.0, -1.0 / 20.0)) * (1.0f + 1e-6f);
            const float low = static_cast<float>(std::pow(10.0, -9.0 / 20.0)) * (1.0f + 1e-6f);
            EXPECT_LE(std::fmax(maxAbs(out.l), maxAbs(out.r)), high);
            const std::size_t settled = t0 + static_cast<std::size_t>(fs * 0.25);
            EXPECT_LE(std::fmax(maxAbs(out.l, settled), maxAbs(out.r, settled)), low);
            EXPECT_GT(std::fmax(maxAbs(out.l, settled), maxAbs(out.r, settled)), low * 0.9f);
        }
}
