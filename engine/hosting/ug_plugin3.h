// SDK module hosting: the unit generators that wrap modules written against the module SDK
// and play the host towards them. ug_plugin3 hosts gmpi::IMpPlugin2 modules (every MpBase2 and
// MpBase module), ug_gmpi hosts gmpi::api::IProcessor modules (gmpi::Processor). Both take
// part in the graph like any unit generator (plugs, events, sleeping, voice clones, latency)
// and, towards the module, answer its host views: values and stream states it sends go to the
// connected plugs, the engine's time-stamped events reach it as an event chain, its audio pins
// point at the plug buffers, and "sdk" messages pass between it and its GUI part.
//
// installSdkModuleHosting() files the creation hook with the module registry, after which
// every SDK module description makes its unit generators through these classes.
//
// Threads: created, set up and opened on the graph-building thread; process, the host calls a
// module makes from it and "sdk" delivery run on the audio thread and allocate nothing (event
// chains and message copies come from the graph's event pool). The file and iterator services
// allocate; modules use them while they open.
#pragma once
#include "engine/units/ug_base.h"
#include "sdk/ProcessorApi.h"
#include "sdk/RefCounted.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Module_Info3_internal;

// Files the SDK module host with the module registry (once).
void installSdkModuleHosting();
// The unit generator for an SDK module description: the description's audio-side object
// wrapped in ug_plugin3 or ug_gmpi; null when the description makes no object or the object
// answers neither module interface. Build thread.
ug_base* createSdkModuleHost(Module_Info3_internal* description);

// The host identity told to modules.
inline constexpr const char16_t* sdkHostName = u"Korvane";
inline constexpr int32_t sdkHostVersion = 160000;

// Shared by both adaptors: the module's buffers, the values and stream states it sends, the
// files it opens, and what it tells the engine (sleep, latency).
class SdkModuleHost : public ug_base {
public:
    ~SdkModuleHost() override; // closes the files handed out

    void setPlugBuffer(UPlug* source, UPlug* plug) override;
    bool hasPolyphonicNonLinearInput() override;
    void onBufferChanged() override { bufferOffset = -1; }
    ug_base* createClone(CloneMap& cloneMap) override;
    void onPlugsCreated() override;

    // ---- Host services (audio thread unless noted) ---------------------------------------
    // A value out of output plug pinIndex at timestamp (offset in the current span).
    int32_t setPinFromModule(int32_t timestamp, int32_t pinIndex, int32_t size, const void* data);
    // streaming: ST_RUN or ST_ONE_OFF.
    int32_t setStreamingFromModule(int32_t timestamp, int32_t pinIndex, int state);
    int32_t sleepFromModule();
    int32_t setLatencyFromModule(int32_t samples);
    // Build thread, at open: files the unit's latency in the shell's latency map now, so that
    // a latency the module reports while it runs only changes an entry (no allocation).
    void reserveLatencyEntry();
    // The shell's full path for a file name and its lower-case extension. Build thread.
    std::u16string resolveModuleFile(const std::u16string& name);
    // The module's name: its description's, else its id.
    const std::u16string& moduleName() const;

    // The first sample index of the block buffers that the audio pins point at; -1 after a
    // connected buffer moved.
    int32_t bufferOffset = 0;

protected:
    // The module's setBuffer.
    virtual void setModuleBuffer(int32_t pinIndex, float* buffer) = 0;
    // Points every audio pin at its plug's buffer from sample first on.
    void pointAudioPins(int32_t first);
    // A user message: the texts joined, of type 0, through the top audio master. No heap.
    void postUserMessage(std::u16string_view a, std::u16string_view b = {}, std::u16string_view c = {});
    // Errors of the module's own calls, each reported to the user once per instance.
    enum ReportedError : uint8_t {
        kReportedInputPinValue = 1,
        kReportedNegativeTime = 2,
        kReportedInputPinStreaming = 4,
    };
    // True the first time that error comes up.
    bool firstReport(uint8_t error);
    uint8_t reportedErrors_ = 0;

    std::vector<class ProtectedFile2*> openedFiles_;
};

// Base of the adaptors whose module voice clones can hand out.
class ug_plugin3Base : public SdkModuleHost {
public:
    // The hosted module object.
    virtual gmpi::IMpUnknown* getModule() = 0;
};

template <class Interface, class Event> class ug_plugin3;

