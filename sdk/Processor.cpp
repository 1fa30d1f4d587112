/*
 * Runs a module's audio block in segments cut at event time stamps. process renders up to each
 * stamp through curSubProcess_, then deliverEvents takes that stamp's events through three passes
 * over the pins and calls onSetPins before the last one. curSubProcess_ is either the module's own
 * routine, kept in saveSubProcess_, or subProcessPreSleep, which wraps that routine, counts down
 * the samples still to render and then asks the host to sleep. Pins get their index and processor
 * at registration and send through its host.
 */
#include "sdk/Processor.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace gmpi {

namespace {
// The processor whose constructor runs on this thread; pins constructed meanwhile join it.
thread_local Processor* constructionSlot = nullptr;

bool changesPins(int32_t type) {
    return type >= api::EVENT_PIN_SET && type <= api::EVENT_PIN_STREAMING_STOP;
}
} // namespace

// ---- Pins ---------------------------------------------------------------------------------

PinBase::PinBase() {
    // Only the base part of the pin exists yet, so a virtual call in registerPin would not reach
    // the derived pin. Its address is kept, so the pin must not move.
    if (Processor* p = Processor::constructing())
        p->registerPin(*this);
}

void PinBase::processEvent(const api::Event* event) {
    if (eventHandler_ && processor_)
        (processor_->*eventHandler_)(event);
}

void PinBase::sendPinUpdate(int32_t size, const void* data, int32_t blockPosition) {
    if (!processor_ || !processor_->getHost())
        return;
    if (blockPosition == -1)
        blockPosition = processor_->getBlockPosition();
    processor_->getHost()->setPin(blockPosition, index_, size, data);
}

int32_t AudioOutPin::setStreaming(bool isStreaming, int32_t blockPosition) {
    int32_t countdown = 0;
    // The processor counts streaming pins, so it is told of real changes only; reporting the same
    // state twice would upset the count.
    if (isStreaming != streaming_) {
        streaming_ = isStreaming;
        if (processor_)
            processor_->onStreamingPinsChanged(isStreaming);
    }
    if (!processor_)
        return 0;
    if (blockPosition == -1)
        blockPosition = processor_->getBlockPosition();
    // Restarts the count-down even when the pin was already static, so that a step to a new static
    // value is still rendered before sleep.
    if (!isStreaming) {
        countdown = processor_->getBlockSize();
        processor_->sleepCountdown_ = countdown;
        processor_->countdownRestarted_ = true;
    }
    if (auto* host = processor_->getHost())
        host->setPinStreaming(blockPosition, index_, isStreaming ? 1 : 0);
    return countdown;
}

template <class T> int ControlPin<T>::getDatatype() const {
    return std::is_same_v<T, float> ? DT_FLOAT : DT_INT;
}

template <class T> void ControlPin<T>::preProcessEvent(const api::Event* event) {
    if (event->eventType != api::EVENT_PIN_SET)
        return;
    const int32_t size = std::min(event->size(), static_cast<int32_t>(sizeof(T)));
    T value{};
    if (size > 0 && event->data())
        std::memcpy(&value, event->data(), static_cast<size_t>(size));
    value_ = value;
    updated_ = true;
}

template <class T> void ControlPin<T>::postProcessEvent(const api::Event* event) {
    if (event->eventType == api::EVENT_PIN_SET)
        updated_ = false;
}

template class ControlPin<int32_t>;
template class ControlPin<float>;

// ---- Processor ----------------------------------------------------------------------------

Processor::Processor() {
    // Members of derived classes are built after this constructor, so their pins find the slot
    // set. It stays set until clearConstructing or the destructor resets it.
    constructionSlot = this;
}

Processor::~Processor() {
    if (constructionSlot == this)
        constructionSlot = nullptr;
    if (host_)
        host_->release();
}

Processor* Processor::constructing() {
    return constructionSlot;
}

void Processor::clearConstructing() {
    constructionSlot = nullptr;
}

int32_t Processor::queryInterface(const MpGuid& iid, void** returnInterface) {
    if (!returnInterface)
        return MP_NOSUPPORT;
    *returnInterface = nullptr;
    if (sameGuid(iid, api::IID_PROCESSOR) || sameGuid(iid, MP_IID_UNKNOWN)) {
        *returnInterface = static_cast<api::IProcessor*>(this);
        addRef();
        return MP_OK;
    }
    return MP_NOSUPPORT;
}

int32_t Processor::addRef() {
    return ++refCount_;
}

int32_t Processor::release() {
    if (--refCount_ == 0) {
        delete this;
        return 0;
    }
    return refCount_;
}

int32_t Processor::setHost(IMpUnknown* host) {
    void* found = nullptr;
    if (host)
        host->queryInterface(api::IID_PROCESSOR_HOST, &found);
    // The new interface is fetched before the old one is released, so setting the same host again
    // cannot drop its last reference in between.
    if (host_)
        host_->release();
    host_ = static_cast<api::IProcessorHost*>(found);
    return host_ ? MP_OK : MP_FAIL;
}

int32_t Processor::setBuffer(int32_t pinIndex, float* buffer) {
    if (pinIndex < 0 || pinIndex >= static_cast<int32_t>(pins_.size()) ||
        !pins_[static_cast<size_t>(pinIndex)])
        return MP_FAIL;
    pins_[static_cast<size_t>(pinIndex)]->setBuffer(buffer);
    return MP_OK;
}

void Processor::registerPin(PinBase& pin) {
    pin.index_ = static_cast<int32_t>(pins_.size());
    pin.processor_ = this;
    pin.eventHandler_ = nullptr; // the pins of this base have no default handler
    pins_.push_back(&pin);
}

