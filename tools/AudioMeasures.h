// Level measures of a rendered signal: sample peak, true peak (the peak of the signal
// interpolated to four times its rate) and integrated loudness (EBU R128, through
// libebur128). Channel-major float samples. Pure functions, any thread; for tools and tests.
#pragma once

#include <vector>

using Signal = std::vector<std::vector<float>>; // channels x frames

// The largest magnitude of any sample (linear).
double samplePeak(const Signal& signal);
// The largest magnitude after 4x interpolation, at least the sample peak (linear).
double truePeak(const Signal& signal);
// Integrated loudness in LUFS; -infinity for silence or a signal shorter than one block.
double integratedLoudness(const Signal& signal, double sampleRate);

// 20 log10 of a linear level; -infinity for 0.
double toDecibels(double linear);
