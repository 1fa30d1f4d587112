// The host transport as the engine receives it every block: the field order, widths and
// flag bits of the VST 2.4 time-info record. Filled by the plug-in processor on the audio
// thread and read there by the audio master and the patch automators.
#pragma once
#include <cstdint>

struct EngineTimeInfo {
    enum Flags : int32_t {
        kTransportPlaying = 0x2,
        kLoopActive = 0x4,
        kNanosecondsValid = 0x100,
        kQuarterNotePositionValid = 0x200,
        kTempoValid = 0x400,
        kBarsValid = 0x800,
        kLoopPositionsValid = 0x1000,
        kTimeSignatureValid = 0x2000,
    };

    double samplePos = 0.0;
    double sampleRate = 0.0;
    double nanoSeconds = 0.0;
    double ppqPos = 0.0;  // quarter-note position
    double tempo = 120.0; // BPM
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    int32_t smpteOffset = 0;
    int32_t smpteFrameRate = 0;
    int32_t samplesToNextClock = 0;
    int32_t flags = 0;
};
