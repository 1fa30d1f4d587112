// Oscillators on the unit-generator base, driven by a 32-bit phase accumulator (2^32 = one
// cycle) reading single-cycle tables of 512 samples (plus two guard samples) with linear
// interpolation.
// - "Oscillator" (ug_oscillator2): sine, saw, ramp, triangle and pulse from band-limited wave
//   tables (one per pitch band, chosen by the increment with a semitone of hysteresis and
//   switched with a 20-sample crossfade, silent above 0.445 fs), white and pink noise; pitch
//   1 V per octave or 1 V per kHz, phase modulation, hard sync with sub-sample accuracy.
// - "Phase Dist Osc" (ug_oscillator_pd): a cosine read through a piecewise-linear phase curve
//   per wave shape, alternating two shapes on successive cycles.
// The wave tables live in the engine's shared lookup tables (process-wide, by name and
// sample rate), built once under the oscillators' own mutex and the fill lock in open, on the
// graph-build thread. Routines run on the audio thread without allocation; every
// float-to-integer conversion clamps in float first (NaN takes the silent or lowest end).
#pragma once
#include "engine/units/ug_base.h"

#include <cstdint>
#include <vector>

class LookupTable;

namespace osc {

inline constexpr int32_t kTableEntries = 517; // 3 header words, 512 + 2 samples
inline constexpr int32_t kHeader = 3;
inline constexpr int32_t kVtoHzEntries = 1058;
inline constexpr double kTopBound = 1913190429.2305396; // 2^31 x 2^(-1/6)
inline constexpr double kHysteresis = 0.9438743126816934;
inline constexpr int32_t kBandFade = 20;
inline constexpr int32_t kSyncFade = 4;

// The top harmonics of a table type's bands, richest first (type 0 and 1: {1}).
std::vector<int32_t> bandTops(int32_t type);
// Sample k of band table (type, top harmonic, window flag), in double.
double waveSample(int32_t type, int32_t top, bool window, int32_t k);
// Header bounds of band b of a type: [0] keep low, [1] keep high, [2] choose.
void bandHeader(int32_t type, int32_t band, uint32_t header[3]);
// "KvOsc2Wave" + type + "H" + band + "G" + window.
std::u16string tableName(int32_t type, int32_t band, bool window);
// Entry i of "osc VtoHz" at fs.
float vToHzEntry(int32_t i, float sampleRate);

// Increments (audio thread). Pitch sample x (1.0 = 10 V).
uint32_t incrementPerOctave(const float* vToHz, float x, float twoTo32OverFs);
uint32_t incrementPerKhz(float x, float sampleRate);
// frac(product) x 2^32 as trunc(frac x 2^31) x 2; a non-finite product gives 0.
uint32_t phaseModOffset(float product);
// The table at a phase: t[phase >> 23] interpolated by the low 23 bits.
float readTable(const float* samples, uint32_t phase);
float whiteNoise(uint32_t& state);

} // namespace osc

class ug_oscillator2 : public ug_base {
public:
    enum Plug { kPitch, kPulseWidth, kWaveform, kAudioOut, kSync, kPhaseMod, kFreqScale, kPmDepth, kSmooth, kSyncFade };
    enum Wave : int16_t { kSine, kSaw, kRamp, kTriangle, kPulse, kWhite, kPink };
    enum TableSet { kSetSine, kSetSawSmooth, kSetSaw, kSetTriangle, kSetCount };

    ug_oscillator2() = default;
    ug_base* clone(CloneMap&) override { return new ug_oscillator2(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processMain(int start, int count);
    void processNoise(int start, int count);
    static void startCall(EventProcessor* target, const DspEvent* event);

    // Audio thread: the table for an increment (hysteresis against the current one).
    void chooseBand(uint32_t increment);
    uint32_t incrementFor(float pitch) const;

    struct BandTable {
        uint32_t keepLow = 0, keepHigh = 0, choose = 0;
        const float* samples = nullptr;
    };
    struct TableSetData {
        BandTable bands[16];
        int32_t count = 0;
    };

    // State (public for tests).
    uint32_t phase = 0;
    uint32_t increment = 0;
    uint32_t pmOffset = 0;
    const BandTable* current = nullptr;
    const BandTable* pending = nullptr; // the old table while a band crossfade runs
    int32_t currentBand = -1;           // index in the set, -1: silence
    int32_t bandFadeRemaining = 0;
    int32_t syncFadeRemaining = 0;
    uint32_t syncOldPhase = 0;
    bool syncHigh = false;
    float lastSync = 0.0f;
    uint32_t noise = 0;
    float pink[6] = {};
    int16_t waveform = kSaw;
    int16_t freqScale = 0;
    bool smooth = true;
    bool syncCrossfade = true;
    float twoTo32OverFs = 0.0f;

private:
    struct RenderState {
        uint32_t phase, increment, pmOffset;
    };
    template <int Kind, bool PitchStreams, bool PmStreams>
    void renderSamples(const float* table, int start, int n, float* out, RenderState& s);
    void renderBanded(int start, int n, float* out, RenderState& s, bool primary);
    void renderRun(int start, int n);
    int16_t clampedWave() const;
    void selectSet();
    void chooseRoutine();

    TableSetData sets_[kSetCount];
    BandTable silence_;
    const TableSetData* set_ = nullptr;
    const float* vToHz_ = nullptr;
    float sampleRate_ = 44100.0f;
    std::vector<float> scratchA_, scratchB_;

    const float* pitch_ = nullptr;
    const float* width_ = nullptr;
    float* out_ = nullptr;
    const float* sync_ = nullptr;
    const float* pm_ = nullptr;
    const float* depth_ = nullptr;
};

class ug_oscillator_pd : public ug_base {
public:
    enum Plug { kPitch, kDepth, kAudioOut, kWave1, kWave2, kFreqScale };
    struct Breakpoint {
        float x, y, d;
    };

    ug_oscillator_pd() = default;
    ug_base* clone(CloneMap&) override { return new ug_oscillator_pd(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void process(int start, int count);
    void processSilence(int start, int count);
    uint32_t incrementFor(float pitch) const;
    // The breakpoints of a shape (0 .. 7); count returned.
    static int breakpointsOf(int shape, Breakpoint* out);
    // One sample of a shape at phase f (0..1) with depth m (0..0.97), before the DC filter.
    float shapeValue(int shape, float f, float m) const;

    uint32_t phase = 0;
    uint32_t increment = 0;
    int16_t wave1 = 0;
    int16_t wave2 = 0;
    int16_t freqScale = 0;
    int currentWave = 0; // 0: Wave1, 1: Wave2
    float dc = 0.0f;
    float k = 0.0f;

private:
    void chooseRoutine();
    const float* table_ = nullptr; // cosine samples
    uint32_t upper_ = 0;
    float sampleRate_ = 44100.0f;
    const float* pitch_ = nullptr;
    const float* depth_ = nullptr;
    float* out_ = nullptr;
};

// Registers "Oscillator" and "Phase Dist Osc".
void registerOscillatorUnitGenerators();
