// What the maximiser's modules share: their factory, their pins registered in one list, outputs
// that always stream, and opening with sleep off, since their delays, filters, measures and
// ramps carry signal after the inputs fall still. A stage with a look-ahead reports it as
// latency when it opens, so that the engine delays every parallel path by the same amount.
#pragma once

#include "sdk/MpBase.h"

#include <initializer_list>

template <class Derived> class StageModule : public MpBase2 {
public:
    // Creates the module; answers its IMpPlugin2 view with one reference.
    static gmpi::IMpUnknown* create() { return static_cast<gmpi::IMpPlugin2*>(new Derived); }

protected:
    void addPins(std::initializer_list<MpPinBase*> pins) {
        for (MpPinBase* pin : pins)
            addPin(*pin);
    }
    // Audio thread.
    static void streamOutputs(std::initializer_list<AudioOutPin*> outputs) {
        for (AudioOutPin* out : outputs)
            out->setStreaming(true);
    }
    // Graph-building thread.
    int32_t openStage(int32_t latency = 0) {
        if (latency > 0)
            if (auto* host = getGmpiHost())
                host->setLatency(latency);
        allowSleep(false);
        return MpBase2::open();
    }
};
