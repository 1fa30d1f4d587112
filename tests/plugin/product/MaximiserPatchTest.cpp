// The product's patch as a mastering engineer hears it, rendered through the engine runtime:
// latency, bypass and transparency below the threshold, the ceiling on harsh signals for every
// factory preset (with true peaks measured by an independent 16x meter when TPL is on), the
// clip/limit mix, dither, level matching, bass, switching while audio runs, bad input, and the
// meters reaching the controller.
#include "tests/plugin/product/ProductTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TruePeakMeter.h"

#include <ebur128.h>

using namespace producttest;

namespace {

// The match is exact and case-sensitive. An unknown name gives the first factory preset instead of
// a failure, so the names used in these tests have to stay in step with the factory table.
const FactoryPresetDefinition& presetNamed(const char* name) {
    for (const auto& p : factoryPresetDefinitions)
        if (std::strcmp(p.name, name) == 0)
            return p;
    return factoryPresetDefinitions[0];
}

// Where an impulse comes out: the index of the largest output sample.
std::size_t impulseDelay(Product& product, double fs) {
    // The signal is 0.2 s of silence with one 0.25 sample (about -12 dBFS) in its middle. At 48
    // kHz that is sample 4800 of 9600, which leaves far more room behind the impulse than the 72
    // samples of latency allowed at that rate.
    Stereo s = mono(Channel(static_cast<std::size_t>(fs * 0.2), 0.0f));
    s.l[static_cast<std::size_t>(fs * 0.1)] = s.r[static_cast<std::size_t>(fs * 0.1)] = 0.25f;
    const Stereo out = product.render(s);
    std::size_t best = 0;
    // Only the left channel is searched, and the strict comparison keeps the earliest of equally
    // large samples.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out.l[i]) > std::fabs(out.l[best]))
            best = i;
    // The subtraction is unsigned, so a peak found ahead of the impulse wraps to a huge number and
    // cannot pass for a plausible latency.
    return best - static_cast<std::size_t>(fs * 0.1);
}

// Measures gated loudness with libebur128 from frame index `from` to the end, so a caller can
// leave out a settling stretch. The right channel must be at least as long as the left.
double integratedLufs(const Stereo& s, double fs, std::size_t from = 0) {
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(fs), EBUR128_MODE_I);
    std::vector<float> frames;
    frames.reserve(2 * s.size());
    for (std::size_t i = from; i < s.size(); ++i) {
        frames.push_back(s.l[i]);
        frames.push_back(s.r[i]);
    }
    // The library counts frames, not samples, so the interleaved length is halved: 96000 floats
    // are 48000 stereo frames.
    ebur128_add_frames_float(st, frames.data(), frames.size() / 2);
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// Programme-like material: a bass line, chords and noise hits with an envelope, peaks near -3 dBFS.
Stereo programme(double fs, double seconds) {
    Stereo s = mono(Channel(static_cast<std::size_t>(fs * seconds), 0.0f));
    // The fixed seed gives the same noise on each call, so a result can be reproduced from run to
    // run.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / fs;
        // The beat position returns to 0 every half second and drives both envelopes. The bass
        // falls from full level towards 0.6 of it, while the noise hit decays with a time constant
        // of 25 ms and is practically gone before the next beat.
        const double beat = std::fmod(t, 0.5);
        const double env = std::exp(-beat * 12.0);
        const double bass = 0.3 * std::sin(2 * M_PI * 55.0 * t) * (0.6 + 0.4 * env);
        const double chord = 0.08 * (std::sin(2 * M_PI * 440.0 * t) + std::sin(2 * M_PI * 554.4 * t) +
                                     std::sin(2 * M_PI * 659.3 * t));
        const double hit = 0.35 * u(rng) * std::exp(-beat * 40.0);
        s.l[i] = static_cast<float>(bass + chord + hit);
        // Weaker chords and hits on the right make the channels differ while the bass stays
        // centred.
        s.r[i] = static_cast<float>(bass + 0.9 * chord + hit * 0.8);
    }
    return s;
}

} // namespace

