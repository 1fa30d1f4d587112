/*
 * Carries signals over the rate boundary of an oversampled graph: the input unit interpolates
 * outer audio up by the factor, and the output unit low-pass filters inner audio and keeps one
 * sample in every factor. Each unit has one phase and one outer buffer position for all its plugs,
 * moved on only after the plug loop of a process call. Values and MIDI skip the filters and travel
 * as events delayed by the unit's latency. After a stream stops, its plug passes through settling
 * and holding to static, where processing skips it until the next stream event. Factor and latency
 * must be set before open, which builds the tables and per-plug buffers.
 */
#include "engine/oversampler/ug_oversampler_io.h"

#include "engine/dsp/Elliptic.h"
#include "engine/dsp/FilterDesignPolymorphic.h"
#include "engine/master/SharedLookupTables.h"
#include "engine/oversampler/OversamplerDesign.h"
#include "engine/oversampler/ug_oversampler.h"
#include "engine/units/KvException.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// Serialises the filter designs and tap-table fills of every output unit in the process.
std::mutex& designMutex() {
    // Built on the first call; C++ guarantees that this initialisation happens once even when
    // several threads arrive together.
    static std::mutex mutex;
    return mutex;
}

// The name is the key under which units find each other's table, so it carries the numbers the
// table is sized by: prefix "OversamplerIn-SINC ", 16, " fac x" and factor 4 give
// "OversamplerIn-SINC 16 fac x4".
std::u16string tableName(const char* prefix, int first, const char* middle, int factor) {
    return utf8ToWide(std::string(prefix) + std::to_string(first) + middle + std::to_string(factor));
}

// Build thread: a filled shared table of count floats, filled by fill when this caller is first.
template <typename Fill>
const float* sharedTable(ug_base& unit, const std::u16string& name, int count, Fill&& fill) {
    // The sample rate argument is a fixed -1, as the tables depend on the factor and length, not
    // on a rate in hertz.
    const float* table = unit.getSharedTable(name.c_str(), -1.0f, count, fill);
    if (!table) {
        // Throwing here ends open, so the process routines can use their table pointers without a
        // null test.
        throw KvException(KvException::kOversamplerTables, count, 0,
                          u"Oversampler: no shared table \"" + name + u"\"");
    }
    return table;
}

// Counts of outputs a span of m inner samples writes at phase 0, starting at phase p.
int phaseZeroCount(int phase, int m, int factor) {
    // Inner samples to skip before the phase wraps to 0. With factor 4, phase 3 and m = 6, first
    // is 1 and the result is 1 + 4 / 4 = 2, for samples 1 and 5. At phase 0 the outer modulo turns
    // 4 into 0, so the first sample counts.
    const int first = (factor - phase) % factor;
    return first < m ? 1 + (m - 1 - first) / factor : 0;
}

// Payload bytes of the fixed-size types; 0 stands for every other type, which transmitZeros then
// sends as an empty payload. No size may exceed the 8 zero bytes held there.
int valueSize(int dataType) {
    switch (dataType) {
    case DT_ENUM:
    case DT_FLOAT:
    case DT_INT:
        return 4;
    case DT_DOUBLE:
    case DT_INT64:
        return 8;
    case DT_BOOL:
        return 1;
    default:
        return 0;
    }
}
} // namespace

// ---- Common ------------------------------------------------------------------------------

ug_oversampler_io::ug_oversampler_io() {
    flags |= UGF_AGGREGATION_POINT;
}

// Adds the plug on the unit's side of the boundary, with the direction reversed: what enters the
// oversampler leaves the input unit into the inner graph. Plugs, outerPlugs, countdowns and states
// share one index, so a plug added by another route would shift them apart. Rings and filters are
// sized in open, so plugs must exist before it.
UPlug* ug_oversampler_io::addCounterpart(UPlug* outer) {
    auto* plug = new UPlug(this, outer->direction == DR_IN ? DR_OUT : DR_IN, outer->dataType);
    plug->flags |= static_cast<uint16_t>(outer->flags & UPF_CV);
    addPlug(plug);
    plug->allocateValue();
    outerPlugs.push_back(outer);
    countdowns.push_back(-1);
    states.push_back(kStreaming);
    return plug;
}