void Processor::addPin(int32_t index, PinBase& pin, ProcessorEventHandler handler) {
    if (index < 0)
        return;
    // Indices may come in any order; gaps hold null, which is why loops over pins_ test each
    // entry.
    if (static_cast<size_t>(index) >= pins_.size())
        pins_.resize(static_cast<size_t>(index) + 1, nullptr);
    pin.index_ = index;
    pin.processor_ = this;
    pin.eventHandler_ = handler ? handler : pin.getDefaultEventHandler();
    pins_[static_cast<size_t>(index)] = &pin;
}

void Processor::onGraphStart() {
    for (PinBase* pin : pins_) {
        if (pin && pin->getDirection() == 1)
            pin->sendFirstUpdate();
    }
}

// ---- Routines and sleeping ----------------------------------------------------------------

void Processor::setSubProcessRoutine(SubProcessPtr routine) {
    // When the pre-sleep wrapper is current it stays in place and picks up the new routine from
    // saveSubProcess_.
    if (curSubProcess_ == saveSubProcess_)
        curSubProcess_ = routine;
    saveSubProcess_ = routine;
}

void Processor::allowSleep(bool allowed) {
    if (allowed) {
        curSubProcess_ = &Processor::subProcessPreSleep;
        sleepMode_ = 1;
    } else {
        sleepMode_ = 0;
    }
}

void Processor::onStreamingPinsChanged(bool isStreaming) {
    streamingPinCount_ += isStreaming ? 1 : -1;
    // Going from two streaming pins to one keeps the direct routine; going from one to none
    // installs the wrapper. In sleep mode 1 the wrapper is installed whatever the count.
    if (streamingPinCount_ != 0 && sleepMode_ != 1)
        curSubProcess_ = saveSubProcess_;
    else
        curSubProcess_ = &Processor::subProcessPreSleep;
}

void Processor::subProcessPreSleep(int sampleFrames) {
    // blockPosition_ moves with each piece rendered below and is put back at the end, because
    // process adds the segment length itself.
    const int32_t saved = blockPosition_;
    int32_t n = sampleFrames;
    for (;;) {
        if (!maySleep()) {
            curSubProcess_ = saveSubProcess_;
            if (n > 0)
                (this->*saveSubProcess_)(n);
            break;
        }
        // With a count-down of 30 and 100 samples left, 30 are rendered first. At the block's end
        // the host is then asked to sleep and 70 are dropped; before an event the count-down
        // becomes 70 and they are rendered.
        if (sleepCountdown_ <= 0) {
            if (endOfBlock_) {
                if (host_)
                    host_->sleep();
                break; // the rest of the block is not rendered
            }
            sleepCountdown_ = n; // a segment that ends at an event is always rendered
        }
        if (n <= 0)
            break;
        const int32_t m = std::min(sleepCountdown_, n);
        // Cleared first so that only a restart inside the routine counts. Without the flag, a
        // restart to 64 during a 20-sample piece would end up as 44.
        countdownRestarted_ = false;
        (this->*saveSubProcess_)(m);
        // A count-down restarted inside the routine counts from the segment's end.
        if (!countdownRestarted_)
            sleepCountdown_ -= m;
        n -= m;
        blockPosition_ += m;
    }
    blockPosition_ = saved;
}

// ---- Block splitting ----------------------------------------------------------------------

const api::Event* Processor::deliverEvents(const api::Event* first, int32_t t, int32_t count) {
    // Uses the same clamp as process, so with blockPosition_ at 10 the successive stamps 10, 7 and
    // 10 form one group.
    auto landsOn = [&](const api::Event* e) { return std::clamp(e->timeDelta, blockPosition_, count) == t; };
    auto pinOf = [&](const api::Event* e) -> PinBase* {
        if (e->pinIdx < 0 || e->pinIdx >= static_cast<int32_t>(pins_.size()))
            return nullptr;
        return pins_[static_cast<size_t>(e->pinIdx)];
    };
    const api::Event* end = first;
    bool pinsChanged = false;
    // All values of the time stamp are stored before a handler runs, so handlers see every change
    // at once.
    for (; end && landsOn(end); end = end->next) {
        if (end->eventType == api::EVENT_GRAPH_START)
            continue;
        if (PinBase* pin = pinOf(end)) {
            pin->preProcessEvent(end);
            pinsChanged |= changesPins(end->eventType);
        }
    }
    for (auto* e = first; e != end; e = e->next) {
        if (e->eventType == api::EVENT_GRAPH_START)
            onGraphStart();
        else if (PinBase* pin = pinOf(e))
            pin->processEvent(e);
    }
    // Called at most once per time stamp, while the updated flags are still set; the next pass
    // clears them.
    if (pinsChanged)
        onSetPins();
    for (auto* e = first; e != end; e = e->next) {
        if (e->eventType == api::EVENT_GRAPH_START)
            continue;
        if (PinBase* pin = pinOf(e))
            pin->postProcessEvent(e);
    }
    return end;
}

void Processor::process(int32_t count, const api::Event* events) {
    // A negative count would also give std::clamp a lower bound above its upper one, which is
    // undefined.
    count = std::max(count, 0);
    blockPosition_ = 0;
    endOfBlock_ = true;
    const api::Event* e = events;
    while (e) {
        // Late or out-of-order stamps land on the current position, stamps past the block
        // on its end.
        const int32_t t = std::clamp(e->timeDelta, blockPosition_, count);
        const int32_t delta = t - blockPosition_;
        if (delta > 0) {
            // Events still follow, so subProcessPreSleep must render this whole segment and not
            // ask for sleep.
            endOfBlock_ = false;
            (this->*curSubProcess_)(delta);
            endOfBlock_ = true;
            blockPosition_ += delta;
        }
        e = deliverEvents(e, t, count);
    }
    (this->*curSubProcess_)(count - blockPosition_);
}

} // namespace gmpi
