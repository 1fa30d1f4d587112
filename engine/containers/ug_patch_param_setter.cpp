/*
 * Builds and keeps the output plugs that carry parameters and host controls to module inputs. The
 * connect methods look in routes_ for an output that already carries the source and otherwise make
 * one with newOutput, record the route and register the plug with the parameter or container that
 * will drive it. transferOutput and createClone have to keep plugs and routes_ in step, since a
 * route refers to its output by pointer. Once opened, the unit sends its initial values and, in a
 * polyphonic container, advances the voice cursor through an event that schedules its own
 * successor.
 */
#include "engine/containers/ug_patch_param_setter.h"

#include "engine/patch/DspPatchManagerHooks.h"
#include "engine/patch/dsp_patch_parameter.h"
#include "engine/containers/ug_container.h"
#include "sdk/HostControls.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>

namespace {
// Only these flags pass from an input to the output made for it; its other flags stay behind.
constexpr uint16_t kDestinationRoutingFlags = UPF_PARAMETER | UPF_HOST_CONTROL;
} // namespace

bool isPerVoiceParameter(const dsp_patch_parameter_base* parameter) {
    return parameter && isVoiceHostControl(parameter->hostControl);
}

ug_patch_param_setter::ug_patch_param_setter() {
    flags |= UGF_PARAMETER_SETTER;
}

void ug_patch_param_setter::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
}

// The first destination fixes the output's data type and routing flags; inputs that share the
// output later do not change them.
UPlug* ug_patch_param_setter::newOutput(UPlug* destination, uint16_t extraFlags) {
    auto* out = new UPlug(this, DR_OUT, destination->dataType);
    out->flags |= static_cast<uint16_t>((destination->flags & kDestinationRoutingFlags) | extraFlags);
    addPlug(out);
    out->allocateValue();
    return out;
}

// Host control routes hold a null parameter, so connectParameter rules out null before asking
// here.
UPlug* ug_patch_param_setter::findOutput(const dsp_patch_parameter_base* parameter) const {
    for (const Route& route : routes_)
        if (route.parameter == parameter)
            return route.output;
    return nullptr;
}

void ug_patch_param_setter::connectParameter(dsp_patch_parameter_base* parameter, UPlug* destination) {
    if (!parameter || !destination)
        return;
    if (UPlug* out = findOutput(parameter)) {
        connect(out, destination);
        return;
    }
    addParameterOutput(parameter, destination);
}

// The cast gives null both for a missing manager and for one without the extension, and then
// nothing is connected.
void ug_patch_param_setter::connectModuleParameter(int32_t moduleHandle, int32_t parameterIndex,
                                                   UPlug* destination) {
    auto* manager = dynamic_cast<IDspPatchManagerExtension*>(getPatchManager());
    if (!manager || !destination)
        return;
    connectParameter(manager->findByModuleParameter(moduleHandle, parameterIndex), destination);
}

// Makes a new output even if the parameter already has one; connectParameter does the search that
// avoids duplicates.
UPlug* ug_patch_param_setter::addParameterOutput(dsp_patch_parameter_base* parameter, UPlug* destination) {
    if (!parameter || !destination)
        return nullptr;
    const bool perVoice =
        isPerVoiceParameter(parameter) && destination->direction == DR_IN && destination->dataType != DT_MIDI;
    UPlug* out = newOutput(destination, perVoice ? UPF_DEFAULT_PENDING | UPF_VOICE_HOST_CONTROL : 0);
    // Before the first note a voice's pitch is that of key 69.
    if (perVoice && parameter->hostControl == hostControlVoicePitch && out->dataType != DT_AUDIO)
        out->setValueFromText(u"5");
    routes_.push_back({parameter, nullptr, -1, out});
    connect(out, destination);
    parameter->addConnectedPlug(out);
    return out;
}

void ug_patch_param_setter::connectHostControl(ug_container* hostContainer, int32_t hostControl,
                                               UPlug* destination) {
    if (!destination)
        return;
    // Both the container and the id must match: the same host control of another container needs
    // its own output.
    for (const Route& route : routes_) {
        if (!route.parameter && route.container == hostContainer && route.hostControl == hostControl) {
            connect(route.output, destination);
            return;
        }
    }
    // The flag for per-voice host controls is left off for hostControlVoiceActive; the pending
    // default applies to either case.
    uint16_t extra = UPF_DEFAULT_PENDING;
    if (hostControl != hostControlVoiceActive)
        extra |= UPF_VOICE_HOST_CONTROL;
    UPlug* out = newOutput(destination, extra);
    routes_.push_back({nullptr, hostContainer, hostControl, out});
    if (hostContainer)
        hostContainer->addVoiceHostControlPlug(hostControl, out);
    connect(out, destination);
}

