/*
 * Runs a nested container at a multiple of the enclosing sample rate. setup puts an input and an
 * output resampling unit inside the container and mirrors its plugs on the oversampler;
 * finishBuild then moves the connections from the container's plugs to those mirrors and units.
 * While running, doProcess passes input events inward and drives the inner master for factor times
 * the outer span. That master forwards handles, shared memory and the event pool to the outer one,
 * but keeps its own clock and active lists. offset_ ties the two clocks together.
 */
#include "engine/oversampler/ug_oversampler.h"

#include "engine/containers/ug_container.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/oversampler/OversamplerDesign.h"
#include "engine/oversampler/ug_oversampler_io.h"
#include "engine/patch/DspPatchManagerHooks.h"
#include "engine/units/KvException.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <mutex>
#include <new>

// ---- Inner master ------------------------------------------------------------------------

float OversamplerInnerMaster::getSampleRate() {
    // Nested oversamplers multiply: a factor of 2 inside a factor of 4 runs at 8 times the host's
    // rate.
    return outer_ ? outer_->getSampleRate() * static_cast<float>(owner_.factor_) : 0.0f;
}

int32_t OversamplerInnerMaster::getMaxLatency() {
    if (!outer_)
        return 0;
    // Scaled in 64 bits and capped, because the outer limit times the factor may not fit in 32
    // bits.
    const int64_t latency = static_cast<int64_t>(outer_->getMaxLatency()) * owner_.factor_;
    return static_cast<int32_t>(std::min<int64_t>(latency, INT32_MAX));
}

void OversamplerInnerMaster::registerHandle(dsp_msg_target* target, int32_t handle) {
    if (outer_)
        outer_->registerHandle(target, handle);
}

void OversamplerInnerMaster::unregisterHandle(int32_t handle) {
    if (outer_)
        outer_->unregisterHandle(handle);
}

void OversamplerInnerMaster::assignDynamicHandle(dsp_msg_target* target) {
    if (outer_)
        outer_->assignDynamicHandle(target);
}

dsp_msg_target* OversamplerInnerMaster::findByHandle(int32_t handle) {
    return outer_ ? outer_->findByHandle(handle) : nullptr;
}

void OversamplerInnerMaster::allocateSharedMemory(const char16_t* name, void** table, float sampleRate,
                                                  int32_t size, bool integerKind, bool create, bool global) {
    if (outer_)
        outer_->allocateSharedMemory(name, table, sampleRate, size, integerKind, create, global);
    else if (table)
        *table = nullptr;
}

void OversamplerInnerMaster::pumpControllerMessages() {
    if (outer_)
        outer_->pumpControllerMessages();
}

void OversamplerInnerMaster::registerPatchAutomator(ug_base* automator) {
    if (outer_)
        outer_->registerPatchAutomator(automator);
}

// Answers in inner time, by the conversion doProcess uses for events going inward; the container
// argument plays no part.
int64_t OversamplerInnerMaster::mapTimeToParent(ug_container* container, int64_t time) {
    return owner_.toInnerTime(time);
}

void OversamplerInnerMaster::onStopComplete() {
    if (outer_)
        outer_->onStopComplete();
}

void OversamplerInnerMaster::setLatency(int32_t handle, int32_t samples) {
    if (outer_)
        outer_->setLatency(handle, samples);
}

// Both graphs draw on one pool, which lets doProcess relink an event into the inner graph instead
// of copying it.
DspEventPool* OversamplerInnerMaster::getEventPool() {
    return outer_ ? outer_->getEventPool() : nullptr;
}

KvAudioMaster* OversamplerInnerMaster::getKvAudioMaster() {
    return outer_ ? outer_->getKvAudioMaster() : nullptr;
}

ug_base* OversamplerInnerMaster::getOversamplerUnit() {
    return &owner_;
}

UPlug* OversamplerInnerMaster::addBoundaryPlug(UPlug* innerPlug) {
    return owner_.addBoundaryPlug(innerPlug);
}

