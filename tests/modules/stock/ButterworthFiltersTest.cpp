// The Butterworth filter modules: pin values to design arguments in both generations (limits,
// starting zeros, values that are not numbers), every id's response to sines matching its
// design at 44.1, 48 and 96 kHz, orders outside 1..12, random parameter traffic on every id
// with noise running (finite, bounded, no allocation), and the two octave converters with their
// figures and their silence when nothing changed.
#include "engine/dsp/Butterworth.h"
#include "modules/stock/ButterworthFilters.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace tavrix::test;
using namespace Dsp::Butterworth;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Copies each UTF-16 unit into one char, which keeps the text intact only while the ids are plain
// ASCII, as the ones in the table are. It serves the trace messages.
std::string narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// Tells which optional pins stand between frequency and order: A has none, B a bandwidth, C a
// gain, D a bandwidth and then a gain.
enum class Layout { A, B, C, D };

// One row per module. The layout must suit the kind, since it decides which pins get set, and
// second picks which frequency limits the expected design is built with.
struct FilterId {
    const char16_t* id;
    Layout layout;
    Kind kind;
    bool second;
};

// The response test and the traffic test both loop over this table, so an id without a row here is
// covered by neither.
const FilterId filterIds[] = {
    {u"KV Butterworth LP", Layout::A, Kind::LowPass, false},
    {u"KV Butterworth HP", Layout::A, Kind::HighPass, false},
    {u"KV Butterworth BP", Layout::B, Kind::BandPass, false},
    {u"KV Butterworth BR", Layout::B, Kind::BandStop, false},
    {u"KV Butterworth LS", Layout::C, Kind::LowShelf, false},
    {u"KV Butterworth HS", Layout::C, Kind::HighShelf, false},
    {u"KV Butterworth BS", Layout::D, Kind::BandShelf, false},
    {u"KV Butterworth LP2", Layout::A, Kind::LowPass, true},
    {u"KV Butterworth HP2", Layout::A, Kind::HighPass, true},
    {u"KV Butterworth BP2", Layout::B, Kind::BandPass, true},
    {u"KV Butterworth BR2", Layout::B, Kind::BandStop, true},
    {u"KV Butterworth LS2", Layout::C, Kind::LowShelf, true},
    {u"KV Butterworth HS2", Layout::C, Kind::HighShelf, true},
    {u"KV Butterworth BS2", Layout::D, Kind::BandShelf, true},
};

// Pin numbers of one layout. A value of -1 marks a pin the layout lacks, so callers must check for
// >= 0 before setting bandwidth or gain. The audio input is pin 0 throughout and is not stored.
struct Pins {
    int32_t frequency = 1, bandwidth = -1, gain = -1, order, out;
};

