// The controller's undo history and A/B compare: a linear list of whole-state snapshots (the
// persistent parameters' voice-0 values with name, category and hash, as
// MpController::captureCurrentPreset makes them), the position of the step that matches the
// current state, and a second state to compare against. Its state is shown through three
// host controls of the controller: Presets/CanUndo, Presets/CanRedo and
// Presets/ProgramModified.
//
// Going back, forward or to the other side hands a snapshot to the controller's
// setPresetFromDaw, which is asynchronous: the state arrives on the controller's next timer
// tick. A snapshot without any parameter is never handed over, so an empty state can never
// replace the user's sound.
//
// Message thread only; never the audio thread.
#pragma once

#include "engine/patch/DawPreset.h"

#include <cstdint>
#include <string>
#include <vector>

class MpController;

class UndoHistory {
public:
    // The editor's commands, as the PatchCommands host control carries them.
    static constexpr int32_t commandUndo = 17;
    static constexpr int32_t commandRedo = 18;
    static constexpr int32_t commandChooseA = 19;
    static constexpr int32_t commandChooseB = 20;
    static constexpr int32_t commandCopyAToB = 21;

    struct Step {
        std::string description; // UTF-8; empty for the starting point
        DawPreset snapshot;
    };

    // The history restarts from one snapshot (position 0); the host controls follow.
    void reset(MpController& controller, DawPreset snapshot);
    // Drops the steps after the position, appends the step and moves the position to it.
    // Answers the stored snapshot (valid until the history changes).
    const DawPreset& pushStep(std::string description, DawPreset snapshot);
    // Records the current state as a step, only while capture is on.
    void addStep(MpController& controller, const std::string& description);

    // The state at the position differs from the starting point.
    bool isModified() const;
    bool canUndo() const;
    bool canRedo() const;
    // Writes CanUndo, CanRedo and ProgramModified (MpController::setHostControlFlag).
    void refreshHostControls(MpController& controller);

    // Runs one of the five commands; any other command does nothing. Answers whether the
    // command was one of them.
    bool runCommand(MpController& controller, int32_t command);
    void undo(MpController& controller);
    void redo(MpController& controller);
    void chooseA(MpController& controller);
    void chooseB(MpController& controller);
    void copyAToB(MpController& controller);

    void setCapture(bool on) { capture_ = on; }
    bool isCapturing() const { return capture_; }

    // ---- Inspection ----
    const std::vector<Step>& steps() const { return steps_; }
    int32_t position() const { return position_; }
    bool isSideA() const { return sideA_; }
    const DawPreset& comparePreset() const { return comparePreset_; }

private:
    int32_t stepCount() const { return static_cast<int32_t>(steps_.size()); }
    // Hands a snapshot over unless it holds no parameter.
    static void handOver(MpController& controller, const DawPreset& preset);
    // Records the current state as a step, hands the other side's state over and keeps the
    // current one as the other side.
    void switchSides(MpController& controller, const char* description);

    std::vector<Step> steps_;
    DawPreset comparePreset_;
    int32_t position_ = -1;
    bool sideA_ = true;
    bool capture_ = false;
};