// Active entries carry a tag in their low bit, which is masked off to get the pointer. The indices
// are reset before the list is cleared, since the units can't be reached through it afterwards.
void OversamplerInnerMaster::beginOpen() {
    running_ = false;
    // Anything woken before the graph opened joins again when it opens.
    for (uintptr_t entry : activeList_)
        reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1})->activeIndex = -1;
    activeList_.clear();
    inactiveList_.clear();
    clock_ = 0;
    blockStart_ = 0;
    spanEnd_ = 0;
    currentUg_.store(nullptr, std::memory_order_release);
}

void OversamplerInnerMaster::prepareActiveList(int unitCount) {
    // Ten units get room for 84 entries ahead of the sort; the second reserve works from the size
    // the sort leaves.
    activeList_.reserve(static_cast<size_t>(2 * unitCount + 64));
    sortActiveList();
    // Room for units woken later without allocating.
    activeList_.reserve(activeList_.size() * 2 + 64);
    running_ = true;
}

// Visits the inactive list too, so time spent by a unit before it went to sleep is still counted.
// The casts pass over event processors that are not a ug_base.
void OversamplerInnerMaster::gatherCpuStatistics(float factor) {
    for (uintptr_t entry : activeList_)
        if (auto* unit = dynamic_cast<ug_base*>(reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1})))
            unit->foldCpuStatistics();
    for (EventProcessor* p : inactiveList_)
        if (auto* unit = dynamic_cast<ug_base*>(p))
            unit->foldCpuStatistics();
    for (ug_base* c : registeredContainers_) {
        // The inner container has no container of its own: its total goes to the oversampler.
        if (c == owner_.inner_)
            owner_.cpuSum += c->cpuSum;
        c->gatherCpuStatistics(factor);
    }
}

void OversamplerInnerMaster::run(int64_t count, bool timed) {
    // With a block size of 0 the loops that advance blockStart_ would never end.
    const int64_t block = std::max<int32_t>(getBlockSize(), 1);
    while (count > 0) {
        while (clock_ - blockStart_ >= block)
            blockStart_ += block;
        // Spans are cut at block ends so that no unit writes past its buffer. With blocks of 64,
        // clock_ at 96 and a count of 128, the spans are 32, 64 and 32 samples, at positions 32, 0
        // and 0.
        const int64_t position = clock_ - blockStart_;
        const int span = static_cast<int>(std::min(block - position, count));
        // Set before the units run; clock_ keeps the span's start until they have finished.
        spanEnd_ = clock_ + span;
        if (timed)
            processSpanTimed(static_cast<int>(position), span);
        else
            processSpan(static_cast<int>(position), span);
        clock_ += span;
        count -= span;
    }
    // When the last span ended exactly on a block end, this moves blockStart_ on, so the position
    // within the block stays below the block size between runs.
    while (clock_ - blockStart_ >= block)
        blockStart_ += block;
    currentUg_.store(nullptr, std::memory_order_release);
}

// ---- Oversampler: build ------------------------------------------------------------------

ug_oversampler::ug_oversampler() : innerMaster_(*this) {}

ug_oversampler::~ug_oversampler() {
    // Deleted here in the body, while innerMaster_ and proxy_, which the container may point to,
    // still exist.
    delete inner_; // its units (the resampling units among them) go with it
    inner_ = nullptr;
}

// The oversampler owns the container from here on and deletes it in its destructor.
void ug_oversampler::setInnerContainer(ug_container* container) {
    inner_ = container;
    innerMaster_.setOuter(audioMaster);
    if (container)
        container->audioMaster = &innerMaster_;
}

