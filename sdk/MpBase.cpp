/*
 * Runs a module for one host block. Both process versions enter splitBlock, which alternates
 * between rendering a segment through the current routine pointer and handing due events to the
 * pins in deliverEvents. While the pre-sleep routine is current, rendering passes through
 * preSleep, which calls the saved routine until the count-down runs out. These steps share
 * blockPosition_, endOfBlock_ and sleepCountdown_, so the order in which they are written matters.
 * An event whose pin id is not registered is passed over.
 */
#include "sdk/MpBase.h"

#include <algorithm>

namespace {
// A range test, so it depends on the numeric order of the event codes. MIDI lies inside this range
// but outside that of changesPins: it reaches its pin without causing onSetPins.
bool isPinEvent(int32_t type) {
    return type >= gmpi::EVENT_PIN_SET && type <= gmpi::EVENT_MIDI;
}
bool changesPins(int32_t type) {
    return type >= gmpi::EVENT_PIN_SET && type <= gmpi::EVENT_PIN_STREAMING_STOP;
}
} // namespace

// ---- Interfaces ---------------------------------------------------------------------------

MpPluginBase::~MpPluginBase() {
    if (host_)
        host_->release();
    // The IGmpiHost pointer is only dropped: the engine's host views count no references.
}

int32_t MpPluginBase::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (!returnInterface)
        return gmpi::MP_NOSUPPORT;
    *returnInterface = nullptr;
    // Each view is a separate base subobject with its own address, so the cast must name the
    // requested interface before the pointer becomes a void*.
    if (gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN) || gmpi::sameGuid(iid, gmpi::MP_IID_PLUGIN))
        *returnInterface = static_cast<gmpi::IMpPlugin*>(this);
    else if (gmpi::sameGuid(iid, gmpi::MP_IID_PLUGIN2))
        *returnInterface = static_cast<gmpi::IMpPlugin2*>(this);
    else if (gmpi::sameGuid(iid, gmpi::MP_IID_LEGACY_INITIALIZATION))
        *returnInterface = static_cast<gmpi::IMpLegacyInitialization*>(this);
    else
        return gmpi::MP_NOSUPPORT;
    addRef();
    return gmpi::MP_OK;
}

int32_t MpPluginBase::addRef() {
    return ++refCount_;
}

int32_t MpPluginBase::release() {
    if (--refCount_ == 0) {
        delete this;
        return 0;
    }
    return refCount_;
}

int32_t MpPluginBase::setHost(gmpi::IMpUnknown* host) {
    if (!host)
        return gmpi::MP_FAIL;
    void* gmpiHost = nullptr;
    host->queryInterface(gmpi::MP_IID_GMPI_HOST, &gmpiHost);
    gmpiHost_ = static_cast<gmpi::IGmpiHost*>(gmpiHost);
    void* mpHost = nullptr;
    const int32_t result = host->queryInterface(gmpi::MP_IID_HOST, &mpHost);
    // The old host is released after the new one was asked, so passing the same host again cannot
    // drop its last reference in between. host_ takes over the reference the query gave.
    if (host_)
        host_->release();
    host_ = static_cast<gmpi::IMpHost*>(mpHost);
    return result;
}

int32_t MpPluginBase::open() {
    return gmpi::MP_OK;
}

int32_t MpPluginBase::setBuffer(int32_t pinId, float* buffer) {
    auto it = pins_.find(pinId);
    if (it == pins_.end())
        return gmpi::MP_FAIL;
    it->second->setBuffer(buffer);
    return gmpi::MP_OK;
}

int32_t MpPluginBase::receiveGuiMessage(int32_t id, int32_t size, const void* data) {
    return gmpi::MP_OK;
}

// ---- Pins ---------------------------------------------------------------------------------

void MpPluginBase::addPin(MpPinBase& pin) {
    const int32_t id = pins_.empty() ? 0 : pins_.rbegin()->first + 1;
    addPinWithId(id, pin);
}

void MpPluginBase::addPinWithId(int32_t id, MpPinBase& pin, MpEventHandler handler) {
    pin.id_ = id;
    pin.plugin_ = this;
    if (!handler && pin.getDirection() == MP_IN)
        handler = pin.getDefaultEventHandler();
    pin.eventHandler_ = handler;
    pins_.emplace(id, &pin); // a taken id keeps the earlier pin
}

MpPinBase* MpPluginBase::getPin(int32_t id) const {
    auto it = pins_.find(id);
    return it == pins_.end() ? nullptr : it->second;
}

void MpPluginBase::onGraphStart() {
    for (auto& [id, pin] : pins_) {
        if (pin->getDirection() == MP_OUT)
            pin->sendFirstUpdate();
    }
}

