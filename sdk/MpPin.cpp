/*
 * Connects a module's pins to its host: events come in through the handlers, and values and
 * streaming changes go out with a position in the block. The largest part is SmartAudioPin, which
 * works as a small state machine. A setter picks the routine held in render_ and prepares
 * current_, target_ and the step values; that routine then writes the samples and switches itself
 * to renderStatic when the movement ends. Each such change is reported through setStreaming at the
 * sample where it happens.
 */
#include "sdk/MpPin.h"

#include "sdk/MpBase.h"

#include <algorithm>
#include <cstddef>

namespace mp_detail {
// parm2 is the byte count in both forms, and a negative one counts as 0. Without extraData a count
// of 12 is cut to 8, so that reading stays inside the event.
EventBytes eventBytes(const gmpi::MpEvent* event) {
    if (event->extraData)
        return {event->extraData, std::max(event->parm2, 0)};
    // Inline data: the eight bytes of parm3 and parm4, never more.
    const auto* inlineBytes = reinterpret_cast<const char*>(event) + offsetof(gmpi::MpEvent, parm3);
    return {inlineBytes, std::clamp(event->parm2, 0, 8)};
}
} // namespace mp_detail

// ---- MpPinBase ----------------------------------------------------------------------------

void MpPinBase::processEvent(const gmpi::MpEvent* event) {
    if (eventHandler_ && plugin_)
        (plugin_->*eventHandler_)(event);
}

int32_t MpPinBase::currentBlockPosition() const {
    return plugin_ ? plugin_->getBlockPosition() : 0;
}

void MpPinBase::sendPinUpdate(int32_t size, const void* data, int32_t blockPosition) {
    if (!plugin_ || !plugin_->getHost())
        return;
    // -1 stands for the module's current block position.
    if (blockPosition == -1)
        blockPosition = plugin_->getBlockPosition();
    plugin_->getHost()->setPin(blockPosition, id_, size, data);
}

// ---- Control pins -------------------------------------------------------------------------

StringOutPin& StringOutPin::operator=(const char16_t* text) {
    // Compare before building a string, so an unchanged text costs no allocation.
    const std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
    if (view != std::u16string_view(value_)) {
        // Assigned before sending, so that the size and bytes passed on are those of the new text.
        // A null text counts as empty.
        value_.assign(view);
        sendPinUpdate(getByteSize(), getRawData());
    }
    return *this;
}

const std::u16string& StringOutPin::operator=(const std::u16string& text) {
    setValue(text);
    return value_;
}

// ---- Audio pins ---------------------------------------------------------------------------

void AudioInPin::preProcessEvent(const gmpi::MpEvent* event) {
    if (event->eventType != gmpi::EVENT_PIN_STREAMING_START &&
        event->eventType != gmpi::EVENT_PIN_STREAMING_STOP)
        return;
    // Set for a repeated start or stop too, and cleared again by postProcessEvent, so it holds
    // only while the event is being handled.
    updated_ = true;
    const bool streaming = event->eventType == gmpi::EVENT_PIN_STREAMING_START;
    // The module hears about real transitions only, so two starts in a row are reported once.
    if (streaming != streaming_) {
        streaming_ = streaming;
        if (plugin_)
            plugin_->onStreamingPinsChanged(streaming);
    }
    if (!streaming && plugin_)
        plugin_->ensureSleepCountdown();
}

void AudioInPin::postProcessEvent(const gmpi::MpEvent* event) {
    if (event->eventType == gmpi::EVENT_PIN_STREAMING_START ||
        event->eventType == gmpi::EVENT_PIN_STREAMING_STOP)
        updated_ = false;
}

// A negative index means the current block position; an unconnected buffer reads as silence.
float AudioInPin::getValue(int32_t index) const {
    if (!buffer_)
        return 0.0f;
    return buffer_[index < 0 ? currentBlockPosition() : index];
}

// The module is told only when the state flips, but the host is told on every call, because a
// static output that steps to a new value has to be announced as well.
void AudioOutPin::setStreaming(bool isStreaming, int32_t blockPosition) {
    if (isStreaming != streaming_) {
        streaming_ = isStreaming;
        if (plugin_)
            plugin_->onStreamingPinsChanged(isStreaming);
    }
    if (!plugin_)
        return;
    // A static output (or a step of one) renders one more block before the module sleeps.
    if (!isStreaming)
        plugin_->resetSleepCountdown();
    if (blockPosition == -1)
        blockPosition = plugin_->getBlockPosition();
    if (auto* host = plugin_->getHost())
        host->setPinStreaming(blockPosition, id_, isStreaming ? 1 : 0);
}

