/*
 * Feeds constant values into the graph: both units post one deferred send of their initial outputs
 * at open and otherwise run the idle routine. A cloned default setter also takes over its
 * prototype's constants through copyConstantOutputs, which relies on both units listing their
 * plugs in the same order.
 */
#include "engine/ugens/ug_default_setter.h"

#include "engine/master/KvAudioMaster.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>

ug_default_setter::ug_default_setter() {
    flags |= UGF_TIED_PLUGS | UGF_AGGREGATION_POINT | UGF_CONSTANT_SOURCE;
}

int ug_default_setter::open() {
    ug_base::open();
    setSubProcess(&ug_base::sleepIfIdle);
    postDeferredCall(sampleClock, &ug_base::sendInitialOutputValuesCall);
    return 0;
}

ug_base* ug_default_setter::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    if (copy)
        copyConstantOutputs(*this, *copy);
    return copy;
}

void copyConstantOutputs(ug_base& prototype, ug_base& clone) {
    KvAudioMaster* master = prototype.getKvAudioMaster();
    // Plugs are paired by index; the smaller count bounds the walk if the two lists differ in
    // length.
    const size_t count = std::min(prototype.plugs.size(), clone.plugs.size());
    for (size_t i = 0; i < count; ++i) {
        UPlug* original = prototype.plugs[i];
        UPlug* copy = clone.plugs[i];
        if (copy->dataType == DT_AUDIO && copy->direction == DR_OUT) {
            if (master) {
                // The copy is taken off the master's list before it is filed again under the
                // prototype's value.
                master->unlistPlug(copy);
                master->registerConstantOutput(copy, master->findPlugConstantValue(original));
            }
            copy->valuePtr = &copy->storage.buffer;
        } else if (copy->dataType != DT_AUDIO) {
            // Allocated first, so that the clone has a value of its own to copy into.
            copy->allocateValue();
            copy->copyValueFrom(original);
        }
    }
}

ug_io_mod::ug_io_mod() {
    flags |= UGF_TIED_PLUGS | UGF_AGGREGATION_POINT;
}

void ug_io_mod::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Spare", DR_IN, DT_AUDIO, u"0", u"",
            PF_CONTAINER_IO_PLUG | PF_AUTO_DUPLICATE | PF_AUTO_RENAME | PF_CONTAINER_SPARE,
            u"Connection to modules outside (at higher level of structure)", nullptr);
}

int ug_io_mod::open() {
    ug_base::open();
    setSubProcess(&ug_base::sleepIfIdle);
    postDeferredCall(sampleClock, &ug_base::sendInitialOutputValuesCall);
    return 0;
}
