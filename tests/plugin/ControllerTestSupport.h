// Shared set-up of the controller tests: raw values as parameters hold them, and a state
// manager wired to a controller the way the plug-in processor wires them.
#pragma once

#include "plugin/controller/MpController.h"
#include "plugin/state/ParameterTable.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "sdk/RawView.h"

#include <tinyxml2.h>

#include <cstring>
#include <string>
#include <string_view>

namespace plugintest {

// The value's own bytes.
template <class T> std::string raw(T value) {
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The UTF-16 code units of a text, without a terminator.
inline std::string raw16(std::u16string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

inline RawView view(const std::string& bytes) {
    return rawViewOf(bytes);
}

// The float a value of four bytes holds; otherwise for a value of any other size.
inline float floatOf(const std::string& bytes, float otherwise = 0.0f) {
    float f = otherwise;
    if (bytes.size() == 4)
        std::memcpy(&f, bytes.data(), 4);
    return f;
}

// Builds the state manager's table from a parameters document and passes every preset it
// hands over to the controller's applyPresetToParameters.
inline void wireStateManager(ProcessorStateMgrVst3& stateManager, MpController& controller,
                             std::string_view document) {
    tinyxml2::XMLDocument doc;
    doc.Parse(document.data(), document.size());
    stateManager.initParameterTable(findParametersElement(doc));
    stateManager.setPresetChangedCallback([&controller](const ProcessorStateMgr::PresetPtr& preset) {
        controller.applyPresetToParameters(preset);
    });
}

} // namespace plugintest