UPlug* ug_oversampler::addOuterPlug(int direction, int dataType, int plugFlags) {
    auto* plug = new UPlug(this, direction, dataType);
    plug->flags |= static_cast<uint16_t>(plugFlags);
    addPlug(plug);
    // Audio plugs are left out: setup deals with their buffers in one call at its end, and
    // addBoundaryPlug, which adds plugs afterwards, allocates its own.
    if (dataType != DT_AUDIO)
        plug->allocateValue();
    // boundary_ runs parallel to plugs, giving each outer plug its counterpart on a resampling
    // unit. A null entry means that nothing crosses there.
    boundary_.resize(plugs.size(), nullptr);
    return plug;
}

void ug_oversampler::setup(int factor, int filterSetting) {
    // Checked before any member changes, so a refused factor such as 0 or 17 leaves the
    // oversampler as it was.
    if (!oversampling::isSupportedFactor(factor)) {
        throw KvException(KvException::kOversamplingUnsupported, factor, 0,
                          u"Oversampling factor " + intToWideString(factor) + u" is not supported (1 to " +
                              intToWideString(oversampling::kMaxFactor) + u")");
    }
    factor_ = factor;
    filterSetting_ = filterSetting;
    innerMaster_.setOuter(audioMaster);
    if (!inner_)
        return;
    inner_->audioMaster = &innerMaster_;

    output_ = new ug_oversampler_out();
    input_ = new ug_oversampler_in();
    for (ug_oversampler_io* unit : {static_cast<ug_oversampler_io*>(output_), static_cast<ug_oversampler_io*>(input_)}) {
        unit->oversampler = this;
        unit->factor = factor;
        unit->audioMaster = &innerMaster_;
        // The inner master forwards this to the outer one, so inner units take their handles from
        // the same space as the outer graph.
        innerMaster_.assignDynamicHandle(unit);
        inner_->addUg(unit);
        unit->parent = inner_;
        unit->patchManagerContainer = inner_->patchManagerContainer ? inner_->patchManagerContainer : inner_;
    }
    // At factor 4 this is 52 inner samples, the length of 13 outer ones.
    input_->latency = oversampling::inputLatency(factor);
    output_->setupLatency(filterSetting, factor);

    // The container's first three plugs are not mirrored. finishBuild starts at the same index and
    // relies on the order in which this loop adds plugs.
    for (size_t i = 3; i < inner_->plugs.size(); ++i) {
        UPlug* containerPlug = inner_->plugs[i];
        const bool isInput = containerPlug->direction == DR_IN;
        UPlug* outer = addOuterPlug(containerPlug->direction, containerPlug->dataType,
                                    (isInput ? UPF_NON_LINEAR : 0) | (containerPlug->flags & UPF_CV));
        containerPlug->proxy = outer; // later connections to the container reach the oversampler
        // An outer input's counterpart sits on the input unit and drives the inner graph; an outer
        // output's sits on the output unit and is driven by it.
        UPlug* counterpart = isInput ? input_->addCounterpart(outer) : output_->addCounterpart(outer);
        boundary_[static_cast<size_t>(outer->index)] = counterpart;
    }
    // Must follow the loop, as it depends on whether the input unit got any plugs: at factor 4 it
    // is 84 with plugs and 4 without.
    input_->holdLength = oversampling::inputHoldLength(factor, !input_->plugs.empty());
    setupAudioPlugBuffers();
}

void ug_oversampler::giveProxyPatchManager() {
    if (!inner_ || inner_->patchManager)
        return;
    // proxy_ owns the proxy and the container merely points to it. A container with a patch
    // manager of its own keeps that one.
    proxy_ = std::make_unique<DspPatchManagerProxy>(this);
    inner_->patchManager = proxy_.get();
}

IDspPatchManagerExtension* ug_oversampler::getEnclosingPatchManager() {
    return container ? dynamic_cast<IDspPatchManagerExtension*>(container->getPatchManager()) : nullptr;
}

