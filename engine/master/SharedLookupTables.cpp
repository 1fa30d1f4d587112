/*
 * Finds or creates named tables in one process-wide list and lets exactly one thread fill each of
 * them. A unit's request goes through its audio master, while findOrCreateSharedLookup does the
 * keyed search and the insertion under the list mutex. Filling is separate: a LookupFillScope
 * claims a table under the fill lock, the caller writes the values, and the scope's destructor
 * publishes the table as filled. Callers must therefore claim before writing and let the scope end
 * before others can rely on the values.
 */
#include "engine/master/SharedLookupTables.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/units/ug_base.h"

#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <new>

namespace {
// Memory obtained with an aligned operator new must be released with the same alignment, so each
// new and delete of table storage names this constant.
constexpr std::align_val_t kTableAlignment{32};

struct SharedLookupEntry {
    std::unique_ptr<LookupTable> table;
    int32_t sampleRate = 0;
    // Compared as an address only and never dereferenced here; it keeps equal names of different
    // owners apart.
    const void* owner = nullptr;
    std::u16string name;
};

std::mutex& sharedLookupMutex() {
    static std::mutex m;
    return m;
}

std::list<SharedLookupEntry>& sharedLookupList() {
    static std::list<SharedLookupEntry> list;
    return list;
}

// Kept apart from the list mutex so that a long fill does not stop other threads from finding or
// creating tables.
std::recursive_mutex& sharedLookupFillMutex() {
    static std::recursive_mutex m;
    return m;
}
} // namespace

// ---- LookupTable -------------------------------------------------------------------------

LookupTable::~LookupTable() {
    if (data_)
        ::operator delete(data_, kTableAlignment);
}

bool LookupTable::setSize(int32_t count) {
    if (data_)
        ::operator delete(data_, kTableAlignment);
    // Cleared before any early return, so a failed request cannot leave a pointer to freed storage
    // behind for the destructor to free again.
    data_ = nullptr;
    size_ = 0;
    if (count <= 0)
        return count == 0;
    // Widened before multiplying, because the byte count can pass the int32_t range: 600,000,000
    // entries need 2,400,000,000 bytes.
    const size_t bytes = static_cast<size_t>(count) * 4;
    data_ = ::operator new(bytes, kTableAlignment, std::nothrow);
    if (!data_)
        return false;
    std::memset(data_, 0, bytes);
    size_ = count;
    return true;
}

void LookupTable::setValue(int32_t index, float x) {
    if (index < 0 || index >= size_)
        return;
    // Both bounds are exclusive, so 3e-25 becomes 0 while 1e-20 itself is kept. A NaN fails both
    // comparisons and is stored as it is.
    if (x > -1e-20f && x < 1e-20f)
        x = 0.0f;
    data()[index] = x;
}

void LookupTable::setValueInt(int32_t index, int32_t value) {
    if (index < 0 || index >= size_)
        return;
    dataInt()[index] = value;
}

// ---- Filling -----------------------------------------------------------------------------

LookupFillScope::LookupFillScope() : exceptionsAtStart_(std::uncaught_exceptions()) {}

// Comparing counts, instead of asking whether any exception is in flight, keeps a scope opened
// during stack unwinding working: it starts at 1, ends normally at 1, and still marks its tables.
LookupFillScope::~LookupFillScope() {
    // Left by an exception, the fills may be half done: nobody may see them as filled.
    if (std::uncaught_exceptions() == exceptionsAtStart_)
        for (int i = 0; i < claimCount_; ++i)
            claimed_[i]->markFilled();
    // lock_ goes last, on this thread, after every mark is published.
}

bool LookupFillScope::claim(LookupTable* table) {
    if (!table || table->isFilled())
        return false;
    if (claimCount_ == kMaxClaims)
        return false; // no room to remember it: someone else fills it
    // Taken at the first claim that needs it and kept until the scope dies, so later claims in the
    // same scope skip this step and a scope that meets only filled tables never locks.
    if (!lock_.owns_lock())
        lock_ = std::unique_lock<std::recursive_mutex>(sharedLookupFillMutex());
    // Another thread may have filled it while this one waited for the lock; this scope may
    // have claimed it already.
    if (table->isFilled())
        return false;
    if (holds(table))
        return false;
    claimed_[claimCount_++] = table;
    return true;
}

