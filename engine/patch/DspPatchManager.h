// The patch manager of a container: owns the container's patch parameters
// (dsp_patch_parameter.h) and the services around them. It creates parameters by type
// number, registers their handles, routes host-control and parameter pins to them, turns
// incoming MIDI (control changes, RPN, NRPN, data entry, SysEx, MIDI 2.0 control changes and
// RPN) into MIDI codes and dispatches them to the parameters assigned to those codes (MIDI
// learn included), applies host changes and presets, and reads and writes the container's
// state as a small preset XML text (TinyXML, one-space indent), which the engine uses to
// carry values across a rebuild. A container inside an oversampler gets a
// DspPatchManagerProxy that forwards to the enclosing manager and converts time stamps.
//
// Built and read from the document on the graph-building thread; afterwards the audio thread
// calls it. The audio-thread paths (MIDI, host changes, raw presets, learn) allocate nothing;
// the preset XML texts allocate and belong to the threads that hand them over.
#pragma once
#include "engine/patch/DspPatchManagerHooks.h"
#include "engine/graph/PatchLoader.h"
#include "engine/patch/dsp_patch_parameter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

class DspPatchManager : public IDspPatchManagerExtension {
public:
    explicit DspPatchManager(ug_container* container);
    ~DspPatchManager() override; // deletes the parameters

    // ---- Build thread ------------------------------------------------------------------
    // The PatchManager element: "MidiChannel", then one parameter per child of "Parameters"
    // (by its "DataType"; an unknown type is skipped), each set up from its element.
    void readFromXml(TiXmlElement* patchManagerElement);
    // Once the graph is built: index table, handles, shell, first transmission.
    void initialise() override;

    // ---- Audio thread ------------------------------------------------------------------
    // MIDI 1.0 bytes or a MIDI 2.0 packet (at least 4 bytes, first nibble 5 or less). Every
    // message is checked against its layout's length before a byte of it is read. flag set:
    // only what must pass whatever the flag (the Roland SysEx, the RPN 0 of MIDI 2.0).
    void onMidi(VoiceControlState* voiceState, int64_t time, const uint8_t* bytes, int32_t length,
                bool flag) override;
    void resendAll() override;
    // "EIPC" (ignore-program-change emulation on), "setc" (int32 MIDI channel).
    void receiveMessage(int32_t messageId, gmpi::hosting::my_input_stream& stream) override;
    void dispatchController(ug_container* container, int64_t time, int32_t midiCode, float normalised,
                            bool pedalsForHostControls, bool pedalsForParameters) override;
    void setControllerRaw(int64_t time, int32_t midiCode, const void* bytes, int32_t size) override;
    void setByIndexNormalised(int64_t time, int32_t index, float value, int32_t flags) override;
    void setByHandleNormalised(int64_t time, int32_t handle, float value, int32_t flags) override;
    // Raw values per voice (voices beyond a parameter's voice count are skipped).
    void applyPreset(const DawPreset& preset) override;
    // Voice pitch from a tuning table entry (1/16384 semitone) under code 0x13000000 | note.
    void dispatchTuning(ug_container* container, int64_t time, int32_t note, int32_t tuning);

    // ---- Preset XML (not the audio thread's steady state: allocates) --------------------
    // Applies a preset text; a text that does not parse, or lacks both root elements,
    // changes nothing. With force every value is set quietly; without, changed voices are
    // updated.
    void readPresetXml(const std::string& text, bool force) override;
    // all: also the non-persistent parameters that matter for a rebuild.
    void writePresetXml(std::string& text, bool all) override;

    // ---- Lookups and routing -----------------------------------------------------------
    dsp_patch_parameter_base* findByHostControl(int32_t hostControl, int32_t moduleHandle) override;
    dsp_patch_parameter_base* createParameter(int32_t typeNumber) override;
    dsp_patch_parameter_base* bindHostControlPlug(int32_t hostControl, UPlug* plug) override;
    void routeHostControl(int32_t hostControl, UPlug* plug) override;
    dsp_patch_parameter_base* bindPlugByHandle(int32_t handle, UPlug* plug) override;
    FeedbackTrace* tracePolyphonicParameters(ug_container* container) override;
    void setMidiChannel(int32_t channel) override { midiChannel_ = channel; }
    int32_t getMidiChannel() override { return midiChannel_; }
    void setFlag(bool on) override { flag_ = on; }
    void setMidiController(dsp_patch_parameter_base* parameter, int32_t code) override;
    ug_container* getContainer() override { return container_; }
    void attachVoiceContainer(ug_container* container) override;
    dsp_patch_parameter_base* findByModuleParameter(int32_t moduleHandle, int32_t moduleParameterId) override;
    virtual dsp_patch_parameter_base* findByHandle(int32_t handle);

    // ---- State, for the container and tests ---------------------------------------------
    const std::vector<std::unique_ptr<dsp_patch_parameter_base>>& parameters() const { return parameters_; }
    dsp_patch_parameter_base* learningParameter() const { return learning_; }
    // The parameters registered under exactly this key.
    std::vector<dsp_patch_parameter_base*> parametersForKey(int32_t key) const;
    bool ignoreProgramChangeEmulation() const { return emulateIgnoreProgramChange_; }
    uint16_t rpnNumber() const { return rpn_; }
    uint16_t nrpnNumber() const { return nrpn_; }
    const std::vector<dsp_patch_parameter_base*>& indexTable() const { return indexTable_; }

