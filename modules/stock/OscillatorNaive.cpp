/*
 * Pitch becomes a phase increment through a shared table of one entry per semitone, and the phase
 * drives one of four plain waveforms. onSetPins handles steady inputs once, then picks one of 32
 * render routines by waveform and by which of pitch, phase modulation and sync are streaming. That
 * routine handles the streaming inputs sample by sample. Phase, increment, last modulation value
 * and sync state are carried between the two, so an input can switch between steady and streaming.
 * Without a table the output is silence.
 */
#include "modules/stock/OscillatorNaive.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace naiveosc {

namespace {
std::mutex& oscillatorTableMutex() {
    static std::mutex m; // the naive oscillator's own, apart from the filters' lock
    return m;
}
} // namespace

double tableEntry(int32_t j, float sampleRate) {
    // The product with 1/120 and the subtraction run in single precision, the rest in double.
    const float octaves = static_cast<float>(j - 1) * 0.008333334f - 1.0f;
    const double x = static_cast<double>(octaves) * 10.0 - 5.0;
    return std::exp2(x) * (440.0 * (1.0 / static_cast<double>(sampleRate)));
}

void fillTable(double* table, float sampleRate) {
    for (int32_t j = 0; j < tableEntries; ++j)
        table[j] = tableEntry(j, sampleRate);
}

// The table passed in starts one entry into the allocation, so index m stands for pitch m / 120 -
// 1 and table[-1] is readable. Pitch 0.5 gives e = 180, the 440 Hz entry.
double lookupIncrement(const double* table, float pitch) {
    const float e = pitch * 120.0f + 120.0f;
    // NaN fails this comparison too and gets the lowest increment. What passes keeps m at 251 or
    // less, so the highest index read below is 253.
    if (!(e < 252.0f)) // 11 V and above, +infinity
        return e != e ? table[0] : table[252];
    if (!(e >= 0.0f)) // below -10 V, NaN
        return table[0];
    const int32_t m = static_cast<int32_t>(e);
    const double a = table[m - 1];
    const double b = table[m];
    const double c = table[m + 1];
    const double d = table[m + 2];
    const double x = static_cast<double>(e - static_cast<float>(m));
    // A Catmull-Rom cubic through four neighbours: it gives exactly b at x = 0 and heads for c as
    // x nears 1, so there is no step between cells.
    return b + 0.5 * x * ((c - a) + x * ((2.0 * a - 5.0 * b + 4.0 * c - d) + x * (3.0 * (b - c) + d - a)));
}

float sine(double phase) {
    return std::sin(static_cast<float>(phase) * 6.2831855f) * 0.5f;
}

float saw(double phase) {
    const float p = static_cast<float>(phase);
    return p - (std::floor(p) + 0.5f);
}

float triangle(double phase) {
    // The quarter-cycle shift lines the triangle up with the sine: phase 0 gives 0, 0.25 gives 0.5
    // and 0.75 gives -0.5.
    const float p = static_cast<float>(phase) + 0.25f;
    const float u = (p - std::floor(p)) * 2.0f;
    return u > 1.0f ? 1.5f - u : u - 0.5f;
}

float pulse(double phase, float w) {
    // The levels offset the duty cycle so that the average stays 0 for widths from 0 to 1. With w
    // = 0.25 the output is 0.25 for three quarters of the cycle and -0.75 for the rest.
    return triangle(phase) > w - 0.5f ? w : w - 1.0f;
}

// Out-of-range phases move by whole cycles into 20 .. 21, which keeps their place in the waveform:
// 21.3 becomes 20.3 and -0.25 becomes 20.75.
double wrapPhase(double phase) {
    if (phase >= 0.0 && phase < 21.0)
        return phase;
    if (!std::isfinite(phase))
        return startPhase;
    return phase - (std::floor(phase) - 20.0);
}

} // namespace naiveosc

namespace {
using Routine = MpBase2::SubProcess_ptr2;

template <int Wave, int Flags> constexpr Routine routineFor() {
    // The flag bits must match the sum in onSetPins: 4 for pitch, 2 for phase modulation, 1 for
    // sync. The cast to a base-class member pointer holds because the routines are called on an
    // OscillatorNaive.
    return static_cast<Routine>(
        &OscillatorNaive::subProcess<Wave, (Flags & 4) != 0, (Flags & 2) != 0, (Flags & 1) != 0>);
}

template <int Wave, int... Flags> constexpr void fillWave(Routine* table, std::integer_sequence<int, Flags...>) {
    ((table[Wave * 8 + Flags] = routineFor<Wave, Flags>()), ...);
}

struct RoutineTable {
    Routine routines[32] = {};
    RoutineTable() {
        fillWave<0>(routines, std::make_integer_sequence<int, 8>{});
        fillWave<1>(routines, std::make_integer_sequence<int, 8>{});
        fillWave<2>(routines, std::make_integer_sequence<int, 8>{});
        fillWave<3>(routines, std::make_integer_sequence<int, 8>{});
    }
};

const RoutineTable& routineTable() {
    static const RoutineTable table;
    return table;
}
} // namespace