// Gives each outgoing value plug a defined start value at graph start. The input unit passes its
// own plugs and the output unit its outer ones, as those are the sides that transmit.
void ug_oversampler_io::transmitZeros(const std::vector<UPlug*>& from, int64_t time) {
    const uint8_t zeros[8] = {};
    for (UPlug* plug : from) {
        if (plug->direction != DR_OUT || plug->dataType == DT_AUDIO || plug->dataType == DT_MIDI)
            continue;
        plug->transmitRaw(time, valueSize(plug->dataType), zeros);
    }
}

// ---- Input unit --------------------------------------------------------------------------

int ug_oversampler_in::open() {
    ug_base::open();
    // One row of taps for each phase: the row for phase p starts at p * kInterpolationTaps.
    const int rows = factor * oversampling::kInterpolationTaps;
    const int f = factor;
    sincRows_ = sharedTable(*this, tableName("OversamplerIn-SINC ", 16, " fac x", f), rows,
                            [f](float* t) { oversampling::designInterpolationSinc(t, f); });
    gaussRows_ = sharedTable(*this, tableName("OversamplerIn-GAUS ", 16, " fac x", f), rows,
                             [f](float* t) { oversampling::designInterpolationGauss(t, f); });
    // Room for the tap history plus a block. A span of n inner samples adds at most n / factor
    // outer samples, rounded up, so a block's worth is ample.
    const size_t capacity = static_cast<size_t>(std::max(getBlockSize(), 1)) + 20 + oversampling::kInterpolationTaps;
    rings.assign(plugs.size(), Ring{});
    for (size_t k = 0; k < plugs.size(); ++k) {
        rings[k].data.assign(capacity, 0.0f);
        // CV plugs get the Gaussian rows and all others the sinc rows; the choice is fixed here
        // for as long as the unit stays open.
        rings[k].rows = (plugs[k]->flags & UPF_CV) ? gaussRows_ : sincRows_;
    }
    phase = 0;
    setSubProcess(&ug_oversampler_in::processInterpolate);
    return 0;
}

// Takes event times as inner time and passes values on later by the latency, so they keep step
// with the interpolated audio. Stream starts and stops go out undelayed, because the interpolator
// writes its output from that moment on.
void ug_oversampler_in::handleEvent(DspEvent* e) {
    const int k = e->pinIndex;
    const bool valid = k >= 0 && k < static_cast<int>(plugs.size());
    switch (e->eventType) {
    case kEventPinValue:
    case kEventMidi:
        if (valid)
            plugs[static_cast<size_t>(k)]->transmitRaw(e->timeStamp + latency, e->payloadSize, e->data());
        break;
    case kEventPinStreamingStart:
        if (valid) {
            plugs[static_cast<size_t>(k)]->setStreaming(e->timeStamp, ST_RUN);
            states[static_cast<size_t>(k)] = kStreaming;
        }
        break;
    case kEventPinStreamingStop:
        if (valid) {
            // A new constant still has to pass the interpolation: stream until it settled.
            plugs[static_cast<size_t>(k)]->setStreaming(e->timeStamp, ST_RUN);
            // This also revives a static plug. Its ring needs no refill, since it still holds the
            // last samples it was fed and its read-to-write distance does not depend on the phase.
            states[static_cast<size_t>(k)] = kSettling;
            // Counted in inner samples. A further stop during settling starts the full count
            // again.
            countdowns[static_cast<size_t>(k)] = 2 * latency;
        }
        break;
    case kEventGraphStart:
        ug_base::handleEvent(e);
        transmitZeros(plugs, e->timeStamp);
        break;
    default:
        ug_base::handleEvent(e);
        break;
    }
}

