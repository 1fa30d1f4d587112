// The parameter handles the editor binds, as the embedded parameters document gives them.
#pragma once

#include <cstdint>

namespace tavrix::editor::handles {

inline constexpr int32_t contour = 1891074872;
inline constexpr int32_t hardness = 2134455867;
inline constexpr int32_t loudness = 1386128269;
inline constexpr int32_t release = 837332475;
inline constexpr int32_t ceiling = 754212439;
inline constexpr int32_t mix = 223184164; // "CLIP <--> LIMIT"
inline constexpr int32_t reset = 660300672;
inline constexpr int32_t truePeak = 1912976399; // "TPL"
inline constexpr int32_t adc = 306011854;
inline constexpr int32_t ai = 1345941483;
inline constexpr int32_t inMeterL = 1912404701, clipDetectLI = 65270258;
inline constexpr int32_t inMeterR = 1135102976, clipDetectRI = 859258032;
inline constexpr int32_t outMeterL = 1460466163, clipDetectLO = 2054244362;
inline constexpr int32_t outMeterR = 2060800288, clipDetectRO = 64294236;
inline constexpr int32_t grMeter = 400721088;
inline constexpr int32_t grReadout = 1008968745;
inline constexpr int32_t shortTermReadout = 1298400694;
inline constexpr int32_t momentaryReadout = 1260956385;
inline constexpr int32_t integratedReadout = 135835013;
inline constexpr int32_t lufsMode = 200603810; // "LUFS", "I,M,S"
inline constexpr int32_t scrollingWaveform = 994642161;
inline constexpr int32_t bypass = 1868562756;
inline constexpr int32_t unity = 1850850224;
// Written by the click targets, bound by nothing.
inline constexpr int32_t resetClipInL = 1853403802, resetClipInR = 435996988;
inline constexpr int32_t resetClipOutL = 1846693169, resetClipOutR = 1193908361;
inline constexpr int32_t boolToVoltsIn = 1944330894;
// Host control 59 "Processor/Offline", asked for as module -1, parameter -60.
inline constexpr int32_t offlineHostControlParameter = -60;

} // namespace tavrix::editor::handles
