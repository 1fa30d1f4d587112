/*
 * Two units that tell the host about latency: one really delays its audio by the amount, the other
 * passes audio straight through and only reports. Both turn milliseconds into samples during the
 * build, when a constant source gives the value, file the figure under their handle on opening,
 * and report again when the pin changes while running. Only the unit that is its own clone origin
 * files or reports, so the clones of one unit do not compete for its entry. When the input goes
 * still, each counts down before sleeping.
 */
#include "engine/ugens/ug_latency_units.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>

namespace {
// The float value of a fixed-value source that drives the input (a default setter or fixed
// values), when there is one.
bool fixedSourceValue(const UPlug* input, float& value) {
    // Only the first connection is looked at. On false, value is left untouched, so callers keep
    // what they put in it.
    if (!input || input->connections.empty())
        return false;
    const UPlug* from = input->connections.front();
    if (!from->owner || !(from->owner->flags & UGF_CONSTANT_SOURCE) || from->dataType != DT_FLOAT ||
        !from->valuePtr)
        return false;
    value = *from->valueAs<float>();
    return true;
}

// A maximum of 0 means no upper limit. With 4096, a request for 5000 becomes 4096; negative
// requests become 0 either way.
int clampToMaxLatency(const ug_base& unit, int samples) {
    const int maximum = unit.audioMaster ? unit.audioMaster->getMaxLatency() : 0;
    return maximum > 0 ? std::clamp(samples, 0, maximum) : std::max(samples, 0);
}
} // namespace

// Writes the shell's map directly, replacing an earlier entry, where reportLatencyChange goes
// through the master's setLatency.
void reserveLatencyEntry(ug_base& unit, int samples) {
    if (unit.cloneOrigin != &unit || !unit.audioMaster)
        return;
    if (IKvShellDsp* shell = unit.audioMaster->getShell())
        shell->getLatencyMap().insert_or_assign(unit.handle, samples);
}

void reportLatencyChange(ug_base& unit, int samples) {
    if (unit.cloneOrigin != &unit || !unit.audioMaster || unit.audioMaster->getMaxLatency() <= 0)
        return;
    unit.audioMaster->setLatency(unit.handle, clampToMaxLatency(unit, samples));
}

// ---- Compensated Delay -------------------------------------------------------------------

namespace {
enum CompensatedPin { kLatencyMs, kCompensatedIn, kCompensatedOut };
}

void ug_compensated_delay::listPins(ug_pin_list& pins) {
    listPin(pins, &latencyMs, u"Latency (ms)", DR_IN, DT_FLOAT, u"0", u"", PF_MINIMISED,
            u"Delays the signal by this amount AND reports it to the host for plugin delay-compensation. A "
            u"design-time constant.",
            nullptr);
    listPin(pins, nullptr, u"Signal In", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"", &in_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
}

ug_base* ug_compensated_delay::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    if (auto* delay = dynamic_cast<ug_compensated_delay*>(copy)) {
        // Clones take over the figures already worked out, so all voices delay by the same amount;
        // -1 would make a clone work them out again in open.
        delay->latencySamples_ = latencySamples_;
        delay->reportedLatency_ = reportedLatency_;
    }
    return copy;
}

int ug_compensated_delay::latencyInSamples(double ms, float sampleRate) {
    // 10 ms at 44100 Hz gives 441 samples. The bound passed on is ten seconds' worth, 441000 at
    // that rate.
    const double samples = std::round(ms * static_cast<double>(sampleRate) * 0.001);
    return static_cast<int>(ugens::guardedIndex64(samples, static_cast<int64_t>(10.0 * sampleRate)));
}

int ug_compensated_delay::buildLatency() {
    float ms = latencyMs;
    // A constant source overwrites ms and wins over any latency carried in; otherwise ms keeps the
    // pin's own value.
    const bool fixed = !plugs.empty() && fixedSourceValue(plugs[kLatencyMs], ms);
    // A pin driven live may have reported a new latency to the engine this one replaces:
    // the shell kept it, and the build filed it as this unit's latency.
    if (!fixed && latency > 0)
        return latency;
    return latencyInSamples(ms, getSampleRate());
}

int ug_compensated_delay::compensateLatency() {
    // -1 marks a figure not yet worked out. Both are filled before the base pass so that
    // getLatency answers with stored numbers.
    if (latencySamples_ == -1)
        latencySamples_ = buildLatency();
    if (reportedLatency_ == -1)
        reportedLatency_ = latencySamples_;
    return ug_base::compensateLatency();
}

// Before the figures exist it computes an answer without storing it, so asking early does not fix
// the latency.
int ug_compensated_delay::getLatency() {
    if (reportedLatency_ >= 0)
        return reportedLatency_;
    if (latencySamples_ >= 0)
        return latencySamples_;
    return buildLatency();
}

int ug_compensated_delay::open() {
    ug_base::open();
    if (latencySamples_ == -1)
        latencySamples_ = buildLatency();
    if (reportedLatency_ == -1)
        reportedLatency_ = latencySamples_;
    // Room for any latency the engine can compensate, so that a run-time change only moves
    // the read position.
    const int maximum = audioMaster ? audioMaster->getMaxLatency() : 0;
    const size_t capacity = static_cast<size_t>(std::max(latencySamples_, maximum));
    if (ring_.size() < capacity)
        ring_.assign(capacity, 0.0f);
    // Must follow the sizing of the ring, because setDelay limits the length to the ring's size.
    setDelay(latencySamples_);
    latency = clampToMaxLatency(*this, reportedLatency_);
    reserveLatencyEntry(*this, latency);
    setSubProcess(&ug_compensated_delay::processDelay);
    if (plugs.size() > kCompensatedOut)
        plugs[kCompensatedOut]->setStreaming(sampleClock, ST_ONE_OFF);
    return 0;
}