// Splits each path through a container plug in two. A driver outside, the container's input and a
// receiver inside become driver to outer plug, and input unit to receiver; outputs are split the
// same way in the other direction.
void ug_oversampler::finishBuild(bool applyDefaults) {
    if (!inner_)
        return;
    size_t outerIndex = 0;
    for (size_t i = 3; i < inner_->plugs.size(); ++i) {
        UPlug* containerPlug = inner_->plugs[i];
        // The oversampler's plugs were added in the order of the container's plugs.
        while (outerIndex < plugs.size() && plugs[outerIndex] != containerPlug->proxy)
            ++outerIndex;
        if (outerIndex >= plugs.size())
            break;
        UPlug* outer = plugs[outerIndex];
        UPlug* unitPlug = boundary_[outerIndex];
        UPlug* counterpart = containerPlug->tiedTo;
        // Both lists are copied because disconnecting changes the originals while the loops below
        // walk them.
        const std::vector<UPlug*> inside = counterpart ? counterpart->connections : std::vector<UPlug*>();
        const std::vector<UPlug*> outside = containerPlug->connections;
        // The tie goes: the container's plugs carry nothing across an oversampler.
        if (counterpart) {
            counterpart->tiedTo = nullptr;
            containerPlug->tiedTo = nullptr;
        }
        if (containerPlug->direction == DR_OUT) {
            for (UPlug* driver : inside) {
                driver->disconnect(counterpart);
                // The resampling unit makes the inner connection and the oversampler the outer
                // one, so each is made by a unit of the graph it belongs to.
                unitPlug->owner->connect(driver, unitPlug);
            }
            // An output that nothing drives inside has no connection to give it a value, so it
            // gets a default. createClone passes false to its container's finishBuild.
            if (inside.empty() && applyDefaults)
                unitPlug->setDefault(u"");
            for (UPlug* receiver : outside) {
                containerPlug->disconnect(receiver);
                connect(outer, receiver);
            }
        } else {
            for (UPlug* receiver : inside) {
                counterpart->disconnect(receiver);
                unitPlug->owner->connect(unitPlug, receiver);
            }
            for (UPlug* driver : outside) {
                driver->disconnect(containerPlug);
                connect(driver, outer);
            }
        }
    }
    // Comes last, when the container's units are already wired to the resampling units.
    inner_->finishBuild(applyDefaults);
}

// Adds a single crossing after setup: an outer plug, its counterpart on the matching resampling
// unit and the inner connection. The caller connects the returned outer plug; null means there is
// no inner plug or setup has not made the units.
UPlug* ug_oversampler::addBoundaryPlug(UPlug* innerPlug) {
    if (!innerPlug || !input_ || !output_)
        return nullptr;
    const bool innerOutput = innerPlug->direction == DR_OUT;
    UPlug* outer = addOuterPlug(innerPlug->direction, innerPlug->dataType,
                                (innerOutput ? 0 : UPF_NON_LINEAR) | (innerPlug->flags & UPF_CV));
    if (outer->dataType == DT_AUDIO)
        outer->allocateValue();
    UPlug* counterpart = innerOutput ? output_->addCounterpart(outer) : input_->addCounterpart(outer);
    boundary_[static_cast<size_t>(outer->index)] = counterpart;
    if (innerOutput)
        counterpart->owner->connect(innerPlug, counterpart);
    else
        counterpart->owner->connect(counterpart, innerPlug);
    // The first input lengthens the hold, from 4 to 84 inner samples at factor 4.
    if (!innerOutput)
        input_->holdLength = oversampling::inputHoldLength(factor_, true);
    return outer;
}

// ---- Voice cloning -----------------------------------------------------------------------