bool LookupFillScope::holds(const LookupTable* table) const {
    for (int i = 0; i < claimCount_; ++i)
        if (claimed_[i] == table)
            return true;
    return false;
}

// ---- The process-wide list ---------------------------------------------------------------

LookupTable* findOrCreateSharedLookup(const std::u16string& name, int32_t sampleRate, const void* owner,
                                      int32_t size, bool integerKind, bool create,
                                      SharedLookupResult* result) {
    auto answer = [result](SharedLookupResult r, LookupTable* table) {
        if (result)
            *result = r;
        return table;
    };
    // Held from the search through the insertion; otherwise two threads asking for the same
    // missing name could both add an entry.
    std::lock_guard<std::mutex> lock(sharedLookupMutex());
    for (SharedLookupEntry& entry : sharedLookupList()) {
        if (entry.name != name || entry.sampleRate != sampleRate || entry.owner != owner)
            continue;
        LookupTable* table = entry.table.get();
        // Size and kind matter only to a caller that may create. With a 517-entry float table
        // listed, a create request for 1024 entries gets kWrongSize, while a plain lookup gets the
        // table.
        if (create && (table->getSize() != size || table->isInteger() != integerKind))
            return answer(SharedLookupResult::kWrongSize, nullptr);
        return answer(SharedLookupResult::kFound, table);
    }
    if (!create || size <= 0)
        return answer(SharedLookupResult::kNotFound, nullptr);
    std::unique_ptr<LookupTable> table;
    if (integerKind)
        table.reset(new (std::nothrow) ULookup_Integer());
    else
        table.reset(new (std::nothrow) ULookup());
    // The entry is added only after the storage exists, so a failed allocation leaves the list
    // unchanged and the unique_ptr frees the table object.
    if (!table || !table->setSize(size) || table->getSize() != size)
        return answer(SharedLookupResult::kNoMemory, nullptr);
    SharedLookupEntry& entry = sharedLookupList().emplace_back();
    entry.table = std::move(table);
    entry.sampleRate = sampleRate;
    entry.owner = owner;
    entry.name = name;
    return answer(SharedLookupResult::kCreated, entry.table.get());
}

size_t sharedLookupCount() {
    std::lock_guard<std::mutex> lock(sharedLookupMutex());
    return sharedLookupList().size();
}

std::u16string sharedLookupWrongSizeText(const std::u16string& name) {
    return u"MODULE ERROR: Shared Memory allocation: Existing table wrong size for new allocation. Mem ID: " +
           name;
}

// ---- LookupTableRef ----------------------------------------------------------------------

LookupTable* LookupTableRef::findTable(ug_base* unit, const char16_t* name, int32_t rate) {
    return unit ? unit->createSharedLookup(name, rate, kTableSize, true) : nullptr;
}

// ---- Unit-generator access ---------------------------------------------------------------

namespace {
LookupTable* requestSharedLookup(ug_base& unit, const char16_t* name, int32_t sampleRate, int32_t size,
                                 bool integerKind, bool create, bool global) {
    if (!unit.audioMaster || !name)
        return nullptr;
    // Stays null unless the audio master stores a table here, so a refused request reaches the
    // caller as null.
    void* table = nullptr;
    unit.audioMaster->allocateSharedMemory(name, &table, static_cast<float>(sampleRate), size, integerKind,
                                           create, global);
    return static_cast<LookupTable*>(table);
}
} // namespace

LookupTable* ug_base::createSharedLookup(const char16_t* name, int32_t sampleRate, int32_t size, bool create,
                                         bool global) {
    return requestSharedLookup(*this, name, sampleRate, size, false, create, global);
}

LookupTable* ug_base::createSharedLookupInt(const char16_t* name, int32_t sampleRate, int32_t size,
                                            bool create, bool global) {
    return requestSharedLookup(*this, name, sampleRate, size, true, create, global);
}
