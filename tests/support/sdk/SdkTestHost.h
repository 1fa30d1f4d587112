// A recording host for SDK modules (MpBase.h), shared by every module's tests.
//
// It plays the engine's part towards one module: answers the host interfaces the module asks
// for (sample rate, block size, pin sends, streaming changes, sleep, pin iterator, ...), feeds
// timed events (pin values, streaming start and stop, MIDI, graph start) into process,
// supplies audio buffers, and records what the module sends, with absolute sample times.
//
// It follows the engine's hosting rules, so that a module behaves here as it will in a graph:
// - open: setBuffer for every audio pin, the module's open, setBuffer again (pins made in
//   open get theirs), then a graph start (104) at time 0, followed at time 0 by every
//   input's first state: audio inputs streaming start (101) when connected as streaming,
//   else stop (102); control inputs their value (a zero of their type unless the test set
//   one at time 0). setSendInitialValues(false) leaves the inputs out.
// - events of one time stamp: the graph start first, then pin events by pin id; a second
//   pin event for the same pin and time replaces the first (MIDI keeps arrival order).
// - a block of blockSize samples is processed in spans (run's spanSize); a span's audio
//   pins point at the block buffer plus the span's offset, re-pointed only when it changes.
// - values travel as the engine's plugs carry them: bool as a 4-byte int, enum and int as
//   4 bytes, texts as their code units, blobs as their bytes.
// - a module that asked to sleep is not processed again until a span holds an event for it;
//   its output buffers keep what it last wrote (a static output's block of its value).
// - setPin on an input pin, with a negative position or an unknown pin answers -1 and
//   records an error text, as the engine does.
// - shared memory is keyed by name and rate, zero-filled when created; a request for an
//   existing table with another size is refused (-1, an error text), as the engine does.
// Single-threaded: everything runs on the test's thread.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::test {

// One pin of the module's description (its id is its position in the list).
struct SdkPinDescription {
    int32_t direction; // MP_IN or MP_OUT
    int32_t datatype;  // PinDatatype
};

// An event list built by hand, in the order given (not sorted), for direct process calls.
class SdkEventChain {
public:
    SdkEventChain& pinValueRaw(int32_t time, int32_t pin, const void* data, int32_t size);
    template <class T> SdkEventChain& pinValue(int32_t time, int32_t pin, const T& value);
    SdkEventChain& streaming(int32_t time, int32_t pin, bool isStreaming);
    SdkEventChain& midi(int32_t time, int32_t pin, std::vector<uint8_t> bytes);
    SdkEventChain& graphStart(int32_t time = 0);
    SdkEventChain& event(int32_t time, int32_t type, int32_t pin); // any type, no data
    // The first event (null when empty); valid while the chain lives and is not changed.
    const gmpi::MpEvent* head();
    bool empty() const { return items_.empty(); }

private:
    struct Item {
        gmpi::MpEvent event;
        std::vector<uint8_t> data;
    };
    std::vector<Item> items_;
    std::vector<gmpi::MpEvent> events_;
};

// Raw bytes of a value as the engine sends it to an input pin.
std::vector<uint8_t> rawForHost(float v);
std::vector<uint8_t> rawForHost(double v);
std::vector<uint8_t> rawForHost(int32_t v);
std::vector<uint8_t> rawForHost(int64_t v);
std::vector<uint8_t> rawForHost(bool v); // 4-byte int, 0 or 1
std::vector<uint8_t> rawForHost(const std::u16string& v);
std::vector<uint8_t> rawForHost(const char16_t* v);
std::vector<uint8_t> rawForHost(const std::string& v);
std::vector<uint8_t> rawForHost(const char* v);
std::vector<uint8_t> rawForHost(const MpBlob& v);
std::vector<uint8_t> rawForHost(const std::vector<uint8_t>& v);

class SdkTestHost : public gmpi::IMpHost, public gmpi::IGmpiHost {
public:
    struct PinValue {
        int64_t time; // absolute sample
        int32_t pin;
        std::vector<uint8_t> bytes;
    };
    struct StreamingChange {
        int64_t time;
        int32_t pin;
        bool streaming;
    };
    struct GuiMessage {
        int32_t id;
        std::vector<uint8_t> bytes;
    };
    // One process span: where it started, how long it was, whether the module ran.
    struct Span {
        int64_t start;
        int32_t count;
        bool processed;
    };
    // Fills n samples of an audio input from absolute sample time on.
    using AudioSource = std::function<void(int64_t time, float* out, int32_t n)>;

