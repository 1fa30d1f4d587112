/*
 * Turns four audio inputs into a history that leaves as blobs. The inputs are created in open from
 * the module's pin description, and their number decides whether open succeeds and whether
 * onSetPins installs the routine. subProcess then hands all four buffers to the history, which
 * calls back for each finished frame.
 */
#include "modules/loudness/TavrixGraph.h"

gmpi::IMpUnknown* TavrixGraph::create() {
    return static_cast<gmpi::IMpPlugin2*>(new TavrixGraph);
}

TavrixGraph::TavrixGraph() {
    addPin(valueOut_);
}

int32_t TavrixGraph::open() {
    // A repeated open keeps the pins it already has instead of registering them twice.
    if (inputs_.empty()) {
        PinIterator it(this);
        if (it.isValid() && it.first() == gmpi::MP_OK) {
            int32_t nextId = 1;
            do {
                if (it.getPinDatatype() == DT_BLOB)
                    continue;
                // Each pin has its own allocation, so growing the vector does not move a pin that
                // is already registered.
                inputs_.push_back(std::make_unique<AudioInPin>());
                addPinWithId(nextId++, *inputs_.back());
            } while (it.next() == gmpi::MP_OK);
        }
    }
    if (inputs_.size() != LevelHistoryDsp::numInputs)
        return gmpi::MP_FAIL;

    history_.prepare(getSampleRate());
    // Room for a whole frame now, so that the audio thread only overwrites the blob.
    valueOut_.reserve(static_cast<std::int64_t>(history_.frameFloats()) *
                      static_cast<std::int64_t>(sizeof(float)));
    return MpBase2::open();
}

void TavrixGraph::onSetPins() {
    // After a failed open there are no four inputs to read: render nothing.
    if (inputs_.size() == LevelHistoryDsp::numInputs)
        setSubProcess(&TavrixGraph::subProcess);
    allowSleep(false);
}

void TavrixGraph::subProcess(int sampleFrames) {
    const int32_t position = getBlockPosition();
    const float* in[LevelHistoryDsp::numInputs];
    for (int i = 0; i < LevelHistoryDsp::numInputs; ++i)
        in[i] = inputs_[static_cast<std::size_t>(i)]->getBuffer() + position;
    history_.process(in, sampleFrames, [this, position](int sample, const float* frame, int floats) {
        valueOut_.setValueRaw(static_cast<int32_t>(floats * sizeof(float)), frame);
        // sample counts from the start of this call, so the block position is added to get the
        // time within the host's block.
        valueOut_.sendValue(position + sample);
    });
}
