/*
 * Filters audio with two-state stages in two forms: StateVariableFilter3 gives one response at one
 * or two stages, StateVariableFilter3B gives four responses of a single stage at once. open must
 * come first, because it obtains the shared table that turns pitch into the coefficient g.
 * onSetPins then computes g_ and r_ from static pitch and resonance and lets the concrete class
 * pick a routine compiled for what streams. The routines recompute only streaming coefficients and
 * carry them and the stage state between calls in members. Once the filter settles,
 * enterSteadyState ends streaming on fixed output values.
 */
#include "modules/stock/StateVariableFilters.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace svf {

namespace {
std::mutex& tableMutex() {
    static std::mutex m; // both state-variable ids, apart from the oscillator's lock
    return m;
}
} // namespace

// The scale factors cancel, leaving tan(pi x frequency / sampleRate). Entries are a semitone
// apart: entry 109 has exponent 108/12 - 9 = 0, so 440 Hz, which at 48 kHz gives about 0.0288.
float tableEntry(int32_t i, float sampleRate) {
    const float t = 1.0f / sampleRate;
    const double d = static_cast<double>(2.0f / t);
    const float fi = 440.0f * std::pow(2.0f, static_cast<float>(i - 1) * 0.083333336f - 9.0f);
    // The limit of 0.49 x sampleRate keeps the angle below pi/2, where the tangent has its pole
    // and beyond which it turns negative.
    const float w = std::min(fi, 0.49f * sampleRate) * 3.1415927f * t;
    return static_cast<float>(std::tan(static_cast<double>(w)) * d) * t * 0.5f;
}

void fillTable(float* table, float sampleRate) {
    for (int32_t i = 0; i < tableEntries; ++i)
        table[i] = tableEntry(i, sampleRate);
}

float lookup(const float* table, float pitch) {
    const float p = pitch >= 1.1f ? 1.1f : (pitch > -0.4f ? pitch : -0.4f); // NaN reads -0.4
    const float x = p * 120.0f;
    const int32_t k = static_cast<int32_t>(x);
    return table[k] + (x - static_cast<float>(k)) * (table[k + 1] - table[k]);
}

float damping(float resonance) {
    // Tested first because std::clamp would hand a NaN straight back; 1 is the damping of zero
    // resonance.
    if (std::isnan(resonance))
        return 1.0f;
    // Resonance 0.9 gives 0.1; from 0.999 upward the damping stays at 0.001, so it never reaches
    // zero or goes negative.
    return std::clamp(1.0f - resonance, 0.001f, 1e6f);
}

} // namespace svf

// ---- StateVariableFilterBase --------------------------------------------------------------

int32_t StateVariableFilterBase::open() {
    // Held across both the request and the fill, so a second instance opening at the same time
    // cannot receive the table half written.
    std::lock_guard<std::mutex> lock(svf::tableMutex());
    const float fs = getSampleRate();
    void* memory = nullptr;
    int32_t needInitialise = 0;
    gmpi::IMpHost* host = getHost();
    if (host && fs > 0.0f &&
        host->allocateSharedMemory(u"StateVariableFilter3:Pitch", &memory, fs, svf::tableBytes, &needInitialise) ==
            gmpi::MP_OK &&
        memory) {
        auto* table = static_cast<float*>(memory);
        if (needInitialise)
            for (int32_t i = 0; i < svf::tableEntries; ++i)
                table[i] = svf::tableEntry(i, getSampleRate());
        // Set only on success; otherwise onSetPins finds no table and selects silence.
        table_ = table + svf::tableOffset;
    }
    return FilterBase::open();
}

void StateVariableFilterBase::onSetPins() {
    if (!table_) { // no table could be had: silence rather than a read through null
        out_.setStreaming(false);
        setSubProcess(&StateVariableFilterBase::subProcessSilence);
        return;
    }
    // A streaming pitch is skipped here because its routine computes g, and also r, for each
    // sample.
    if (pitch_.isUpdated() && !pitch_.isStreaming()) {
        g_ = svf::lookup(table_, pitch_.getValue());
        r_ = svf::damping(resonance_.getValue());
    } else if (resonance_.isUpdated() && !resonance_.isStreaming()) {
        r_ = svf::damping(resonance_.getValue());
    }
    selectProcessRoutine();
    armSteadyStateMonitor();
}

bool StateVariableFilterBase::inputsStatic() {
    return !in_.isStreaming() && !pitch_.isStreaming() && !resonance_.isStreaming();
}

