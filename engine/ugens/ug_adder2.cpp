/*
 * Adds several audio inputs into one output, spending per-sample work only on those that are
 * streaming. gatherInputs() splits the inputs into one constant sum and a list of buffer pointers,
 * and the three process routines read nothing else. A state change gathers again, picks the
 * cheapest routine that fits and passes the new state downstream. open() has to run first, since
 * it sizes the pointer list.
 */
#include "engine/ugens/ug_adder2.h"

#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>

void ug_adder2::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Out", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
    listPin(pins, nullptr, u"In", DR_IN, DT_AUDIO, u"0", u"", PF_ADDER_INPUT | PF_LINEAR_INPUT, u"", nullptr);
}

// The last plug is the only one that can be free. With three sources, the first takes plug 1, and
// the next two each clone the last plug into plugs 2 and 3.
void ug_adder2::addInput(UPlug* source) {
    if (plugs.size() < 2)
        return;
    UPlug* last = plugs.back();
    if (last->isConnected()) {
        auto* plug = new UPlug(this, *last);
        addPlug(plug);
        plug->allocateValue();
        last = plug;
    }
    connect(source, last);
}

int ug_adder2::open() {
    ug_base::open();
    inputCount_ = 0;
    for (size_t i = 1; i < plugs.size(); ++i)
        if (plugs[i]->dataType == DT_AUDIO && plugs[i]->direction == DR_IN)
            ++inputCount_;
    // Sized here so that gatherInputs() can fill it in place without allocating on the audio
    // thread.
    streaming_.assign(static_cast<size_t>(inputCount_), nullptr);
    return 0;
}

void ug_adder2::gatherInputs() {
    staticSum_ = 0.0f;
    streamingCount_ = 0;
    for (size_t i = 1; i < plugs.size(); ++i) {
        UPlug* in = plugs[i];
        if (in->dataType != DT_AUDIO || in->direction != DR_IN)
            continue;
        if (in->streamState == ST_RUN && streamingCount_ < static_cast<int>(streaming_.size()))
            streaming_[static_cast<size_t>(streamingCount_++)] = in->getSampleBlock();
        else
            staticSum_ += in->getCurrentSample();
    }
}

// The streaming list caches buffer addresses, so a changed buffer means gathering again.
void ug_adder2::setPlugBuffer(UPlug* source, UPlug* plug) {
    ug_base::setPlugBuffer(source, plug);
    gatherInputs();
}

void ug_adder2::onPlugStateChange(int64_t time, UPlug*, int) {
    const int previousCount = streamingCount_;
    const float previousSum = staticSum_;
    gatherInputs();
    if (streamingCount_ == 0) {
        // Silent before and after with an equal sum: downstream hears nothing of it.
        if (previousCount == 0 && staticSum_ == previousSum)
            return;
        armSleepCountdown();
        setSubProcess(&ug_adder2::processConstant);
        plugs[0]->setStreaming(time, ST_ONE_OFF);
        return;
    }
    if (staticSum_ == 0.0f)
        setSubProcess(&ug_adder2::processCopyAndAdd);
    else
        setSubProcess(&ug_adder2::processSumAndAdd);
    plugs[0]->setStreaming(time, ST_RUN);
}

// Keeps writing the sum until the countdown armed by onPlugStateChange() runs out, then goes idle.
void ug_adder2::processConstant(int start, int count) {
    std::fill(out_ + start, out_ + start + count, staticSum_);
    sleepCount -= count;
    if (sleepCount < 1)
        setSubProcess(&ug_base::sleepIfIdle);
}

// Reads streaming_[0] unconditionally, so it is chosen only when at least one input streams.
// Copying the first input saves a fill and one addition pass.
void ug_adder2::processCopyAndAdd(int start, int count) {
    float* out = out_ + start;
    const float* first = streaming_[0] + start;
    std::copy(first, first + count, out);
    for (int s = 1; s < streamingCount_; ++s) {
        const float* in = streaming_[static_cast<size_t>(s)] + start;
        for (int i = 0; i < count; ++i)
            out[i] += in[i];
    }
}

void ug_adder2::processSumAndAdd(int start, int count) {
    float* out = out_ + start;
    std::fill(out, out + count, staticSum_);
    for (int s = 0; s < streamingCount_; ++s) {
        const float* in = streaming_[static_cast<size_t>(s)] + start;
        for (int i = 0; i < count; ++i)
            out[i] += in[i];
    }
}