// Restarts the delay: audio still inside is dropped and the output is silent for the new length.
// Going from 480 to 240 samples gives 240 zeros, then the signal. Without the clearing, old
// samples would be replayed.
void ug_compensated_delay::setDelay(int samples) {
    length_ = std::clamp(samples, 0, static_cast<int>(ring_.size()));
    std::fill(ring_.begin(), ring_.begin() + length_, 0.0f);
    position_ = 0;
    latencySamples_ = length_;
}

void ug_compensated_delay::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index == kLatencyMs && std::isfinite(latencyMs)) {
        const int samples = std::min(latencyInSamples(latencyMs, getSampleRate()), static_cast<int>(ring_.size()));
        // An unchanged length must not reach setDelay, which would cut a gap into the audio.
        if (samples != latencySamples_) {
            setDelay(samples);
            reportLatencyChange(*this, samples);
        }
    }
    // Decided by the signal input whichever pin changed, since a new delay length also changes how
    // long the tail lasts.
    if (plugs[kCompensatedIn]->streamState == ST_RUN) {
        setSubProcess(&ug_compensated_delay::processDelay);
    } else {
        // The tail is length_ samples, plus one block so that the output buffer ends up filled
        // with the steady value. A block of 64 and a delay of 441 give 505.
        sleepCount = getBlockSize() + length_;
        setSubProcess(&ug_compensated_delay::processCountingDown);
    }
    // Even after the input has stopped, earlier samples are still coming out, so the output counts
    // as running until the countdown ends.
    plugs[kCompensatedOut]->setStreaming(time, ST_RUN);
}

void ug_compensated_delay::processDelay(int start, int count) {
    const float* in = in_ + start;
    float* out = out_ + start;
    // A length of 0 needs its own path: the ring may be empty, and p would never meet the wrap
    // test.
    if (length_ == 0) {
        std::copy(in, in + count, out);
        return;
    }
    float* ring = ring_.data();
    int p = position_;
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        // Reading before writing makes the delay exactly length_. With a length of 3, the sample
        // stored at position 0 is read back three samples later, just before it is overwritten.
        out[i] = ring[p];
        ring[p] = x;
        if (++p == length_)
            p = 0;
    }
    position_ = p;
}

void ug_compensated_delay::processCountingDown(int start, int count) {
    processDelay(start, count);
    sleepCount -= count;
    if (sleepCount <= 0) {
        setSubProcess(&ug_base::sleepIfIdle);
        plugs[kCompensatedOut]->setStreaming(sampleClock + count, ST_ONE_OFF);
    }
}

// ---- Lookahead2 --------------------------------------------------------------------------

namespace {
enum LookaheadPin { kMs, kLookaheadIn, kLookaheadOut };
}

void ug_lookahead2::listPins(ug_pin_list& pins) {
    listPin(pins, &ms, u"ms", DR_IN, DT_FLOAT, u"1", u"", 0, u"Look-ahead time in milliseconds.", nullptr);
    listPin(pins, nullptr, u"Signal In", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"", &in_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"5", u"", 0, u"", &out_);
}

int ug_lookahead2::lookaheadSamples(float milliseconds, float sampleRate) {
    // 1 ms at 44100 Hz is 44.1, rounded to 44 samples.
    const float samples = std::roundf(sampleRate * milliseconds * 0.001f);
    return ugens::guardedIndex(samples, static_cast<int32_t>(10.0f * sampleRate));
}

int ug_lookahead2::compensateLatency() {
    float value = 0.0f;
    // A latency already present is kept. A pin without a constant source adds nothing here and is
    // reported from onPlugStateChange instead.
    if (latency == 0 && inputLatency == -1 && !plugs.empty() && fixedSourceValue(plugs[kMs], value))
        latency = lookaheadSamples(value, getSampleRate());
    return ug_base::compensateLatency();
}

int ug_lookahead2::open() {
    ug_base::open();
    reserveLatencyEntry(*this, latency);
    // Makes the first ms event silent when it only repeats the latency filed at build.
    lastReported_ = latency;
    setSubProcess(&ug_lookahead2::processCopy);
    if (plugs.size() > kLookaheadOut)
        plugs[kLookaheadOut]->setStreaming(sampleClock, ST_ONE_OFF);
    return 0;
}

void ug_lookahead2::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (plug->index == kMs) {
        if (std::isfinite(ms)) {
            // Limited before the comparison, so that two settings beyond the maximum count as
            // equal. With a maximum of 4096 at 44100 Hz, 100 ms and 200 ms both give 4096 and only
            // the first is reported.
            const int samples = clampToMaxLatency(*this, lookaheadSamples(ms, getSampleRate()));
            if (samples != lastReported_) {
                lastReported_ = samples;
                reportLatencyChange(*this, samples);
            }
        }
        // The ms pin never affects the audio path, so the current routine and countdown stay as
        // they are.
        return;
    }
    if (plug->index != kLookaheadIn)
        return;
    plugs[kLookaheadOut]->setStreaming(time, state);
    if (state == ST_RUN) {
        setSubProcess(&ug_lookahead2::processCopy);
    } else {
        // Copying goes on for the countdown so that the output buffer holds the still value before
        // the unit sleeps.
        armSleepCountdown();
        setSubProcess(&ug_lookahead2::processCopyCountingDown);
    }
}

void ug_lookahead2::processCopy(int start, int count) {
    std::copy(in_ + start, in_ + start + count, out_ + start);
}

void ug_lookahead2::processCopyCountingDown(int start, int count) {
    processCopy(start, count);
    sleepCount -= count;
    if (sleepCount <= 0)
        setSubProcess(&ug_base::sleepIfIdle);
}
