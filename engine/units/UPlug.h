// One pin of one unit generator at run time: direction, data type, the current value (or,
// for audio, the sample buffer), the plugs it is connected to and the stream state that
// tells receivers whether the value is static, changed once or streaming. Plugs are built
// and wired on the graph-build thread and driven on the audio thread.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class ug_base;
class InterfaceObject;
struct DspEvent;
struct FeedbackTrace;

enum UPlugDirection : uint8_t { DR_IN = 0, DR_OUT = 1 };

// Plug flag bits.
enum UPlugFlag : uint16_t {
    UPF_NON_LINEAR = 0x2,            // not a linear input
    UPF_POLYPHONIC = 0x4,            // reached by the downstream polyphony walk
    UPF_ADDER_INPUT = 0x10,          // several outputs may drive it
    UPF_DEFAULT_PENDING = 0x20,      // a default or initial value waits to be transmitted
    UPF_OWNS_STORAGE = 0x40,         // owns a heap object or private buffer
    UPF_PARAMETER = 0x80,            // fed by the container's parameter setter
    UPF_HOST_CONTROL = 0x100,        // bound to a host control: defaults are ignored
    UPF_VOICE_HOST_CONTROL = 0x1000, // fed per voice by a voice host control
    UPF_CV = 0x2000,                 // control-voltage input
    UPF_TYPED_BLOCK = 0x4000,        // a block of its own from the master's spares (not owned)
};

enum StreamState : uint8_t { ST_STATIC = 0, ST_ONE_OFF = 1, ST_RUN = 2 };

class UPlug {
public:
    // From a pin description.
    UPlug(ug_base* owner, const InterfaceObject* description);
    // A copy for a voice clone: direction, data type, pin id and flags; no value, no links.
    UPlug(ug_base* owner, const UPlug& copy);
    // A plain plug without value.
    UPlug(ug_base* owner, int direction, int dataType);
    virtual ~UPlug();
    UPlug(const UPlug&) = delete;
    UPlug& operator=(const UPlug&) = delete;

    // ---- Wiring (build thread) ----------------------------------------------------------
    void disconnect(UPlug* other);       // both directions
    void removeConnection(UPlug* other); // this side only
    void disconnectAll();
    // This plug's and every connected plug's storage becomes the buffer.
    void shareBuffer(float* buffer);
    // Gives the plug its value storage by data type; answers the value address.
    void* allocateValue();
    void copyValueFrom(const UPlug* other);
    void setValueFromText(const std::u16string& text);
    void setDefault(const std::u16string& text);
    // A value typed on the controller side (audio thread, through "setd").
    void applyTextValue(const std::u16string& text);
    void bypassTiedPair();

    // ---- Driving (audio thread) ---------------------------------------------------------
    void transmitRaw(int64_t time, int32_t length, const void* bytes);
    void transmitCurrentValue(int64_t time);
    void setStreaming(int64_t time, int state);
    void transmitRawToGroup(int64_t time, int32_t group, int32_t length, const void* bytes);
    // The sample at the owner's block position.
    float getCurrentSample() const;
    // Stores the payload of a due value event (type 100) into the value, by data type.
    void applyEventValue(const DspEvent& event);

    bool isDrivenLive() const;
    bool isAdderInput() const { return (flags & UPF_ADDER_INPUT) != 0; }
    UPlug* getTiedPlug() const { return tiedTo; }
    FeedbackTrace* traceFeedback();

    // Typed views of the value (valid for the plug's data type only).
    float* getSampleBlock() const { return storage.buffer; }
    template <typename T> T* valueAs() const { return static_cast<T*>(valuePtr); }
    bool isConnected() const { return !connections.empty(); }

    // ---- Fields -------------------------------------------------------------------------
    std::vector<UPlug*> connections;
    ug_base* owner;
    uint8_t direction;
    uint8_t dataType;
    int16_t index = -1;
    void* valuePtr = nullptr;       // current value (for audio: the buffer-pointer slot)
    void* bufferVariable = nullptr; // module member that receives the buffer or storage pointer
    union Storage {
        int64_t i64;
        int32_t i32;
        int16_t i16;
        float f;
        bool b;
        void* object;  // heap value or reference-counted object
        float* buffer; // audio buffer
    } storage{};
    UPlug* tiedTo = nullptr;
    UPlug* proxy = nullptr;
    int64_t lastOneOffTime = std::numeric_limits<int64_t>::max();
    int32_t pinId = -1;
    uint8_t streamState = ST_STATIC;
    uint16_t flags = 0;
    // The bytes most recently transmitted, kept up to the capacity reserved when the plug was
    // built (nothing reads them while processing); lastRawSize is the full length.
    std::vector<uint8_t> lastRawValue;
    int32_t lastRawSize = 0;

private:
    void freeStorage();
    void sendStreamEvents(int64_t time, int state);
    void applyAudioText(float value);
};
