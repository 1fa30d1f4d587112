/*
 * Moves a cursor over stored whole-state snapshots and swaps the current state with a second one
 * for A/B compare. New states enter through pushStep, either from addStep for edits or from
 * switchSides when the side changes. Stored states leave through handOver, which passes them to
 * the controller. Changes of the position end in refreshHostControls, so the host controls agree
 * with canUndo, canRedo and isModified.
 */
#include "plugin/controller/UndoManager.h"

#include "plugin/controller/MpController.h"

#include <utility>

namespace {

bool isEmptyPreset(const DawPreset& preset) {
    return preset.parameters.empty() && preset.hash == 0;
}

} // namespace

// The side and the compare state are left alone, so a restart while on B still keeps A's state for
// the way back.
void UndoHistory::reset(MpController& controller, DawPreset snapshot) {
    steps_.clear();
    position_ = -1;
    pushStep({}, std::move(snapshot));
    refreshHostControls(controller);
}

const DawPreset& UndoHistory::pushStep(std::string description, DawPreset snapshot) {
    // With five steps and position 2, steps 3 and 4 go and the new one lands at index 3. On an
    // empty list the position is -1, the test fails and the first step gets index 0.
    if (position_ < stepCount() - 1)
        steps_.erase(steps_.begin() + (position_ + 1), steps_.end());
    position_ = stepCount();
    steps_.push_back(Step{std::move(description), std::move(snapshot)});
    return steps_.back().snapshot;
}

void UndoHistory::addStep(MpController& controller, const std::string& description) {
    if (!capture_)
        return;
    // Read before the push, which changes all three answers. A push leaves nothing to redo, so a
    // refresh is due when undo was off, when redo was on, or when the modified state flipped.
    const bool couldUndo = canUndo();
    const bool couldRedo = canRedo();
    const bool wasModified = isModified();
    pushStep(description, controller.captureCurrentPreset({}));
    if (!couldUndo || couldRedo || wasModified != isModified())
        refreshHostControls(controller);
}

bool UndoHistory::isModified() const {
    // Hashes are compared, so a later step whose hash equals step 0's counts as unmodified.
    return position_ > 0 && position_ < stepCount() &&
           steps_.front().snapshot.hash != steps_[static_cast<std::size_t>(position_)].snapshot.hash;
}

bool UndoHistory::canUndo() const {
    return position_ > 0 && position_ < stepCount();
}

bool UndoHistory::canRedo() const {
    return position_ >= 0 && position_ < stepCount() - 1;
}

void UndoHistory::refreshHostControls(MpController& controller) {
    controller.setHostControlFlag(hostControlCanUndo, canUndo());
    controller.setHostControlFlag(hostControlCanRedo, canRedo());
    controller.setHostControlFlag(hostControlProgramModified, isModified());
}

// True means the command was recognised, even when undo or redo had nowhere to go.
bool UndoHistory::runCommand(MpController& controller, int32_t command) {
    switch (command) {
    case commandUndo:
        undo(controller);
        return true;
    case commandRedo:
        redo(controller);
        return true;
    case commandChooseA:
        chooseA(controller);
        return true;
    case commandChooseB:
        chooseB(controller);
        return true;
    case commandCopyAToB:
        copyAToB(controller);
        return true;
    default:
        return false;
    }
}

void UndoHistory::handOver(MpController& controller, const DawPreset& preset) {
    if (preset.parameters.empty())
        return;
    controller.setPresetFromDaw(preset);
}

void UndoHistory::undo(MpController& controller) {
    if (!canUndo())
        return;
    --position_;
    DawPreset& snapshot = steps_[static_cast<std::size_t>(position_)].snapshot;
    snapshot.addToUndo = false; // arriving, it must not restart this history
    handOver(controller, snapshot);
    refreshHostControls(controller);
}

void UndoHistory::redo(MpController& controller) {
    if (!canRedo())
        return;
    // At position 1 of three steps this hands over step 2, and the position then becomes 2.
    DawPreset& snapshot = steps_[static_cast<std::size_t>(position_ + 1)].snapshot;
    snapshot.addToUndo = false;
    handOver(controller, snapshot);
    ++position_;
    refreshHostControls(controller);
}

// A switch keeps the captured snapshot's addToUndo flag: when the other side's state arrives
// the history restarts from it, so the switch itself is not an undoable step.
void UndoHistory::chooseA(MpController& controller) {
    if (sideA_)
        return;
    sideA_ = true;
    switchSides(controller, "Choose A");
}

void UndoHistory::chooseB(MpController& controller) {
    if (!sideA_)
        return;
    sideA_ = false;
    if (isEmptyPreset(comparePreset_)) {
        // The first visit to B starts it as a copy of A.
        comparePreset_ = controller.captureCurrentPreset({});
        // Both sides are equal at this point, so nothing is handed over and no step is recorded.
        return;
    }
    switchSides(controller, "Choose B");
}

void UndoHistory::switchSides(MpController& controller, const char* description) {
    // A copy, so that moving it into comparePreset_ below leaves the history's own snapshot
    // intact.
    DawPreset current = pushStep(description, controller.captureCurrentPreset({}));
    refreshHostControls(controller);
    // Must come before the assignment below, which overwrites the state being handed over.
    handOver(controller, comparePreset_);
    comparePreset_ = std::move(current);
}

void UndoHistory::copyAToB(MpController& controller) {
    // comparePreset_ holds whichever side is not active. On A it is B's state and is overwritten
    // with the current one; on B it is A's state and is sent to the controller. Neither case
    // pushes a step here.
    if (sideA_)
        comparePreset_ = controller.captureCurrentPreset({});
    else
        handOver(controller, comparePreset_);
}
