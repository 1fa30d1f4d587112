// The sRGB-to-linear table used by the stock modules' GUI drawing: entry i is the linear-light
// value of the 8-bit sRGB code i (c = i / 255: c / 12.92 up to 0.0404482362771082, else
// ((c + 0.055) / 1.055)^2.4), computed in double and stored as float. Entry 0 is 0, entry 255
// exactly 1.
//
// A compile-time constant: nothing is built at load and nothing freed at unload; any thread,
// the audio thread included, may read it.
#pragma once

#include <array>

extern const std::array<float, 256> srgbToLinearTable;
