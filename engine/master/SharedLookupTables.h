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

// The process-wide fill lock, held by one thread for the life of one object on its stack
// (it can be neither copied nor moved, so the thread that takes the lock releases it). Tables
// claimed through it are the caller's to fill before the scope ends; at its end each one is
// marked filled (release ordering), and only then is the lock released. A scope left by an
// exception marks nothing: its tables stay unfilled for the next user. The lock is recursive,
// so a filler may fill another table it depends on meanwhile.
class LookupFillScope {
public:
    LookupFillScope();
    ~LookupFillScope();
    LookupFillScope(const LookupFillScope&) = delete;
    LookupFillScope& operator=(const LookupFillScope&) = delete;

    // Build thread: true when the table is not yet filled and this scope now holds the right
    // to fill it; false for a null table or one that is filled (waiting while another thread
    // fills it). Holds the lock from the first successful claim on.
    bool claim(LookupTable* table);
    // Whether this scope claimed the table (it is being filled by this thread).
    bool holds(const LookupTable* table) const;

private:
    static constexpr int kMaxClaims = 16;
    std::unique_lock<std::recursive_mutex> lock_;
    LookupTable* claimed_[kMaxClaims] = {};
    int claimCount_ = 0;
    int exceptionsAtStart_ = 0;
};

// Build thread: runs fill(table) exactly once per table across every thread, under the fill
// lock; answers whether this call filled it.
template <typename Fill> bool fillLookupOnce(LookupTable* table, Fill&& fill) {
    LookupFillScope scope;
    if (!scope.claim(table))
        return false;
    fill(*table);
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
    // rate, creating it when missing, and fills it with fill(table) unless it is filled
    // already; the fill lock is held only during that call. True when this call filled it;
    // false when it was filled already or could not be had (then table is null).
    template <typename Fill> bool create(ug_base* unit, const char16_t* name, int32_t rate, Fill&& fill) {
        table = findTable(unit, name, rate);
        if (!table || !fillLookupOnce(table, fill))
            return false;
        sampleRate = rate;
        return true;
    }

    LookupTable* table = nullptr;
    int32_t sampleRate = -99;

private:
    static LookupTable* findTable(ug_base* unit, const char16_t* name, int32_t rate);
};