OscillatorNaive::OscillatorNaive() {
    addPin(pitch_);
    addPin(pulseWidth_);
    addPin(waveform_);
    addPin(sync_);
    addPin(phaseMod_);
    addPin(out_);
    routineTable(); // built here, on the build thread
}

int32_t OscillatorNaive::open() {
    // Held across both the request and the fill, so another oscillator can't take the shared table
    // while it is half written.
    std::lock_guard<std::mutex> lock(naiveosc::oscillatorTableMutex());
    const float fs = getSampleRate();
    void* memory = nullptr;
    int32_t needInitialise = 0;
    gmpi::IMpHost* host = getHost();
    if (host && fs > 0.0f &&
        host->allocateSharedMemory(u"KV:OscillatorNaive:Pitch", &memory, fs, naiveosc::tableBytes, &needInitialise) ==
            gmpi::MP_OK &&
        memory) {
        auto* table = static_cast<double*>(memory);
        if (needInitialise)
            naiveosc::fillTable(table, fs);
        // Skips the guard entry that the interpolation reads at index -1.
        table_ = table + 1;
    }
    MpBase2::open();
    return 0;
}

void OscillatorNaive::onSetPins() {
    if (!table_) { // no table could be had: silence rather than a read through null
        out_.setStreaming(false);
        setSubProcess(&OscillatorNaive::subProcessSilence);
        return;
    }
    if (pitch_.isUpdated() && !pitch_.isStreaming())
        increment_ = naiveosc::lookupIncrement(table_, pitch_.getValue());
    if (phaseMod_.isUpdated() && !phaseMod_.isStreaming()) {
        const double q = phaseMod_.getValue();
        // Modulation is applied as a difference from the last value: going from 0 to 0.5 moves the
        // phase back a quarter cycle.
        phase_ = naiveosc::wrapPhase(phase_ + (lastPhaseMod_ - q) * 0.5);
        lastPhaseMod_ = q;
    }
    if (sync_.isUpdated() && !sync_.isStreaming()) {
        const float s = sync_.getValue();
        if ((s > 0.0f) != syncState_) {
            syncState_ = s > 0.0f;
            // A rising edge alone restarts the cycle. This follows the modulation step because it
            // replaces the phase, adding the full modulation offset again.
            if (syncState_)
                phase_ = naiveosc::wrapPhase(naiveosc::startPhase - static_cast<double>(phaseMod_.getValue()) * 0.5);
        }
    }
    out_.setStreaming(true);
    // Patch data never picks a routine outside the table.
    const int32_t w = waveform_.getValue();
    const int32_t wave = w < kSine ? kSine : (w > kTriangle ? kTriangle : w);
    routineIndex_ = wave * 8 + (pitch_.isStreaming() ? 4 : 0) + (phaseMod_.isStreaming() ? 2 : 0) +
                    (sync_.isStreaming() ? 1 : 0);
    setSubProcessRoutine(routineTable().routines[routineIndex_]);
}

template <int Wave, bool PitchStreams, bool PmStreams, bool SyncStreams>
void OscillatorNaive::subProcess(int sampleFrames) {
    const int32_t position = getBlockPosition();
    const float* pitch = pitch_.getBuffer() + position;
    // Pulse width has no streaming flag, since it is read from its buffer at each sample.
    const float* width = pulseWidth_.getBuffer() + position;
    const float* sync = sync_.getBuffer() + position;
    const float* pm = phaseMod_.getBuffer() + position;
    float* out = out_.getBuffer() + position;
    double phase = phase_;
    double increment = increment_;
    for (int i = 0; i < sampleFrames; ++i) {
        if constexpr (PitchStreams)
            increment = naiveosc::lookupIncrement(table_, pitch[i]);
        if constexpr (PmStreams) {
            const double q = pm[i];
            phase += (lastPhaseMod_ - q) * 0.5;
            lastPhaseMod_ = q;
        }
        if constexpr (SyncStreams) {
            const bool high = sync[i] > 0.0f;
            if (high != syncState_) {
                syncState_ = high;
                if (high)
                    phase = naiveosc::startPhase - static_cast<double>(pm[i]) * 0.5;
            }
        }
        if constexpr (PmStreams || SyncStreams) {
            // Huge or non-finite modulation never leaves the phase out of range.
            if (!(phase >= 0.0 && phase < 1048576.0))
                phase = naiveosc::wrapPhase(phase);
        }
        if constexpr (Wave == kSine)
            out[i] = naiveosc::sine(phase);
        else if constexpr (Wave == kSaw)
            out[i] = naiveosc::saw(phase);
        else if constexpr (Wave == kPulse)
            out[i] = naiveosc::pulse(phase, width[i]);
        else
            out[i] = naiveosc::triangle(phase);
        phase += increment;
    }
    increment_ = increment;
    // Wrapped once per span: the waveforms cast the phase to float, whose fraction would coarsen
    // if it kept growing.
    phase_ = naiveosc::wrapPhase(phase);
}

void OscillatorNaive::subProcessSilence(int sampleFrames) {
    float* out = out_.getBuffer() + getBlockPosition();
    for (int i = 0; i < sampleFrames; ++i)
        out[i] = 0.0f;
}