    explicit SdkTestHost(float sampleRate = 48000.0f, int32_t blockSize = 64);
    ~SdkTestHost(); // releases the module
    SdkTestHost(const SdkTestHost&) = delete;
    SdkTestHost& operator=(const SdkTestHost&) = delete;

    // ---- The module ----
    // Creates a module, attaches it (the host owns it) and returns it.
    template <class M, class... Args> M& create(Args&&... args) {
        auto* module = new M(std::forward<Args>(args)...);
        attach(static_cast<gmpi::IMpPlugin2*>(module));
        return *module;
    }
    // Takes over one reference to a module object (as a factory returns it), asks it for
    // IMpPlugin2 as the engine does and gives it this host (the IGmpiHost view).
    void attach(gmpi::IMpUnknown* module);
    // The pins of the module's description; without it the module's registered pins at
    // open are taken.
    void describePins(std::vector<SdkPinDescription> pins);
    void setModuleName(std::string name) { moduleName_ = std::move(name); }
    void setHandle(int32_t handle) { handle_ = handle; }
    // Points the buffers, opens the module and queues the graph start; the module's open
    // result.
    int32_t open();

    // ---- Inputs (times are absolute samples; before open they join the first block) ----
    // The input streams (or is static) from the current time with these samples (zeros after
    // their end).
    void connectAudioIn(int32_t pin, std::vector<float> samples, bool streaming = true);
    void connectAudioIn(int32_t pin, AudioSource source, bool streaming = true);
    void setStreaming(int64_t time, int32_t pin, bool streaming);
    template <class T> void setPin(int64_t time, int32_t pin, const T& value) {
        setPinRaw(time, pin, rawForHost(value));
    }
    void setPinRaw(int64_t time, int32_t pin, std::vector<uint8_t> bytes);
    void sendMidi(int64_t time, int32_t pin, std::vector<uint8_t> bytes);
    void setSendInitialValues(bool send) { sendInitialValues_ = send; }

    // ---- Running ----
    // Processes frames samples in blocks of the block size, each block in spans of at most
    // spanSize samples (0: whole blocks). Opens first when open was not called.
    void run(int64_t frames, int32_t spanSize = 0);
    // A direct process call with a hand-built chain, as one span at the current time.
    int32_t processEvents(int32_t count, const gmpi::MpEvent* events);
    int64_t now() const { return clock_; }

    // ---- Recorded ----
    const std::vector<PinValue>& pinValues() const { return pinValues_; }
    // The values one output sent, decoded as T (its raw form).
    template <class T> std::vector<std::pair<int64_t, T>> outputValues(int32_t pin) const {
        std::vector<std::pair<int64_t, T>> result;
        for (const auto& v : pinValues_) {
            if (v.pin == pin) {
                T value{};
                MpValueRaw<T>::set(value, static_cast<int64_t>(v.bytes.size()), v.bytes.data());
                result.emplace_back(v.time, value);
            }
        }
        return result;
    }
    // The last value an output sent (T{} when none).
    template <class T> T lastOutput(int32_t pin) const {
        auto values = outputValues<T>(pin);
        return values.empty() ? T{} : values.back().second;
    }
    const std::vector<StreamingChange>& streamingChanges() const { return streamingChanges_; }
    std::vector<StreamingChange> streamingChanges(int32_t pin) const;
    // Every sample of an audio output since open (see setRecordAudio).
    const std::vector<float>& audioOut(int32_t pin) const;
    void setRecordAudio(bool record) { recordAudio_ = record; }
    // The times from which the module slept (the end of the span in which it asked).
    const std::vector<int64_t>& sleepRequests() const { return sleepRequests_; }
    bool isAsleep() const { return asleep_; }
    const std::vector<Span>& spans() const { return spans_; }
    const std::vector<GuiMessage>& guiMessages() const { return guiMessages_; }
    const std::vector<int32_t>& latencies() const { return latencies_; }
    // Texts of refused host calls and warnings, as the engine would show them.
    const std::vector<std::string>& errors() const { return errors_; }
    void clearRecords();

    // ---- Allocation check ----
    // Counts heap allocations made inside the module's process calls (the host's own
    // recording is left out).
    void setCountAllocations(bool count) { countAllocations_ = count; }
    int64_t allocationsDuringProcess() const { return allocations_; }

