// What the patch manager and its parameters ask of the containers around them beyond the
// engine core's ug_container: clock conversion, the voices of a polyphonic container, the
// patch automator with its MIDI output, and parameter routing. A container class offers these
// by deriving from IPatchContainerHooks as well as from ug_container; the manager and the
// parameters find the hooks with one dynamic_cast while the graph is built and keep the
// pointer. A container without them behaves as the defaults say (times unchanged, nothing
// sent, nothing routed).
//
// The patch manager's interface beyond the engine core's IDspPatchManager is here too
// (IDspPatchManagerExtension); DspPatchManager and DspPatchManagerProxy implement both.
//
// Audio thread while the graph runs (the routing calls: build thread).
#pragma once
#include "engine/patch/IDspPatchManager.h"

#include <algorithm>
#include <cstdint>
#include <string>

class UPlug;
class ug_container;
class dsp_patch_parameter_base;

class IPatchContainerHooks {
public:
    virtual ~IPatchContainerHooks() = default;

    // ---- Clock (audio thread) ----
    // A time of the patch manager's clock in this container's clock.
    virtual int64_t toLocalTime(int64_t time) { return time; }

    // ---- Voices of a polyphonic container (audio thread) ----
    // A polyphonic gate opened (value above 0) or closed for a voice, at this container's time.
    virtual void noteOn(int64_t localTime, int32_t voice) {}
    virtual void noteOff(int64_t localTime, int32_t voice) {}
    // Host controls 14 ("VoiceAllocationMode") and 40 ("Portamento") for the voice list.
    virtual void storeVoiceSetting(int32_t hostControl, int32_t value) {}
    // The same with the parameter's numeric value (Portamento is a float).
    virtual void storeVoiceSettingValue(int32_t hostControl, double value) {
        const double clamped = value != value ? 0.0 : std::clamp(value, -2147483648.0, 2147483647.0);
        storeVoiceSetting(hostControl, static_cast<int32_t>(clamped));
    }

    // ---- Patch automator (audio thread) ----
    virtual bool hasMidiAutomatorOutput() { return false; }
    // Sends a parameter's value as MIDI when it differs from lastSent (the caller's slot).
    virtual void sendParameterAsMidi(float normalised, int32_t channelOrVoice, int32_t midiCode,
                                     const std::u16string& sysexTemplate, int32_t& lastSent) {}
    virtual void sendProgramChange(int32_t program) {}
    // Lets the patch automator pass host tempo, transport and song position on.
    virtual void enablePatchAutomator() {}
    virtual void setPatchAutomatorMidiChannel(int32_t channel) {}

    // ---- Parameter routing (build thread) ----
    // This container's parameter setter drives plug from the parameter.
    virtual void connectParameter(dsp_patch_parameter_base* parameter, UPlug* plug) {}
    // The nearest polyphonic container at or above this one, else the outermost reached.
    virtual ug_container* polyphonicAncestor() { return nullptr; }
    // The container's host-control router; false when it has none.
    virtual bool connectHostControl(int32_t hostControl, UPlug* plug) { return false; }
};

// The hooks of a container, or null when it offers none. Build thread (a dynamic_cast).
IPatchContainerHooks* patchHooksOf(ug_container* container);

class IDspPatchManagerExtension : public IDspPatchManager {
public:
    // Sets a flag that nothing reads.
    virtual void setFlag(bool on) = 0;
    // Files the parameter under its new MIDI code (-2: learning; -1: none).
    virtual void setMidiController(dsp_patch_parameter_base* parameter, int32_t code) = 0;
    virtual ug_container* getContainer() = 0;
    // Every parameter bound to the container's handle follows its voices.
    virtual void attachVoiceContainer(ug_container* container) = 0;
    virtual dsp_patch_parameter_base* findByModuleParameter(int32_t moduleHandle,
                                                            int32_t moduleParameterId) = 0;
};
