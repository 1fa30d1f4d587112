// Module SDK interfaces: interface ids, result codes, the event record and the
// reference-counted interfaces between the engine (the host) and its SDK modules.
//
// These are plain interface declarations; each Part of the system implements its side: the
// module base (MpBase.h) answers IMpPlugin, IMpPlugin2 and IMpLegacyInitialization, the
// engine's module host answers IMpHost, IGmpiHost and the iterators. Every operation answers
// an int32 result (MP_OK, MP_FAIL, MP_NOSUPPORT) unless it says otherwise. Which thread calls
// an operation is said where it is implemented; process and the host calls a module makes
// from it run on the audio thread.
#pragma once

#include <cstdint>

namespace gmpi {

// ---- Result codes -------------------------------------------------------------------------

enum MpResult : int32_t {
    MP_OK = 0,
    MP_FAIL = -1,      // e.g. no such pin
    MP_NOSUPPORT = -2, // interface not supported
};

// ---- Interface ids ------------------------------------------------------------------------

// A 16-byte id; the first three groups are stored as little-endian 32- and 16-bit
// integers, the last eight bytes in order.
struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16);

// Compares the first 32 bits, then the two 16-bit groups, then the eight bytes.
constexpr bool sameGuid(const MpGuid& a, const MpGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i])
            return false;
    }
    return true;
}
constexpr bool operator==(const MpGuid& a, const MpGuid& b) {
    return sameGuid(a, b);
}

// {00000000-0000-C000-0000-000000000046}
inline constexpr MpGuid MP_IID_UNKNOWN = {
    0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}
