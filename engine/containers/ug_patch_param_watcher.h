// "KV Patch Parameter Watcher": the unit through which module outputs write back into patch
// parameters (meters, learned values, host controls a module reports). It owns one input
// plug per watched output; each change of an input is written into its parameter, for the
// watcher's voice when the input is fed by a polyphonic unit, else for voice 0. Watchers
// cloned per voice keep only the inputs of their voice, and are never suspended with it.
//
// Wired on the graph-build thread; receives its inputs on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <vector>

class dsp_patch_parameter_base;

class ug_patch_param_watcher : public ug_base {
public:
    enum Pin { kMidiIn = 0, kMidiOut = 1, kVoiceId = 2, kFirstInput = 3 };

    ug_patch_param_watcher();
    ug_base* clone(CloneMap&) override { return new ug_patch_param_watcher(); }
    void listPins(ug_pin_list& pins) override;
    void bindPinValue(int pinIndex, UPlug* plug) override;

    // ---- Build thread -------------------------------------------------------------------
    // Watches a module output bound to (module handle, parameter id).
    UPlug* watchModuleParameter(int32_t moduleHandle, int32_t parameterIndex, UPlug* source);
    // Watches a module output bound to a host control (or, for a parameter pin, to the
    // parameter whose handle is that number).
    UPlug* watchHostControl(int32_t hostControl, UPlug* source);
    // After voice expansion: marks inputs fed by polyphonic units; a clone drops the others.
    void pruneInputs();
    ug_base* createClone(CloneMap& cloneMap) override;

    // Not on the audio thread: gives every text and blob input room for the largest value an
    // event can carry, so that watching never allocates while running.
    int open() override;

    // ---- Audio thread -------------------------------------------------------------------
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    const std::vector<dsp_patch_parameter_base*>& parameters() const { return parameters_; }
    int32_t voiceId() const { return voiceId_; }

private:
    UPlug* addWatchedInput(UPlug* source);
    void writeInput(size_t input, int32_t voice);

    std::vector<dsp_patch_parameter_base*> parameters_; // one per input from plug 3 on
    int32_t voiceId_ = 0;
};
