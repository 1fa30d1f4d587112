/*
 * Hands a container's host controls to their destinations through output plugs that are created on
 * demand behind the two MIDI pins. The id list and the plugs from kFirstOutput on run in parallel,
 * and lookup, growth and cloning all depend on that order. Wiring and cloning also register each
 * output with a container, so that its voice plug lists can reach it.
 */
#include "engine/containers/ug_voice_host_control_fanout.h"

#include "engine/units/FeedbackTrace.h"
#include "engine/containers/ug_container.h"
#include "sdk/HostControls.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

namespace {
} // namespace

// These two pins must keep slots 0 and 1, because host control outputs are counted from slot 2.
void ug_voice_host_control_fanout::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
}

// The id at index 1, for example, belongs to plug 3. An id without a plug yields null.
UPlug* ug_voice_host_control_fanout::findOutput(int32_t hostControl) const {
    for (size_t i = 0; i < hostControls_.size(); ++i)
        if (hostControls_[i] == hostControl && kFirstOutput + i < plugs.size())
            return plugs[kFirstOutput + i];
    return nullptr;
}

void ug_voice_host_control_fanout::connectHostControl(ug_container* hostContainer, int32_t hostControl,
                                                      UPlug* destination) {
    if (!destination)
        return;
    // A repeated id shares its existing output, which keeps the type and flags taken from its
    // first destination.
    if (UPlug* out = findOutput(hostControl)) {
        connect(out, destination);
        return;
    }
    auto* out = new UPlug(this, DR_OUT, destination->dataType);
    out->flags |= static_cast<uint16_t>((destination->flags & (UPF_PARAMETER | UPF_HOST_CONTROL)) |
                                        UPF_DEFAULT_PENDING);
    // Voice/Active goes without the per-voice flag, so findFeedback does not trace from its
    // output.
    if (isVoiceHostControl(hostControl) && hostControl != hostControlVoiceActive)
        out->flags |= UPF_VOICE_HOST_CONTROL;
    addPlug(out);
    out->allocateValue();
    if (hostControl == hostControlVoicePitch && out->dataType != DT_AUDIO)
        out->setValueFromText(u"5");
    // Appended once per new plug, which keeps index i matched to plug 2 + i.
    hostControls_.push_back(hostControl);
    connect(out, destination);
    if (hostContainer)
        hostContainer->addVoiceHostControlPlug(hostControl, out);
}

ug_base* ug_voice_host_control_fanout::createClone(CloneMap& cloneMap) {
    auto* copy = static_cast<ug_voice_host_control_fanout*>(ug_base::createClone(cloneMap));
    if (!copy)
        return nullptr;
    // clone() builds an object with an empty id list, so the ids must be copied here for
    // findOutput to work on the copy.
    copy->hostControls_ = hostControls_;
    for (size_t i = 0; i < hostControls_.size() && kFirstOutput + i < copy->plugs.size(); ++i) {
        UPlug* plug = copy->plugs[kFirstOutput + i];
        plug->allocateValue();
        plug->copyValueFrom(plugs[kFirstOutput + i]);
        // Registration uses the copy's own container, not the one that holds the source.
        if (copy->container)
            copy->container->addVoiceHostControlPlug(hostControls_[i], plug);
    }
    return copy;
}

FeedbackTrace* ug_voice_host_control_fanout::findFeedback() {
    for (UPlug* out : plugs) {
        if (out->direction != DR_OUT || !(out->flags & UPF_VOICE_HOST_CONTROL))
            continue;
        for (size_t c = 0; c < out->connections.size(); ++c) {
            if (FeedbackTrace* trace = out->connections[c]->traceFeedback())
                return trace;
        }
    }
    return nullptr;
}

// An inputLatency of -1 means not yet determined; a value already set is kept.
int ug_voice_host_control_fanout::compensateLatency() {
    // The oversampler's input filter delays what enters an oversampled graph; no oversampler
    // reports one yet, so the outputs carry no latency.
    if (inputLatency == -1)
        inputLatency = 0;
    return inputLatency;
}

int ug_voice_host_control_fanout::getCumulativeLatency() {
    cumulativeLatency = compensateLatency();
    return cumulativeLatency;
}

int ug_voice_host_control_fanout::open() {
    setSubProcess(&ug_base::sleepIfIdle);
    ug_base::open();
    sendInitialOutputValues();
    return 0;
}

void ug_voice_host_control_fanout::handleEvent(DspEvent* event) {
    // This event ends here and does not reach the base class, even when there is no container.
    if (event->eventType == kEventVoiceMonitor) {
        if (container)
            container->allocatePendingNotes(event->timeStamp);
        return;
    }
    ug_base::handleEvent(event);
}