    // ---- Access ----
    gmpi::IMpPlugin2* plugin() const { return plugin_; }
    float sampleRate() const { return sampleRate_; }
    int32_t blockSize() const { return blockSize_; }
    // The block buffer of an audio pin (blockSize rounded up to 4 floats).
    float* buffer(int32_t pin);

    // ---- gmpi::IMpHost and gmpi::IGmpiHost (what the module calls) ----
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) override;
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) override;
    int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) override;
    int32_t sleep() override;
    int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) override;
    int32_t getBlockSize(int32_t* returnValue) override;
    int32_t getSampleRate(float* returnValue) override;
    int32_t getHandle(int32_t* returnValue) override;
    int32_t getHostId(int32_t maxChars, char16_t* returnString) override;
    int32_t getHostVersion(int32_t* returnValue) override;
    int32_t getRegisteredName(int32_t maxChars, char16_t* returnString) override;
    int32_t createPinIterator(gmpi::IMpPinIterator** returnIterator) override;
    int32_t isCloned(int32_t* returnValue) override;
    int32_t createCloneIterator(gmpi::IMpCloneIterator** returnIterator) override;
    int32_t allocateSharedMemory(const char16_t* name, void** returnPointer, float sampleRate,
                                 int32_t sizeBytes, int32_t* needInitialise) override;
    int32_t resolveFilename(const char16_t* shortFilename, int32_t maxChars,
                            char16_t* returnFullFilename) override;
    int32_t openProtectedFile(const char16_t* shortFilename, gmpi::IProtectedFile** returnFile) override;
    int32_t setLatency(int32_t latencySamples) override;
    int32_t getBlockSize() override { return blockSize_; }
    float getSampleRate() override { return sampleRate_; }
    int32_t getHandle() override { return handle_; }

private:
    struct Scheduled {
        int64_t time;
        int32_t type;
        int32_t pin;
        std::vector<uint8_t> data;
    };
    struct AudioInput {
        AudioSource source;
        bool connected = false;
        bool streaming = false;
    };
    class PauseCounting;

    void schedule(Scheduled event);
    void insertEvent(Scheduled event);
    void processSpan(int32_t first, int32_t count);
    // Points every audio pin at its block buffer plus offset.
    void pointBuffers(int32_t offset);
    int32_t callProcess(int32_t count, const gmpi::MpEvent* events);
    bool isValidPin(int32_t pin) const { return pin >= 0 && pin < static_cast<int32_t>(pins_.size()); }
    void recordAudioOutputs(int32_t first, int32_t count);
    void error(std::string text);

    float sampleRate_;
    int32_t blockSize_;
    int32_t bufferFloats_;
    gmpi::IMpPlugin2* plugin_ = nullptr;
    std::string moduleName_ = "Module";
    int32_t handle_ = 0;
    bool described_ = false;
    bool opened_ = false;
    bool unitOpen_ = false;
    bool sendInitialValues_ = true;
    bool recordAudio_ = true;
    bool countAllocations_ = false;
    bool counting_ = false;
    bool asleep_ = false;
    bool sleepAsked_ = false;
    int64_t allocations_ = 0;
    int64_t clock_ = 0;
    int64_t spanStart_ = 0;
    int32_t bufferOffset_ = 0;

    std::vector<SdkPinDescription> pins_;
    std::vector<std::vector<float>> buffers_; // per pin; empty for non-audio pins
    std::map<int32_t, AudioInput> audioInputs_;
    std::vector<Scheduled> beforeOpen_;
    std::vector<Scheduled> events_; // sorted as the engine keeps its event list
    std::vector<gmpi::MpEvent> chain_;

    std::vector<PinValue> pinValues_;
    std::vector<StreamingChange> streamingChanges_;
    std::map<int32_t, std::vector<float>> audioOut_;
    std::vector<int64_t> sleepRequests_;
    std::vector<Span> spans_;
    std::vector<GuiMessage> guiMessages_;
    std::vector<int32_t> latencies_;
    std::vector<std::string> errors_;
    std::map<std::pair<std::u16string, int32_t>, std::vector<float>> sharedMemory_;
};

template <class T> SdkEventChain& SdkEventChain::pinValue(int32_t time, int32_t pin, const T& value) {
    const auto bytes = rawForHost(value);
    return pinValueRaw(time, pin, bytes.data(), static_cast<int32_t>(bytes.size()));
}

} // namespace tavrix::test
