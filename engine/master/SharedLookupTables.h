// Shared lookup tables: large precomputed curves (interpolation kernels, wave tables,
// filter taps) that unit generators share by name instead of computing one copy each. The
// process keeps one list of named tables; an entry is found by name, sample rate and owner
// (one engine's shell, or nobody for a table shared by every engine in the process). The
// first user fills a table, later users only read it.
//
// Threads: tables are found, created and filled on graph-build threads only (never the audio
// thread); several engines may build at once. The list is guarded by one mutex, filling by
// one fill lock, and a table counts as filled only after its filler has finished (an atomic
// state published with release ordering and read with acquire), so nobody ever reads a
// half-filled table. Reading a filled table's values afterwards is lock-free on any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class ug_base;

class LookupTable {
public:
    LookupTable() = default;
    virtual ~LookupTable();
    LookupTable(const LookupTable&) = delete;
    LookupTable& operator=(const LookupTable&) = delete;

    // Build thread: frees the old storage and allocates count zeroed 4-byte entries aligned
    // to 32 bytes. The size becomes count only when the allocation succeeded; a failed (or
    // negative) request leaves size 0 and no storage. Answers whether it succeeded.
    bool setSize(int32_t count);
    int32_t getSize() const { return size_; }

    // Values strictly between -1e-20 and 1e-20 are stored as 0. Indices outside the table are
    // ignored.
    void setValue(int32_t index, float x);
    void setValueInt(int32_t index, int32_t value);

    float* data() { return static_cast<float*>(data_); }
    const float* data() const { return static_cast<const float*>(data_); }
    int32_t* dataInt() { return static_cast<int32_t*>(data_); }
    const int32_t* dataInt() const { return static_cast<const int32_t*>(data_); }

    // Whether the table's filler has finished (acquire: its values are visible once true).
    bool isFilled() const { return filled_.load(std::memory_order_acquire); }
    // Publishes the filled values (release). Normally done through LookupTableFill::done.
    void markFilled() { filled_.store(true, std::memory_order_release); }

    virtual bool isInteger() const = 0;

private:
    void* data_ = nullptr;
    int32_t size_ = 0;
    std::atomic<bool> filled_{false};
};

// Float entries.
class ULookup : public LookupTable {
public:
    bool isInteger() const override { return false; }
};

// Integer entries.
class ULookup_Integer : public LookupTable {
public:
    bool isInteger() const override { return true; }
};

// The right to fill one table, held while the caller fills it. Converts to true when the
// caller must fill the table now; it then holds the process-wide fill lock, so a second user
// of the same table waits until done() (or the end of this object) and then finds it
// filled. Ending the object without done() leaves the table unfilled for the next user.
// The lock is recursive, so a filler may fill another table it depends on meanwhile.
class LookupTableFill {
public:
    LookupTableFill() = default;
    LookupTableFill(LookupTableFill&&) noexcept = default;
    LookupTableFill& operator=(LookupTableFill&& other) noexcept;
    ~LookupTableFill() = default;

    explicit operator bool() const { return table_ != nullptr; }
    LookupTable* table() const { return table_; }
    // Marks the table filled and releases the fill lock.
    void done();

private:
    friend LookupTableFill beginLookupFill(LookupTable* table);
    LookupTable* table_ = nullptr;
    std::unique_lock<std::recursive_mutex> lock_;
};

// Build thread: the fill right for a table that is not yet filled; an empty (false) object
// when the table is null or already filled (waiting while another thread fills it).
LookupTableFill beginLookupFill(LookupTable* table);

// Build thread: runs fill(table) exactly once per table across every thread; answers
// whether this call filled it.
template <typename Fill> bool fillLookupOnce(LookupTable* table, Fill&& fill) {
    LookupTableFill right = beginLookupFill(table);
    if (!right)
        return false;
    fill(*table);
    right.done();
    return true;
}

// How a request to the shared list ended.
enum class SharedLookupResult {
    kFound,     // an existing table of the requested size (or any size, without create)
    kCreated,   // a new table of the requested size
    kWrongSize, // a table of that name exists with another size or kind: answered null
    kNotFound,  // nothing of that name, and create was not asked for (or size below 1)
    kNoMemory,  // the new table could not be allocated
};

// Build thread: finds the table of (name, sample rate, owner) in the process-wide list or,
// with create, makes one of size entries (integer or float kind). An existing table of
// another size or kind is never handed to a caller that asked to create one of its own size:
// the answer is then null with kWrongSize, so no caller ever gets a table too small for it.
// Entries live until the process ends.
LookupTable* findOrCreateSharedLookup(const std::u16string& name, int32_t sampleRate, const void* owner,
                                      int32_t size, bool integerKind, bool create,
                                      SharedLookupResult* result = nullptr);

// The number of tables in the process-wide list (tests).
size_t sharedLookupCount();

// The text the engine shows when a table exists with another size than requested.
std::u16string sharedLookupWrongSizeText(const std::u16string& name);

// A unit's reference to a shared 517-entry float table (oscillator-style units).
class LookupTableRef {
public:
    static constexpr int32_t kTableSize = 517;

    // Build thread: asks the unit's audio master for the float table of that name and sample
    // rate, creating it when missing. True when the caller must fill it now: the reference
    // then holds the fill right until setFilled() (or until it is destroyed or re-created,
    // which leaves the table unfilled). False when the table was filled already or could not
    // be had (then table is null).
    bool create(ug_base* unit, const char16_t* name, int32_t sampleRate);
    // Marks the table filled after the caller filled it.
    void setFilled() { fill_.done(); }

    LookupTable* table = nullptr;
    int32_t sampleRate = -99;

private:
    LookupTableFill fill_;
};
