// The host parameters as the processor creates them: one description per public parameter
// of the controller (its host-mirrored list, in that order), with the kind, range, items,
// default and value text that the plug-in framework's parameter object gets. The processor
// turns each description into a framework parameter; tests check the descriptions without
// the framework.
//
// Built on the thread that constructs the processor, after the controller is initialised.
#pragma once

#include "plugin/bridge/HostParameterText.h"

#include <cstdint>
#include <string>
#include <vector>

class MpController;
class MpParameter;

enum class HostParameterKind { Float, Bool, Choice };

struct HostParameterInfo {
    std::int32_t hostIndex = 0;
    std::string id;   // the host index as decimal text; its version hint is 1
    std::string name; // UTF-8
    std::int32_t handle = -1;
    HostParameterKind kind = HostParameterKind::Float;

    // Float: the range (smaller end first), the default and the value text.
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    ValueTextFunction valueText = nullptr;

    // Bool: the default.
    bool defaultOn = false;

    // Choice: the item texts in order and the default item.
    std::vector<std::string> items;
    int defaultItem = 0;
};

inline constexpr int hostParameterVersionHint = 1;

// The value text a float parameter gets, by handle (customizeParameter's choice, or the
// default one when the processor is given none).
using ValueTextChooser = ValueTextFunction (*)(std::int32_t handle);

// One description. An int or int64 parameter with an enumeration list is a choice whose
// default is the item carrying the parameter's value (the last such item; 0 when none); a bool
// parameter is a bool; every other one is a float over the span of its values at normalised 0
// and 1, starting at its value.
HostParameterInfo describeHostParameter(MpParameter& parameter, std::int32_t hostIndex,
                                        ValueTextChooser chooser);

// Every public parameter of an initialised controller, in host order.
std::vector<HostParameterInfo> describeHostParameters(MpController& controller, ValueTextChooser chooser);

// The host-normalised value (0..1) of a public parameter: its normalised value, turned round
// when its document range runs downwards.
float hostNormalisedValue(const MpParameter& parameter, bool inverted);