// Does nothing when there is no second setter or this unit is the second one. The plug object
// itself moves, so its connections and the parameter's registration go on pointing at the same
// output.
void ug_patch_param_setter::transferOutput(UPlug* output) {
    ug_patch_param_setter* second = container ? container->getParameterSetterPoly() : nullptr;
    if (!second || second == this || !output)
        return;
    auto it = std::find(plugs.begin(), plugs.end(), output);
    if (it == plugs.end() || it - plugs.begin() < kFirstRoute)
        return;
    plugs.erase(it);
    // Positions shift after the erase, so indices are renumbered: with outputs at 2, 3 and 4,
    // removing 3 turns 4 into 3. The fixed pins keep their ids.
    for (size_t i = 0; i < plugs.size(); ++i) {
        plugs[i]->index = static_cast<int16_t>(i);
        if (i >= kFirstRoute)
            plugs[i]->pinId = static_cast<int32_t>(i);
    }
    // An output without a route still moves, and gets an empty route in the second setter.
    Route route{nullptr, nullptr, -1, output};
    auto r =
        std::find_if(routes_.begin(), routes_.end(), [output](const Route& x) { return x.output == output; });
    if (r != routes_.end()) {
        route = *r;
        routes_.erase(r);
    }
    output->flags |= UPF_LATE_SETTER_OUTPUT;
    output->pinId = -1;
    second->addPlug(output);
    second->routes_.push_back(route);
}

// Pairs the plugs of original and copy by position, so both must list them in the same order.
// Values are copied first, then each cloned output is registered with the same source, which from
// then on knows both.
ug_base* ug_patch_param_setter::createClone(CloneMap& cloneMap) {
    auto* copy = static_cast<ug_patch_param_setter*>(ug_base::createClone(cloneMap));
    if (!copy)
        return nullptr;
    const size_t count = std::min(plugs.size(), copy->plugs.size());
    for (size_t i = kFirstRoute; i < count; ++i) {
        copy->plugs[i]->allocateValue();
        copy->plugs[i]->copyValueFrom(plugs[i]);
    }
    // Each cloned output is registered again with what it carries.
    for (const Route& route : routes_) {
        const auto at =
            static_cast<size_t>(std::find(plugs.begin(), plugs.end(), route.output) - plugs.begin());
        // Also catches a route whose output is not among the plugs, since the search then yields
        // plugs.size().
        if (at >= count)
            continue;
        Route cloned = route;
        cloned.output = copy->plugs[at];
        copy->routes_.push_back(cloned);
        if (route.parameter)
            route.parameter->addConnectedPlug(cloned.output);
        else if (route.container)
            route.container->addVoiceHostControlPlug(route.hostControl, cloned.output);
    }
    return copy;
}

void ug_patch_param_setter::onPostBuild() {
    if (container && !plugs.empty())
        container->connectToParent(plugs[kMidiIn]);
}

int ug_patch_param_setter::open() {
    setSubProcess(&ug_base::sleepIfIdle);
    ug_base::open();
    postDeferredCall(sampleClock, &ug_base::sendInitialOutputValuesCall);
    if (container && container->isPolyphonic()) {
        // With blocks of 64 samples the period is 256 and the first wake falls 512 samples after
        // the current clock.
        wakePeriod_ = 4 * getBlockSize();
        if (wakePeriod_ > 0)
            queueEvent(sampleClock + 2 * wakePeriod_, kEventVoiceWake, 0);
        // Replaces the sleepIfIdle set above, which stays in force only for containers that are
        // not polyphonic.
        setSubProcess(&ug_base::subProcessNothing);
    }
    return 0;
}

void ug_patch_param_setter::handleEvent(DspEvent* event) {
    if (event->eventType != kEventVoiceWake) {
        ug_base::handleEvent(event);
        return;
    }
    if (container)
        container->nextVoiceCursor();
    // Counting from the event's own time stamp keeps the spacing exact: wakes due at 512, 768 and
    // 1024 do not drift with the moment of handling.
    if (wakePeriod_ > 0)
        queueEvent(event->timeStamp + wakePeriod_, kEventVoiceWake, 0);
}