// Hosts a gmpi::IMpPlugin2 module.
template <> class ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent> : public ug_plugin3Base {
public:
    ug_plugin3();
    ~ug_plugin3() override; // releases the module before the base goes

    // Takes over one reference to the module.
    void setModule(gmpi::IMpPlugin2* module) { module_ = module; }
    gmpi::IMpUnknown* getModule() override { return module_; }
    gmpi::IMpPlugin2* plugin() const { return module_; }

    ug_base* clone(CloneMap& cloneMap) override { return new ug_plugin3(); }
    // Audio thread: the due events as a chain, then the module's process.
    void doProcess(int bufferOffset, int sampleFrames) override;
    int open() override;
    // Audio thread: after the base's messages, "sdk" (int32 id, int32 size, the bytes) to
    // the module and every later clone.
    void handleGuiMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) override;

    // The host views handed to the module.
    gmpi::IMpHost* mpHost() { return &mpHost_; }
    // The adaptor behind a host view that it handed out; null for any other host.
    static ug_plugin3* fromHost(gmpi::IMpHost* host);
    gmpi::IGmpiHost* gmpiHost() { return &gmpiHost_; }
    gmpi::IEmbeddedFileSupport* fileSupport() { return &fileSupport_; }

    // Audio thread: "sdk" to the controller; -1 when the queue has no room.
    int32_t sendMessageToGui(int32_t id, int32_t size, const void* data);
    // Build thread, while the module opens: the first caller of a table is told to fill it,
    // and every other user waits until its open has returned, when the table is published as
    // filled. Outside its open a module gets only tables that are filled already.
    int32_t allocateSharedMemory(const char16_t* name, void** returnPointer, float sampleRate,
                                 int32_t sizeBytes, int32_t* needInitialise);

protected:
    void setModuleBuffer(int32_t pinIndex, float* buffer) override;

private:
    class MpHostView : public gmpi::IMpHost {
    public:
        explicit MpHostView(ug_plugin3* o) : owner(o) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override;
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t setPin(int32_t t, int32_t pin, int32_t size, const void* data) override;
        int32_t setPinStreaming(int32_t t, int32_t pin, int32_t isStreaming) override;
        int32_t sleep() override;
        int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) override;
        int32_t getBlockSize(int32_t* out) override;
        int32_t getSampleRate(float* out) override;
        int32_t getHandle(int32_t* out) override;
        int32_t getHostId(int32_t maxChars, char16_t* out) override;
        int32_t getHostVersion(int32_t* out) override;
        int32_t getRegisteredName(int32_t maxChars, char16_t* out) override;
        int32_t createPinIterator(gmpi::IMpPinIterator** out) override;
        int32_t isCloned(int32_t* out) override;
        int32_t createCloneIterator(gmpi::IMpCloneIterator** out) override;
        int32_t allocateSharedMemory(const char16_t* name, void** out, float sampleRate, int32_t sizeBytes,
                                     int32_t* needInitialise) override;
        int32_t resolveFilename(const char16_t* name, int32_t maxChars, char16_t* out) override;
        int32_t openProtectedFile(const char16_t* name, gmpi::IProtectedFile** out) override;
        ug_plugin3* owner;
    };
    class GmpiHostView : public gmpi::IGmpiHost {
    public:
        explicit GmpiHostView(ug_plugin3* o) : owner(o) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            return owner->mpHost_.queryInterface(iid, out);
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t setPin(int32_t t, int32_t pin, int32_t size, const void* data) override {
            return owner->setPinFromModule(t, pin, size, data);
        }
        int32_t setPinStreaming(int32_t t, int32_t pin, bool isStreaming) override;
        int32_t setLatency(int32_t samples) override { return owner->setLatencyFromModule(samples); }
        int32_t sleep() override { return owner->sleepFromModule(); }
        int32_t getBlockSize() override { return owner->ug_base::getBlockSize(); }
        float getSampleRate() override { return owner->ug_base::getSampleRate(); }
        int32_t getHandle() override { return owner->handle; }
        ug_plugin3* owner;
    };
    class FileSupportView : public gmpi::IEmbeddedFileSupport {
    public:
        explicit FileSupportView(ug_plugin3* o) : owner(o) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            return owner->mpHost_.queryInterface(iid, out);
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t resolveFilename(const char* fileName, gmpi::IMpTextReceiver* receiver) override;
        int32_t openUri(const char* fullUri, gmpi::IProtectedFile2** out) override;
        ug_plugin3* owner;
    };

    gmpi::IMpPlugin2* module_ = nullptr;
    // While the module opens: the fill lock scope on the opening thread's stack, which
    // publishes the tables the module was told to fill once its open returns.
    class LookupFillScope* fillScope_ = nullptr;
    MpHostView mpHost_{this};
    GmpiHostView gmpiHost_{this};
    FileSupportView fileSupport_{this};
};

using ug_plugin3_sdk = ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>;

// Hosts a gmpi::api::IProcessor module; the module gets its host in open.
class ug_gmpi : public SdkModuleHost {
public:
    // Takes over one reference to the processor.
    ug_gmpi(Module_Info3_internal* description, gmpi::api::IProcessor* processor);
    ~ug_gmpi() override;

    gmpi::api::IProcessor* processor() const { return processor_; }
    ug_base* clone(CloneMap& cloneMap) override { return nullptr; }
    // Audio thread: the due events as a chain in the newer layout, then process.
    void doProcess(int bufferOffset, int sampleFrames) override;
    int open() override;