// Appends count outer samples to the ring and writes sampleFrames inner ones, each the product sum
// of the taps with the row of the current phase. The caller must pass count = (sampleFrames +
// phase) / factor: the read index advances exactly as often, so the distance between read and
// write stays constant. The unit's phase is only copied here, because the other plugs of the span
// still need its old value.
void ug_oversampler_in::interpolate(Ring& ring, const float* outer, int count, float* out, int sampleFrames) {
    const int capacity = static_cast<int>(ring.data.size());
    float* data = ring.data.data();
    if (ring.write + count > capacity) {
        // Slide the live part (the 16-tap history and what is unread) to the front.
        const int live = ring.write - ring.read;
        std::memmove(data, data + ring.read, static_cast<size_t>(live) * sizeof(float));
        ring.read = 0;
        ring.write = live;
    }
    count = std::min(count, capacity - ring.write);
    std::copy(outer, outer + count, data + ring.write);
    ring.write += count;
    int p = phase;
    const int f = factor;
    const float* rows = ring.rows;
    for (int i = 0; i < sampleFrames; ++i) {
        const float* row = rows + p * oversampling::kInterpolationTaps;
        const float* x = data + ring.read;
        float acc0 = 0.0f, acc1 = 0.0f, acc2 = 0.0f, acc3 = 0.0f;
        // Four separate sums let the compiler use vector instructions; the tap count must
        // therefore be a multiple of 4.
        for (int j = 0; j < oversampling::kInterpolationTaps; j += 4) {
            acc0 += x[j] * row[j];
            acc1 += x[j + 1] * row[j + 1];
            acc2 += x[j + 2] * row[j + 2];
            acc3 += x[j + 3] * row[j + 3];
        }
        out[i] = (acc0 + acc1) + (acc2 + acc3);
        // The same outer samples serve factor outputs, each with its own row, before the window
        // moves on by one.
        if (++p == f) {
            p = 0;
            ++ring.read;
        }
    }
}

// Runs the stream state of each audio plug through one span. A single span can finish settling and
// begin holding: with 40 samples left to settle in a span of 64, 40 are interpolated and 24 filled
// with the constant.
void ug_oversampler_in::processInterpolate(int bufferOffset, int sampleFrames) {
    const int f = factor;
    for (size_t k = 0; k < plugs.size(); ++k) {
        UPlug* plug = plugs[k];
        UPlug* outerPlug = outerPlugs[k];
        int32_t& state = states[k];
        if (plug->dataType != DT_AUDIO || state == kStatic || !outerPlug->isConnected() || k >= rings.size())
            continue;
        const float* outer = outerPlug->getSampleBlock();
        float* out = plug->getSampleBlock();
        if (!outer || !out)
            continue;
        outer += outerPosition;
        out += bufferOffset;
        int done = 0;
        if (state == kStreaming) {
            interpolate(rings[k], outer, (sampleFrames + phase) / f, out, sampleFrames);
            done = sampleFrames;
        } else if (state == kSettling) {
            const int n = std::clamp(countdowns[k], 0, sampleFrames);
            if (n > 0)
                interpolate(rings[k], outer, (n + phase) / f, out, n);
            countdowns[k] -= n;
            done = n;
            // If the countdown ends exactly with the span, nothing happens yet; the next call
            // finds n = 0 and makes the change at its first sample.
            if (done < sampleFrames) {
                plug->setStreaming(sampleClock + done, ST_ONE_OFF);
                state = kHolding;
                countdowns[k] = getBlockSize();
            }
        }
        if (state == kHolding && done < sampleFrames) {
            // The outer stream has stopped, so its first sample in this span is taken as the
            // constant. One block's length of it is written before the plug goes static, leaving
            // the buffer filled for readers that no longer get fresh samples.
            const float value = outer[0];
            const int n = std::min(countdowns[k], sampleFrames - done);
            std::fill(out + done, out + done + n, value);
            countdowns[k] -= n;
            if (countdowns[k] <= 0)
                state = kStatic;
        }
    }
    // The position must be updated before the phase, as it needs the old one. With factor 4, phase
    // 3 and 6 samples, the position moves by 9 / 4 = 2 and the phase becomes 1.
    outerPosition += (sampleFrames + phase) / f;
    phase = (sampleFrames + phase) % f;
}

