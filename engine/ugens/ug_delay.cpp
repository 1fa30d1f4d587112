/*
 * Delays audio through a ring that is written first and then read at a distance set by the
 * modulation input. open allocates the ring and resizeLine decides how much of it is in use;
 * chooseRoutine then picks one of eight template routines. While the input streams that routine
 * runs directly, otherwise processUntilSilent wraps it and counts silent samples until the unit
 * can sleep. writeIndex_ and lastOut_ carry the line from one span to the next.
 */
#include "engine/ugens/ug_delay.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/ug_latency_units.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>

namespace {
enum Pin { kSignalIn, kModulation, kSignalOut, kDelayTime, kInterpolate, kFeedback };

constexpr float kMaxSeconds = 10.0f;

// Where the read position lands for g = (offset - modulation) x N + 1, clamped in float
// before it becomes an index: below 1 (and NaN) the whole line, from S on no delay.
struct ReadStep {
    int step;
    float fraction;
};
// With N = 4 the ring has 5 slots. For offset 0.5, a modulation of 0.5 gives g = 1 and step 1, a
// delay of 4 samples; 0 gives g = 3, a delay of 2; -0.5 gives g = 5, which lands on the slot just
// written. The delay is the ring size minus step and fraction.
inline ReadStep readStep(float g, int ringSize) {
    const int h = ugens::guardedIndex(g, ringSize);
    if (h <= 0)
        return {1, 0.0f};
    if (h == ringSize)
        return {ringSize, 0.0f};
    return {h, g - static_cast<float>(h)};
}
} // namespace

ug_delay::ug_delay() : ug_delay(0.5f, {u"5", u"5,-5,5,-5", u"Varies the delay time dynamically ( -5V to +5V )", u"0.25"}) {}

ug_delay::ug_delay(float modulationOffset, const PinTexts& texts) : modulationOffset_(modulationOffset), texts_(texts) {}

ug_delay2::ug_delay2() : ug_delay(1.0f, {u"10", u"10,0,10,0", u"Varies the delay time dynamically ( 0 to 10V )", u"1.0"}) {
    delayTime = 1.0f;
}

void ug_delay::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Signal In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in_);
    listPin(pins, nullptr, u"Modulation", DR_IN, DT_AUDIO, texts_.modulationDefault, texts_.modulationMetadata,
            PF_NONLINEAR_AUDIO_INPUT, texts_.modulationHelp, &modulation_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
    listPin(pins, &delayTime, u"Delay Time (secs)", DR_IN, DT_FLOAT, texts_.timeDefault, u"", PF_MINIMISED,
            u"Max delay time in Seconds. Limited to maximum 10s.", nullptr);
    listPin(pins, &interpolate, u"Interpolate Output", DR_IN, DT_BOOL, u"0", u"", PF_MINIMISED,
            u"Provides smoother modulation of delay time, but increases CPU load", nullptr);
    listPin(pins, nullptr, u"Feedback", DR_IN, DT_AUDIO, u"0", u"10,0,10,0", PF_NONLINEAR_AUDIO_INPUT, u"",
            &feedback_);
}

int ug_delay::lineLength(float sampleRate, float seconds) {
    const float n = sampleRate * seconds;
    // Checked as a float before the conversion to an index, so a huge or infinite time gives the
    // longest line. At 44100 Hz, 0.25 s gives 11025 samples.
    if (n > kMaxSeconds * sampleRate)
        return longestLine(sampleRate);
    return std::max(1, ugens::guardedIndex(n, longestLine(sampleRate)));
}

int ug_delay::longestLine(float sampleRate) {
    return std::max(1, 10 * static_cast<int>(sampleRate));
}

int ug_delay::open() {
    ug_base::open();
    // Two slots beyond the longest line: one because the ring has N + 1 slots, one for the guard
    // slot after them.
    const size_t capacity = static_cast<size_t>(longestLine(getSampleRate())) + 2;
    if (ring_.size() < capacity)
        ring_.assign(capacity, 0.0f);
    resizeLine();
    if (plugs.size() > kSignalOut)
        plugs[kSignalOut]->setStreaming(sampleClock, ST_RUN);
    chooseRoutine();
    return 0;
}

void ug_delay::resizeLine() {
    // With an empty ring the bound is -2; the next line lifts it to 1, and the fill below then
    // touches nothing.
    maxDelay_ = std::min(lineLength(getSampleRate(), delayTime), static_cast<int>(ring_.size()) - 2);
    maxDelay_ = std::max(maxDelay_, 1);
    ringSize_ = maxDelay_ + 1;
    // The ring holds at least 3 slots (one-sample line plus guard) once open.
    std::fill(ring_.begin(), ring_.begin() + std::min(ring_.size(), static_cast<size_t>(ringSize_) + 1), 0.0f);
    writeIndex_ = 0;
    lastOut_ = 0.0f;
    // Silence must last for the whole line plus a block before sleep, or samples still on their
    // way to the read position would be lost.
    sleepCount = getBlockSize() + maxDelay_;
}