// Each optional pin pushes order and output up by one: A ends with order 2 and output 3, D with
// order 4 and output 5.
Pins pinsOf(Layout layout) {
    switch (layout) {
    case Layout::A: return {1, -1, -1, 2, 3};
    case Layout::B: return {1, 2, -1, 3, 4};
    case Layout::C: return {1, -1, 2, 3, 4};
    case Layout::D: return {1, 2, 3, 4, 5};
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Values in the units of the pins. They may lie outside the accepted ranges, because filterHost
// sends them unchanged to exercise the module's own limits.
struct Settings {
    float hz, widthHz, gainDb;
    int32_t order;
};

// The level in dB at f (Hz) of the design the module should make.
double designLevelDb(Kind kind, const Settings& s, double fs, double f) {
    // The designs are set up with a sample rate of 1.0, so corner, width and probe must all be
    // fractions of fs: 1000 Hz at 48 kHz becomes about 0.0208.
    const double c = s.hz / fs, w = s.widthHz / fs;
    // Order is limited here because callers pass it raw, while frequency, width and gain arrive
    // already limited. Order 40 becomes 12, the largest the <12> designs are sized for.
    const int n = std::clamp(s.order, 1, 12);
    std::complex<double> h;
    switch (kind) {
    case Kind::LowPass: { LowPass<12> d; d.setup(n, 1.0, c); h = d.response(f / fs); break; }
    case Kind::HighPass: { HighPass<12> d; d.setup(n, 1.0, c); h = d.response(f / fs); break; }
    case Kind::BandPass: { BandPass<12> d; d.setup(n, 1.0, c, w); h = d.response(f / fs); break; }
    case Kind::BandStop: { BandStop<12> d; d.setup(n, 1.0, c, w); h = d.response(f / fs); break; }
    case Kind::LowShelf: { LowShelf<12> d; d.setup(n, 1.0, c, s.gainDb); h = d.response(f / fs); break; }
    case Kind::HighShelf: { HighShelf<12> d; d.setup(n, 1.0, c, s.gainDb); h = d.response(f / fs); break; }
    case Kind::BandShelf: { BandShelf<12> d; d.setup(n, 1.0, c, w, s.gainDb); h = d.response(f / fs); break; }
    }
    // h is an amplitude ratio, hence the factor 20: a magnitude of 0.5 gives about -6.02 dB.
    return 20.0 * std::log10(std::abs(h));
}

// Sets the parameters at time 0, skipping pins the layout lacks. The caller still has to connect
// the audio input and run the host.
std::unique_ptr<SdkTestHost> filterHost(const FilterId& f, const Settings& s, float fs) {
    auto host = hostFor(f.id, fs);
    const Pins p = pinsOf(f.layout);
    host->setPin(0, p.frequency, s.hz);
    host->setPin(0, p.order, s.order);
    if (p.bandwidth >= 0)
        host->setPin(0, p.bandwidth, s.widthHz);
    if (p.gain >= 0)
        host->setPin(0, p.gain, s.gainDb);
    return host;
}

// Hashes the sample time instead of keeping a state, so a given sample has the same value however
// the run is cut into blocks. The unsigned arithmetic wraps by design.
float noise(int64_t t) {
    uint32_t x = static_cast<uint32_t>(t) * 2654435761u + 777u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // The low 16 bits map to -1 up to just under 1: 0 gives -1 and 65535 gives about 0.99997.
    return static_cast<float>(x & 0xffff) / 32768.0f - 1.0f;
}
} // namespace

TEST(ButterworthFilters, PinValuesBecomeDesignArguments) {
    const float fs = 48000.0f;
    const struct {
        const char* name;
        // The low limits are written as float literals widened to double, since EXPECT_DOUBLE_EQ
        // would tell 1e-4 from 1e-4f. The first generation's floor is in Hz and so shrinks with a
        // rising fs, while the second's is a fixed fraction, 0.48 Hz at 48 kHz.
        double got, expected;
    } cases[] = {
        {"first generation: 1 kHz", butterworth::normalisedFrequency(1000.0f, fs), 1000.0 / 48000.0},
        {"first generation: 0 Hz designs at 1e-4 Hz", butterworth::normalisedFrequency(0.0f, fs), 1e-4f / 48000.0},
        {"first generation: NaN", butterworth::normalisedFrequency(kNaN, fs), 1e-4f / 48000.0},
        {"first generation: above 0.499 fs", butterworth::normalisedFrequency(30000.0f, fs), 0.499},
        {"first generation: infinity", butterworth::normalisedFrequency(kInf, fs), 0.499},
        {"second generation: 1 kHz", butterworth::normalisedFrequency2(1000.0f, fs), 1000.0 / 48000.0},
        {"second generation: 0 Hz designs at 1e-5", butterworth::normalisedFrequency2(0.0f, fs), 1e-5},
        {"second generation: negative", butterworth::normalisedFrequency2(-50.0f, fs), 1e-5},
        {"second generation: NaN designs at 1e-5", butterworth::normalisedFrequency2(kNaN, fs), 1e-5},
        {"second generation: above 0.499 fs", butterworth::normalisedFrequency2(30000.0f, fs), 0.499},
        {"second generation: -infinity", butterworth::normalisedFrequency2(-kInf, fs), 1e-5},
        {"width 200 Hz", butterworth::normalisedWidth(200.0f, fs), 200.0 / 48000.0},
        {"width 0 designs at 0.01 Hz", butterworth::normalisedWidth(0.0f, fs), 0.01f / 48000.0},
        {"width NaN", butterworth::normalisedWidth(kNaN, fs), 0.01f / 48000.0},
        {"width infinity", butterworth::normalisedWidth(kInf, fs), 0.499},
        {"gain 12 dB", butterworth::gainDb(12.0f), 12.0},
        {"gain NaN is 0 dB", butterworth::gainDb(kNaN), 0.0},
        {"gain -infinity is 0 dB", butterworth::gainDb(-kInf), 0.0},
        {"gain limited to +60", butterworth::gainDb(200.0f), 60.0},
        {"gain limited to -60", butterworth::gainDb(-90.0f), -60.0},
        {"order 4", double(butterworth::order(4)), 4.0},
        {"order 0 is 1", double(butterworth::order(0)), 1.0},
        {"order -7 is 1", double(butterworth::order(-7)), 1.0},
        {"order 13 is 12", double(butterworth::order(13)), 12.0},
        {"order 1000000 is 12", double(butterworth::order(1000000)), 12.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.got, c.expected) << c.name;
}

TEST(ButterworthFilters, EveryIdRespondsAsItsDesign) {
    const Settings settings[] = {
        {1000.0f, 400.0f, 9.0f, 4},
        {5000.0f, 3000.0f, -12.0f, 7},
        {200.0f, 100.0f, 6.0f, 1},
        {30000.0f, 2000.0f, 100.0f, 40}, // above 0.499 fs, gain beyond 60 dB, order 40
    };
    // The rate decides whether 30000 Hz is limited: 0.499 fs is 22005.9 Hz at 44.1 kHz and 23952
    // Hz at 48 kHz, but 47904 Hz at 96 kHz, where the band kinds are therefore measured too.
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (const FilterId& f : filterIds) {
            for (const Settings& s : settings) {
                // A band design at 0.499 fs reaches its upper edge's limit, where poles close to
                // z = -1 take seconds to ring out; its poles are checked in the design's tests.
                if (s.hz > 0.499f * fs && isBandKind(f.kind))
                    continue;
                // Places the probes around the corner really designed. For 30000 Hz at 48 kHz that
                // is 23952 Hz, giving probes at 11976 Hz and, twice, at the 21600 Hz cap.
                const double hz = std::min(s.hz, 0.499f * fs);
                // Probes stay below 0.45 fs, where a 0.2 s window measures a sine's level.
                for (double probe : {hz * 0.5, std::min(hz, 0.45 * fs), std::min(hz * 1.5, 0.45 * fs)}) {
                    SCOPED_TRACE(testing::Message() << narrow(f.id) << " at " << fs << ", " << s.hz << " Hz order "
                                                    << s.order << ", probe " << probe);
                    // A new host for each probe keeps the ringing of the previous sine out of the
                    // measurement.
                    auto host = filterHost(f, s, fs);
                    const double w = 2.0 * std::numbers::pi * probe / fs;
                    // The phase comes from absolute time, so the sine runs on unbroken across
                    // blocks. Its amplitude of 0.5 is the reference for the level below.
                    host->connectAudioIn(0, [w](int64_t t, float* out, int32_t n) {
                        for (int32_t i = 0; i < n; ++i)
                            out[i] = static_cast<float>(0.5 * std::sin(w * static_cast<double>(t + i)));
                    });
                    const int64_t frames = static_cast<int64_t>(fs * 0.6f);
                    host->run(frames);
                    const auto& out = host->audioOut(pinsOf(f.layout).out);
                    // Amplitude over the last 0.2 s (settled; the second generation's start-up
                    // fade is long over).
                    double sumSquares = 0.0;
                    // At 48 kHz the run has 28800 samples and the window starts at 19200, leaving
                    // 0.4 s to settle.
                    const size_t from = out.size() - static_cast<size_t>(fs * 0.2f);
                    for (size_t i = from; i < out.size(); ++i)
                        sumSquares += static_cast<double>(out[i]) * out[i];
                    const double rms = std::sqrt(sumSquares / static_cast<double>(out.size() - from));
                    // A sine's amplitude is its RMS times the square root of 2. Dividing by the
                    // input's 0.5 makes an RMS of 0.35355 read as 0 dB.
                    const double level = 20.0 * std::log10(rms * std::sqrt(2.0) / 0.5);
                    // Passes the settings through the module's own limiting functions, so the
                    // expected curve is that of the limited values. Order stays raw because
                    // designLevelDb limits it.
                    Settings design = s;
                    // Scaled back to Hz because designLevelDb divides by fs again.
                    design.hz = static_cast<float>(f.second ? butterworth::normalisedFrequency2(s.hz, fs) * fs
                                                            : butterworth::normalisedFrequency(s.hz, fs) * fs);
                    design.widthHz = static_cast<float>(butterworth::normalisedWidth(s.widthHz, fs) * fs);
                    design.gainDb = static_cast<float>(butterworth::gainDb(s.gainDb));
                    const double expected = designLevelDb(f.kind, design, fs, probe);
                    // Deep in a stopband only an upper bound is asked for, as tiny residues would
                    // dominate a comparison in dB. An expected -90 dB passes with any level under
                    // -55, even complete silence.
                    if (expected > -60.0) {
                        EXPECT_NEAR(level, expected, 0.05);
                    } else {
                        EXPECT_LT(level, -55.0);
                    }
                }
            }
        }
    }
}

TEST(ButterworthFilters, ParameterTrafficOnEveryIdStaysFiniteAndNeverAllocates) {
    for (const FilterId& f : filterIds) {
        SCOPED_TRACE(narrow(f.id));
        auto host = filterHost(f, {1000.0f, 500.0f, 6.0f, 4}, 48000.0f);
        host->connectAudioIn(0, [](int64_t t, float* out, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = 0.5f * noise(t + i);
        });
        // Runs once before counting begins, so allocations made while starting up are not held
        // against processing.
        host->run(64);
        host->setCountAllocations(true);
        const Pins p = pinsOf(f.layout);
        uint32_t seed = 1;
        // A generator with a fixed start, so each run repeats the same traffic. The top 24 bits
        // fit a float exactly and give values from 0 to just under 1. Adding or moving a call
        // changes every value drawn after it.
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / 16777216.0f;
        };
        for (int i = 0; i < 300; ++i) {
            // Lands 0 to 59 samples ahead, inside the 64 samples run at the end of this round.
            const int64_t t = host->now() + static_cast<int64_t>(next() * 60.0f);
            // Spreads frequencies evenly by octave from 1 Hz to about 32768 Hz, past the upper
            // limit of 23952 Hz. Round 0 and every 37th after it send NaN instead.
            host->setPin(t, p.frequency, i % 37 == 0 ? kNaN : std::exp2(next() * 15.0f) * 1.0f);
            // Draws orders from -2 to 13, so both ends of the 1 to 12 range are overstepped.
            if (i % 3 == 0)
                host->setPin(t, p.order, static_cast<int32_t>(next() * 16.0f) - 2);
            if (p.bandwidth >= 0)
                host->setPin(t, p.bandwidth, i % 41 == 0 ? kInf : next() * 20000.0f);
            if (p.gain >= 0)
                host->setPin(t, p.gain, i % 43 == 0 ? kNaN : next() * 120.0f - 60.0f);
            host->run(64, i % 2 ? 11 : 0);
        }
        // Read before the settling run, so the figure covers the traffic rounds.
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
        // Coefficients switched under a running state give transients, never instability:
        // finite throughout, and back at the input's level once the traffic stops.
        for (float v : host->audioOut(p.out))
            ASSERT_TRUE(std::isfinite(v));
        // Replaces whatever the last round left with known settings. The 0 dB gain matters: a
        // shelf left near +60 dB would raise the noise about a thousandfold and break the bound
        // below.
        host->setPin(host->now(), p.frequency, 2000.0f);
        host->setPin(host->now(), p.order, 6);
        if (p.bandwidth >= 0)
            host->setPin(host->now(), p.bandwidth, 500.0f);
        if (p.gain >= 0)
            host->setPin(host->now(), p.gain, 0.0f);
        host->run(48000);
        const auto& out = host->audioOut(p.out);
        // Checks the last 0.1 s of the one-second run. The input peaks at 0.5, so the bound of 2
        // leaves room for a filter reshaping the noise into higher peaks.
        for (size_t i = out.size() - 4800; i < out.size(); ++i)
            ASSERT_LT(std::abs(out[i]), 2.0f) << i;
    }
}