TEST(MaximiserPatch, ReportedLatencyIsTheMeasuredDelayAndStaysUnderOneAndAHalfMilliseconds) {
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (const auto& preset : factoryPresetDefinitions) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, " << preset.name);
            Product product(fs);
            product.applyPreset(preset);
            product.set(loudnessHandle, 0.0); // an impulse at -12 dBFS stays under every ceiling
            product.set(adcHandle, 0.0);
            const int latency = product.latency();
            EXPECT_GT(latency, 0);
            // The bound works out at 66 whole samples at 44.1 kHz, 72 at 48 kHz and 144 at 96 kHz.
            EXPECT_LE(latency, 1.5e-3 * fs);
            // The match has to be exact: a host that compensates by the reported number would
            // leave the track misaligned by any difference.
            EXPECT_EQ(impulseDelay(product, fs), static_cast<std::size_t>(latency));
        }
}

// Both channels peak well above full scale and carry different signals, so any gain, clipping,
// dither or channel mix-up on the bypass path would break the exact float comparison.
TEST(MaximiserPatch, BypassGivesTheInputDelayedByTheLatencyBitForBit) {
    for (double fs : {44100.0, 96000.0}) {
        Product product(fs, 256);
        product.applyPreset(presetNamed("Hard Clipper TP"));
        // applyPreset leaves the bypass parameter alone, so it has to be set separately.
        product.set(bypassHandle, 1.0);
        const Stereo in{noiseBursts(fs, 0.5, 2.0, 1), sine(fs, 0.5, 3000, 1.5)};
        const Stereo out = product.render(in);
        const std::size_t lat = static_cast<std::size_t>(product.latency());
        // The exact comparison starts 20 ms after the latency, which is 882 samples at 44.1 kHz,
        // so the very start of the render is not held to bit equality.
        for (std::size_t i = lat + static_cast<std::size_t>(fs * 0.02); i < in.size(); ++i) {
            ASSERT_EQ(out.l[i], in.l[i - lat]) << i;
            ASSERT_EQ(out.r[i], in.r[i - lat]) << i;
        }
    }
}

// The peaks of 0.8 and 0.7 stay below the -1 dB ceiling of about 0.891, so no stage has a reason
// to touch a sample. No settling time is granted here: the comparison begins at the first sample
// after the latency.
TEST(MaximiserPatch, BelowTheThresholdWithAHardKneeAndNoDriveTheOutputIsTheDelayedInputBitForBit) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        // A block of 300 is not a power of two, and at 44.1 kHz the 22050 samples end in a short
        // block of 150, so partial blocks are covered too.
        Product product(fs, 300);
        product.set(hardnessHandle, 100.0);
        product.set(contourHandle, 0.0);
        product.set(adcHandle, 0.0);
        product.set(loudnessHandle, 0.0);
        product.set(ceilingHandle, -1.0);
        const Stereo in{sine(fs, 0.5, 997, 0.8), sine(fs, 0.5, 220, -0.7)};
        const Stereo out = product.render(in);
        const std::size_t lat = static_cast<std::size_t>(product.latency());
        for (std::size_t i = lat; i < in.size(); ++i) {
            ASSERT_EQ(out.l[i], in.l[i - lat]) << i;
            ASSERT_EQ(out.r[i], in.r[i - lat]) << i;
        }
    }
}

// The ceiling on harsh signals, every preset, three ceilings; one case per sample rate.
// Long renders: the release build runs them (the sanitizer builds leave out "CeilingSweep").
class MaximiserCeilingSweep : public testing::TestWithParam<double> {};