    gmpi::api::IProcessorHost* processorHost() { return &processorHost_; }
    korvane::IEmbeddedFileSupport* fileSupport() { return &fileSupport_; }
    korvane::IPinCount* pinCount() { return &pinCount_; }
    korvane::IElapsedTime* elapsedTime() { return &elapsedTime_; }

protected:
    void setModuleBuffer(int32_t pinIndex, float* buffer) override;

private:
    int32_t queryHostInterface(const gmpi::MpGuid& iid, void** out);

    class ProcessorHostView : public gmpi::api::IProcessorHost {
    public:
        explicit ProcessorHostView(ug_gmpi* o) : owner(o) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            return owner->queryHostInterface(iid, out);
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t setPin(int32_t t, int32_t pin, int32_t size, const void* data) override {
            return owner->setPinFromModule(t, pin, size, data);
        }
        int32_t setPinStreaming(int32_t t, int32_t pin, int32_t state) override;
        int32_t setLatency(int32_t samples) override { return owner->setLatencyFromModule(samples); }
        int32_t sleep() override { return owner->sleepFromModule(); }
        int32_t getBlockSize() override { return owner->ug_base::getBlockSize(); }
        float getSampleRate() override { return owner->ug_base::getSampleRate(); }
        int32_t getHandle() override { return owner->handle; }
        ug_gmpi* owner;
    };
    class FileSupportView : public korvane::IEmbeddedFileSupport {
    public:
        explicit FileSupportView(ug_gmpi* o) : owner(o) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            return owner->queryHostInterface(iid, out);
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t resolveFilename(const char* fileName, gmpi::IMpTextReceiver* receiver) override;
        int32_t reserved1() override { return gmpi::MP_NOSUPPORT; }
        int32_t openUri(const char* fullUri, gmpi::IProtectedFile2** out) override;
        int32_t reserved2() override { return gmpi::MP_NOSUPPORT; }
        ug_gmpi* owner;
    };
    class PinCountView : public korvane::IPinCount {
    public:
        explicit PinCountView(ug_gmpi* o) : owner(o) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            return owner->queryHostInterface(iid, out);
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t getAutoduplicatePinCount() override;
        int32_t listPins(gmpi::IMpUnknown* receiver) override;
        ug_gmpi* owner;
    };
    class ElapsedTimeView : public korvane::IElapsedTime {
    public:
        explicit ElapsedTimeView(ug_gmpi* o) : owner(o) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            return owner->queryHostInterface(iid, out);
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int64_t getElapsedTime() override { return owner->sampleClock; }
        ug_gmpi* owner;
    };

    gmpi::api::IProcessor* processor_ = nullptr;
    ProcessorHostView processorHost_{this};
    FileSupportView fileSupport_{this};
    PinCountView pinCount_{this};
    ElapsedTimeView elapsedTime_{this};
};

// ---- Objects the host hands out ------------------------------------------------------------

// Walks the plugs of a unit generator.
class MpPinIterator : public RefCounted<gmpi::IMpPinIterator> {
public:
    explicit MpPinIterator(ug_base* unit) : unit_(unit) {}
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t getCount() override;
    int32_t first() override;
    int32_t next() override;
    int32_t getPinId(int32_t* out) override;
    int32_t getPinDirection(int32_t* out) override;
    int32_t getPinDatatype(int32_t* out) override;

private:
    virtual ~MpPinIterator() = default;
    UPlug* current() const;

    ug_base* unit_;
    int32_t current_ = -1;
};

// Walks the modules of a clone chain; next before first answers -1.
class Sdk3CloneIterator : public RefCounted<gmpi::IMpCloneIterator> {
public:
    explicit Sdk3CloneIterator(ug_base* head) : head_(head) {}
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t first() override;
    int32_t next(gmpi::IMpUnknown** out) override;

private:
    virtual ~Sdk3CloneIterator() = default;

    ug_base* head_;
    ug_base* current_ = nullptr;
};

// A file opened for reading, as bytes. The older view's close closes the file and leaves
// the object alive; the last release closes it unless closed already.
class ProtectedFile2 : public RefCounted<gmpi::IProtectedFile2>, public gmpi::IProtectedFile {
public:
    // Null when the path does not open.
    static ProtectedFile2* open(const std::string& utf8Path);

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t read(void* buffer, int64_t maxBytes, int64_t* bytesRead = nullptr) override;
    int32_t seek(int64_t offset, int32_t origin) override;
    int32_t getSize(int64_t* out) override;
    // gmpi::IProtectedFile
    int32_t close() override;
    int32_t getSize(int32_t* out) override;
    int32_t read(char* buffer, int32_t size) override;

    const std::string& path() const { return path_; }
    bool isOpen() const { return file_ != nullptr; }

private:
    ProtectedFile2(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    virtual ~ProtectedFile2();

    std::FILE* file_;
    std::string path_;
};