// ---- Output unit -------------------------------------------------------------------------

void ug_oversampler_out::setupLatency(int setting, int f) {
    // Must run before open, which reads all of these to choose the filter and size its buffers. A
    // FIR length of 0 marks the elliptic case.
    filterSetting = setting;
    factor = f;
    fir = oversampling::isFirSetting(setting);
    const oversampling::OutputLatency l = oversampling::outputLatency(setting, f);
    latency = l.latency;
    extraHoldLatency = l.extraHold;
    initialPhase = l.initialPhase;
    firLength = fir ? oversampling::firTableLength(setting, f) : 0;
}

int ug_oversampler_out::open() {
    ug_base::open();
    // Held until open returns, and released as well when a missing table throws.
    std::lock_guard<std::mutex> lock(designMutex());
    const int f = factor;
    const int block = std::max(getBlockSize(), 1);
    if (!fir) {
        Dsp::FilterDesignPolymorphic<Dsp::Elliptic::LowPass<10>> design;
        // The design uses a sample rate of 1.0, so the cutoff is a fraction of the inner rate and
        // one design fits any rate.
        design.design().setup(oversampling::ellipticOrder(filterSetting), 1.0, oversampling::ellipticCutoff(f),
                              oversampling::kEllipticRippleDb, oversampling::kEllipticRolloff);
        const Dsp::FilterDesignPolymorphicBase& view = design;
        Iir filter;
        // Limits the stages to what the coefficient arrays of Iir can hold.
        filter.stages = std::min(view.getNumStages(), kMaxStages);
        for (int s = 0; s < filter.stages; ++s) {
            filter.a0[s] = static_cast<float>(view.getA(s, 0));
            filter.a1[s] = static_cast<float>(view.getA(s, 1));
            filter.a2[s] = static_cast<float>(view.getA(s, 2));
            filter.b0[s] = static_cast<float>(view.getB(s, 0));
            filter.b1[s] = static_cast<float>(view.getB(s, 1));
            filter.b2[s] = static_cast<float>(view.getB(s, 2));
        }
        // Every plug receives its own copy, because the filter memory belongs to one stream.
        iirs.assign(plugs.size(), filter);
        setSubProcess(&ug_oversampler_out::processIir);
    } else {
        const int length = firLength;
        const int setting = filterSetting;
        sincTaps_ = sharedTable(*this, tableName("Oversampler-SINC ", length, " taps x", f), length,
                                [=](float* t) { oversampling::designFirSinc(t, length, setting, f); });
        gaussTaps_ = sharedTable(*this, tableName("Oversampler-GAUS ", length, " taps x", f), length,
                                 [=](float* t) { oversampling::designFirGauss(t, length, setting, f); });
        firRings.assign(plugs.size(), FirRing{});
        for (size_t k = 0; k < plugs.size(); ++k) {
            FirRing& ring = firRings[k];
            // After a slide to the front the live part is at most length + initialPhase + factor -
            // 1 samples, so a whole block still fits behind it.
            ring.data.assign(static_cast<size_t>(length + initialPhase + block + f + 8), 0.0f);
            ring.taps = (plugs[k]->flags & UPF_CV) ? gaussTaps_ : sincTaps_;
            restartFirRing(ring, 0.0f);
        }
        setSubProcess(&ug_oversampler_out::processFir);
    }
    phase = 0;
    return 0;
}

