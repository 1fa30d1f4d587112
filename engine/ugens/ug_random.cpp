/*
 * Draws random values from a generator held in each instance, so no state is shared while audio
 * runs. The unit generator seeds itself in open from a process-wide count and its handle, then
 * hands each drawn value to its smoother, which writes the samples and tells it when to sleep. The
 * SDK module reads a system seed in open, and onSetPins chooses between that seed and the handle
 * before it draws.
 */
#include "engine/ugens/ug_random.h"

#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <atomic>

namespace {
// Each step can be undone (an odd multiplier, a shift folded in by exclusive or), so different
// inputs give different results.
uint64_t splitMix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}
} // namespace

void RandomGenerator15::seed(uint64_t s) {
    state_ = splitMix64(s);
}

uint32_t RandomGenerator15::next() {
    // PCG-style step: a 64-bit linear congruential state, the output permuted.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint32_t xorShifted = static_cast<uint32_t>(((state_ >> 18u) ^ state_) >> 27u);
    const uint32_t rot = static_cast<uint32_t>(state_ >> 59u);
    // Rotates right by rot. The mask keeps the left shift below 32: with rot 0 it becomes 0 and
    // the value passes unchanged, where a shift by 32 would be undefined.
    const uint32_t bits = (xorShifted >> rot) | (xorShifted << ((32u - rot) & 31u));
    return bits & kMax;
}

uint64_t nextInstanceSeed(uint64_t tag) {
    static std::atomic<uint64_t> counter{0};
    // The count fills the low half and the tag the high half, so seeds stay distinct for the first
    // 2^32 calls. Relaxed order is enough, as only the count itself has to be atomic.
    return splitMix64(counter.fetch_add(1, std::memory_order_relaxed) ^ (tag << 32));
}

// ---- random ------------------------------------------------------------------------------

ug_random::ug_random() {
    smoother.mode = ug_output_smoother::kLinear;
    smoother.transitionLength = 4;
}

void ug_random::listPins(ug_pin_list& pins) {
    listPin(pins, &trigger, u"Trigger in", DR_IN, DT_BOOL, u"1", u"", PF_NONLINEAR_AUDIO_INPUT, u"", nullptr);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
}

int ug_random::open() {
    ug_base::open();
    generator.seed(nextInstanceSeed(static_cast<uint32_t>(handle)));
    if (plugs.size() > 1)
        smoother.bind(plugs[1], getBlockSize());
    // Has to follow bind, which sets the target to 1 so that this 0 counts as a change and silence
    // is written.
    smoother.setTarget(0, 0.0f, 0);
    setSubProcess(&ug_random::processSmoothing);
    return 0;
}

void ug_random::resume() {
    ug_base::resume();
    smoother.restartHold(getBlockSize());
}

void ug_random::onPlugStateChange(int64_t time, UPlug* plug, int) {
    // At time 0 a value is drawn even when the trigger is false.
    if (plug->index != 0 || !(trigger || time == 0))
        return;
    // The factor is 1 / 32767, so the top draw gives 1.0, the sample value of 10 V.
    const float value = static_cast<float>(generator.next()) * 3.0518509e-5f; // 0 .. 10 V
    smoother.setTarget(time, value, 0);
    setSubProcess(&ug_random::processSmoothing);
}

void ug_random::processSmoothing(int start, int count) {
    if (!smoother.process(start, count))
        setSubProcess(&ug_base::sleepIfIdle);
}

// ---- KV Random Voltage -------------------------------------------------------------------

const char* const RandomFloat::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV Random Voltage" name="Random Voltage2" category="Special">
    <Audio>
      <Pin name="RenderMode" datatype="int" hostConnect="Processor/OfflineRenderMode" />
      <Pin name="Trigger in" datatype="bool" default="1" />
      <Pin name="Output" datatype="float" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)";

RandomFloat::RandomFloat() {
    addPin(renderMode_);
    addPin(trigger_);
    addPin(output_);
}

int32_t RandomFloat::open() {
    // The platform's non-deterministic source is read here, off the audio thread.
    std::random_device device;
    realTimeSeed_ = device();
    return MpBase2::open();
}

void RandomFloat::onSetPins() {
    // Seeding comes before the draw below, so the first value after a mode change already belongs
    // to the new sequence.
    if (renderMode_.isUpdated()) {
        if (renderMode_.getValue() == 2) {
            int32_t handle = 0;
            if (getHost())
                getHost()->getHandle(&handle);
            generator_.seed(static_cast<uint32_t>(handle)); // offline renders repeat
        } else {
            generator_.seed(realTimeSeed_);
        }
    }
    if (trigger_.getValue()) {
        // Dropping 8 bits leaves 24, which a float holds exactly, so the result stays below 10.
        // Here 10 V is the number 10, not the sample value 1.0.
        const float value = 10.0f * static_cast<float>(generator_() >> 8) * (1.0f / 16777216.0f);
        output_.setValue(value);
    }
}
