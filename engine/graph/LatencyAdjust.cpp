/*
 * Delays an audio signal by a fixed number of samples through a ring buffer exactly as long as the
 * delay. The delay has to be set before open, which sizes the ring; processing then swaps new
 * samples for old ones in place. Since the graph sees the host unit and not the module inside it,
 * registration also installs a hook that looks through the host and passes the delay on.
 */
#include "engine/graph/LatencyAdjust.h"

#include "engine/hosting/ug_plugin3.h"
#include "sdk/ModuleFactory.h"

#include <algorithm>
#include <mutex>
#include <new>

std::string_view latencyAdjustDescription() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV LatencyAdjust" name="LA" category="Debug">
    <Audio>
      <Pin name="In" datatype="float" rate="audio" linearInput="true" />
      <Pin name="Out" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)";
}

namespace {
gmpi::IMpUnknown* createLatencyAdjust() {
    // A failed allocation becomes a null result instead of an exception.
    auto* module = new (std::nothrow) LatencyAdjust();
    return module ? static_cast<gmpi::IMpPlugin2*>(module) : nullptr;
}

// The module inside an SDK host unit.
bool deliverToHostedModule(ug_base* adjuster, int32_t samples) {
    auto* host = dynamic_cast<ug_plugin3Base*>(adjuster);
    // Fails for units that are not SDK hosts and for hosts whose module takes no delay; the caller
    // then learns that nothing was delivered.
    auto* target = host ? dynamic_cast<ILatencyAdjustTarget*>(host->getModule()) : nullptr;
    if (!target)
        return false;
    target->setAdjustDelay(samples);
    return true;
}
} // namespace

LatencyAdjust::LatencyAdjust() {
    addPin(in_);
    addPin(out_);
    setSubProcess(&LatencyAdjust::subProcessDelay);
}

int32_t LatencyAdjust::open() {
    // A delay of 0 may mean a clone that was never given one, so the head of the clone chain is
    // asked. If that also holds 0, the module simply passes audio through.
    if (delay_ == 0 && getHost()) {
        gmpi::IMpCloneIterator* clones = nullptr;
        if (getHost()->createCloneIterator(&clones) == gmpi::MP_OK && clones) {
            gmpi::IMpUnknown* head = nullptr;
            clones->first();
            if (clones->next(&head) == gmpi::MP_OK && head)
                if (auto* first = dynamic_cast<LatencyAdjust*>(head))
                    delay_ = first->delay_;
            clones->release();
        }
    }
    // Must follow the lookup above, because the ring's length is the delay itself.
    line_.assign(static_cast<size_t>(delay_), 0.0f);
    position_ = 0;
    return MpBase2::open();
}

void LatencyAdjust::onGraphStart() {
    MpBase2::onGraphStart();
    out_.setStreaming(false);
    setSubProcess(&LatencyAdjust::subProcessDelay);
    // A constant input leaves at once at the right value.
    std::fill(line_.begin(), line_.end(), in_.getValue(0));
}

void LatencyAdjust::onSetPins() {
    // The output follows the input's stream state, one delay later.
    out_.setStreaming(in_.isStreaming(), getBlockPosition() + delay_);
    if (!in_.isStreaming()) {
        // Stay awake until the delayed tail has left.
        resetSleepCountdown();
        sleepCountdown_ += delay_;
    }
}

void LatencyAdjust::subProcessDelay(int sampleFrames) {
    const float* in = in_.getBuffer();
    float* out = out_.getBuffer();
    if (!in || !out)
        return;
    in += getBlockPosition();
    out += getBlockPosition();
    // A zero delay has no ring to run through, and the loop below would never advance with a size
    // of 0.
    if (line_.empty()) {
        std::copy(in, in + sampleFrames, out);
        return;
    }
    // Each sample leaves the ring as the new one enters its place: whole runs up to the ring's
    // end at once (a swap when the output buffer is the input's).
    const int32_t size = static_cast<int32_t>(line_.size());
    // With a ring of 5, position 3 and 8 frames, the runs are 2, 5 and 1 samples long, and the
    // position ends at 1.
    for (int i = 0; i < sampleFrames;) {
        const int run = std::min(sampleFrames - i, size - position_);
        float* slot = line_.data() + position_;
        // With a shared buffer, writing the old samples out first would destroy the input before
        // it was stored.
        if (in == out) {
            std::swap_ranges(out + i, out + i + run, slot);
        } else {
            std::copy_n(slot, run, out + i);
            std::copy_n(in + i, run, slot);
        }
        i += run;
        position_ += run;
        if (position_ == size)
            position_ = 0;
    }
}

void registerLatencyAdjustModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        ModuleFactory& registry = ModuleFactory::instance();
        Module_Info* info = registry.getModuleInfo(u"KV LatencyAdjust");
        // If the registry already describes the pins, just the factory is attached; otherwise the
        // description is registered along with it.
        if (info && !info->getDspPins().empty())
            registry.setFactory(0, u"KV LatencyAdjust", &createLatencyAdjust);
        else
            registry.registerXmlFactory(0, latencyAdjustDescription(), &createLatencyAdjust);
        setLatencyAdjustDelayHook(&deliverToHostedModule);
    });
}