// ---- SmartAudioPin ------------------------------------------------------------------------

void SmartAudioPin::setSmoothingMode(int32_t mode) {
    mode_ = mode;
    const double fs = plugin_ ? plugin_->getSampleRate() : 0.0;
    if (fs > 0.0) {
        rate_ = 66.66666666666667 / fs;
        minRate_ = 20.0 / fs;
        maxRate_ = 1000.0 / fs;
    }
}

void SmartAudioPin::setTransitionSamples(double samples) {
    // At least one sample, which keeps the divisions by this length finite.
    transitionSamples_ = std::max(samples, 1.0);
    rate_ = 1.0 / transitionSamples_;
}

void SmartAudioPin::becomeStatic(int32_t position) {
    render_ = &SmartAudioPin::renderStatic;
    setStreaming(false, position);
}

// Starts from current_, which may lie partway through an earlier glide, so a new target causes no
// jump. Before the first render, or with no transition length, there is nothing to glide from and
// the value is taken at once.
void SmartAudioPin::setValueSmoothed(double value, int32_t blockPosition) {
    if (transitionSamples_ == 0.0 || render_ == &SmartAudioPin::renderInitial) {
        setValueImmediate(value, blockPosition);
        return;
    }
    target_ = value;
    // Already there: any glide in progress ends, and the host hears of it only if the pin was
    // streaming.
    if (value == current_) {
        render_ = &SmartAudioPin::renderStatic;
        if (streaming_)
            setStreaming(false, blockPosition);
        return;
    }
    switch (mode_) {
    case Adaptive:
        // Rapid successive changes glide faster, isolated ones slower.
        if (render_ == &SmartAudioPin::renderLinear) {
            // The limit is tested before multiplying, so the rate can end slightly beyond it.
            if (rate_ < maxRate_)
                rate_ *= 1.05;
        } else if (rate_ > minRate_) {
            rate_ *= 0.9;
        }
        [[fallthrough]];
    case Linear:
        // A step proportional to the distance makes the glide last about 1 / rate_ samples
        // whatever the distance: from 0 to 1 at rate 0.01 it takes about 100.
        dy1_ = (value - current_) * rate_;
        render_ = &SmartAudioPin::renderLinear;
        break;
    default: {
        // Cubic S-curve c + d (3u^2 - 2u^3), u = k / T, stepped by forward differences; the
        // first step is taken at once, so the segment's first sample is k = 1.
        const double t = transitionSamples_;
        const double d = value - current_;
        const double h = 1.0 / (t * t * t);
        const double s = (3.0 * t - 2.0) * d * h;
        dy3_ = -12.0 * d * h;
        dy2_ = dy3_ + 6.0 * (t - 2.0) * d * h;
        current_ += s;
        dy1_ = s + 6.0 * (t - 2.0) * d * h;
        // One step is already in current_. With T = 4 and d = 1 this gives 3, and renderCubic
        // writes 0.15625, 0.5 and 0.84375 before landing on 1.
        remaining_ = static_cast<int32_t>(t) - 1;
        render_ = &SmartAudioPin::renderCubic;
        break;
    }
    }
    setStreaming(true, blockPosition);
}

void SmartAudioPin::setValueImmediate(double value, int32_t blockPosition) {
    render_ = &SmartAudioPin::renderStatic;
    // Compared before current_ is overwritten below; a static pin given the value it already has
    // sends nothing.
    if (value != current_ || streaming_)
        setStreaming(false, blockPosition);
    current_ = target_ = value;
}

// Starts a pulse: the value is held for transitionSamples_ samples, after which renderPulse drops
// the output to 0.
void SmartAudioPin::resetValue(double value, int32_t blockPosition) {
    render_ = &SmartAudioPin::renderPulse;
    current_ = target_ = value;
    setStreaming(false, blockPosition);
    remaining_ = static_cast<int32_t>(transitionSamples_);
}

void SmartAudioPin::fill(int32_t start, int32_t count, float value) {
    if (!buffer_ || count <= 0)
        return;
    float* out = buffer_ + start;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        out[i] = value;
        out[i + 1] = value;
        out[i + 2] = value;
        out[i + 3] = value;
    }
    // The up to three samples left over from the groups of four.
    for (; i < count; ++i)
        out[i] = value;
}