// Each combination of preset, ceiling and signal gets a fresh Product, so no gain or envelope
// state carries over from one case to the next. The sample peak is checked for all presets, the
// true peak only for those that switch TPL on.
TEST_P(MaximiserCeilingSweep, NoSampleOverTheCeilingAndWithTplNoTruePeakMoreThanATenthOfADecibelOver) {
    const double fs = GetParam();
    for (const auto& preset : factoryPresetDefinitions)
        for (double ceilingDb : {0.0, -1.0, -6.0})
            for (const HarshSignal& h : harshSignals(fs, 0.3, ceilingDb)) {
                SCOPED_TRACE(testing::Message() << preset.name << ", ceiling " << ceilingDb << ", " << h.name);
                Product product(fs);
                product.applyPreset(preset);
                // This must come after applyPreset, because the later value for a handle replaces
                // the one the preset put there.
                product.set(ceilingHandle, ceilingDb);
                const Stereo out = product.render(h.signal);
                const bool tpl = factoryPresetValue(preset, truePeakHandle) != 0.0;
                // The ceiling as the host's normalised value brings it back (a float round trip).
                const float ceiling = static_cast<float>(std::pow(10.0, ceilingDb / 20.0));
                // The sample check covers the whole render, including its first samples. The
                // factor of one millionth leaves room for float rounding only.
                EXPECT_LE(std::fmax(maxAbs(out.l), maxAbs(out.r)), ceiling * (1.0f + 1e-6f));
                if (tpl) {
                    const std::size_t from = static_cast<std::size_t>(fs * 0.02);
                    const std::size_t margin = static_cast<std::size_t>(fs * 0.01);
                    const double tp = std::fmax(testsupport::truePeak16x(out.l, 0.7 * ceiling, from, margin),
                                                testsupport::truePeak16x(out.r, 0.7 * ceiling, from, margin));
                    // The tolerance is in decibels: with a ceiling of -1 dB the true peak may read
                    // up to -0.9 dB.
                    EXPECT_LE(testsupport::toDb(tp), ceilingDb + 0.1);
                }
            }
}

INSTANTIATE_TEST_SUITE_P(SampleRates, MaximiserCeilingSweep, testing::Values(44100.0, 48000.0, 96000.0));

// The silent render comes first on a fresh Product, so its output must be exactly zero. The sine
// then runs through the same instance, which shows that dither comes in once there is signal.
TEST(MaximiserPatch, DitherLeavesDigitalSilenceAloneAndAddsTpdfAtSixteenBits) {
    const double fs = 48000.0;
    Product product(fs);
    product.applyPreset(presetNamed("Smart Dither"));
    const Stereo silent = product.render(mono(Channel(static_cast<std::size_t>(fs * 0.5), 0.0f)));
    EXPECT_EQ(maxAbs(silent.l), 0.0f);
    EXPECT_EQ(maxAbs(silent.r), 0.0f);

    // A quiet sine: the output lands on the 16-bit grid and differs from the input by noise
    // whose power is that of TPDF dither plus 16-bit quantisation (1/4 LSB squared).
    const Stereo in = mono(sine(fs, 1.0, 997, 0.25, 0.3));
    const Stereo out = product.render(in);
    const std::size_t lat = static_cast<std::size_t>(product.latency());
    double power = 0.0;
    std::size_t count = 0;
    // Another 4800 samples, 100 ms at this rate, are skipped after the latency so that the change
    // from silence to signal does not count towards the noise power.
    for (std::size_t i = lat + 4800; i < in.size(); ++i) {
        // Scaling by 32768, a power of two, is exact in float, so this equality tests the 16-bit
        // grid itself without rounding of its own.
        ASSERT_EQ(out.l[i] * 32768.0f, std::nearbyint(out.l[i] * 32768.0f)) << i;
        // The error is expressed in 16-bit steps. TPDF dither contributes a variance of 1/6 and
        // the quantisation 1/12, which add up to the 0.25 expected below.
        const double e = (static_cast<double>(out.l[i]) - in.l[i - lat]) * 32768.0;
        power += e * e;
        ++count;
    }
    EXPECT_NEAR(power / static_cast<double>(count), 0.25, 0.03);
}

