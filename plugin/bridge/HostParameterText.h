// Value texts of the host parameters: what a host shows for a parameter's value in its
// automation lanes and generic editors, chosen per parameter handle. Each number is printed
// into a bounded buffer (at most maxValueNumberLength characters) in the C locale's form,
// whatever locale the host process runs in.
//
// Pure functions; any thread (hosts ask for texts on their message and worker threads).
// They allocate the returned text, so they do not belong on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest number any of the texts holds; longer numbers are cut to it.
inline constexpr std::size_t maxValueNumberLength = 11;

// "%2.1f dB": -0.3 gives "-0.3 dB".
std::string formatDecibels(float value);
// "%3.0f" when |x| >= 20, else "%2.1f": 20 gives " 20", 19.94 gives "19.9".
std::string formatPlainValue(float value);
// "%.0f" when |x| >= 10, else "%.1f", then " ms": 5 gives "5.0 ms", 250 gives "250 ms".
std::string formatMilliseconds(float value);
// x + 0.5 rounded down, then "%": 2.5 gives "3%", -2.5 gives "-2%".
std::string formatPercentInteger(float value);
// The clip share (100 - x) and the limit share (x), each "%.0f" when its magnitude is at least
// 10, else "%.1f": 95 gives "5.0% / 95%".
std::string formatClipLimitBalance(float value);
// "%.2f" below 10, "%.1f" below 100, else "%.0f" (by magnitude): the text of float parameters
// of a processor that is given no per-handle choice.
std::string formatDefaultParameterValue(float value);

using ValueTextFunction = std::string (*)(float value);

// The product's choice of value text by parameter handle: decibels for CEILING and LOUDNESS,
// milliseconds for RELEASE, whole percent for CONTOUR and HARDNESS, the clip/limit balance for
// CLIP <--> LIMIT, and the plain number for every other handle.
ValueTextFunction valueTextFunctionForHandle(std::int32_t handle);