TEST(ButterworthFilters, OctaveConvertersFigures) {
    // The width is 2f(r - 1)/(r + 1) with r = 2^octaves: one octave at 1000 Hz gives 2000 x 1/3.
    EXPECT_NEAR(butterworth::passbandWidth(1000.0f, 1.0f, 48000.0f), 666.6667f, 1e-3f);
    // Zero octaves count as 0.001, which gives a width of about 0.69 Hz instead of none.
    EXPECT_NEAR(butterworth::passbandWidth(1000.0f, 0.0f, 48000.0f), 1000.0f * (std::exp2(0.001f) - 1) * 2 / (std::exp2(0.001f) + 1), 1e-4f);
    EXPECT_TRUE(std::isfinite(butterworth::passbandWidth(1000.0f, kNaN, 48000.0f)));
    // As the octaves grow the ratio tends to 1, so the width tends to twice the frequency.
    EXPECT_NEAR(butterworth::passbandWidth(1000.0f, kInf, 48000.0f), 2000.0f, 1e-2f);
    EXPECT_NEAR(butterworth::passbandWidth(kNaN, 1.0f, 48000.0f), 0.001f * 2.0f / 3.0f, 1e-7f);
    // The band reaches half the octaves to each side, 500 to 2000 Hz here. The centre returned is
    // the midpoint of those edges in Hz, not the 1000 Hz put in.
    const auto a = butterworth::passband2(1000.0f, 2.0f, 48000.0f);
    EXPECT_FLOAT_EQ(a.bandwidth, 1500.0f);
    EXPECT_FLOAT_EQ(a.centre, 1250.0f);
    // The upper edge of 40000 Hz is cut to 0.499 fs, 22005.9 Hz. With the lower edge at 10000 Hz
    // this narrows the band and pulls the centre down.
    const auto b = butterworth::passband2(20000.0f, 2.0f, 44100.0f);
    EXPECT_NEAR(b.bandwidth, 12005.9f, 1e-2f);
    EXPECT_NEAR(b.centre, 16002.95f, 1e-2f);
    const auto c = butterworth::passband2(kNaN, kInf, 44100.0f);
    EXPECT_TRUE(std::isfinite(c.bandwidth) && std::isfinite(c.centre));
}

