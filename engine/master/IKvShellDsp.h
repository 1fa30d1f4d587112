// The services that the engine's shell (the runtime) offers the audio master: queues to and
// from the controller, queue-client pacing, latency bookkeeping and rebuild requests. Called
// on the audio thread while the graph runs and on the build thread while it is built.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace gmpi::hosting {
class IWriteableQue;
class QueClient;
} // namespace gmpi::hosting
class ISpecialIoModule;

class IKvShellDsp {
public:
    using LatencyMap = std::unordered_map<int32_t, int32_t>;
    using PinTextMap = std::map<int64_t, std::string>;

    virtual ~IKvShellDsp() = default;

    // The engine-to-controller queue (written on the audio thread).
    virtual gmpi::hosting::IWriteableQue* getOutputQueue() = 0;
    // Reads and dispatches every complete message of the controller-to-engine queue.
    virtual void pumpControllerQueue() = 0;
    // Audio thread, end of block: lets waiting queue clients write for the elapsed samples.
    virtual void serviceQueueClients(int32_t sampleFrames) = 0;
    virtual void addQueueClient(gmpi::hosting::QueClient* client) = 0;
    virtual void setHasPatchAutomators() = 0;
    virtual std::u16string resolveFileName(const std::u16string& name, const std::u16string& extension) = 0;
    virtual std::u16string getDefaultFolder() = 0;
    virtual void getVendorName(std::u16string& vendor, std::u16string& second) = 0;
    virtual void requestRestart() = 0;
    virtual void hostCall(int32_t a, int32_t b, int32_t c) = 0;
    virtual void requestRebuild() = 0;
    virtual int32_t reservedQuery() { return 0; }
    virtual LatencyMap& getLatencyMap() = 0;
    // Texts typed on the controller side, by (handle << 32 | plug index); null when none kept.
    virtual PinTextMap* getPinTextMap() = 0;
    virtual bool acceptSpecialIoModule(ISpecialIoModule* module) = 0;
    virtual void onParameterChanged(int32_t handle, int32_t field, const void* data, int32_t size,
                                    int32_t voice) = 0;
    virtual void enableIgnoreProgramChange() = 0;
    virtual bool isAuthoringMode() = 0;
    virtual void onSnapshotSideCarRead() {}
    // The plug-in file's full path, beside which the snapshot side-car file lies (empty: no
    // side-car). Not for the audio thread.
    virtual std::u16string getPluginFilePath();
    virtual void clearLatencyMap() = 0;
};