ug_base* ug_oversampler::createClone(CloneMap& cloneMap) {
    auto* copy = static_cast<ug_oversampler*>(ug_base::createClone(cloneMap));
    if (!copy)
        return nullptr;
    copy->allocatePlugValues();
    // The factor and the outer master are set before the inner graph is cloned, because the copy's
    // inner master works out its sample rate from them.
    copy->factor_ = factor_;
    copy->filterSetting_ = filterSetting_;
    copy->innerMaster_.setOuter(copy->audioMaster);
    if (!inner_)
        return copy;
    // Inner pairs are collected in a map of their own for setupClone and merged into the caller's
    // at the end, so that inner units can be looked up there too.
    CloneMap innerMap;
    auto* innerCopy = static_cast<ug_container*>(inner_->cloneForVoice(&copy->innerMaster_, innerMap));
    if (!innerCopy)
        return copy;
    copy->inner_ = innerCopy;
    innerCopy->audioMaster = &copy->innerMaster_;
    setupClone(*copy, innerMap);
    // The proxy belongs to the prototype, so the copy needs one of its own. The pointer is cleared
    // first because giveProxyPatchManager does nothing while one is set.
    if (inner_->patchManager == proxy_.get()) {
        innerCopy->patchManager = nullptr;
        copy->giveProxyPatchManager();
    }
    innerCopy->finishBuild(false);
    for (const auto& entry : innerMap)
        cloneMap.insert(entry);
    return copy;
}

ug_base* ug_oversampler::cloneForVoice(IKvAudioMaster* voiceMaster, CloneMap& cloneMap) {
    auto* copy = static_cast<ug_oversampler*>(ug_base::cloneForVoice(voiceMaster, cloneMap));
    // The copy's inner graph must follow the voice's master, whatever outer master it was given
    // before.
    if (copy)
        copy->innerMaster_.setOuter(voiceMaster);
    return copy;
}

// Points the copied resampling units at the copy. Unit pointers are translated through the map and
// plug pointers by index, which works because a clone keeps its prototype's plug order.
void ug_oversampler::setupClone(ug_oversampler& copy, CloneMap& innerMap) {
    auto cloneOf = [&innerMap](ug_base* unit) -> ug_base* {
        auto it = innerMap.find(unit);
        return it == innerMap.end() ? nullptr : it->second;
    };
    copy.input_ = dynamic_cast<ug_oversampler_in*>(cloneOf(input_));
    copy.output_ = dynamic_cast<ug_oversampler_out*>(cloneOf(output_));
    const std::pair<ug_oversampler_io*, ug_oversampler_io*> pairs[] = {{input_, copy.input_},
                                                                        {output_, copy.output_}};
    for (const auto& [prototype, unit] : pairs) {
        if (!prototype || !unit)
            continue;
        unit->oversampler = &copy;
        unit->factor = factor_;
        unit->phase = 0;
        unit->allocatePlugValues();
        unit->outerPlugs.clear();
        for (UPlug* outer : prototype->outerPlugs) {
            // An index outside the copy's plugs yields null rather than being skipped, which keeps
            // the positions in step with countdowns and states. setOuterStreamState accepts a null
            // plug.
            const auto at = static_cast<size_t>(outer->index);
            unit->outerPlugs.push_back(at < copy.plugs.size() ? copy.plugs[at] : nullptr);
        }
        // Running state is not taken from the prototype: the copy starts with every plug
        // streaming.
        unit->countdowns.assign(unit->outerPlugs.size(), -1);
        unit->states.assign(unit->outerPlugs.size(), ug_oversampler_io::kStreaming);
    }
    if (copy.input_ && input_)
        copy.input_->holdLength = input_->holdLength;
    if (copy.output_)
        copy.output_->setupLatency(filterSetting_, factor_);
    // Entries that can't be translated stay null, and doProcess then frees events for those pins
    // instead of passing them inward.
    copy.boundary_.assign(copy.plugs.size(), nullptr);
    for (size_t i = 0; i < boundary_.size() && i < copy.boundary_.size(); ++i) {
        UPlug* counterpart = boundary_[i];
        ug_base* unit = counterpart ? cloneOf(counterpart->owner) : nullptr;
        const auto at = counterpart ? static_cast<size_t>(counterpart->index) : 0;
        if (unit && at < unit->plugs.size())
            copy.boundary_[i] = unit->plugs[at];
    }
}

// ---- Latency -----------------------------------------------------------------------------

