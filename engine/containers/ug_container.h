// The container that owns a sub-graph of unit generators: its units (the shared units of
// voice 0), the auxiliary units that feed defaults and sum audio, the parameter routing units
// (setters, watcher, voice host-control fanout) and the patch automator with its MIDI output,
// the patch manager it owns or uses, and the build passes that connect the loaded document to
// parameters, host controls, MIDI and the enclosing levels. A polyphonic container keeps its
// per-voice copies in its voice list (VoiceList.h) and takes MIDI into it (routeMidi). Build
// thread, except open and close, which run where the audio master opens and closes the graph,
// and the functions marked for the audio thread.
#pragma once
#include "engine/patch/DspPatchManagerHooks.h"
#include "engine/graph/PatchLoader.h"
#include "engine/units/ug_base.h"
#include "engine/containers/ug_patch_param_setter.h"
#include "engine/containers/VoiceList.h"
#include "sdk/Midi2Converter.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class ug_patch_automator;
class ug_patch_automator_out;
class ug_patch_param_watcher;
class ug_voice_host_control_fanout;

class ug_container : public ug_base, public IPatchContainerHooks, public VoiceList {
public:
    using VoiceList::noteOff;
    using VoiceList::noteOn;

    ug_container();
    ~ug_container() override; // deletes its units

