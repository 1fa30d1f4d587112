/*
 * Puts float samples on the 16-bit grid with compiler vector types, one vector lane per sample.
 * prepare stores the seed and fills the generators through reset; process then runs processChannel
 * once per channel, which hands Quantiser the samples with two fresh random words per lane. The
 * channels keep separate generators but share phase_, the lane of the next sample, and the ceiling
 * limits. Those limits change only in setCeilingDb, reset and holdOn, so they stay constant within
 * a block.
 */
#include "modules/loudness/maximiser/DitherDsp.h"

#include <algorithm>
#include <cmath>

namespace {
using Floats = DitherDsp::Floats;
using Words = DitherDsp::Words;
using Ints = std::int32_t __attribute__((vector_size(16)));

// splitmix64, for seeding only.
inline std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline Words seeded(std::uint64_t& state) {
    Words w;
    for (int lane = 0; lane < 4; ++lane) {
        const auto v = static_cast<std::uint32_t>(splitmix(state) >> 32);
        w[lane] = v != 0 ? v : 0x6C078965u; // xorshift never leaves 0
    }
    return w;
}

// Steps all four lanes at once; the shifts and xors act on each lane separately.
inline Words xorshift(Words x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

constexpr double largest16 = 32767.0;

// Four samples (or lanes of fewer) at once. All the arithmetic is exact where it matters: v and the
// grid values are powers-of-two multiples, the variates have 24 bits.
struct Quantiser {
    Floats lo, hi;      // the ceiling clamp's limits (or +-infinity)
    Ints kMin, kMax;    // the same in steps

    Floats operator()(Floats x, Words a, Words b) const {
        const Floats zero = {0.0f, 0.0f, 0.0f, 0.0f};
        const Floats maxFinite = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
        const Floats magnitude0 = x < zero ? -x : x;
        x = magnitude0 <= maxFinite ? x : zero; // NaN and infinities become 0
        const Floats v = x * 32768.0f;
        const Floats magnitude = v < zero ? -v : v;
        const Floats bound = {16777216.0f, 16777216.0f, 16777216.0f, 16777216.0f};
        // Converting an out-of-range float to int32 is undefined, and x * 32768 can reach infinity
        // for a huge finite x. Samples beyond this bound count as big below, so the k they yield
        // is not used.
        const Floats vc = v < bound ? (v > -bound ? v : -bound) : bound; // in range for int32
        const Ints whole = __builtin_convertvector(vc, Ints);
        // The round trip through int32 gives v back only for whole numbers. The range test then
        // sends a whole step such as 32768 (x = 1.0) down the dithered path.
        const Ints exact = (__builtin_convertvector(whole, Floats) == v) & (whole >= -32768) & (whole <= 32767);
        // From 256 x full scale up every float lies on the grid already.
        const Ints big = magnitude >= 8388608.0f;
        // Dropping eight bits leaves 24, so each word fits a positive int32 and the difference
        // converts to float exactly.
        const Ints d = __builtin_convertvector(a >> 8, Ints) - __builtin_convertvector(b >> 8, Ints);
        const Floats y = vc + __builtin_convertvector(d, Floats) * (1.0f / 16777216.0f) + 0.5f;
        Ints k = __builtin_convertvector(y, Ints);
        // A true comparison is -1 in its lane, so adding it steps down by one. With v = 0.25 and d
        // = -0.9, y is -0.15 and truncates to 0; 0 > -0.15 then gives k = -1, the floor.
        k += __builtin_convertvector(k, Floats) > y; // truncation to floor: -1 where it rounded up
        k = k < kMin ? kMin : k;
        k = k > kMax ? kMax : k;
        const Floats q = __builtin_convertvector(k, Floats) * (1.0f / 32768.0f);
        Floats kept = x < lo ? lo : x;
        kept = kept > hi ? hi : kept;
        return (exact | big) ? kept : q;
    }
};
} // namespace

void DitherDsp::prepare(std::uint64_t seed, double sampleRate) {
    seed_ = seed;
    const double fs = sampleRate > 0.0 && std::isfinite(sampleRate) ? std::min(sampleRate, 1.0e6) : 48000.0;
    // At 48 kHz this is 9600 samples. At least 1, because holdLeft_ == 0 means that no lowered
    // ceiling is pending.
    holdSamples_ = std::max(1, static_cast<int>(std::lround(lowerDelayMs * 0.001 * fs)));
    reset();
}

void DitherDsp::reset() {
    // All lanes draw from one running state, so the order of these four calls fixes which sequence
    // each generator gets.
    std::uint64_t state = seed_;
    left_.a = seeded(state);
    left_.b = seeded(state);
    right_.a = seeded(state);
    right_.b = seeded(state);
    phase_ = 0;
    if (holdLeft_ > 0) { // nothing in flight: a lowered ceiling applies now
        limit_ = pendingLimit_;
        lowLimit_ = pendingLowLimit_;
        holdLeft_ = 0;
    }
}

void DitherDsp::setCeilingDb(float db) {
    if (!std::isfinite(db))
        return;
    const double ceiling = std::pow(10.0, std::clamp(static_cast<double>(db), -120.0, 0.0) / 20.0);
    // Rounding down keeps the clamp on the grid and at or below the ceiling: -6 dB gives 16422.9,
    // so 16422 steps. Below about -90.3 dB no step is left and the limits are 0.
    const double steps = std::floor(ceiling * scale);
    const float limit = static_cast<float>(std::min(steps, largest16) / scale);
    const float lowLimit = static_cast<float>(-std::min(steps, 32768.0) / scale);
    // A limit equal to or above the one in force also cancels a pending lower one. Each further
    // lowering replaces the pending pair and restarts the count.
    if (!ceilingSet_ || limit >= limit_) {
        limit_ = limit;
        lowLimit_ = lowLimit;
        holdLeft_ = 0;
        ceilingSet_ = true;
    } else {
        pendingLimit_ = limit;
        pendingLowLimit_ = lowLimit;
        holdLeft_ = holdSamples_;
    }
}

bool DitherDsp::isExact16(float x) {
    // The scaling is exact in double, and NaN fails the comparisons.
    const double v = static_cast<double>(x) * scale;
    return v >= -32768.0 && v <= largest16 && v == std::floor(v);
}

int DitherDsp::processChannel(const float* in, float* out, int n, Lanes& lanes, int phase) const {
    const float inf = HUGE_VALF;
    Quantiser quantise;
    quantise.lo = ceilingActive_ ? Floats{lowLimit_, lowLimit_, lowLimit_, lowLimit_} : Floats{-inf, -inf, -inf, -inf};
    quantise.hi = ceilingActive_ ? Floats{limit_, limit_, limit_, limit_} : Floats{inf, inf, inf, inf};
    // The limits are whole steps over 32768, so these products are exact. Without the ceiling,
    // +-2^25 lies beyond what the bounded steps plus dither can reach, so the clamp has no effect.
    const std::int32_t kMin = ceilingActive_ ? static_cast<std::int32_t>(lowLimit_ * 32768.0f) : -33554432;
    const std::int32_t kMax = ceilingActive_ ? static_cast<std::int32_t>(limit_ * 32768.0f) : 33554432;
    quantise.kMin = Ints{kMin, kMin, kMin, kMin};
    quantise.kMax = Ints{kMax, kMax, kMax, kMax};
    Words a = lanes.a, b = lanes.b;
    int i = 0;
    // Lanes one at a time up to the next lane 0, then four samples per step, then the rest.
    auto single = [&](int index) {
        // All lanes are stepped in copies but only the current lane is stored, so the others do
        // not advance before their own sample comes.
        const Words na = xorshift(a), nb = xorshift(b);
        Floats x = {0.0f, 0.0f, 0.0f, 0.0f};
        x[phase] = in[index];
        out[index] = quantise(x, na, nb)[phase];
        a[phase] = na[phase];
        b[phase] = nb[phase];
        phase = (phase + 1) & 3;
    };
    // Starting at lane 2 with n = 7, two samples go singly, four together and one more singly on
    // lane 0; the returned phase is 1.
    for (; i < n && phase != 0; ++i)
        single(i);
    for (; i + 4 <= n; i += 4) {
        a = xorshift(a);
        b = xorshift(b);
        const Floats x = {in[i], in[i + 1], in[i + 2], in[i + 3]};
        const Floats y = quantise(x, a, b);
        out[i] = y[0];
        out[i + 1] = y[1];
        out[i + 2] = y[2];
        out[i + 3] = y[3];
    }
    for (; i < n; ++i)
        single(i);
    lanes.a = a;
    lanes.b = b;
    return phase;
}

void DitherDsp::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (n <= 0)
        return;
    if (!enabled_) {
        for (int i = 0; i < n; ++i) {
            outL[i] = std::isfinite(inL[i]) ? inL[i] : 0.0f;
            outR[i] = std::isfinite(inR[i]) ? inR[i] : 0.0f;
        }
        // The delay counts on while dither is off, although the generators and phase_ stand still.
        holdOn(n);
        return;
    }
    // The left call's returned phase is dropped: both channels must start from the same lane, so
    // phase_ moves only after the right one.
    processChannel(inL, outL, n, left_, phase_);
    phase_ = processChannel(inR, outR, n, right_, phase_);
    holdOn(n);
}

// Runs after the block is written, so a lowered ceiling takes hold at a block boundary: with 9600
// samples to wait and blocks of 4096, after 12288.
void DitherDsp::holdOn(int n) {
    if (holdLeft_ > 0 && (holdLeft_ -= n) <= 0) {
        limit_ = pendingLimit_;
        lowLimit_ = pendingLowLimit_;
        holdLeft_ = 0;
    }
}
