// Generated stereo test signals, the same on every run: a music-like demo mix (tones with
// envelopes, a bass line, noise bursts as drums) and plain tones, for renders that need no
// input file. Channel-major float samples. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <vector>

using Signal = std::vector<std::vector<float>>; // channels x frames

// About -18 LUFS integrated, with peaks near -3 dBFS: room for a maximiser to work.
Signal makeDemoSignal(double sampleRate, double seconds);
// A sine of the frequency and peak amplitude in every channel.
Signal makeSine(double sampleRate, double seconds, double frequency, double amplitude, int channels = 2);
// White noise in [-amplitude, amplitude], a different sequence per channel, from the seed.
Signal makeNoise(double sampleRate, double seconds, double amplitude, std::uint32_t seed, int channels = 2);