// Fills the ring as if value had always been the input, and sets the lead of write over read to
// firLength + initialPhase + phase. processFir keeps that relation: with factor 4, phase 3 and 6
// samples, write gains 6 and read 8, so the lead drops by 2 just as the phase goes from 3 to 1.
void ug_oversampler_out::restartFirRing(FirRing& ring, float value) {
    std::fill(ring.data.begin(), ring.data.end(), value);
    ring.read = 4;
    ring.write = 4 + firLength + initialPhase + phase;
}

// The reverse of the input unit's handler: the latency is added in inner time, and only the sum is
// converted to outer time.
void ug_oversampler_out::handleEvent(DspEvent* e) {
    const int k = e->pinIndex;
    const bool valid = k >= 0 && k < static_cast<int>(plugs.size()) && oversampler;
    switch (e->eventType) {
    case kEventPinValue:
    case kEventMidi:
        if (valid)
            outerPlugs[static_cast<size_t>(k)]->transmitRaw(oversampler->toOuterTime(e->timeStamp + latency),
                                                            e->payloadSize, e->data());
        break;
    case kEventPinStreamingStart:
        if (valid) {
            const size_t i = static_cast<size_t>(k);
            // While a plug is static its ring stands still but the shared phase moves on, so the
            // old lead no longer fits. Restarting with the last sample written restores it and
            // lets the filter start from the previous constant without a jump.
            if (fir && states[i] == kStatic && i < firRings.size()) {
                FirRing& ring = firRings[i];
                restartFirRing(ring, ring.data[static_cast<size_t>(std::max(ring.write - 1, 0))]);
            }
            states[i] = kStreaming;
            outerPlugs[i]->setStreaming(oversampler->toOuterTime(e->timeStamp), ST_RUN);
        }
        break;
    case kEventPinStreamingStop:
        if (valid) {
            const size_t i = static_cast<size_t>(k);
            // A stop can reach a static plug when one constant replaces another; the filter then
            // has to move from the old value to the new.
            if (fir && states[i] == kStatic && i < firRings.size()) {
                FirRing& ring = firRings[i];
                restartFirRing(ring, ring.data[static_cast<size_t>(std::max(ring.write - 1, 0))]);
            }
            // The outer plug keeps streaming until the filter has settled.
            states[i] = kSettling;
            // Counted in inner samples. The elliptic filter needs no count, since processIir
            // compares output with input to see when it has settled.
            if (fir)
                countdowns[i] = extraHoldLatency;
            outerPlugs[i]->setStreaming(oversampler->toOuterTime(e->timeStamp), ST_RUN);
        }
        break;
    case kEventGraphStart:
        // The base handler goes first, so the routine selected afterwards is the one left in
        // force.
        ug_base::handleEvent(e);
        if (fir)
            setSubProcess(&ug_oversampler_out::processFir);
        else
            setSubProcess(&ug_oversampler_out::processIir);
        if (oversampler)
            transmitZeros(outerPlugs, oversampler->toOuterTime(e->timeStamp));
        break;
    default:
        ug_base::handleEvent(e);
        break;
    }
}

// Filters every inner sample, as the recursive filter's memory depends on each, but stores only
// the outputs that fall on phase 0.
void ug_oversampler_out::processIir(int bufferOffset, int sampleFrames) {
    const int f = factor;
    const int written = phaseZeroCount(phase, sampleFrames, f);
    for (size_t k = 0; k < plugs.size(); ++k) {
        UPlug* plug = plugs[k];
        int32_t& state = states[k];
        if (plug->dataType != DT_AUDIO || state == kStatic || k >= iirs.size())
            continue;
        const float* in = plug->getSampleBlock();
        float* out = outerPlugs[k]->getSampleBlock();
        if (!in || !out)
            continue;
        in += bufferOffset;
        out += outerPosition;
        // Holding bypasses the filter and writes the constant itself, counted in outer samples.
        // The outer plug is reported as no longer streaming only when the hold ends, at the index
        // just after the last held sample.
        if (state == kHolding) {
            const int n = std::min(countdowns[k], written);
            std::fill(out, out + n, in[0]);
            countdowns[k] -= n;
            if (countdowns[k] <= 0) {
                state = kStatic;
                if (oversampler)
                    oversampler->setOuterStreamState(outerPlugs[k], outerPosition + n, ST_ONE_OFF);
            }
            continue;
        }
        Iir& filter = iirs[k];
        int p = phase;
        int position = 0;
        for (int i = 0; i < sampleFrames; ++i) {
            const float y = filter.process(in[i]);
            if (p == 0)
                out[position++] = y;
            if (++p == f)
                p = 0;
        }
        // Tested only if this span stored an output; otherwise out[0] is not a value written here.
        // A gap below 1e-6 counts as settled.
        if (state == kSettling && position > 0 && std::abs(out[0] - in[0]) < 1e-6f) {
            state = kHolding;
            countdowns[k] = getBlockSize();
        }
    }
    outerPosition += written;
    phase = (phase + sampleFrames) % f;
}

