/*
 * Generates a square wave by accumulating phase, in pulses per sample, and flipping the level at
 * phase 0.5 and 1.0. onSetPins turns tempo and division into the increment and compares the phase
 * with the song position: a small error is corrected without touching the level, while a large one
 * or a transport start forces the wave low. subProcess then runs from edge to edge, and a rising
 * edge completes any pending resync. Both share the phase, the level and the count of samples
 * still to be written.
 */
#include "modules/stock/BpmClock3.h"

#include <algorithm>
#include <cmath>

namespace bpmclock {

namespace {
double fraction(double x) {
    return x - std::floor(x);
}
int32_t bounded(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

double pulseBeats(int32_t division, int32_t numerator, int32_t denominator) {
    const int32_t d = bounded(division, -kMaxDivision, kMaxDivision);
    if (d > 0)
        return 1.0 / d;
    if (d == 0)
        return 8.0;
    if (d >= -3)
        return -d;
    // A code of -4 is one bar: -8 in 3/4 time gives 3 x 8 / 4 = 6 beats, two bars.
    const double n = bounded(numerator, 1, kMaxDivision);
    const double m = bounded(denominator, 1, kMaxDivision);
    return n * -d / m;
}

double targetPhase(double songPosition, double barStart, double pulse) {
    if (pulse >= 1.0)
        return fraction((songPosition - barStart) / pulse);
    // Short pulses are anchored to the beat, not the bar: position 5.3 with pulse 0.25 gives 0.3 /
    // 0.25 = 1.2, so phase 0.2.
    return fraction(fraction(songPosition) / pulse);
}

double phaseError(double phase, double target) {
    // Phase 0.95 against target 0.05 differs by 0.9, which wraps to -0.1: slightly late, not
    // nearly a pulse early.
    double e = phase - target;
    if (e > 0.5)
        e -= 1.0;
    else if (e < -0.5)
        e += 1.0;
    return e;
}

} // namespace bpmclock

BpmClock3::BpmClock3() {
    addPin(tempoIn_);
    addPin(songPositionIn_);
    addPin(divisionIn_);
    addPin(out_);
    addPin(transportIn_);
    addPin(numeratorIn_);
    addPin(denominatorIn_);
    addPin(barStartIn_);
}

double BpmClock3::pulseFor(int32_t division) const {
    return bpmclock::pulseBeats(division, numeratorIn_.getValue(), denominatorIn_.getValue());
}

double BpmClock3::incrementFor(int32_t division) const {
    const double fs = getSampleRate() > 0.0f ? getSampleRate() : 44100.0;
    // 120 BPM with a pulse of 0.25 beats at 48000 Hz gives 120 / (60 x 0.25 x 48000), one pulse in
    // 6000 samples.
    const double inc = static_cast<double>(tempo_) / (60.0 * pulseFor(division) * fs);
    return std::min(inc, bpmclock::kMaxIncrement);
}

double BpmClock3::errorAt(double songPosition, int32_t division) const {
    const float barStart = barStartIn_.getValue();
    const double target =
        bpmclock::targetPhase(songPosition, std::isfinite(barStart) ? barStart : 0.0, pulseFor(division));
    return bpmclock::phaseError(phase_, target);
}

void BpmClock3::onSetPins() {
    const float fs = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    if (tempoIn_.isUpdated() && std::isfinite(tempoIn_.getValue())) {
        tempo_ = std::clamp(tempoIn_.getValue(), bpmclock::kMinTempo, bpmclock::kMaxTempo);
        songPositionIncrement_ = tempo_ / (fs * 60.0f);
    }
    const bool hardSync = transportIn_.isUpdated() && transportIn_.getValue();
    if (hardSync)
        resyncPending_ = true;
    const int32_t d = std::clamp(divisionIn_.getValue(), -bpmclock::kMaxDivision, bpmclock::kMaxDivision);
    int32_t syncDivision = d < -4 && resyncPending_ ? -4 : d;

    const float p = songPositionIn_.getValue();
    if ((songPositionIn_.isUpdated() || hardSync) && std::isfinite(p)) {
        lastSongPosition_ = p;
        samplesSinceSongPosition_ = 0;
        const double m = errorAt(p, syncDivision);
        bool restart = true;
        if (hardSync || (m >= -0.01 && m <= 0.01)) {
            phase_ -= m;
            restart = hardSync;
        } else {
            resyncPending_ = true;
            // The pulse may shrink to one bar here, which changes the target, so the error is
            // taken again.
            syncDivision = std::max(syncDivision, -4);
            phase_ -= errorAt(p, syncDivision);
        }
        if (restart) {
            phase_ -= std::floor(phase_);
            if (level_ != 0.0f) {
                level_ = 0.0f;
                out_.setStreaming(false);
                samplesToWrite_ = getBlockSize();
            }
            // A restart right on a pulse boundary would otherwise stay low for a whole pulse,
            // since the level rises only at phase 1.0.
            if (phase_ < 0.00001) {
                increment_ = incrementFor(syncDivision);
                phase_ = 1.0 - 2.0 * increment_; // the next rising edge two samples on
            }
        }
    }
    if (tempoIn_.isUpdated() || divisionIn_.isUpdated() || hardSync)
        increment_ = incrementFor(syncDivision);
    setSubProcess(&BpmClock3::subProcess);
    allowSleep(false);
}

void BpmClock3::edge(int32_t position) {
    if (level_ != 0.0f) {
        level_ = 0.0f;
    } else {
        level_ = 1.0f;
        // Subtracting 1 instead of zeroing keeps the overshoot past the edge, so the period does
        // not drift.
        phase_ -= 1.0;
        if (resyncPending_) {
            resyncPending_ = false;
            const int32_t d = std::clamp(divisionIn_.getValue(), -bpmclock::kMaxDivision, bpmclock::kMaxDivision);
            increment_ = incrementFor(d);
            // The last host position is carried forward by the samples rendered since, to align
            // the full division to the present.
            const double p = lastSongPosition_ + static_cast<double>(samplesSinceSongPosition_) * songPositionIncrement_;
            phase_ -= errorAt(p, d);
        }
    }
    out_.setStreaming(false, position);
    samplesToWrite_ = getBlockSize();
}

void BpmClock3::subProcess(int bufferOffset, int sampleFrames) {
    float* out = out_.getBuffer() + bufferOffset;
    int32_t done = 0;
    while (done < sampleFrames) {
        const int32_t rest = sampleFrames - done;
        // The edge is the first sample whose phase reaches the goal (none without an increment).
        double toEdge = static_cast<double>(rest);
        if (increment_ > 0.0) {
            const double goal = level_ != 0.0f ? 0.5 : 1.0;
            // The small tolerance stops rounding from delaying an edge by a sample; a phase
            // already past its goal gives 0, an edge at once.
            toEdge = std::max(std::ceil((goal - phase_) / increment_ - 1e-9), 0.0);
        }
        const int32_t n = toEdge >= rest ? rest : static_cast<int32_t>(toEdge);
        // Once a block's worth of samples has been written at one level the buffer holds it
        // throughout, so filling stops until the next change.
        if (samplesToWrite_ > 0) {
            std::fill_n(out + done, n, level_);
            samplesToWrite_ -= n;
        }
        phase_ += n * increment_;
        samplesSinceSongPosition_ += n;
        done += n;
        if (toEdge < rest)
            edge(bufferOffset + done);
    }
}
