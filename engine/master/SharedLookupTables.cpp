#include "engine/master/SharedLookupTables.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/units/ug_base.h"

#include <cstring>
#include <list>
#include <memory>
#include <new>

namespace {
constexpr std::align_val_t kTableAlignment{32};

struct SharedLookupEntry {
    std::unique_ptr<LookupTable> table;
    int32_t sampleRate = 0;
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
    data_ = nullptr;
    size_ = 0;
    if (count <= 0)
        return count == 0;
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

LookupTableFill& LookupTableFill::operator=(LookupTableFill&& other) noexcept {
    if (this != &other) {
        if (lock_.owns_lock())
            lock_.unlock();
        table_ = other.table_;
        lock_ = std::move(other.lock_);
        other.table_ = nullptr;
    }
    return *this;
}

void LookupTableFill::done() {
    if (table_)
        table_->markFilled();
    table_ = nullptr;
    if (lock_.owns_lock())
        lock_.unlock();
}

LookupTableFill beginLookupFill(LookupTable* table) {
    LookupTableFill right;
    if (!table || table->isFilled())
        return right;
    std::unique_lock<std::recursive_mutex> lock(sharedLookupFillMutex());
    // Another thread may have filled it while this one waited for the lock.
    if (table->isFilled())
        return right;
    right.table_ = table;
    right.lock_ = std::move(lock);
    return right;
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
    std::lock_guard<std::mutex> lock(sharedLookupMutex());
    for (SharedLookupEntry& entry : sharedLookupList()) {
        if (entry.name != name || entry.sampleRate != sampleRate || entry.owner != owner)
            continue;
        LookupTable* table = entry.table.get();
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

bool LookupTableRef::create(ug_base* unit, const char16_t* name, int32_t rate) {
    fill_ = LookupTableFill();
    table = unit ? unit->createSharedLookup(name, rate, kTableSize, true) : nullptr;
    if (!table)
        return false;
    fill_ = beginLookupFill(table);
    if (!fill_)
        return false;
    sampleRate = rate;
    return true;
}

// ---- Unit-generator access ---------------------------------------------------------------

namespace {
LookupTable* requestSharedLookup(ug_base& unit, const char16_t* name, int32_t sampleRate, int32_t size,
                                 bool integerKind, bool create, bool global) {
    if (!unit.audioMaster || !name)
        return nullptr;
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