    ug_base* clone(CloneMap& cloneMap) override { return new ug_container(); }
    // A new container for a voice with a copy of every unit of voice 0, wired alike.
    ug_base* cloneForVoice(IKvAudioMaster* voiceMaster, CloneMap& cloneMap) override;
    // The base's reading, then "Polyphonic".
    void setupFromXml(IKvAudioMaster* master, TiXmlElement* element) override;
    int compensateLatency() override;
    void setVoiceGroup(int group) override;
    // Audio thread: the container's own CPU counters go to its parent and monitor.
    void gatherCpuStatistics(float) override { foldCpuStatistics(); }
    // Opens the units, gives the MIDI channel to the patch automator and its output, then
    // initialises an own patch manager. Not on the audio thread.
    int open() override;
    void close() override;
    IDspPatchManager* getPatchManager() override;
    // Audio thread: the base's messages, then "setc" (int32 MIDI channel).
    void handleGuiMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) override;
    void forEachNestedContainer(const std::function<void(ug_container*)>& visit) override {
        forEachContainer(visit);
    }

    // Makes the unit a child of this container (the container owns it from now on), filed
    // with the last voice. Takes the unit's flags: a patch automator becomes the container's;
    // a voice source makes the container polyphonic, and one with cloned voices inside a
    // container that already clones voices throws KvException code 2 (the unit is kept and
    // deleted with the container).
    void addUg(ug_base* unit);
    // Takes a unit out of the container without deleting it (voiceIndex: the voice it lives in).
    void removeUg(ug_base* unit, int voiceIndex = 0);
    // The container's "KV Default Setter", created by id on first use (null when the
    // registry does not know it).
    ug_base* getDefaultSetter();
    // The parameter routing units, each created by id on first use (null when the registry
    // does not know it): the parameter setter, the second setter (outputs that feed an
    // automation path, one block late), the voice host-control fanout and the watcher.
    ug_patch_param_setter* getParameterSetter();
    ug_patch_param_setter* getParameterSetterPoly();
    ug_voice_host_control_fanout* getVoiceHostControlFanout();
    ug_patch_param_watcher* getParameterWatcher();
    // A new "Float Adder2" for data type 5 (audio); null for every other type.
    ug_base* createAudioAdder(int dataType);
    // Creates a unit by module id, adds it and creates its plugs; null when unknown.
    ug_base* createUnitById(const char16_t* moduleId);

    // Numbers every unit for processing: sinks first, then the rest; a loop that no feedback
    // delay breaks throws its FeedbackTrace. Then sorts the unit list by that order.
    void assignSortOrder();
    // Ties a pin bound to a patch parameter or host control to the container's parameter
    // setter (inputs) or watcher (outputs).
    virtual void connectPinToParameter(ug_base* unit, UPlug* plug, const InterfaceObject& pin);
    // Audio thread: a voice event (1 finished, 13 time, 21 level, 22 check) for one of this
    // container's voices; a voice number outside the voice list is ignored.
    virtual void handleVoiceEvent(ug_base* unit, const DspEvent* event);

    // The units of voice 0 (the shared units; before voice expansion, every unit).
    const std::vector<ug_base*>& getUnits() const { return units_; }
    // Build thread: the units of every voice.
    std::vector<ug_base*> unitsOfEveryVoice() const;
    // Units of this container (every voice) and of the containers inside it.
    int countUnits() const;

    // ---- Graph loading (build thread; see PatchLoader.h) ---------------------------------
    // Makes the container its own patch-manager owner and reads its "PatchManager" element
    // through the installed reader (restoring a saved state of its handle).
    void readPatchManager(TiXmlElement* element, const SavedPatchStates* saved);
    // End of a container's build: pin defaults of its units; at the top level also the
    // post-build check and the automation-path flag.
    void finishBuild(bool applyDefaults);
    // Reserve voices and polyphony from the host controls "ReserveVoices" and "Polyphony" of
    // the container's handle (else of the patch; defaults 3 and 6).
    void applyVoiceCounts(IDspPatchManager* manager, int32_t moduleHandle);
    // Every unit's post-build hook, then the container boundaries are dissolved.
    void postBuildCheck();
    // Replaces this container's plugs, last to first, by direct links between the units on
    // both sides (plugs paired with an inner counterpart).
    void dissolveBoundaries();
    void propagateAutomationFlag();
    // Top container, after finishBuild: latency compensation, order, feedback-delay pairs.
    void PostBuildStuff_pass2();

    // ---- Patch automation and parameter routing (build thread) ---------------------------
    // Adds "KV Patch Automator" (unless the container has one) and "MIDI Automator Output",
    // which takes over everything the automator's "MIDI Out" drove.
    void insertPatchAutomator();
    // The feedback delays of the "PatchCables" cable list (one per record whose units exist
    // and share a polyphonic scope).
    void insertCableDelays();
    // The host control's destination: 11 the setter of the polyphonic ancestor, the voice
    // host controls its fanout, 39 nothing, every other id the patch manager. False when
    // nothing takes it.
    bool connectHostControl(int32_t hostControl, UPlug* plug) override;
    // The nearest polyphonic container at or above this one, else the outermost reached.
    ug_container* polyphonicAncestor() override;
    // A time of source's clock in destination's clock.
    static int64_t toLocalTime(ug_container* destination, ug_container* source, int64_t time);
    // Exposes a plug to the enclosing levels up to the container with a patch automator, whose
    // "Hidden Output" then drives it (which orders the plug's unit behind the automator).
    void connectToParent(UPlug* plug);
    bool hasPatchAutomator() const { return patchAutomator_ != nullptr; }
    ug_patch_automator* getPatchAutomator() const { return patchAutomator_; }
    ug_patch_automator_out* getMidiAutomatorOutput() const { return automatorOutput_; }
    // The clone of a unit in a clone map; a polyphonic unit without clone gives null, any
    // other unit itself.
    static ug_base* findClone(ug_base* unit, CloneMap& cloneMap);
    // Every container inside this one (children first), then this one.
    void forEachContainer(const std::function<void(ug_container*)>& visit);
    // Copies the polyphonic units into voices (containers with cloned voices only): voice 1
    // takes the polyphonic units of voice 0, voices 2 to polyphony + reserve are its clones.
    void expandVoices();
    // Wires the clone of a voice-1 unit like the unit (outputs to the clones of what the unit
    // drives, or to the shared unit itself; inputs from shared drivers).
    static void wireVoiceClone(ug_base* prototype, ug_base* clone, CloneMap& cloneMap);
    // Build thread (post-build check): polyphony marking, voice mutes and the voice monitor.
    void prepareVoiceMonitoring();
    void insertVoiceMonitor();
    // Every parameter watcher of this container (and its voice clones) keeps the inputs it
    // should after voice expansion.
    void pruneWatcherInputs();
    // Sorts the unit list by processing order.
    void sortUnitsByOrder();

    // ---- Voices (the voice list of a polyphonic container; build and audio thread) --------
    bool isPolyphonic() const { return polyphonic_; }
    bool hasClonedVoices() const { return hasClonedVoices_; }
    // Audio thread: MIDI 1.0 or 2.0 bytes into the voice allocation (ignored unless the
    // container is polyphonic). MIDI Tuning Standard messages retune source (when given) and
    // this container; everything else becomes MIDI 2.0 packets for handleMidi2.
    void routeMidi(hasMidiTuning* source, int64_t time, const uint8_t* bytes, int32_t length);
    // Audio thread: one MIDI 2.0 packet (only 64-bit channel-voice packets are taken).
    void handleMidi2(int64_t time, const uint8_t* packet, int32_t size);
    // Audio thread: the voice host-control fanout when it exists (never creates it).
    ug_voice_host_control_fanout* getExistingFanout() const { return voiceHostControlFanout_; }
    ug_patch_param_setter* getExistingParameterSetter() const { return parameterSetter_; }
    // Files a plug under a voice host control (11, 12 and the per-voice controls).
    void addVoiceHostControlPlug(int32_t hostControl, UPlug* plug);
    const std::vector<UPlug*>& voiceHostControlPlugs(int32_t hostControl) const;
    // Audio thread: the voice-wake cycle's next step.
    void nextVoiceCursor();
    // Audio thread: starts notes that wait for a voice.
    void allocatePendingNotes(int64_t time);
    int32_t getVoiceCursor() const { return voiceCursor_; }

    // ---- IPatchContainerHooks (audio thread, except connectParameter) --------------------
    int64_t toLocalTime(int64_t time) override { return time; }
    void noteOn(int64_t localTime, int32_t voice) override;
    void noteOff(int64_t localTime, int32_t voice) override;
    void storeVoiceSetting(int32_t hostControl, int32_t value) override;
    void storeVoiceSettingValue(int32_t hostControl, double value) override;
    bool hasMidiAutomatorOutput() override { return automatorOutput_ != nullptr; }
    void sendParameterAsMidi(float normalised, int32_t channelOrVoice, int32_t midiCode,
                             const std::u16string& sysexTemplate, int32_t& lastSent) override;
    void sendProgramChange(int32_t program) override;
    void enablePatchAutomator() override;
    void setPatchAutomatorMidiChannel(int32_t channel) override;
    void connectParameter(dsp_patch_parameter_base* parameter, UPlug* plug) override;

    IDspPatchManager* patchManager = nullptr;          // the manager in use (own, or lent)
    std::unique_ptr<IDspPatchManager> ownPatchManager; // the manager this container owns
    // Voice mutes inserted here run in legacy mode (a legacy voice source was added).
    bool legacyVoiceMute = false;

