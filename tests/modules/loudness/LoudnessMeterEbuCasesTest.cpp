// The loudness meter against the EBU Tech 3341 and Tech 3342 test cases that a stereo meter
// can be given, synthesised at 44.1, 48 and 96 kHz.
#include "modules/loudness/LoudnessMeterDsp.h"
#include "tests/modules/loudness/LoudnessSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace loudness_test;

namespace {

// Under the sanitizers the minutes of audio run at one rate only, to keep the program fast.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const std::vector<int> rates = {48000};
#else
const std::vector<int> rates = {44100, 48000, 96000};
#endif

struct Case {
    std::string name;
    std::vector<Segment> segments;
    std::optional<double> integrated;     // +-0.1 LU
    std::optional<double> range;          // LRA Max - LRA Min, +-1 LU
    std::optional<double> finalMomentary; // at the end, +-0.1
    std::optional<double> finalShortTerm; // at the end, +-0.1
    double steadyFrom = -1.0;             // from this time on, M or S is constant:
    double steadyValue = 0.0;             // at this value (+-0.1)
    bool steadyShortTerm = false;         // S (true) or M (false)
};

Case named(std::string name, std::vector<Segment> s) {
    Case c;
    c.name = std::move(name);
    c.segments = std::move(s);
    return c;
}
Case integratedCase(std::string name, std::vector<Segment> s, double integrated) {
    Case c = named(std::move(name), std::move(s));
    c.integrated = integrated;
    return c;
}
Case constantCase(std::string name, std::vector<Segment> s, double level) {
    Case c = integratedCase(std::move(name), std::move(s), level);
    c.finalMomentary = c.finalShortTerm = level;
    return c;
}
Case steadyCase(std::string name, std::vector<Segment> s, bool shortTerm, double from, double value) {
    Case c = named(std::move(name), std::move(s));
    c.steadyShortTerm = shortTerm;
    c.steadyFrom = from;
    c.steadyValue = value;
    return c;
}
Case rangeCase(std::string name, std::vector<Segment> s, double range) {
    Case c = named(std::move(name), std::move(s));
    c.range = range;
    return c;
}

std::vector<Case> cases() {
    return {
        constantCase("3341-1", {{20.0, -23.0}}, -23.0),
        constantCase("3341-2", {{20.0, -33.0}}, -33.0),
        integratedCase("3341-3", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0),
        integratedCase("3341-4", {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
                       -23.0),
        integratedCase("3341-5", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, -23.0),
        steadyCase("3341-9", repeated({{1.34, -20.0}, {1.66, -30.0}}, 5), true, 3.0, -23.0),
        steadyCase("3341-12", repeated({{0.18, -20.0}, {0.22, -30.0}}, 25), false, 1.0, -23.0),
        rangeCase("3342-1", {{20.0, -20.0}, {20.0, -30.0}}, 10.0),
        rangeCase("3342-2", {{20.0, -20.0}, {20.0, -15.0}}, 5.0),
        rangeCase("3342-3", {{20.0, -40.0}, {20.0, -20.0}}, 20.0),
        rangeCase("3342-4", {{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}},
                  15.0),
    };
}

} // namespace

TEST(LoudnessMeterEbuCases, StereoCasesAtEveryRate) {
    for (int rate : rates) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name + " at " + std::to_string(rate) + " Hz");
            LoudnessMeterDsp meter;
            meter.prepare(rate);
            double steadyLow = 1e9, steadyHigh = -1e9;
            playSegments(
                rate, c.segments, [&](const float* l, const float* r, int n) { meter.process(l, r, n); },
                [&](double t) {
                    if (c.steadyFrom < 0.0 || t < c.steadyFrom)
                        return;
                    const double v = meter.reading(c.steadyShortTerm ? LoudnessMeterDsp::shortTerm
                                                                     : LoudnessMeterDsp::momentary);
                    steadyLow = std::min(steadyLow, v);
                    steadyHigh = std::max(steadyHigh, v);
                });
            if (c.integrated) {
                EXPECT_NEAR(meter.reading(LoudnessMeterDsp::integrated), *c.integrated, 0.1);
            }
            if (c.range) {
                EXPECT_NEAR(meter.reading(LoudnessMeterDsp::lraMax) - meter.reading(LoudnessMeterDsp::lraMin),
                            *c.range, 1.0);
            }
            if (c.finalMomentary) {
                EXPECT_NEAR(meter.reading(LoudnessMeterDsp::momentary), *c.finalMomentary, 0.1);
            }
            if (c.finalShortTerm) {
                EXPECT_NEAR(meter.reading(LoudnessMeterDsp::shortTerm), *c.finalShortTerm, 0.1);
            }
            if (c.steadyFrom >= 0.0) {
                EXPECT_NEAR(steadyLow, c.steadyValue, 0.1);
                EXPECT_NEAR(steadyHigh, c.steadyValue, 0.1);
            }
        }
    }
}

// Tech 3341 cases 10, 11, 13 and 14: tone bursts that start between the meter's 50 ms
// sub-block ends (every i x 150 ms or i x 20 ms) must still read their full maximum.
TEST(LoudnessMeterEbuCases, MaximaOfToneBurstsAtEveryRate) {
    struct BurstCase {
        std::string name;
        bool shortTerm;   // S max (3 s bursts) or M max (400 ms bursts)
        bool oneSignal;   // the 20 bursts in one signal, rising by 1 dB, or 20 signals at -23
        double offset;    // silence before burst i: i x offset
        double burst;     // burst length
        double tail;      // silence after burst i: tail - i x offset (one signal) or tail
    };
    const BurstCase cases[] = {
        {"3341-10", true, false, 0.15, 3.0, 1.0},
        {"3341-11", true, true, 0.15, 3.0, 3.0},
        {"3341-13", false, false, 0.02, 0.4, 1.0},
        {"3341-14", false, true, 0.02, 0.4, 0.4},
    };
    const auto noop = [](double) {};
    for (int rate : rates) {
        for (const BurstCase& c : cases) {
            SCOPED_TRACE(c.name + " at " + std::to_string(rate) + " Hz");
            const LoudnessMeterDsp::Reading reading =
                c.shortTerm ? LoudnessMeterDsp::shortTermMax : LoudnessMeterDsp::momentaryMax;
            LoudnessMeterDsp meter;
            meter.prepare(rate);
            const auto feed = [&](const float* l, const float* r, int n) { meter.process(l, r, n); };
            for (int i = 0; i < 20; ++i) {
                SCOPED_TRACE("burst " + std::to_string(i));
                if (!c.oneSignal)
                    meter.prepare(rate);
                const double level = c.oneSignal ? -38.0 + i : -23.0;
                const double tail = c.oneSignal ? c.tail - i * c.offset : c.tail;
                playSegments(rate, {{i * c.offset, -300.0}, {c.burst, level}, {tail, -300.0}}, feed, noop);
                EXPECT_NEAR(meter.reading(reading), level, 0.1);
            }
        }
    }
}
