// "KV Patch Parameter Setter": the unit through which a container's patch parameters and
// host controls drive module inputs. It owns one output plug per parameter (or host
// control) route; every input bound to the same parameter shares that output. Outputs that
// feed an automation path move to the container's second setter, whose values arrive one
// block later. In a polyphonic container it also paces the voice-wake cycle.
//
// Wired on the graph-build thread; opened, and driven by the parameters, on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <vector>

class dsp_patch_parameter_base;

// Plug flags of the parameter routing units (beside those of UPlug.h).
enum RoutingPlugFlag : uint16_t {
    UPF_WATCHED_POLYPHONIC = 0x400, // a watcher input fed by a polyphonic unit
    UPF_LATE_SETTER_OUTPUT = 0x800, // an output moved to the second setter: one block late
};

class ug_patch_param_setter : public ug_base {
public:
    enum Pin { kMidiIn = 0, kMidiOut = 1, kFirstRoute = 2 };

    // What one output plug carries: a parameter (parameter set) or a container's host
    // control (container and id set). Outputs added for the default of an input without a
    // parameter have no route.
    struct Route {
        dsp_patch_parameter_base* parameter = nullptr;
        ug_container* container = nullptr;
        int32_t hostControl = -1;
        UPlug* output = nullptr;
    };

    ug_patch_param_setter();
    ug_base* clone(CloneMap&) override { return new ug_patch_param_setter(); }
    void listPins(ug_pin_list& pins) override;

    // ---- Build thread -------------------------------------------------------------------
    // The parameter's output drives plug (a new output when the parameter has none yet).
    void connectParameter(dsp_patch_parameter_base* parameter, UPlug* destination);
    // The parameter that stands for (module handle, parameter id) drives destination;
    // nothing when the patch manager has no such parameter.
    void connectModuleParameter(int32_t moduleHandle, int32_t parameterIndex, UPlug* destination);
    // A new output of the destination's type, registered with the parameter it carries.
    UPlug* addParameterOutput(dsp_patch_parameter_base* parameter, UPlug* destination);
    // The per-voice host control of a container (Voice/VirtualVoiceId) drives destination.
    void connectHostControl(ug_container* hostContainer, int32_t hostControl, UPlug* destination);
    // Moves an output and its route to the container's second setter (flag 0x800).
    void transferOutput(UPlug* output) override;
    ug_base* createClone(CloneMap& cloneMap) override;
    // Ties the setter behind the patch automator in processing order.
    void onPostBuild() override;

    // ---- Audio thread -------------------------------------------------------------------
    // Sends the start-up values at the unit's clock; in a polyphonic container starts the
    // voice-wake cycle (first after two periods of four blocks).
    int open() override;
    void handleEvent(DspEvent* event) override;

    const std::vector<Route>& routes() const { return routes_; }
    // The output that carries the parameter, or null.
    UPlug* findOutput(const dsp_patch_parameter_base* parameter) const;
    int32_t wakePeriod() const { return wakePeriod_; }

private:
    UPlug* newOutput(UPlug* destination, uint16_t extraFlags);

    std::vector<Route> routes_;
    int32_t wakePeriod_ = 0;
};

// Whether the parameter carries a per-voice host control (one value per voice).
bool isPerVoiceParameter(const dsp_patch_parameter_base* parameter);