private:
    // Takes a new unit's flags (addUg), and forgets a unit taken out (removeUg).
    void noteUnitFlags(ug_base* unit);
    void forgetAuxiliaryUnit(ug_base* unit);
    // Opens (closes) the units of every voice; polyphonic units take their voice's number as
    // voice group when assignGroups is set.
    void openVoices(bool assignGroups);
    void closeVoices();
    // The patch manager's MIDI channel to the patch automator and its output (open).
    void giveMidiChannelToAutomator();
    // Creates an auxiliary unit by id in this container with the given patch-manager owner.
    ug_base* createAuxiliaryUnit(const char16_t* moduleId, ug_container* owner);
    // Completes a container's build: cable delays and the settings taken from host controls.
    void applyPatchManagerSettings();

    // Voice 0's list: the shared units.
    std::vector<ug_base*>& units_ = voices.front()->units;
    ug_base* defaultSetter_ = nullptr;
    ug_patch_automator* patchAutomator_ = nullptr;
    ug_patch_automator_out* automatorOutput_ = nullptr;
    ug_patch_param_setter* parameterSetter_ = nullptr;
    ug_patch_param_setter* parameterSetterPoly_ = nullptr;
    ug_voice_host_control_fanout* voiceHostControlFanout_ = nullptr;
    ug_patch_param_watcher* parameterWatcher_ = nullptr;
    int32_t voiceCursor_ = -1;
    // MIDI 1.0 into the container becomes MIDI 2.0 here (sink: handleMidi2 at midiTime_).
    Midi1To2Converter midiConverter_;
    int64_t midiTime_ = 0;
    hasMidiTuning* midiSource_ = nullptr;
};