    // The 14-bit setters of running controller values.
    static void setMidiLsb(uint16_t& slot, int32_t value) {
        slot = static_cast<uint16_t>(value + (slot & 0x3F80));
    }
    static void setMidiMsb(uint16_t& slot, int32_t value) {
        slot = static_cast<uint16_t>((value << 7) | (slot & 0x7F));
    }

private:
    using MapEntry = std::pair<int32_t, dsp_patch_parameter_base*>;

    void onMidi1(ug_container* container, int64_t time, const uint8_t* bytes, int32_t length, bool flag);
    void onMidi2(ug_container* container, int64_t time, const uint8_t* bytes, int32_t length, bool flag);
    void onControlChange(ug_container* container, int64_t time, int32_t controller, int32_t value, bool flag);
    void resetControllers(ug_container* container, int64_t time, bool midi2);
    void applyParamValues(TiXmlElement* element, dsp_patch_parameter_base* parameter, int32_t voiceCount,
                          bool force);
    // The first and one-past-last map entries of a key.
    std::pair<size_t, size_t> range(int32_t key) const;
    int32_t containerId(ug_container* container) const;
    IPatchContainerHooks* hooks() const { return hooks_; }

    std::vector<std::unique_ptr<dsp_patch_parameter_base>> parameters_;
    dsp_patch_parameter_base* learning_ = nullptr;
    // The controller map: an ordered multimap kept as a sorted vector with room for one
    // entry per parameter, so that learning on the audio thread allocates nothing.
    std::vector<MapEntry> controllerMap_;
    ug_container* container_;
    IPatchContainerHooks* hooks_ = nullptr;
    int32_t midiChannel_ = -1;
    std::vector<dsp_patch_parameter_base*> indexTable_;
    std::array<uint16_t, 32> fourteenBit_{};
    uint16_t rpn_ = 0xFFFF;
    uint16_t nrpn_ = 0xFFFF;
    // Last 14-bit value per parameter number: NRPN 0 - 0x3FFF, RPN with bit 14 set, and one
    // slot for "none selected".
    std::vector<uint16_t> parameterNumberValues_;
    bool emulateIgnoreProgramChange_ = false;
    bool flag_ = false;
};

// Build thread: a new DspPatchManager for the container, read from its "PatchManager"
// element, with the saved state of the container's handle (if any) restored with force.
// The graph loader reads every container's patch manager with it; null when allocation fails.
IDspPatchManager* readDspPatchManager(ug_container* container, TiXmlElement* element,
                                      const SavedPatchStates* saved);

// What a patch-manager proxy needs of its oversampler: the enclosing patch manager and the
// mapping of the outer clock into the oversampled one.
class IPatchManagerProxyOwner {
public:
    virtual ~IPatchManagerProxyOwner() = default;
    virtual IDspPatchManagerExtension* getEnclosingPatchManager() = 0;
    virtual int64_t getClockOffset() = 0;
    virtual int32_t getOversamplingFactor() = 0;
};

class DspPatchManagerProxy : public IDspPatchManagerExtension {
public:
    explicit DspPatchManagerProxy(IPatchManagerProxyOwner* oversampler) : oversampler_(oversampler) {}

    void initialise() override {}
    void onMidi(VoiceControlState* voiceState, int64_t time, const uint8_t* bytes, int32_t length,
                bool flag) override;
    void resendAll() override {}
    void receiveMessage(int32_t messageId, gmpi::hosting::my_input_stream& stream) override {}
    void dispatchController(ug_container* container, int64_t time, int32_t midiCode, float normalised,
                            bool pedalsForHostControls, bool pedalsForParameters) override;
    void setControllerRaw(int64_t, int32_t, const void*, int32_t) override {}
    void setByIndexNormalised(int64_t, int32_t, float, int32_t) override {}
    void setByHandleNormalised(int64_t, int32_t, float, int32_t) override {}
    void applyPreset(const DawPreset&) override {}
    void readPresetXml(const std::string&, bool) override {}
    void writePresetXml(std::string&, bool) override {}
    dsp_patch_parameter_base* findByHostControl(int32_t hostControl, int32_t moduleHandle) override;
    dsp_patch_parameter_base* createParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* bindHostControlPlug(int32_t hostControl, UPlug* plug) override;
    void routeHostControl(int32_t hostControl, UPlug* plug) override;
    dsp_patch_parameter_base* bindPlugByHandle(int32_t handle, UPlug* plug) override;
    FeedbackTrace* tracePolyphonicParameters(ug_container* container) override;
    void setMidiChannel(int32_t) override {}
    int32_t getMidiChannel() override { return 0; }
    void setFlag(bool) override {}
    void setMidiController(dsp_patch_parameter_base*, int32_t) override {}
    ug_container* getContainer() override { return nullptr; }
    void attachVoiceContainer(ug_container* container) override;
    dsp_patch_parameter_base* findByModuleParameter(int32_t moduleHandle, int32_t moduleParameterId) override;

    // (time - offset) / factor in 64-bit integers, the quotient truncated toward zero.
    int64_t toInnerTime(int64_t time) const;

private:
    IDspPatchManagerExtension* target() const {
        return oversampler_ ? oversampler_->getEnclosingPatchManager() : nullptr;
    }
    IPatchManagerProxyOwner* oversampler_;
};
