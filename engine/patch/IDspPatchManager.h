// The patch manager's interface as the engine core sees it: the parameters of one container
// and the services around them (MIDI to parameters, host changes, presets). The engine's
// patch manager implements it; the audio master and unit generators only call through it.
// Audio thread while the graph runs, build thread while it is built.
#pragma once
#include <cstdint>
#include <string>

namespace gmpi::hosting {
class my_input_stream;
}
class UPlug;
class ug_container;
struct FeedbackTrace;
struct DawPreset;
struct VoiceControlState;
class dsp_patch_parameter_base;

class IDspPatchManager {
public:
    virtual ~IDspPatchManager() = default;
    virtual void initialise() = 0;
    virtual void onMidi(VoiceControlState* voiceState, int64_t time, const uint8_t* bytes, int32_t length,
                        bool flag) = 0;
    virtual void resendAll() = 0;
    virtual void receiveMessage(int32_t messageId, gmpi::hosting::my_input_stream& stream) = 0;
    virtual void dispatchController(ug_container* container, int64_t time, int32_t midiCode, float normalised,
                                    bool pedalsForHostControls, bool pedalsForParameters) = 0;
    virtual void setControllerRaw(int64_t time, int32_t midiCode, const void* bytes, int32_t size) = 0;
    virtual void setByIndexNormalised(int64_t time, int32_t index, float value, int32_t flags) = 0;
    // Audio thread: host parameter changes arrive here (flags 0).
    virtual void setByHandleNormalised(int64_t time, int32_t handle, float value, int32_t flags) = 0;
    virtual void applyPreset(const DawPreset& preset) = 0;
    virtual void readPresetXml(const std::string& text, bool force) = 0;
    virtual void writePresetXml(std::string& text, bool all) = 0;
    virtual dsp_patch_parameter_base* findByHostControl(int32_t hostControl, int32_t moduleHandle) = 0;
    virtual dsp_patch_parameter_base* createParameter(int32_t typeNumber) = 0;
    virtual dsp_patch_parameter_base* bindHostControlPlug(int32_t hostControl, UPlug* plug) = 0;
    virtual void routeHostControl(int32_t hostControl, UPlug* plug) = 0;
    virtual dsp_patch_parameter_base* bindPlugByHandle(int32_t handle, UPlug* plug) = 0;
    virtual FeedbackTrace* tracePolyphonicParameters(ug_container* container) = 0;
    virtual void setMidiChannel(int32_t channel) = 0;
    virtual int32_t getMidiChannel() = 0;
};