// The state feeds the following sample, so one NaN or infinity would keep coming back. All four
// values are cleared together so that neither stage resumes from a state that belonged to the
// broken signal.
void StateVariableFilterBase::sanitizeState() {
    if (!std::isfinite(s1_) || !std::isfinite(s2_) || !std::isfinite(s1b_) || !std::isfinite(s2b_))
        s1_ = s2_ = s1b_ = s2b_ = 0.0f;
}

void StateVariableFilterBase::subProcessSilence(int sampleFrames) {
    silenceOutputs(sampleFrames);
}

void StateVariableFilterBase::silenceOutputs(int sampleFrames) {
    std::fill_n(out_.getBuffer() + getBlockPosition(), sampleFrames, 0.0f);
}

// ---- StateVariableFilter3 -----------------------------------------------------------------

namespace {
using Routine = MpBase2::SubProcess_ptr2;

// Flags packs the mode times 2 plus the slope: 5 unpacks to mode 2 with slope 1.
template <int Mod, int Flags> constexpr Routine routine3() {
    return static_cast<Routine>(&StateVariableFilter3::subProcess<Mod, Flags / 2, Flags % 2>);
}

template <int Mod, int... Flags> void fillGroup(Routine* table, int group, std::integer_sequence<int, Flags...>) {
    ((table[group * 8 + Flags] = routine3<Mod, Flags>()), ...);
}

struct RoutineTable {
    Routine routines[32] = {};
    RoutineTable() {
        fillGroup<0>(routines, 0, std::make_integer_sequence<int, 8>{});
        fillGroup<1>(routines, 1, std::make_integer_sequence<int, 8>{});
        fillGroup<2>(routines, 2, std::make_integer_sequence<int, 8>{}); // never selected
        fillGroup<2>(routines, 3, std::make_integer_sequence<int, 8>{});
    }
};

const RoutineTable& routineTable() {
    static const RoutineTable table;
    return table;
}
} // namespace

StateVariableFilter3::StateVariableFilter3() {
    addPin(in_);
    addPin(pitch_);
    addPin(resonance_);
    addPin(slope_);
    addPin(mode_);
    addPin(out_);
    // The local static is constructed on its first use, so without this call that would happen on
    // the audio thread.
    routineTable(); // built here, on the build thread
}

void StateVariableFilter3::selectProcessRoutine() {
    out_.setStreaming(true);
    // Patch data never picks a routine outside the table.
    activeMode_ = std::clamp(mode_.getValue(), int32_t{kLowPass}, int32_t{kBandReject});
    const int32_t slope = std::clamp(slope_.getValue(), int32_t{0}, int32_t{1});
    const bool pitchStreams = pitch_.isStreaming();
    // Pitch streaming counts as modulated as well, since the Mod 2 routine also reads resonance
    // per sample. Hence the third group stays unused: streaming pitch with mode 2 and slope 1
    // gives 16 + 8 + 4 + 1 = 29, in the fourth.
    const bool modulated = pitchStreams || resonance_.isStreaming();
    routineIndex_ = (pitchStreams ? 16 : 0) + (modulated ? 8 : 0) + activeMode_ * 2 + slope;
    setSubProcessRoutine(routineTable().routines[routineIndex_]);
}

void StateVariableFilter3::enterSteadyState() {
    // Must precede the base call, which goes on to use the held value. Low-pass and band-reject
    // keep it because they pass a constant input at unity gain.
    if (activeMode_ != kLowPass && activeMode_ != kBandReject)
        heldValue = 0.0f; // high-pass and band-pass settle to silence
    FilterBase::enterSteadyState();
}