// Computes only the outputs that are kept: the window moves by factor samples per output, so
// discarded samples cost nothing. The length must be a multiple of 4 for the four parallel sums.
void ug_oversampler_out::processFir(int bufferOffset, int sampleFrames) {
    const int f = factor;
    const int produced = (sampleFrames + phase) / f;
    const int length = firLength;
    for (size_t k = 0; k < plugs.size(); ++k) {
        UPlug* plug = plugs[k];
        int32_t& state = states[k];
        if (plug->dataType != DT_AUDIO || state == kStatic || k >= firRings.size())
            continue;
        const float* in = plug->getSampleBlock();
        float* out = outerPlugs[k]->getSampleBlock();
        if (!in || !out)
            continue;
        in += bufferOffset;
        out += outerPosition;
        FirRing& ring = firRings[k];
        float* data = ring.data.data();
        const int capacity = static_cast<int>(ring.data.size());
        // Moves the unread samples and the filter history to the front; both indices shift
        // equally, so the lead is unchanged.
        if (ring.write + sampleFrames > capacity) {
            const int live = ring.write - ring.read;
            std::memmove(data, data + ring.read, static_cast<size_t>(live) * sizeof(float));
            ring.read = 0;
            ring.write = live;
        }
        const int count = std::min(sampleFrames, capacity - ring.write);
        std::copy(in, in + count, data + ring.write);
        ring.write += count;
        const float* taps = ring.taps;
        for (int o = 0; o < produced; ++o) {
            const float* x = data + ring.read;
            float acc0 = 0.0f, acc1 = 0.0f, acc2 = 0.0f, acc3 = 0.0f;
            for (int i = 0; i < length; i += 4) {
                acc0 += x[i] * taps[i];
                acc1 += x[i + 1] * taps[i + 1];
                acc2 += x[i + 2] * taps[i + 2];
                acc3 += x[i + 3] * taps[i + 3];
            }
            out[o] = (acc0 + acc1) + (acc2 + acc3);
            ring.read += f;
        }
        // The filter keeps running while settling and holding, so only the countdown, in inner
        // samples, decides the state. Unlike the elliptic path, the outer plug is told of the stop
        // when settling ends, before the hold.
        if (state != kStreaming) {
            countdowns[k] -= sampleFrames;
            if (countdowns[k] < 0) {
                if (state == kSettling) {
                    if (oversampler)
                        oversampler->setOuterStreamState(outerPlugs[k], outerPosition + produced, ST_ONE_OFF);
                    state = kHolding;
                    // Adding rather than assigning carries the overshoot along: with block 64 and
                    // factor 4, a countdown at -10 becomes 260 - 10 = 250. The hold covers one
                    // outer block and one sample more.
                    countdowns[k] += (getBlockSize() + 1) * f;
                } else {
                    state = kStatic;
                }
            }
        }
    }
    // Both are shared by all plugs, so they change only after the loop, and they do so even when
    // every plug was skipped; otherwise a plug that resumes would write at the wrong place.
    outerPosition += produced;
    phase = (phase + sampleFrames) % f;
}