TEST(ButterworthFilters, OctaveConvertersSendOnlyChanges) {
    auto e = hostFor(u"KV Octaves to Hz (Passband)");
    e->setPin(0, 0, 1000.0f);
    e->setPin(0, 1, 1.0f);
    e->setPin(100, 0, 1000.0f); // the same values again
    e->setPin(200, 1, 1.0f);
    e->setPin(300, 1, 2.0f);
    e->run(512);
    const auto sent = e->outputValues<float>(2);
    // Both pins set at time 0 yield a single result, and the repeats at 100 and 200 yield none.
    ASSERT_EQ(sent.size(), 3u); // the graph start's first value, then the two changes
    EXPECT_EQ(sent[0].second, 0.0f);
    EXPECT_NEAR(sent[1].second, 666.6667f, 1e-3f);
    EXPECT_EQ(sent[2].first, 300);
    // Two octaves make r = 4, so the width is 2000 x 3/5 = 1200 Hz.
    EXPECT_NEAR(sent[2].second, 1000.0f * 3.0f * 2.0f / 5.0f, 1e-3f);
    EXPECT_TRUE(e->isAsleep());

    auto f = hostFor(u"KV Octaves to Hz (Passband)2");
    f->setPin(0, 0, 1000.0f);
    f->setPin(0, 1, 2.0f);
    f->setPin(64, 1, 2.0f);
    f->run(256);
    // Bandwidth then centre, each once.
    std::vector<int32_t> order;
    // Collects the pin numbers in the order the values were sent, across both outputs.
    for (const auto& v : f->pinValues())
        order.push_back(v.pin);
    // Pin 2 carries the centre and pin 3 the bandwidth. The exact match also shows that the
    // repeated value at 64 sent nothing.
    EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 3, 2})); // first values in pin order, then the results
    EXPECT_FLOAT_EQ(f->lastOutput<float>(3), 1500.0f);
    EXPECT_FLOAT_EQ(f->lastOutput<float>(2), 1250.0f);
}
