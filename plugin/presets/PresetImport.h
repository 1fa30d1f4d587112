// Preset file import: the preset XML text inside preset files that other plug-in formats
// saved. A VST3 preset file (".vstpreset") carries it in its component-state chunk, either as
// a 32-bit little-endian length followed by the text, or as the plug-in's VST3 wrapper stores
// its state (the text followed by the wrapper's "JUCEPrivateData" trailer), which is what a
// host's own preset files of this plug-in hold; an Audio Unit preset file (".aupreset")
// is an XML property list whose string under the key "KVPRESET" is the text. Turning the
// text into a preset and a list entry is the preset library's job (plugin/presets/PresetLibrary.h).
//
// Every file is untrusted: files are opened without blocking, only regular files are read,
// nothing larger than maxPresetFileBytes is read, chunk offsets, sizes and lengths are
// accepted only inside the file and their chunk, and every failure gives empty text.
//
// Message thread only (file I/O); never the audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Largest preset file that is read at all, in bytes. A preset of this product is a few
// kilobytes; anything near this size is not a preset.
inline constexpr std::int64_t maxPresetFileBytes = std::int64_t{8} << 20;

// The whole file, or empty text when it is not a regular file, cannot be read or is larger
// than maxBytes. Opening never blocks (a named pipe is refused, not waited on).
std::string readPresetFileBytes(std::u16string_view path, std::int64_t maxBytes = maxPresetFileBytes);

// By the lower-cased text after the last "." of the path: "vstpreset" -> readVstPreset (no
// category), "aupreset" -> readAuPreset; anything else, and a path without ".", -> empty.
std::string readPresetFile(std::u16string_view path);

// The component-state text of a VST3 preset file, in either form; empty when the file cannot
// be read, has no readable chunk list, no component-state chunk, or a length or trailer that
// does not fit its chunk.
// When category is given, the "MusicalCategory" attribute of the meta-info chunk (the last
// one, when several) is stored there; without one the category is left as it was.
std::string readVstPreset(std::u16string_view path, std::string* category = nullptr);

// The string under the key "KVPRESET" of an XML property list ("plist" / "dict"); empty when
// the file does not parse, lacks "plist" or "dict", or has no such string.
std::string readAuPreset(std::u16string_view path);

namespace VstPresetUtil {

// The byte-stream contract that VST3 preset files are read through, with its result codes.
inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultFalse = 1;
inline constexpr std::int32_t kNotImplemented = 3;
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);

inline constexpr std::int32_t kIBSeekSet = 0;
inline constexpr std::int32_t kIBSeekCur = 1;
inline constexpr std::int32_t kIBSeekEnd = 2;

using InterfaceId = unsigned char[16];
// {00000000-0000-0000-C000-000000000046} and {C3BF6EA2-3099-4752-9B6B-F9901EE33E9B}.
extern const InterfaceId unknownInterfaceId;
extern const InterfaceId byteStreamInterfaceId;

class ByteStream {
public:
    virtual std::int32_t queryInterface(const InterfaceId iid, void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;
    virtual std::int32_t read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead = nullptr) = 0;
    virtual std::int32_t write(const void* buffer, std::int32_t numBytes,
                               std::int32_t* numBytesWritten = nullptr) = 0;
    virtual std::int32_t seek(std::int64_t position, std::int32_t mode, std::int64_t* result = nullptr) = 0;
    virtual std::int32_t tell(std::int64_t* position) = 0;

protected:
    virtual ~ByteStream() = default;
};

// A byte stream over an open C file, reference counted (atomically; starts at 1). The last
// release closes the file and deletes the stream.
class FileStreamUtf8 final : public ByteStream {
public:
    // Takes ownership of file (not null).
    explicit FileStreamUtf8(std::FILE* file) : file_(file) {}
    // Opens a regular file for reading (without blocking); null when that fails.
    static FileStreamUtf8* openForReading(std::u16string_view path);

    // The unknown and byte-stream ids give the stream itself (one reference added) and
    // kResultOk; any other id gives null and kNoInterface.
    std::int32_t queryInterface(const InterfaceId iid, void** object) override;
    std::uint32_t addRef() override;
    std::uint32_t release() override;
    // kResultOk when all numBytes were read (or written), else kResultFalse; a negative count
    // reads nothing. The count done goes to the out value when given.
    std::int32_t read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead = nullptr) override;
    std::int32_t write(const void* buffer, std::int32_t numBytes,
                       std::int32_t* numBytesWritten = nullptr) override;
    // Mode kIBSeekSet, kIBSeekCur or kIBSeekEnd; kResultFalse for another mode or a failed
    // move (the position then stays). The new position goes to result when given.
    std::int32_t seek(std::int64_t position, std::int32_t mode, std::int64_t* result = nullptr) override;
    std::int32_t tell(std::int64_t* position) override;

private:
    ~FileStreamUtf8() override;

    std::atomic<std::uint32_t> refCount_{1};
    std::FILE* file_;
};

// The chunk list of a VST3 preset file: header "VST3", version, 32-character class id and
// the offset of the list; the list "List", a count and per chunk an id, an offset and a size.
class PresetChunkList {
public:
    enum ChunkType { kComponentState, kControllerState, kProgramData, kMetaInfo };
    struct Entry {
        char id[4] = {};
        std::int64_t offset = 0;
        std::int64_t size = 0;
    };
    static constexpr std::int32_t kMaxEntries = 128;

    // Holds one reference of the stream while it lives.
    explicit PresetChunkList(ByteStream* stream);
    ~PresetChunkList();
    PresetChunkList(const PresetChunkList&) = delete;
    PresetChunkList& operator=(const PresetChunkList&) = delete;

    // Reads header and list; true when at least one entry was read. Entries whose offset or
    // size reach outside the file are dropped.
    bool readChunkList();
    // The first entry of the type, or null.
    const Entry* getEntry(ChunkType type) const;
    std::int64_t fileSize() const { return fileSize_; }
    const char* classId() const { return classId_; }

    // Reads the whole chunk into out; false when it cannot be read.
    bool readChunk(const Entry& entry, std::string& out);

private:
    bool readBytes(void* buffer, std::int32_t count);
    bool readInt32(std::int32_t& value);
    bool readInt64(std::int64_t& value);
    bool seekTo(std::int64_t position);

    ByteStream* stream_;
    std::int64_t fileSize_ = 0;
    char classId_[33] = {};
    Entry entries_[kMaxEntries];
    std::int32_t entryCount_ = 0;
};

} // namespace VstPresetUtil
