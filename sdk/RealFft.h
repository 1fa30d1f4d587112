// In-place FFT of real data, shared by the stock modules that analyse spectra and convolve
// impulse responses.
//
// All functions are pure: no allocation, no lock, no shared mutable state, so they may run on
// the audio thread. The trigonometry tables are compile-time constants, so nothing is built at
// load and nothing is freed at unload.
//
// Layout of a real transform of n samples (n a power of two, at least 2), zero-based as
// `realFftOneBased` takes it (add one to every index for `realFft`):
//   forward (direction 1):  out[0] = X[0] (DC), out[1] = X[n/2] (Nyquist), then
//                           out[2k] = Re X[k], out[2k+1] = Im X[k] for k = 1 .. n/2-1,
//                           with X[k] = sum_j x[j] e^(+2 pi i j k / n) (positive exponent);
//   inverse (any other):    the same layout back to n reals, scaled by n/2 (callers multiply
//                           by 2/n to get the input back).
// A size that is not a power of two (or below 2) is refused: the data is left untouched and
// the call answers false.
#pragma once

#include <array>
#include <cstddef>

namespace fft {

// One table entry per stage: the stage's angle step t gives (sin(t / 2), sin(t)).
struct TrigPair {
    float halfSine;
    float sine;
};
constexpr int kTrigEntries = 32;
using TrigTable = std::array<TrigPair, kTrigEntries>;

// Entry k serves the stage whose angle step is a x pi / 2^k, a = +1 for the forward table
// and -1 for the inverse table.
const TrigTable& forwardTrigTable();
const TrigTable& inverseTrigTable();

// True for 1, 2, 4, 8 ...
constexpr bool isPowerOfTwo(std::size_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// Largest size any transform here accepts (the tables have 32 stages).
constexpr std::size_t kMaxRealFftSize = std::size_t{1} << 31;

} // namespace fft

// In-place complex transform of `complexCount` values stored interleaved (re, im) from data[0],
// 2 x complexCount floats; the exponent's sign is + for direction 1 and - otherwise; not
// normalised. complexCount must be a power of two (1 is the identity). Audio-thread safe.
bool complexFft(float* data, std::size_t complexCount, int direction);

// Real transform addressed one-based: `data` holds n + 1 floats and the samples are
// data[1] .. data[n]; data[0] is neither read nor written. Audio-thread safe.
bool realFft(float* data, std::size_t n, int direction);

// The same transform on a zero-based array of n floats (data[0] .. data[n - 1]).
// Audio-thread safe.
bool realFftOneBased(float* data, std::size_t n, int direction);