void MpPluginBase::onMidiEvent(const gmpi::MpEvent* event) {
    const auto bytes = mp_detail::eventBytes(event);
    onMidiMessage(event->parm1, static_cast<const uint8_t*>(bytes.data), bytes.size);
}

// ---- Host helpers -------------------------------------------------------------------------

void MpPluginBase::resetSleepCountdown() {
    // Without a host the count-down keeps its old value, but the restart is still flagged for
    // preSleep.
    if (host_)
        host_->getBlockSize(&sleepCountdown_);
    countdownRestarted_ = true;
}

void MpPluginBase::ensureSleepCountdown() {
    sleepCountdown_ = std::max(sleepCountdown_, 1);
    countdownRestarted_ = true;
}

float MpPluginBase::getSampleRate() const {
    float rate = 0.0f;
    if (host_)
        host_->getSampleRate(&rate);
    return rate;
}

int32_t MpPluginBase::getBlockSize() const {
    int32_t size = 0;
    if (host_)
        host_->getBlockSize(&size);
    return size;
}

// ---- Block splitting and sleeping ---------------------------------------------------------

const gmpi::MpEvent* MpPluginBase::deliverEvents(const gmpi::MpEvent* first, int32_t t, int32_t count) {
    // The run: every event that lands on t. Late or out-of-order stamps land on the current
    // position, stamps past the block on its end.
    auto landsOn = [&](const gmpi::MpEvent* e) {
        // At position 32 in a block of 64, stamps 10, 32 and 90 land on 32, 32 and 64. The clamp
        // needs blockPosition_ <= count, which splitBlock keeps.
        return std::clamp(e->timeDelta, blockPosition_, count) == t;
    };
    const gmpi::MpEvent* end = first;
    bool pinsChanged = false;
    // splitBlock derives t from first with the same clamp, so the run holds at least one event and
    // the caller's loop moves on.
    for (; end && landsOn(end); end = end->next) {
        if (!isPinEvent(end->eventType))
            continue;
        if (auto* pin = getPin(end->parm1)) {
            pin->preProcessEvent(end);
            pinsChanged |= changesPins(end->eventType);
        }
    }
    for (auto* e = first; e != end; e = e->next) {
        if (isPinEvent(e->eventType)) {
            if (auto* pin = getPin(e->parm1))
                pin->processEvent(e);
        } else if (e->eventType == gmpi::EVENT_GRAPH_START) {
            onGraphStart();
        }
    }
    if (pinsChanged)
        onSetPins();
    for (auto* e = first; e != end; e = e->next) {
        if (isPinEvent(e->eventType)) {
            if (auto* pin = getPin(e->parm1))
                pin->postProcessEvent(e);
        }
    }
    return end;
}

template <class Render>
int32_t MpPluginBase::splitBlock(int32_t count, const gmpi::MpEvent* events, Render render) {
    count = std::max(count, 0);
    blockPosition_ = 0;
    endOfBlock_ = true;
    const gmpi::MpEvent* e = events;
    while (e) {
        const int32_t t = std::clamp(e->timeDelta, blockPosition_, count);
        const int32_t delta = t - blockPosition_;
        if (delta > 0) {
            // False while rendering a segment that stops at an event: preSleep must not sleep
            // there, because the block goes on. With 64 samples and events at 16 and 64, render
            // gets (0, 16), (16, 48) and (64, 0), the last with the flag true.
            endOfBlock_ = false;
            render(blockPosition_, delta);
            endOfBlock_ = true;
            blockPosition_ += delta;
        }
        // Events stamped at the block's end are delivered too; the final call below then
        // renders 0 samples (and lets a module whose count-down ran out sleep).
        e = deliverEvents(e, t, count);
    }
    render(blockPosition_, count - blockPosition_);
    return gmpi::MP_OK;
}

// Each turn renders at most sleepCountdown_ samples. With a count-down of 64 and a last segment of
// 100, it renders 64, asks the host to sleep and leaves 36 unrendered. A rendered piece has at
// least one sample, so the loop ends even if the count-down restarts.
template <class RunSaved, class HandOver>
void MpPluginBase::preSleep(int32_t offset, int32_t n, RunSaved runSaved, HandOver handOver) {
    for (;;) {
        // Asked again after each piece, as the saved routine may have changed the streaming count
        // or the sleep mode; the remaining samples then go straight to the saved routine.
        if (!maySleep()) {
            handOver();
            if (n > 0)
                runSaved(offset, n);
            return;
        }
        if (sleepCountdown_ <= 0) {
            if (endOfBlock_) {
                if (host_)
                    host_->sleep();
                return; // the rest of the block is not rendered
            }
            sleepCountdown_ = n; // a segment that ends at an event is always rendered
        }
        if (n <= 0)
            return;
        const int32_t m = std::min(sleepCountdown_, n);
        countdownRestarted_ = false;
        runSaved(offset, m);
        // A count-down restarted inside the routine (an output turned static mid-segment)
        // counts from the segment's end, so the whole block after it is still rendered.
        if (!countdownRestarted_)
            sleepCountdown_ -= m;
        n -= m;
        offset += m;
    }
}