int ug_oversampler::compensateLatency() {
    if (latencyCache_ != -1)
        return latencyCache_;
    // In a feedback loop the walk comes back to this unit; it then gets this 0 instead of
    // recursing without end.
    latencyCache_ = 0; // provisional while the walk runs
    const int innerLatency = output_ ? output_->compensateLatency() : 0;
    const int outerLatency = ug_base::compensateLatency();
    // The inner walk counts inner samples and the base walk outer ones, so the inner part is
    // divided first, dropping the remainder: 50 at factor 4 counts as 12.
    latencyCache_ = innerLatency / factor_ + outerLatency;
    return latencyCache_;
}

int ug_oversampler::getCumulativeLatency() {
    if (cumulativeCache_ != -1)
        return cumulativeCache_;
    cumulativeCache_ = 0;
    const int innerLatency = output_ ? output_->getCumulativeLatency() : 0;
    const int outerLatency = ug_base::getCumulativeLatency();
    // Rounds to the nearest outer sample, so 50 inner samples at factor 4 count as 13 here.
    cumulativeCache_ = (innerLatency + factor_ / 2) / factor_ + outerLatency;
    return cumulativeCache_;
}

// ---- Running -----------------------------------------------------------------------------

int ug_oversampler::open() {
    // Runs before anything inside opens, so units that wake while opening join an empty list and a
    // clock at 0.
    innerMaster_.beginOpen();
    ug_base::open();
    if (audioMaster)
        audioMaster->registerContainer(this); // asked for the inner graph's CPU counters
    // Makes the two clocks' present values name the same moment. With the inner clock at 0, outer
    // time 100 and factor 4, the offset is -400, and toOuterTime(0) gives 100 again.
    offset_ = innerMaster_.getSampleClock() - static_cast<int64_t>(factor_) * sampleClock;
    if (inner_) {
        inner_->open();
        inner_->parent = nullptr;
        innerMaster_.prepareActiveList(inner_->countUnits() + 1);
    }
    return 0;
}

void ug_oversampler::gatherCpuStatistics(float factor) {
    // Goes first, because it adds the inner container's total to this unit's cpuSum before the
    // fold below.
    innerMaster_.gatherCpuStatistics(factor);
    foldCpuStatistics();
}

void ug_oversampler::onPostBuild() {
    if (!(flags & UGF_NEVER_SUSPEND) || !container)
        return;
    // Its boundary_ entry stays null, so doProcess frees any MIDI event that arrives on this plug.
    UPlug* plug = addOuterPlug(DR_IN, DT_MIDI, 0); // carries nothing across: it orders
    container->connectToParent(plug);
}

void ug_oversampler::close() {
    if (inner_)
        inner_->close();
    ug_base::close();
}

void ug_oversampler::setVoiceGroup(int group) {
    ug_base::setVoiceGroup(group);
    if (inner_)
        inner_->setVoiceGroup(group);
}

void ug_oversampler::forEachNestedContainer(const std::function<void(ug_container*)>& visit) {
    if (inner_)
        inner_->forEachContainer(visit);
}

void ug_oversampler::wake() {
    ug_base::wake();
    // The inner clock advances only in doProcess and so stands still during sleep, while outer
    // time moves on. Inner 4000 at outer 5000 and factor 4 gives an offset of -16000; with the old
    // offset, events would be converted to wrong inner times.
    offset_ = innerMaster_.getSampleClock() - static_cast<int64_t>(factor_) * sampleClock;
}

void ug_oversampler::resume() {
    ug_base::resume();
    // Ties the clocks again as wake does, after the base call in case that moves sampleClock.
    offset_ = innerMaster_.getSampleClock() - static_cast<int64_t>(factor_) * sampleClock;
}

int64_t ug_oversampler::toOuterTime(int64_t innerTime) const {
    // At factor 4 a shifted time of 7 gives 1 and -1 gives -1, where plain division would give 0.
    const int64_t shifted = innerTime - offset_;
    // Floor division: an inner time before the offset still maps to an earlier outer sample.
    return shifted >= 0 ? shifted / factor_ : -((-shifted + factor_ - 1) / factor_);
}

