/*
 * Announces constants once and sleeps: the constructor marks the unit as a constant source, open
 * publishes each output and clears its pending default, and cloning carries the constants over.
 */
#include "engine/ugens/ug_fixed_values.h"

#include "engine/ugens/ug_default_setter.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

ug_fixed_values_base::ug_fixed_values_base() {
    flags |= UGF_CONSTANT_SOURCE;
}

void ug_fixed_values_base::listValuePin(ug_pin_list& pins, int dataType, const char16_t* defaultText,
                                        const char16_t* help) {
    listPin(pins, nullptr, u"Spare Value", DR_OUT, dataType, defaultText, u"",
            PF_AUTO_RENAME | PF_AUTO_DUPLICATE | PF_SETTABLE_OUTPUT | PF_CONTAINER_SPARE, help, nullptr);
}

void ug_fixed_values::listPins(ug_pin_list& pins) {
    listValuePin(pins, DT_AUDIO, u"0", u"Pre-Set Voltage");
}

int ug_fixed_values_base::open() {
    ug_base::open();
    // Nothing is computed per block, so the unit may sleep from the start.
    setSubProcess(&ug_base::sleepIfIdle);
    for (UPlug* plug : plugs) {
        if (plug->direction != DR_OUT)
            continue;
        // Audio outputs announce a one-off stream change; other types send their current value as
        // an event.
        if (plug->dataType == DT_AUDIO)
            plug->setStreaming(sampleClock, ST_ONE_OFF);
        else
            plug->transmitCurrentValue(sampleClock);
        plug->flags &= static_cast<uint16_t>(~UPF_DEFAULT_PENDING);
    }
    return 0;
}

ug_base* ug_fixed_values_base::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    // The base clone may be null, and then there is nothing to copy into.
    if (copy)
        copyConstantOutputs(*this, *copy);
    return copy;
}