void SmartAudioPin::renderInitial(int32_t start, int32_t count) {
    becomeStatic(start);
    renderStatic(start, count);
}

void SmartAudioPin::renderStatic(int32_t start, int32_t count) {
    fill(start, count, static_cast<float>(target_));
}

void SmartAudioPin::renderLinear(int32_t start, int32_t count) {
    if (!buffer_)
        return;
    float* out = buffer_ + start;
    for (int32_t i = 0; i < count; ++i) {
        // Steps before writing, so the first sample has already moved. From 0 to 1 with step 0.4
        // the output is 0.4, 0.8, then 1: the overshoot to 1.2 is replaced by the target.
        current_ += dy1_;
        // Reached or passed the target in the direction of travel (a zero or NaN step ends
        // the glide at once rather than never).
        const bool reached = dy1_ > 0.0 ? current_ >= target_ : (dy1_ < 0.0 ? current_ <= target_ : true);
        if (reached) {
            current_ = target_;
            becomeStatic(start + i);
            // Switching render_ does not affect the call under way, so the rest of this block is
            // filled here.
            fill(start + i, count - i, static_cast<float>(target_));
            return;
        }
        out[i] = static_cast<float>(current_);
    }
}

void SmartAudioPin::renderCubic(int32_t start, int32_t count) {
    if (!buffer_)
        return;
    float* out = buffer_ + start;
    for (int32_t i = 0; i < count; ++i) {
        if (--remaining_ < 0) {
            // The last step lands on the target exactly, and the output is static from here.
            current_ = target_;
            becomeStatic(start + i);
            fill(start + i, count - i, static_cast<float>(target_));
            return;
        }
        out[i] = static_cast<float>(current_);
        // Each difference is advanced by the next one's old value, so this order must stay;
        // updating dy2_ first would bend the curve.
        current_ += dy1_;
        dy1_ += dy2_;
        dy2_ += dy3_;
    }
}

// With 100 samples left and blocks of 64, the first call fills its block and leaves 36; the second
// writes those 36 and then zeros. A pulse that ends exactly with a block turns static at the start
// of the next call.
void SmartAudioPin::renderPulse(int32_t start, int32_t count) {
    if (remaining_ <= 0) {
        target_ = 0.0;
        becomeStatic(start);
        fill(start, count, 0.0f);
        return;
    }
    if (remaining_ >= count) {
        fill(start, count, static_cast<float>(target_));
        remaining_ -= count;
        if (plugin_)
            plugin_->resetSleepCountdown(); // the pulse must be rendered to its end
        return;
    }
    const int32_t pulse = remaining_;
    fill(start, pulse, static_cast<float>(target_));
    remaining_ = 0;
    target_ = 0.0;
    becomeStatic(start + pulse);
    fill(start + pulse, count - pulse, 0.0f);
}

// ---- MIDI pins ----------------------------------------------------------------------------

MpEventHandler MidiInPin::getDefaultEventHandler() {
    return &MpPluginBase::onMidiEvent;
}

// ---- Pin iterator -------------------------------------------------------------------------

PinIterator::PinIterator(MpPluginBase* module) {
    if (module && module->getHost())
        module->getHost()->createPinIterator(&iterator_);
}

PinIterator::~PinIterator() {
    if (iterator_)
        iterator_->release();
}

int32_t PinIterator::getCount() {
    return iterator_ ? iterator_->getCount() : 0;
}
int32_t PinIterator::first() {
    return iterator_ ? iterator_->first() : gmpi::MP_FAIL;
}
int32_t PinIterator::next() {
    return iterator_ ? iterator_->next() : gmpi::MP_FAIL;
}

int32_t PinIterator::getPinId() {
    // Stays -1 if the iterator is missing or writes nothing.
    int32_t v = -1;
    if (iterator_)
        iterator_->getPinId(&v);
    return v;
}

int32_t PinIterator::getPinDirection() {
    int32_t v = -1;
    if (iterator_)
        iterator_->getPinDirection(&v);
    return v;
}

int32_t PinIterator::getPinDatatype() {
    int32_t v = -1;
    if (iterator_)
        iterator_->getPinDatatype(&v);
    return v;
}