// ---- MpBase2 ------------------------------------------------------------------------------

MpBase2::MpBase2()
    : curSubProcess_(&MpBase2::subProcessPreSleep), saveSubProcess_(&MpBase2::subProcessNothing) {}

int32_t MpBase2::process(int32_t count, const gmpi::MpEvent* events) {
    return splitBlock(count, events, [this](int32_t, int32_t n) { (this->*curSubProcess_)(n); });
}

void MpBase2::setSubProcessRoutine(SubProcess_ptr2 routine) {
    // Equal pointers mean pre-sleep is not current, so this test must come before saveSubProcess_
    // is overwritten. A new module starts in pre-sleep, so its first choice is just saved.
    if (curSubProcess_ == saveSubProcess_)
        curSubProcess_ = routine;
    saveSubProcess_ = routine;
}

void MpBase2::allowSleep(bool allowed) {
    if (allowed) {
        // Sleeping no longer depends on the streaming count, and the count-down is not restarted:
        // if it is already 0, the next call that reaches the block's end sleeps at once.
        curSubProcess_ = &MpBase2::subProcessPreSleep;
        sleepMode_ = 1;
    } else {
        sleepMode_ = 0;
    }
}

void MpBase2::onStreamingPinsChanged(bool isStreaming) {
    streamingPinCount_ += isStreaming ? 1 : -1;
    // In mode 0 with no streaming pins, pre-sleep still becomes current, but its next call hands
    // over to the saved routine.
    if (streamingPinCount_ != 0 && sleepMode_ != 1)
        curSubProcess_ = saveSubProcess_;
    else
        curSubProcess_ = &MpBase2::subProcessPreSleep;
}

void MpBase2::subProcessPreSleep(int sampleFrames) {
    const int32_t saved = blockPosition_;
    preSleep(
        blockPosition_, sampleFrames,
        [this](int32_t offset, int32_t n) {
            // Saved routines find their place through blockPosition_, so it must follow each
            // piece. A segment of 48 from 16 that stops at an event, with 20 left to count down,
            // is rendered from 16 and then from 36. Unless 16 is restored afterwards, splitBlock
            // would add 48 to 36.
            blockPosition_ = offset;
            (this->*saveSubProcess_)(n);
        },
        [this] { curSubProcess_ = saveSubProcess_; });
    blockPosition_ = saved;
}

// ---- MpBase -------------------------------------------------------------------------------

MpBase::MpBase() : curSubProcess_(&MpBase::subProcessPreSleep), saveSubProcess_(&MpBase::subProcessNothing) {}

int32_t MpBase::process(int32_t count, const gmpi::MpEvent* events) {
    return splitBlock(count, events,
                      [this](int32_t offset, int32_t n) { (this->*curSubProcess_)(offset, n); });
}

void MpBase::setSubProcessRoutine(SubProcess_ptr routine) {
    // As in MpBase2, the comparison has to precede the save.
    if (curSubProcess_ == saveSubProcess_)
        curSubProcess_ = routine;
    saveSubProcess_ = routine;
}

void MpBase::allowSleep(bool allowed) {
    if (allowed) {
        curSubProcess_ = &MpBase::subProcessPreSleep;
        sleepMode_ = 1;
    } else {
        sleepMode_ = 0;
    }
}

void MpBase::onStreamingPinsChanged(bool isStreaming) {
    streamingPinCount_ += isStreaming ? 1 : -1;
    if (streamingPinCount_ != 0 && sleepMode_ != 1)
        curSubProcess_ = saveSubProcess_;
    else
        curSubProcess_ = &MpBase::subProcessPreSleep;
}

// The offset travels as an argument, so blockPosition_ stays at the segment's start. Routines of
// this flavour must use bufferOffset, since getBlockPosition() lags behind it from the second
// piece on.
void MpBase::subProcessPreSleep(int bufferOffset, int sampleFrames) {
    preSleep(
        bufferOffset, sampleFrames,
        [this](int32_t offset, int32_t n) { (this->*saveSubProcess_)(offset, n); },
        [this] { curSubProcess_ = saveSubProcess_; });
}