// The same material is rendered at three drives, and in each case the output has to land within
// 0.5 LU of the input. The input's loudness over its full length is only printed when a comparison
// fails.
TEST(MaximiserPatch, UnityBringsTheOutputBackToTheInputsLoudness) {
    const double fs = 48000.0;
    const Stereo in = programme(fs, 12.0);
    const double inLufs = integratedLufs(in, fs);
    for (double drive : {0.0, 6.0, 12.0}) {
        SCOPED_TRACE(drive);
        Product product(fs);
        product.set(loudnessHandle, drive);
        product.set(unityHandle, 1.0);
        const Stereo out = product.render(in);
        // The level match settles over its window; compare the rest.
        const std::size_t settle = static_cast<std::size_t>(fs * 4.0);
        // The input is cut at the same 4 s as the output, so both measurements cover the last 8 s.
        // The latency is not compensated, since a shift of at most a few dozen samples hardly
        // matters over that length.
        const Stereo inRest{Channel(in.l.begin() + static_cast<std::ptrdiff_t>(settle), in.l.end()),
                            Channel(in.r.begin() + static_cast<std::ptrdiff_t>(settle), in.r.end())};
        EXPECT_NEAR(integratedLufs(out, fs, settle), integratedLufs(inRest, fs), 0.5) << inLufs;
    }
}

// If the limiter's gain followed the 60 Hz waveform, it would amplitude-modulate the quiet 7 kHz
// tone and raise sidebands at multiples of 60 Hz on either side of it. The test probes 60, 120 and
// 240 Hz away and wants them at least 40 dB below the tone.
TEST(MaximiserPatch, BassPushedIntoTheLimiterDoesNotModulateATrebleTone) {
    const double fs = 48000.0;
    Product product(fs);
    product.set(clipLimitHandle, 100.0); // the limiter does it all
    product.set(loudnessHandle, 9.0);
    const Stereo in = mono(add(sine(fs, 3.0, 60, 0.9), sine(fs, 3.0, 7000, 0.01)));
    const Stereo out = product.render(in);
    // Spectrum around 7 kHz over the last second (Hann window, direct DFT at 1 Hz steps).
    const std::size_t n = static_cast<std::size_t>(fs);
    // Analysing only the last of the three seconds keeps the limiter's onset out of the spectrum.
    // One second also holds a whole number of cycles of each probed frequency.
    const std::size_t start = out.size() - n;
    // The level is not normalised, so only differences between two results mean anything. The tiny
    // constant keeps the logarithm finite when a bin is empty.
    auto level = [&](double f) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
            const double x = out.l[start + i] * w;
            re += x * std::cos(2 * M_PI * f * static_cast<double>(i) / fs);
            im -= x * std::sin(2 * M_PI * f * static_cast<double>(i) / fs);
        }
        return 20 * std::log10(std::sqrt(re * re + im * im) + 1e-30);
    };
    const double tone = level(7000);
    // None of these frequencies is a multiple of 60 Hz, so harmonics of the distorted bass, such
    // as 6960 or 7020 Hz, do not fall on a probe.
    for (double f : {6880.0, 6940.0, 7060.0, 7120.0, 6760.0, 7240.0})
        EXPECT_LT(level(f), tone - 40.0) << f;
}

