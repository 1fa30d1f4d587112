// The product's parameters: the one table that the embedded parameters document
// "parameters.kv.xml" is generated from (productParametersDocument, ParameterDocument.h; a
// test compares the embedded file with it byte for byte), and the handles by which the patch,
// the controller, the editor and the presets name them.
//
// Plain constants; any thread may read them.
#pragma once

#include "sdk/PinDatatypes.h"

#include <array>
#include <cstdint>

// ---- The thirteen public parameters, in host order --------------------------------------------
inline constexpr int32_t releaseHandle = 837332475;
inline constexpr int32_t lufsModeHandle = 200603810;
inline constexpr int32_t ceilingHandle = 754212439;
inline constexpr int32_t clipLimitHandle = 223184164;
inline constexpr int32_t loudnessHandle = 1386128269;
inline constexpr int32_t truePeakHandle = 1912976399;
inline constexpr int32_t hardnessHandle = 2134455867;
inline constexpr int32_t resetHandle = 660300672;
inline constexpr int32_t contourHandle = 1891074872;
inline constexpr int32_t aiHandle = 1345941483;
inline constexpr int32_t bypassHandle = 1868562756;
inline constexpr int32_t adcHandle = 306011854;
inline constexpr int32_t unityHandle = 1850850224;

// ---- Private parameters --------------------------------------------------------------------
// The preset name (the ProgramName host control).
inline constexpr int32_t programNameHandle = 1590846190;
// Values the engine reports and the editor shows.
inline constexpr int32_t inMeterPeakLHandle = 1912404701;
inline constexpr int32_t clipDetectLIHandle = 65270258;
inline constexpr int32_t inMeterPeakRHandle = 1135102976;
inline constexpr int32_t clipDetectRIHandle = 859258032;
inline constexpr int32_t outMeterPeakLHandle = 1460466163;
inline constexpr int32_t clipDetectLOHandle = 2054244362;
inline constexpr int32_t outMeterPeakRHandle = 2060800288;
inline constexpr int32_t clipDetectROHandle = 64294236;
inline constexpr int32_t grMeterHandle = 400721088;
inline constexpr int32_t grReadoutHandle = 1008968745;
inline constexpr int32_t shortTermReadoutHandle = 1298400694;
inline constexpr int32_t momentaryReadoutHandle = 1260956385;
inline constexpr int32_t integratedReadoutHandle = 135835013;
inline constexpr int32_t scrollingWaveformHandle = 994642161;
// Momentary switches the editor writes.
inline constexpr int32_t resetClipInLHandle = 1853403802;
inline constexpr int32_t resetClipInRHandle = 435996988;
inline constexpr int32_t resetClipOutLHandle = 1846693169;
inline constexpr int32_t resetClipOutRHandle = 1193908361;
inline constexpr int32_t boolToVoltsInHandle = 1944330894;
// Host-control roles the engine serves to the patch (tempo and transport, voice state,
// oversampling, cables, tail clearing), named as the roles. The controller only mirrors them;
// none is saved.
inline constexpr int32_t voiceGateHandle = 489263331;
inline constexpr int32_t voiceActiveHandle = 363744238;
inline constexpr int32_t hostBpmHandle = 1520411281;
inline constexpr int32_t hostTransportHandle = 1063845475;
inline constexpr int32_t oversamplingRateHandle = 818461490;
inline constexpr int32_t oversamplingFilterHandle = 614314306;
inline constexpr int32_t patchCablesHandle = 525072049;
inline constexpr int32_t clearTailsHandle = 2144217268;

// One Parameter element of the document, with the values its attributes mean when absent
// already filled in (ValueType 6, Index -1, HostControl -1, range 0 to 10).
struct ProductParameter {
    int32_t handle;
    const char* name;     // "Name", UTF-8
    int32_t valueType;    // pin data type
    bool isPrivate;       // no host parameter
    bool persistent;      // saved in presets and undo steps
    int32_t index;        // "Index"
    int32_t hostControl;  // "HostControl"
    double rangeMinimum;  // "RangeMinimum"
    double rangeMaximum;  // "RangeMaximum"
    const char* metaData; // enumeration list, empty for none
    const char* value;    // text of its one patch value; null: the document gives none
    const char* hint;     // "hint", "|" between title and body; empty for none
};

inline constexpr int32_t publicParameterCount = 13;

