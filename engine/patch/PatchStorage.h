// Patch storage: the raw bytes of one patch-parameter voice for a number of patches, with one
// dirty mark per patch (set while a value still has to be sent to the controller side).
// PatchStorageFixedSize keeps values of one constant size (float, int, enumeration, bool) in
// one array; PatchStorageVariableSize keeps texts and blobs, each patch in a block of its own
// that is kept while it is large enough, so a value that changes length every few blocks
// allocates only when it outgrows its largest size so far.
//
// Built on the graph-building thread; read and written on the audio thread. The fixed-size
// variant never allocates after construction; the variable-size one only when a value grows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace gmpi::hosting {
class my_input_stream;
}

// The bytes of one stored value; valid until that patch is written again.
struct PatchValueView {
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

class PatchStorageBase {
public:
    explicit PatchStorageBase(int32_t patchCount);
    virtual ~PatchStorageBase() = default;
    PatchStorageBase(const PatchStorageBase&) = delete;
    PatchStorageBase& operator=(const PatchStorageBase&) = delete;

    // Reads the patch's value from a message stream; true when the value changed. A value
    // that the stream does not hold whole is refused (false, nothing changes).
    virtual bool readFromStream(gmpi::hosting::my_input_stream& stream, int32_t patch) = 0;
    // Stores a value; true when it changed.
    virtual bool setValue(const void* data, int32_t size, int32_t patch) = 0;
    virtual PatchValueView getValue(int32_t patch) const = 0;
    virtual void setPatchCount(int32_t count) = 0;

    int32_t patchCount() const { return patchCount_; }
    bool isDirty(int32_t patch) const;
    void setDirty(int32_t patch, bool dirty = true);
    // The dirty marks; patch 0 is the low bit of the first word.
    const std::vector<uint32_t>& dirtyWords() const { return dirty_; }

protected:
    bool inRange(int32_t patch) const { return patch >= 0 && patch < patchCount_; }
    void resizeDirtyMarks(int32_t count);

    int32_t patchCount_ = 0;
    std::vector<uint32_t> dirty_;
};

class PatchStorageFixedSize : public PatchStorageBase {
public:
    PatchStorageFixedSize(int32_t patchCount, int32_t elementSize);

    // Exactly elementSize bytes. Up to 8 bytes the answer compares old and new bytes; larger
    // values always answer true.
    bool readFromStream(gmpi::hosting::my_input_stream& stream, int32_t patch) override;
    // Copies elementSize bytes (size is not used); a shorter source is never read past its
    // end: missing bytes become 0.
    bool setValue(const void* data, int32_t size, int32_t patch) override;
    PatchValueView getValue(int32_t patch) const override;
    // Unchanged count: the data stay; smaller: the first values stay; larger: every patch
    // takes patch 0's value.
    void setPatchCount(int32_t count) override;

    int32_t elementSize() const { return elementSize_; }

private:
    int32_t elementSize_;
    std::vector<uint8_t> data_;
};

class PatchStorageVariableSize : public PatchStorageBase {
public:
    explicit PatchStorageVariableSize(int32_t patchCount);

    // int32 length, then that many bytes. False only when the length is unchanged, at most 8
    // bytes, and the bytes are equal; a negative length, or one longer than what the stream
    // still holds, is refused.
    bool readFromStream(gmpi::hosting::my_input_stream& stream, int32_t patch) override;
    // True when the length differs, or when the length is not 0 and the bytes differ.
    bool setValue(const void* data, int32_t size, int32_t patch) override;
    PatchValueView getValue(int32_t patch) const override;
    // Every patch becomes a copy of patch 0.
    void setPatchCount(int32_t count) override;

    // Bytes the patch's block holds (at least its value's length).
    int32_t capacity(int32_t patch) const;

private:
    struct Entry {
        int32_t length = 0;
        int32_t capacity = 0;
        std::unique_ptr<uint8_t[]> block;
    };
    // Makes room for length bytes, keeping the block when it is large enough. False when the
    // block cannot be had.
    bool reserve(Entry& entry, int32_t length);

    std::vector<Entry> entries_;
};