// Each switch is thrown one second into a steady sine. A click would show as a step between
// neighbouring samples much larger than the sine can make by itself.
TEST(MaximiserPatch, SwitchingWhileAudioRunsTakesEffectAtOnceWithoutAClick) {
    const double fs = 48000.0;
    const int block = 256;
    for (int32_t handle : {truePeakHandle, aiHandle, unityHandle, bypassHandle}) {
        SCOPED_TRACE(handle);
        Product product(fs, block);
        product.set(loudnessHandle, 6.0);
        const Stereo in = mono(sine(fs, 2.0, 440, 0.5));
        Stereo out{Channel(in.size()), Channel(in.size())};
        float largestStep = 0.0f;
        bool switched = false;
        for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(block)) {
            // With blocks of 256 the first block start at or after sample 48000 is 48128, and the
            // new value goes out with that block.
            if (!switched && at >= static_cast<std::size_t>(fs)) {
                product.set(handle, 1.0);
                switched = true;
            }
            const int n = static_cast<int>(std::min<std::size_t>(block, in.size() - at));
            std::copy_n(in.l.begin() + static_cast<std::ptrdiff_t>(at), n, product.in[0].begin());
            std::copy_n(in.r.begin() + static_cast<std::ptrdiff_t>(at), n, product.in[1].begin());
            product.processBlock(n);
            // Only the left output is kept, which is enough because both inputs carry the same
            // sine.
            std::copy_n(product.out[0].begin(), n, out.l.begin() + static_cast<std::ptrdiff_t>(at));
        }
        // The sine's own largest step, and the output's around the switch.
        const float sineStep = static_cast<float>(2 * M_PI * 440.0 / fs) * maxAbs(out.l, in.size() / 4);
        // The window runs from sample 47000 to 53000, so it holds the switch at 48128 and about
        // 100 ms of what follows.
        for (std::size_t i = static_cast<std::size_t>(fs) - 1000; i < static_cast<std::size_t>(fs) + 5000; ++i)
            largestStep = std::fmax(largestStep, std::fabs(out.l[i + 1] - out.l[i]));
        EXPECT_LE(largestStep, sineStep * 1.5f + 1e-3f);
        if (handle == bypassHandle) { // within the block after the switch, the output moves
            const std::size_t lat = static_cast<std::size_t>(product.latency());
            // Sample 48960 lies 832 samples after the switch. By then the output must equal the
            // delayed input exactly, so a fade into bypass has to be complete.
            const std::size_t after = static_cast<std::size_t>(fs) + static_cast<std::size_t>(fs * 0.02);
            EXPECT_EQ(out.l[after], in.l[after - lat]);
        }
    }
}

TEST(MaximiserPatch, NonFiniteInputLeavesTheOutputFiniteAndRecovers) {
    const double fs = 48000.0;
    Product product(fs);
    product.applyPreset(presetNamed("AI Mastering Maximizer"));
    Stereo in = mono(sine(fs, 2.0, 300, 0.5));
    // From 0.5 s to 0.6 s the left channel mixes NaN with positive infinity and the right is all
    // negative infinity, so both kinds of bad value and both signs reach the processing.
    for (std::size_t i = static_cast<std::size_t>(fs * 0.5); i < static_cast<std::size_t>(fs * 0.6); ++i) {
        in.l[i] = (i % 3 == 0) ? std::nanf("") : HUGE_VALF;
        in.r[i] = -HUGE_VALF;
    }
    const Stereo out = product.render(in);
    // Each sample is tested separately because maxAbs relies on fmax, which skips NaN and would
    // hide it.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
    // Half a second after the bad stretch the sine is back at its processed level.
    const float before = maxAbs(Channel(out.l.begin() + static_cast<std::ptrdiff_t>(fs * 0.3), out.l.begin() + static_cast<std::ptrdiff_t>(fs * 0.5)));
    // The bad stretch ends at 0.6 s and this window opens at 1.5 s, so state left behind by the
    // bad samples has time to decay.
    const float after = maxAbs(Channel(out.l.begin() + static_cast<std::ptrdiff_t>(fs * 1.5), out.l.end()));
    EXPECT_NEAR(after, before, 0.05f);
}