inline constexpr MpGuid MP_IID_PLUGIN = {
    0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
// {1E07E3E8-8118-457F-A63C-D4F282A0F519}
inline constexpr MpGuid MP_IID_PLUGIN2 = {
    0x1E07E3E8, 0x8118, 0x457F, {0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19}};
// {0B471002-5627-4D46-984E-C0DC79D0AD35}
inline constexpr MpGuid MP_IID_LEGACY_INITIALIZATION = {
    0x0B471002, 0x5627, 0x4D46, {0x98, 0x4E, 0xC0, 0xDC, 0x79, 0xD0, 0xAD, 0x35}};
// {4F1B532F-3C46-4927-A498-614867425BE7}
inline constexpr MpGuid MP_IID_HOST = {
    0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
// {87CCD426-71D7-414E-A9A6-5ADCA81C7420}; the newer processor host answers the same id.
inline constexpr MpGuid MP_IID_GMPI_HOST = {
    0x87CCD426, 0x71D7, 0x414E, {0xA9, 0xA6, 0x5A, 0xDC, 0xA8, 0x1C, 0x74, 0x20}};
// {B486F4DE-9010-4AA0-9D0C-DCD9F8879257}
inline constexpr MpGuid MP_IID_EMBEDDED_FILE_SUPPORT = {
    0xB486F4DE, 0x9010, 0x4AA0, {0x9D, 0x0C, 0xDC, 0xD9, 0xF8, 0x87, 0x92, 0x57}};
// {647969F3-7C78-49B9-B73F-21431FAD751A}
inline constexpr MpGuid MP_IID_PIN_ITERATOR = {
    0x647969F3, 0x7C78, 0x49B9, {0xB7, 0x3F, 0x21, 0x43, 0x1F, 0xAD, 0x75, 0x1A}};
// {D880BA72-8C7E-4D9E-92BA-644231E373C1}
inline constexpr MpGuid MP_IID_CLONE_ITERATOR = {
    0xD880BA72, 0x8C7E, 0x4D9E, {0x92, 0xBA, 0x64, 0x42, 0x31, 0xE3, 0x73, 0xC1}};
// {CEA854B2-E0B9-4858-9231-77F20EB01020}
inline constexpr MpGuid MP_IID_PROTECTED_FILE2 = {
    0xCEA854B2, 0xE0B9, 0x4858, {0x92, 0x31, 0x77, 0xF2, 0x0E, 0xB0, 0x10, 0x20}};

// ---- The event record ---------------------------------------------------------------------

enum MpEventType : int32_t {
    EVENT_PIN_SET = 100,             // parm2 bytes of raw value for pin parm1
    EVENT_PIN_STREAMING_START = 101, // audio input parm1 starts streaming
    EVENT_PIN_STREAMING_STOP = 102,  // audio input parm1 becomes static
    EVENT_MIDI = 103,                // parm2 MIDI bytes for pin parm1
    EVENT_GRAPH_START = 104,         // the graph has started (to the module)
};

// One event of the list that process receives, sorted by timeDelta.
struct MpEvent {
    int32_t timeDelta; // sample offset in the block
    int32_t eventType; // MpEventType; other types are ignored
    int32_t parm1;     // pin id
    int32_t parm2;     // byte size of the data
    int32_t parm3;     // with parm4: up to eight bytes of inline data
    int32_t parm4;
    char* extraData; // the data when it is not inline, else null
    MpEvent* next;   // null ends the list
};

// ---- Root interface -----------------------------------------------------------------------

class IMpUnknown {
public:
    // Sets *returnInterface to the view for iid (one added reference) and answers MP_OK,
    // or null and MP_NOSUPPORT.
    virtual int32_t queryInterface(const MpGuid& iid, void** returnInterface) = 0;
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;

protected:
    ~IMpUnknown() = default; // objects go through release
};

// ---- Module interfaces --------------------------------------------------------------------

// The module's primary view.
class IMpPlugin : public IMpUnknown {
public:
    virtual int32_t open() = 0;
    virtual int32_t setBuffer(int32_t pinId, float* buffer) = 0;
    // Audio thread.
    virtual int32_t process(int32_t count, const MpEvent* events) = 0;
    virtual int32_t receiveGuiMessage(int32_t id, int32_t size, const void* data) = 0;

protected:
    ~IMpPlugin() = default;
};

// The view the engine hosts a module through.
class IMpPlugin2 : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;
    virtual int32_t open() = 0;
    virtual int32_t setBuffer(int32_t pinId, float* buffer) = 0;
    // Audio thread.
    virtual int32_t process(int32_t count, const MpEvent* events) = 0;
    virtual int32_t receiveGuiMessage(int32_t id, int32_t size, const void* data) = 0;

protected:
    ~IMpPlugin2() = default;
};

class IMpLegacyInitialization : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;

protected:
    ~IMpLegacyInitialization() = default;
};

class IMpPinIterator;
class IMpCloneIterator;
class IProtectedFile;
class IProtectedFile2;

// ---- Host interfaces ----------------------------------------------------------------------

// The host as a module sees it. Block positions are sample offsets in the current process
// call; wide text is UTF-16.
class IMpHost : public IMpUnknown {
public:
    // Sends a value (or MIDI) out of output pin pinId at blockPosition.
    virtual int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) = 0;
    // Declares output pinId streaming (non-zero) or static from blockPosition on.
    virtual int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) = 0;
    // Asks to be suspended until an event arrives.
    virtual int32_t sleep() = 0;
    virtual int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) = 0;
    virtual int32_t getBlockSize(int32_t* returnValue) = 0;
    virtual int32_t getSampleRate(float* returnValue) = 0;
    virtual int32_t getHandle(int32_t* returnValue) = 0;
    // Copies the host's name into the caller's buffer (capacity in characters).
    virtual int32_t getHostId(int32_t maxChars, char16_t* returnString) = 0;
    virtual int32_t getHostVersion(int32_t* returnValue) = 0;
    virtual int32_t getRegisteredName(int32_t maxChars, char16_t* returnString) = 0;
    // A new iterator over the module's pins, with one reference. Ask in open.
    virtual int32_t createPinIterator(IMpPinIterator** returnIterator) = 0;
    virtual int32_t isCloned(int32_t* returnValue) = 0;
    virtual int32_t createCloneIterator(IMpCloneIterator** returnIterator) = 0;
    // A float table shared by name and sample rate; needInitialise is 1 for the first caller.
    virtual int32_t allocateSharedMemory(const char16_t* name, void** returnPointer, float sampleRate,
                                         int32_t sizeBytes, int32_t* needInitialise) = 0;
    virtual int32_t resolveFilename(const char16_t* shortFilename, int32_t maxChars,
                                    char16_t* returnFullFilename) = 0;
    virtual int32_t openProtectedFile(const char16_t* shortFilename, IProtectedFile** returnFile) = 0;

