// The controller's seams towards host-control roles, the undo history and the preset list:
// what the controller does for them before those parts fill them in. The messaging code calls
// these at the points where they act (an undo step per edit, ProgramModified, host-control
// reactions, applying a preset).
#include "plugin/MpController.h"

#include "sdk/DebugTrace.h"

MpParameter* MpController::findHostControlParameter(int32_t hostControlId) {
    for (const auto& parameter : parameters_) {
        if (parameter->getHostControl() == hostControlId)
            return parameter.get();
    }
    return createHostControlParameter(hostControlId);
}

MpParameter* MpController::createHostControlParameter(int32_t) {
    return nullptr; // no role has a creator yet
}

void MpController::handleHostControl(int32_t, int32_t, int64_t, const void*, int32_t) {}

void MpController::pauseUndoCapture() {}

void MpController::recordUndoStep() {
    addUndoStep("Change Parameters");
}

void MpController::scanPresets() {}

void MpController::addUndoStep(const std::string&) {}

void MpController::resetUndoHistory() {}

void MpController::enableUndoCapture() {}

void MpController::setPreset(const DawPreset& preset) {
    if (isDebugTraceEnabled())
        appendDebugTrace("MpController::setPreset()\n");

    for (const auto& [handle, state] : preset.parameters) {
        MpParameter* parameter = findParameter(handle);
        if (!parameter || parameter->datatype != state.dataType)
            continue;
        if (parameter->ignoreProgramChange && preset.respectIgnoreProgramChange && !preset.resetAll)
            continue;
        bool changed = false;
        for (std::size_t voice = 0; voice < state.values.size() && voice < MpParameter::maxVoices; ++voice) {
            const std::string& value = state.values[voice];
            if (parameter->setFieldRaw(gmpi::FieldValue, static_cast<int64_t>(value.size()), value.data(),
                                       static_cast<int32_t>(voice)))
                changed = true;
        }
        parameter->afterValueSet();
        if (changed)
            parameter->afterValueChanged();
    }
}
