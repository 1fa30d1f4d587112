// The controller's hooks towards host-control roles and the undo history: the points where
// the messaging code records an undo step per edit and Initialize restarts the history.
#include "plugin/controller/MpController.h"

MpParameter* MpController::existingHostControlParameter(int32_t hostControlId) const {
    for (const auto& parameter : parameters_) {
        if (parameter->getHostControl() == hostControlId)
            return parameter.get();
    }
    return nullptr;
}

MpParameter* MpController::findHostControlParameter(int32_t hostControlId) {
    if (MpParameter* parameter = existingHostControlParameter(hostControlId))
        return parameter;
    return createHostControlParameter(hostControlId);
}

void MpController::setHostControlFlag(int32_t hostControlId, bool value) {
    MpParameter* parameter = existingHostControlParameter(hostControlId);
    if (!parameter) {
        if (!value)
            return; // made later, it starts false anyway
        parameter = createHostControlParameter(hostControlId);
        if (!parameter)
            return;
    }
    const char byte = value ? 1 : 0;
    parameter->setFieldRaw(gmpi::FieldValue, 1, &byte, 0);
}

void MpController::pauseUndoCapture() {
    undoHistory_.setCapture(false);
}

void MpController::recordUndoStep() {
    undoHistory_.setCapture(true);
    addUndoStep("Change Parameters");
}

void MpController::addUndoStep(const std::string& description) {
    undoHistory_.addStep(*this, description);
}

void MpController::resetUndoHistory() {
    undoHistory_.reset(*this, captureCurrentPreset({}));
}

void MpController::enableUndoCapture() {
    undoHistory_.setCapture(true);
}
