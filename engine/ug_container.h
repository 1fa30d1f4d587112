// The container that owns a sub-graph of unit generators. This is the engine core's form of
// it: one list of units (the shared units of voice 0), the auxiliary units that feed
// defaults and sum audio, opening and closing, and the processing-order pass. Voices,
// patch managers, parameter routing and MIDI routing build on it. Build thread, except
// open and close, which run where the audio master opens and closes the graph.
#pragma once
#include "engine/PatchLoader.h"
#include "engine/ug_base.h"

#include <memory>
#include <vector>

class ug_container : public ug_base {
public:
    ug_container();
    ~ug_container() override; // deletes its units

    ug_base* clone(CloneMap& cloneMap) override { return new ug_container(); }
    int open() override;
    void close() override;
    IDspPatchManager* getPatchManager() override;

    // Makes the unit a child of this container (the container owns it from now on).
    void addUg(ug_base* unit);
    // Takes a unit out of the container without deleting it (voiceIndex: the voice it lives in).
    void removeUg(ug_base* unit, int voiceIndex = 0);
    // The container's "KV Default Setter", created by id on first use (null when the
    // registry does not know it).
    ug_base* getDefaultSetter();
    // The container's parameter setter; null until parameter routing provides one.
    virtual ug_base* getParameterSetter() { return nullptr; }
    // A new "Float Adder2" for data type 5 (audio); null for every other type.
    ug_base* createAudioAdder(int dataType);
    // Creates a unit by module id, adds it and creates its plugs; null when unknown.
    ug_base* createUnitById(const char16_t* moduleId);

    // Numbers every unit for processing: sinks first, then the rest; a loop that no feedback
    // delay breaks throws its FeedbackTrace. Then sorts the unit list by that order.
    void assignSortOrder();
    // Ties a pin bound to a patch parameter or host control to the container's parameter
    // setter or watcher; without parameter routing nothing is tied.
    virtual void connectPinToParameter(ug_base* unit, UPlug* plug, const InterfaceObject& pin) {}
    // A voice event for one of this container's voices (voices are not part of this core:
    // ignored, as for a voice number outside the voice list).
    virtual void handleVoiceEvent(ug_base* unit, const DspEvent* event) {}

    const std::vector<ug_base*>& getUnits() const { return units_; }
    // Units of this container and of the containers inside it.
    int countUnits() const;

    // ---- Graph loading (build thread; see PatchLoader.h) ---------------------------------
    // Makes the container its own patch-manager owner and reads its "PatchManager" element
    // through the installed reader (restoring a saved state of its handle).
    void readPatchManager(TiXmlElement* element, const SavedPatchStates* saved);
    // End of a container's build: pin defaults of its units; at the top level also the
    // post-build check and the automation-path flag.
    void finishBuild(bool applyDefaults);
    // Every unit's post-build hook, then the container boundaries are dissolved.
    void postBuildCheck();
    // Replaces this container's plugs, last to first, by direct links between the units on
    // both sides (plugs paired with an inner counterpart).
    void dissolveBoundaries();
    void propagateAutomationFlag();
    // Top container, after finishBuild: latency compensation, order, feedback-delay pairs.
    void PostBuildStuff_pass2();

    IDspPatchManager* patchManager = nullptr;          // the manager in use (own, or lent)
    std::unique_ptr<IDspPatchManager> ownPatchManager; // the manager this container owns
    // Voice mutes inserted here run in legacy mode (a legacy voice source was added).
    bool legacyVoiceMute = false;

private:
    std::vector<ug_base*> units_;
    ug_base* defaultSetter_ = nullptr;
};