TEST(MaximiserPatch, MetersReachTheControllerThroughTheHandlesTheEditorBinds) {
    const double fs = 48000.0;
    Product product(fs);
    product.set(loudnessHandle, 12.0);
    product.set(clipLimitHandle, 100.0);
    product.set(ceilingHandle, -1.0);
    const Stereo in{sine(fs, 4.0, 1000, 0.5), sine(fs, 4.0, 1000, 0.25)};
    // The audio is discarded. What matters is that each processed block drains the engine's
    // messages into the inbox, where the newest reading per handle stays.
    product.render(in);
    EXPECT_NEAR(product.lastReading(inMeterPeakLHandle), -6.02f, 0.1f);
    EXPECT_NEAR(product.lastReading(inMeterPeakRHandle), -12.04f, 0.1f);
    // The louder channel is driven 7 dB over the -1 dB ceiling: the limiter takes 7 dB off
    // both channels.
    EXPECT_NEAR(product.lastReading(outMeterPeakLHandle), -1.0f, 0.05f);
    // The right channel enters at -12.04 dB, gains 12 dB of drive and loses the same 6.98 dB as
    // the left, which gives -7.02 dB. Separate gain per channel would leave it near 0 dB before
    // the ceiling.
    EXPECT_NEAR(product.lastReading(outMeterPeakRHandle), -7.02f, 0.2f);
    EXPECT_NEAR(product.lastReading(grMeterHandle), 7.0f, 0.3f);
    EXPECT_NEAR(product.lastReading(grReadoutHandle), 7.0f, 0.3f);
    for (int32_t handle : {momentaryReadoutHandle, shortTermReadoutHandle, integratedReadoutHandle}) {
        const float lufs = product.lastReading(handle);
        // A reading that never arrived comes back as NaN, so this check also proves that a message
        // was sent.
        EXPECT_TRUE(std::isfinite(lufs)) << handle;
        EXPECT_LT(lufs, 0.0f) << handle;
        EXPECT_GT(lufs, -10.0f) << handle;
    }
    EXPECT_FALSE(product.inbox.lastBool(clipDetectLIHandle));

}

TEST(MaximiserPatch, RunningAllocatesNothingWhileParametersMove) {
    const double fs = 48000.0;
    Product product(fs, 128);
    const Stereo in = programme(fs, 1.0);
    product.render(in); // warm up: builds, first readings
    tavrix::test::resetCountedAllocations();
    // The four rounds walk through all combinations of the two switches: both off, TPL only, AI
    // only, both on.
    for (int round = 0; round < 4; ++round) {
        for (std::size_t at = 0; at < in.size(); at += 128) {
            // Block starts are multiples of 128, so the drive cycles through 0, 8 and 4, a jump at
            // each block.
            product.set(loudnessHandle, static_cast<double>(at % 12));
            product.set(clipLimitHandle, static_cast<double>((at / 128) % 100));
            product.set(truePeakHandle, round % 2);
            product.set(aiHandle, round / 2);
            // The steps of processBlock are repeated by hand because the test's own maps and
            // message copies allocate. Only the runtime's process call may sit inside the counted
            // call.
            for (const auto& [handle, value] : product.pending)
                product.runtime.setHostParameter(0, handle, value, 0);
            product.pending.clear();
            std::copy_n(in.l.begin() + static_cast<std::ptrdiff_t>(at), 128, product.in[0].begin());
            std::copy_n(in.r.begin() + static_cast<std::ptrdiff_t>(at), 128, product.in[1].begin());
            tavrix::test::countedCall([&] {
                const float* ins[2] = {product.in[0].data(), product.in[1].data()};
                float* outs[2] = {product.out[0].data(), product.out[1].data()};
                uint64_t silence = 0;
                product.runtime.process(128, ins, outs, 2, 2, 0, silence);
            });
            product.inbox.drain(product.queues);
        }
    }
    EXPECT_EQ(tavrix::test::countedAllocations(), 0);
}

