// Graph loading: turns the patch document ("Document" / "DSP" / the top container element
// with its "Modules" and "Lines") into containers, unit generators and connections under
// one audio master, inserts the host input and output modules and runs the post-build
// passes that make the graph ready to open. The operations are members of the audio
// masters (KvAudioMaster::buildGraph, AudioMasterBase::loadModules,
// KvAudioMaster::insertHostIo); this header holds what they share with the rest of the
// engine: the saved patch states, the oversampling decision, the hooks through which the
// patch manager and the oversampler join the build, and the registration of the unit
// generators that loading creates by id.
//
// Threads: the graph-build thread only (the preparing host thread or the runtime's
// builder); the audio thread never sees a master before its build and open are complete.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class AudioMasterBase;
class IDspPatchManager;
class ModuleFactory;
class TiXmlElement;
class ug_base;
class ug_container;

// Patch-manager states kept across a rebuild: (container handle, the patch manager's preset
// text).
using SavedPatchStates = std::vector<std::pair<int32_t, std::string>>;

// Defaults of the host controls that loading reads.
inline constexpr int32_t kDefaultPolyphony = 6;
inline constexpr int32_t kDefaultReserveVoices = 3;
inline constexpr int32_t kDefaultOversamplingFilter = 7;

// The factor a container with Oversampling/Rate `requested` is oversampled by, or 0 when
// it is not oversampled. When the master being built runs at another rate than the
// enclosing container's master, any requested factor of 1 or more is kept (an oversampler is
// then built even for 1). Otherwise the factor is halved while it is above 1 and
// enclosingRate x factor > 50000 x requested, and a result below 2 means no oversampling.
int decideOversamplingFactor(int requested, float masterRate, float enclosingRate);

// A host control's value for a module handle from a patch manager, or the fallback when
// the manager is null or carries no such parameter.
int32_t readHostControlInt(IDspPatchManager* manager, int32_t hostControl, int32_t moduleHandle,
                           int32_t fallback);

// An oversampler as the loader builds it: a unit of the enclosing container (the object
// itself) that is also the audio master of the container it runs.
class IOversamplerBuild {
public:
    virtual ~IOversamplerBuild() = default;
    virtual ug_base* getUnit() = 0;
    virtual ug_container* getInnerContainer() = 0;
    // The master under which the oversampled container's contents are loaded.
    virtual AudioMasterBase* getInnerMaster() = 0;
    virtual void setInnerContainer(ug_container* container) = 0;
    virtual void setup(int factor, int filterSetting) = 0;
    // The enclosing patch manager serves the inner container (no "PatchManager" element).
    virtual void giveProxyPatchManager() = 0;
    virtual void finishBuild(bool applyDefaults) = 0;
};
// A new oversampler, or null; installed by the oversampler's implementation. Without one a
// container that asks for oversampling is built as an ordinary processed container.
using OversamplerFactory = IOversamplerBuild* (*)();
void setOversamplerFactory(OversamplerFactory factory);

// Registers "Container", "VST Input", "VST Output" and "KV LatencyAdjust-eventbased2" with
// the process-wide registry (ids already taken keep their first registration). Meant to run
// once, through addGraphLoadingUnits.
void registerGraphLoadingUnits();
// Adds registerGraphLoadingUnits to the registry's registration functions.
void addGraphLoadingUnits(ModuleFactory& registry);