protected:
    ~IMpHost() = default;
};

// The second host view: the same services, values answered directly.
class IGmpiHost : public IMpUnknown {
public:
    virtual int32_t setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) = 0;
    virtual int32_t setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) = 0;
    virtual int32_t setLatency(int32_t latencySamples) = 0;
    virtual int32_t sleep() = 0;
    virtual int32_t getBlockSize() = 0;
    virtual float getSampleRate() = 0;
    virtual int32_t getHandle() = 0;

protected:
    ~IGmpiHost() = default;
};

// Iterates the pins of a module's description.
class IMpPinIterator : public IMpUnknown {
public:
    virtual int32_t getCount() = 0; // the number of pins
    virtual int32_t first() = 0;    // MP_FAIL when there is none
    virtual int32_t next() = 0;     // MP_FAIL past the last pin
    virtual int32_t getPinId(int32_t* returnValue) = 0;
    virtual int32_t getPinDirection(int32_t* returnValue) = 0; // 0 input, 1 output
    virtual int32_t getPinDatatype(int32_t* returnValue) = 0;

protected:
    ~IMpPinIterator() = default;
};

// Iterates the modules of a module's voice clones.
class IMpCloneIterator : public IMpUnknown {
public:
    virtual int32_t first() = 0;
    virtual int32_t next(IMpUnknown** returnInterface) = 0; // MP_FAIL at the end

protected:
    ~IMpCloneIterator() = default;
};

// A read-only file.
class IProtectedFile2 : public IMpUnknown {
public:
    // Reads up to maxBytes; the count read goes to bytesRead when asked for.
    virtual int32_t read(void* buffer, int64_t maxBytes, int64_t* bytesRead = nullptr) = 0;
    // origin 0 from the start, 1 from the current position, 2 from the end.
    virtual int32_t seek(int64_t offset, int32_t origin) = 0;
    virtual int32_t getSize(int64_t* returnValue) = 0;

protected:
    ~IProtectedFile2() = default;
};

// The older view of a read-only file (no reference counting of its own).
class IProtectedFile {
public:
    virtual int32_t close() = 0;
    virtual int32_t getSize(int32_t* returnValue) = 0;
    virtual int32_t read(char* buffer, int32_t size) = 0;

protected:
    ~IProtectedFile() = default;
};

// Receives a text (UTF-8 bytes and their count).
class IMpTextReceiver : public IMpUnknown {
public:
    virtual int32_t setData(const char* data, int32_t size) = 0;

protected:
    ~IMpTextReceiver() = default;
};

class IEmbeddedFileSupport : public IMpUnknown {
public:
    // The full path of a (UTF-8) file name, handed to receiver.
    virtual int32_t resolveFilename(const char* fileName, IMpTextReceiver* receiver) = 0;
    // Opens exactly that (UTF-8) path for reading.
    virtual int32_t openUri(const char* fullUri, IProtectedFile2** returnFile) = 0;

protected:
    ~IEmbeddedFileSupport() = default;
};

} // namespace gmpi

// The oldest initialisation view: one operation. Not answered by queryInterface.
class IoldSchoolInitialisation {
public:
    virtual int32_t setHost(gmpi::IMpUnknown* host) = 0;

protected:
    ~IoldSchoolInitialisation() = default;
};