namespace {

// The deepest limiter and clipper gains of the level history's newest frame: [sequence,
// inputs, then per point: input peak, limiter gain, clipper gain, output peak] as floats.
std::pair<float, float> historyGains(const Product& product) {
    auto it = product.inbox.last.find(scrollingWaveformHandle);
    if (it == product.inbox.last.end())
        return {std::nanf(""), std::nanf("")};
    const std::vector<uint8_t>& p = it->second;
    int32_t size = 0;
    // Nine bytes are the smallest header: one for the origin, four for the voice and four for the
    // blob size.
    if (p.size() < 9)
        return {std::nanf(""), std::nanf("")};
    std::memcpy(&size, p.data() + 5, 4);
    // The size stored in the message is not relied on: a negative one counts as zero, and the end
    // never passes the payload.
    const std::size_t begin = 9, end = std::min(p.size(), begin + static_cast<std::size_t>(std::max(size, 0)));
    float limiter = 1.0f, clipper = 1.0f;
    // Eight bytes of sequence and input count precede the points, and each point takes four
    // floats. A blob of 40 bytes ends at 49 and gives points at 17 and 33; an incomplete last
    // point is skipped. With no points both gains stay at 1.
    for (std::size_t at = begin + 8; at + 16 <= end; at += 16) {
        float l, c;
        std::memcpy(&l, p.data() + at + 4, 4);
        std::memcpy(&c, p.data() + at + 8, 4);
        limiter = std::fmin(limiter, l);
        clipper = std::fmin(clipper, c);
    }
    return {limiter, clipper};
}

} // namespace

TEST(MaximiserPatch, TheMixSharesTheReductionBetweenClipperAndLimiterAsTheLevelHistoryShows) {
    const double fs = 48000.0;
    std::vector<double> clipShare;
    for (double mix : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        SCOPED_TRACE(mix);
        Product product(fs);
        product.set(clipLimitHandle, mix);
        product.set(hardnessHandle, 100.0);
        product.set(ceilingHandle, -6.0); // a sine at 0 dBFS is held 6 dB over it
        product.render(mono(sine(fs, 3.0, 200, 1.0)));
        const auto [limiter, clipper] = historyGains(product);
        ASSERT_TRUE(std::isfinite(limiter) && std::isfinite(clipper));
        if (mix == 0.0) {
            EXPECT_EQ(limiter, 1.0f);
        }
        if (mix == 100.0) {
            EXPECT_EQ(clipper, 1.0f);
        }
        // Gains multiply along the chain, so their decibels add: 0.5 from one stage alone is about
        // 6 dB, as is 0.708 from each of two.
        const double limDb = -20 * std::log10(limiter), clipDb = -20 * std::log10(clipper);
        EXPECT_NEAR(limDb + clipDb, 6.0, 0.3) << "together they hold the ceiling";
        clipShare.push_back(clipDb / (limDb + clipDb));
    }
    // The clipper's share must fall strictly as the mix moves from 0 to 100, so two settings with
    // the same split fail as well.
    for (std::size_t i = 1; i < clipShare.size(); ++i)
        EXPECT_LT(clipShare[i], clipShare[i - 1]) << i;
}

TEST(MaximiserPatch, ResetStartsTheLoudnessMeasurementOver) {
    const double fs = 48000.0;
    Product product(fs);
    product.render(mono(sine(fs, 4.0, 1000, 0.5)));
    const float loud = product.lastReading(integratedReadoutHandle);
    product.set(resetHandle, 10.0);
    // A block has to run while the reset is up. Pending values hold one entry per handle, so
    // setting 10 and then 0 without rendering in between would send only the 0.
    product.render(mono(sine(fs, 0.1, 1000, 0.05)));
    product.set(resetHandle, 0.0);
    product.render(mono(sine(fs, 4.0, 1000, 0.05)));
    const float quiet = product.lastReading(integratedReadoutHandle);
    // A quieter programme after the reset reads its own level (20 dB down), not a blend.
    EXPECT_NEAR(loud - quiet, 20.0f, 0.5f);
}