// Turns a buffer index into outer time, for the current span only. If the span starts at clock
// 1000 and index 32, index 40 is time 1008.
int64_t ug_oversampler::outerTimeAt(int outerIndex) const {
    return spanStartClock_ + (outerIndex - spanStartIndex_);
}

void ug_oversampler::setOuterStreamState(UPlug* outer, int outerIndex, int state) {
    if (outer)
        outer->setStreaming(outerTimeAt(outerIndex), state);
}

void ug_oversampler::handleEvent(DspEvent* e) {
    // Graph start marks the audio outputs as running from time 0 and does not reach the base
    // class.
    if (e->eventType == kEventGraphStart) {
        for (UPlug* plug : plugs)
            if (plug->direction == DR_OUT && plug->dataType == DT_AUDIO)
                plug->setStreaming(0, ST_RUN);
        return;
    }
    ug_base::handleEvent(e);
}

void ug_oversampler::doProcess(int bufferOffset, int sampleFrames) {
    // Recorded before the inner graph runs, because outerTimeAt dates stream changes from these
    // two values.
    spanStartClock_ = sampleClock;
    spanStartIndex_ = bufferOffset;
    if (input_)
        input_->outerPosition = bufferOffset;
    if (output_)
        output_->outerPosition = bufferOffset;
    const int64_t end = sampleClock + sampleFrames;
    // Own events of this span: deferred calls and graph start run; events for an input plug
    // cross into the inner graph, re-timed and re-addressed to the input unit's counterpart.
    while (DspEvent* e = firstEvent()) {
        // An event exactly at the end belongs to the next span. Stopping at the first later event
        // relies on the queue being in time order.
        if (e->timeStamp >= end)
            break;
        unlink(e);
        const bool pinEvent = isPinEvent(e->eventType) || e->eventType == kEventMidi;
        const int pin = e->pinIndex;
        if (pinEvent && pin >= 0 && pin < static_cast<int>(plugs.size()) &&
            plugs[static_cast<size_t>(pin)]->direction == DR_IN && boundary_[static_cast<size_t>(pin)] && input_) {
            UPlug* target = boundary_[static_cast<size_t>(pin)];
            // A late event is moved up to the span's start so that it does not land before the
            // inner clock. With offset_ at 0 and factor 4, outer time 10 becomes inner time 40.
            e->timeStamp = toInnerTime(std::max(e->timeStamp, sampleClock));
            e->pinIndex = target->index;
            input_->insertEvent(e, target->dataType);
            // The input unit's queue now holds the event, so it must not reach freeEvent below.
            continue;
        }
        // Pin events that can't cross, such as those for an output or an unmapped plug, are
        // dropped unhandled.
        if (!pinEvent)
            handleEvent(e);
        freeEvent(e);
    }
    if (inner_) {
        IKvShellDsp* shell = innerMaster_.getShell();
        // Runs after the events have crossed, so the inner units find them in time. An outer span
        // of 32 at factor 4 runs 128 inner samples; spans are timed only in authoring mode.
        innerMaster_.run(static_cast<int64_t>(sampleFrames) * factor_, shell && shell->isAuthoringMode());
    }
    // Advanced last, so sampleClock names the span's start for as long as the inner graph is
    // running.
    sampleClock = end;
}

// ---- Registration ------------------------------------------------------------------------

namespace {
// Answers null when memory runs out, instead of throwing.
IOversamplerBuild* createOversampler() {
    return new (std::nothrow) ug_oversampler();
}
} // namespace

// Hands the graph builder a factory function, so it can create oversamplers through the
// IOversamplerBuild interface. Repeated calls do nothing.
void registerOversampler() {
    static std::once_flag once;
    std::call_once(once, [] { setOversamplerFactory(&createOversampler); });
}