template <int Mod, int ModeIndex, int Slope> void StateVariableFilter3::subProcess(int sampleFrames) {
    recheck();
    const int32_t position = getBlockPosition();
    const float* in = in_.getBuffer() + position;
    const float* pitch = pitch_.getBuffer() + position;
    const float* res = resonance_.getBuffer() + position;
    float* out = out_.getBuffer() + position;
    float g = g_, r = r_;
    float s1 = s1_, s2 = s2_, s1b = s1b_, s2b = s2b_;
    // The mode is resolved at compile time, so the sample loop has no branch on it.
    auto pick = [](const svf::StageOutputs& o) {
        if constexpr (ModeIndex == kLowPass)
            return o.lp;
        else if constexpr (ModeIndex == kHighPass)
            return o.hp;
        else if constexpr (ModeIndex == kBandPass)
            return o.bp;
        else
            return o.br;
    };
    for (int i = 0; i < sampleFrames; ++i) {
        if constexpr (Mod >= 1)
            r = svf::damping(res[i]);
        if constexpr (Mod == 2)
            g = svf::lookup(table_, pitch[i]);
        float y = pick(svf::stage(in[i], g, r, s1, s2));
        // The second stage filters the first one's chosen output with the same coefficients but
        // its own state pair, applying the same response twice.
        if constexpr (Slope == 1)
            y = pick(svf::stage(y, g, r, s1b, s2b));
        out[i] = y;
    }
    // Written back so that the next call continues without a jump, even if it runs a routine that
    // takes g or r from the members.
    g_ = g;
    r_ = r;
    s1_ = s1;
    s2_ = s2;
    s1b_ = s1b;
    s2b_ = s2b;
}

// ---- StateVariableFilter3B ----------------------------------------------------------------

StateVariableFilter3B::StateVariableFilter3B() {
    addPin(in_);
    addPin(pitch_);
    addPin(resonance_);
    addPin(out_);
    addPin(highPass_);
    addPin(bandPass_);
    addPin(bandReject_);
}

void StateVariableFilter3B::selectProcessRoutine() {
    for (AudioOutPin* pin : {&out_, &highPass_, &bandPass_, &bandReject_})
        pin->setStreaming(true);
    // Pitch is tested first because its routine handles a streaming resonance too; the reverse
    // order would leave g frozen when both stream.
    if (pitch_.isStreaming())
        setSubProcess(&StateVariableFilter3B::subProcess<2>);
    else if (resonance_.isStreaming())
        setSubProcess(&StateVariableFilter3B::subProcess<1>);
    else
        setSubProcess(&StateVariableFilter3B::subProcess<0>);
}

// Replaces the single-output hold: the routine is switched and all four outputs stop streaming at
// the current block position.
void StateVariableFilter3B::enterSteadyState() {
    setSubProcess(&StateVariableFilter3B::holdOutputs);
    for (AudioOutPin* pin : {&out_, &highPass_, &bandPass_, &bandReject_})
        pin->setStreaming(false, getBlockPosition());
}

// For a constant input, low-pass and band-reject rest at the held value, while high-pass and
// band-pass rest at zero.
void StateVariableFilter3B::holdOutputs(int sampleFrames) {
    const int32_t position = getBlockPosition();
    std::fill_n(out_.getBuffer() + position, sampleFrames, heldValue);
    std::fill_n(bandReject_.getBuffer() + position, sampleFrames, heldValue);
    std::fill_n(highPass_.getBuffer() + position, sampleFrames, 0.0f);
    std::fill_n(bandPass_.getBuffer() + position, sampleFrames, 0.0f);
}

void StateVariableFilter3B::silenceOutputs(int sampleFrames) {
    const int32_t position = getBlockPosition();
    for (AudioOutPin* pin : {&out_, &highPass_, &bandPass_, &bandReject_})
        std::fill_n(pin->getBuffer() + position, sampleFrames, 0.0f);
}

template <int Mod> void StateVariableFilter3B::subProcess(int sampleFrames) {
    recheck();
    const int32_t position = getBlockPosition();
    const float* in = in_.getBuffer() + position;
    const float* pitch = pitch_.getBuffer() + position;
    const float* res = resonance_.getBuffer() + position;
    float* lp = out_.getBuffer() + position;
    float* hp = highPass_.getBuffer() + position;
    float* bp = bandPass_.getBuffer() + position;
    float* br = bandReject_.getBuffer() + position;
    float g = g_, r = r_, s1 = s1_, s2 = s2_;
    for (int i = 0; i < sampleFrames; ++i) {
        if constexpr (Mod >= 1)
            r = svf::damping(res[i]);
        if constexpr (Mod == 2)
            g = svf::lookup(table_, pitch[i]);
        // One stage call yields all four responses and advances the state once, so they stay
        // aligned sample for sample.
        const svf::StageOutputs o = svf::stage(in[i], g, r, s1, s2);
        lp[i] = o.lp;
        hp[i] = o.hp;
        bp[i] = o.bp;
        br[i] = o.br;
    }
    g_ = g;
    r_ = r;
    s1_ = s1;
    s2_ = s2;
}