// Document order: the public parameters first, in host order.
inline constexpr std::array<ProductParameter, 41> productParameters{{
    {releaseHandle, "RELEASE", DT_FLOAT, false, true, 1, -1, 1, 1000, "", "20",
     "Release|Set the limiter recovery time. When in AI mode, this parameter is automatically controlled by "
     "the AI."},
    {lufsModeHandle, "LUFS", DT_INT, false, true, 18, -1, 0, 10, "I,M,S", "0",
     "LUFS Mode|Choose between Integrated (default), Short, and Momentary LUFS meters."},
    {ceilingHandle, "CEILING", DT_FLOAT, false, true, 22, -1, -12, 0, "", "0",
     "Ceiling|Set the maximum output level in dBFS."},
    {clipLimitHandle, "CLIP <--> LIMIT", DT_FLOAT, false, true, 23, -1, 0, 100, "", "50",
     "Mix|Manually set the blend between clipping and limiting. When in AI mode, this parameter is "
     "automatically controlled by the AI."},
    {loudnessHandle, "LOUDNESS", DT_FLOAT, false, true, 24, -1, 0, 30, "", "0",
     "Loudness|Set the desired perceived loudness."},
    {truePeakHandle, "TPL", DT_INT, false, true, 25, -1, 0, 10, "OFF,ON", "0",
     "True Peak|Enable True Peak limiting to ensure there are no intersample peaks."},
    {hardnessHandle, "HARDNESS", DT_FLOAT, false, true, 26, -1, 0, 100, "", "50",
     "Hardness|Adjust the knee to set anywhere between soft and hard clipping. When in AI mode, this "
     "parameter is automatically controlled by the AI."},
    {resetHandle, "RESET", DT_FLOAT, false, true, 27, -1, 0, 10, "", "0",
     "LUFS Reset Button|Reset the LUFS meter."},
    {contourHandle, "CONTOUR", DT_FLOAT, false, true, 30, -1, 0, 100, "", "0",
     "Contour|Apply spectral dynamics before clipping. When in AI mode, this parameter is automatically "
     "controlled by the AI."},
    {aiHandle, "AI", DT_INT, false, true, 32, -1, 0, 10, "OFF,ON", "0",
     "Realtime Dynamic AI|Use the internal AI to optimize the settings of multiple parameters in real time."},
    {bypassHandle, "Bypass", DT_BOOL, false, true, 33, -1, 0, 10, "", "0", ""},
    {adcHandle, "ADC", DT_BOOL, false, true, 34, -1, 0, 10, "", "0",
     "ADC|Automatic Dither Control (ADC) applies dithering automatically only when required."},
    {unityHandle, "Unity", DT_INT, false, true, 35, -1, 0, 10, "OFF,ON", "0", ""},
    {programNameHandle, "ProgramName", DT_TEXT, true, true, -1, 4, 0, 10, "", "Full Reset", ""},
    {inMeterPeakLHandle, "In Meter Peak L", DT_FLOAT, true, false, -1, -1, -70, 0, "", nullptr, ""},
    {clipDetectLIHandle, "Clip_detect_LI", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {inMeterPeakRHandle, "In Meter Peak R", DT_FLOAT, true, false, -1, -1, -70, 0, "", nullptr, ""},
    {clipDetectRIHandle, "Clip_detect_RI", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {outMeterPeakLHandle, "Out Meter Peak L", DT_FLOAT, true, false, -1, -1, -70, 0, "", nullptr, ""},
    {clipDetectLOHandle, "Clip_detect_LO", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {outMeterPeakRHandle, "Out Meter Peak R", DT_FLOAT, true, false, -1, -1, -70, 0, "", nullptr, ""},
    {clipDetectROHandle, "Clip_detect_RO", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {grMeterHandle, "GR Meter", DT_FLOAT, true, false, -1, -1, 18, 0, "", nullptr, ""},
    {grReadoutHandle, "GR Readout", DT_FLOAT, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {shortTermReadoutHandle, "Short-Term Readout", DT_FLOAT, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {momentaryReadoutHandle, "Momentary Readout", DT_FLOAT, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {integratedReadoutHandle, "Integrated Readout", DT_FLOAT, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {scrollingWaveformHandle, "Scrolling Waveform", DT_BLOB, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {resetClipInLHandle, "Reset Clip In L", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {resetClipInRHandle, "Reset Clip In R", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {resetClipOutLHandle, "Reset Clip Out L", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {resetClipOutRHandle, "Reset Clip Out R", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {boolToVoltsInHandle, "Bool to Volts In", DT_BOOL, true, false, -1, -1, 0, 10, "", nullptr, ""},
    {voiceGateHandle, "Voice/Gate", DT_FLOAT, true, false, -1, 6, 0, 10, "", nullptr, ""},
    {voiceActiveHandle, "Voice/Active", DT_FLOAT, true, false, -1, 12, 0, 10, "", nullptr, ""},
    {hostBpmHandle, "Time/BPM", DT_FLOAT, true, false, -1, 18, 0, 10, "", nullptr, ""},
    {hostTransportHandle, "Time/TransportPlaying", DT_BOOL, true, false, -1, 20, 0, 10, "", nullptr, ""},
    // 1: the patch runs at the host rate; 7: the default elliptic filter, should it ever be
    // oversampled. Structural: a change rebuilds the engine.
    {oversamplingRateHandle, "Oversampling/Rate", DT_INT, true, false, -1, 23, 0, 10, "", "1", ""},
    {oversamplingFilterHandle, "Oversampling/Filter", DT_INT, true, false, -1, 24, 0, 10, "", "7", ""},
    // Empty: the patch has no cables outside its lines.
    {patchCablesHandle, "PatchCables", DT_BLOB, true, false, -1, 49, 0, 10, "", nullptr, ""},
    {clearTailsHandle, "Processor/ClearTails", DT_INT, true, false, -1, 57, 0, 10, "", nullptr, ""},
}};