ug_base::SubProcessPtr ug_delay::routineFor(bool modulationStreams, bool feedbackStreams) const {
    using D = ug_delay;
    // Modulation counts 4, feedback 2 and interpolation 1, and the table must keep that order:
    // streaming modulation with interpolation is 4 + 1 = 5, the entry with true, false, true.
    const int key = (modulationStreams ? 4 : 0) | (feedbackStreams ? 2 : 0) | (interpolate ? 1 : 0);
    static constexpr void (D::*routines[8])(int, int) = {
        &D::processDelay<false, false, false>, &D::processDelay<false, false, true>,
        &D::processDelay<false, true, false>,  &D::processDelay<false, true, true>,
        &D::processDelay<true, false, false>,  &D::processDelay<true, false, true>,
        &D::processDelay<true, true, false>,   &D::processDelay<true, true, true>,
    };
    return static_cast<SubProcessPtr>(routines[key]);
}

void ug_delay::chooseRoutine() {
    if (plugs.size() <= kFeedback)
        return;
    const SubProcessPtr routine =
        routineFor(plugs[kModulation]->streamState == ST_RUN, plugs[kFeedback]->streamState == ST_RUN);
    if (plugs[kSignalIn]->streamState == ST_RUN) {
        subProcess = routine;
    } else {
        // A static input: keep playing the tail (and its feedback) until the line is silent.
        wrapped_ = routine;
        setSubProcess(&ug_delay::processUntilSilent);
    }
}

void ug_delay::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index == kDelayTime) {
        resizeLine();
        return;
    }
    if (plug->index == kSignalIn) {
        sleepCount = getBlockSize() + maxDelay_;
        plugs[kSignalOut]->setStreaming(time, ST_RUN);
    }
    chooseRoutine();
}

template <bool ModulationStreams, bool FeedbackStreams, bool Interpolate>
void ug_delay::processDelay(int start, int count) {
    const float* in = in_ + start;
    const float* modulation = modulation_ + start;
    const float* feedback = feedback_ + start;
    float* out = out_ + start;
    float* ring = ring_.data();
    const int ringSize = ringSize_;
    const float n = static_cast<float>(maxDelay_);
    const float offset = modulationOffset_;

    ReadStep step{};
    if constexpr (!ModulationStreams)
        step = readStep((offset - modulation[0]) * n + 1.0f, ringSize);
    float f = 0.0f;
    if constexpr (!FeedbackStreams)
        f = feedback[0];
    int w = writeIndex_;
    float y = lastOut_;
    for (int i = 0; i < count; ++i) {
        if constexpr (ModulationStreams)
            step = readStep((offset - modulation[i]) * n + 1.0f, ringSize);
        if constexpr (FeedbackStreams)
            f = feedback[i];
        // The feedback term uses the previous output sample, so at a delay of d samples the echo
        // returns every d + 1. The write comes before the read, which lets a full step return the
        // sample just stored.
        ring[w] = f * y + in[i];
        // Slot 0 is mirrored behind the ring so that an interpolated read at the last slot finds
        // its neighbour without a wrap.
        if (w == 0)
            ring[ringSize] = ring[0];
        // w is at most ringSize - 1 and the step at most ringSize, so one subtraction is enough to
        // wrap.
        int r = w + step.step;
        if (r >= ringSize)
            r -= ringSize;
        if constexpr (Interpolate)
            y = ring[r] + (ring[r + 1] - ring[r]) * step.fraction;
        else
            y = ring[r];
        out[i] = y;
        if (++w == ringSize)
            w = 0;
    }
    writeIndex_ = w;
    lastOut_ = y;
}

void ug_delay::processUntilSilent(int start, int count) {
    (this->*wrapped_)(start, count);
    const float* out = out_ + start;
    // Only exact zeros count: a decaying feedback tail, a constant non-zero output or a NaN arms
    // the countdown afresh.
    const bool silent = std::all_of(out, out + count, [](float v) { return v == 0.0f; });
    if (!silent) {
        sleepCount = getBlockSize() + maxDelay_;
        return;
    }
    sleepCount -= count;
    if (sleepCount <= 0) {
        setSubProcess(&ug_base::sleepIfIdle);
        // The output is declared static from the end of this span, after the last samples written
        // here.
        plugs[kSignalOut]->setStreaming(sampleClock + count, ST_ONE_OFF);
    }
}

// ---- Registration ------------------------------------------------------------------------

void registerDelayLineUnitGenerators() {
    using ugens::createUnit;
    registerLegacyModule(u"Delay", 417, 32829, nullptr, &createUnit<ug_delay>, 256);
    registerLegacyModule(u"Delay2", 517, 144, nullptr, &createUnit<ug_delay2>, 256);
    registerNamedLegacyModule(u"Compensated Delay", u"Compensated Delay", u"Effects", nullptr,
                              &createUnit<ug_compensated_delay>, 256);
    registerNamedLegacyModule(u"Lookahead2", u"Lookahead2", u"Special", nullptr, &createUnit<ug_lookahead2>, 256);
    registerNamedLegacyModule(u"KV: Cancellation Helper", u"Cancellation Helper", u"Debug", nullptr,
                              &createUnit<ug_cancellation_helper>, 256);
}
