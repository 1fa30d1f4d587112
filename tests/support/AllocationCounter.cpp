/*
 * Replaces the global operator new and delete with forms that go through allocate and release,
 * which count while the calling thread's flag is set. The flag is per thread but the counters are
 * shared, so counting threads add to one total and a reset clears it for all of them. Memory comes
 * from malloc or posix_memalign, both of which free accepts, so one release serves every form of
 * delete.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
thread_local bool countingOnThisThread = false;
// Goes up for allocations and for frees of non-null pointers: one new followed by its delete adds
// 2 here and 1 to newCount.
std::atomic<std::int64_t> allocationCount{0};
std::atomic<std::int64_t> newCount{0}; // allocations alone, without frees

// Counts the attempt before making it, so a failed allocation counts too. Failure comes back as
// null; the throwing forms turn that into bad_alloc.
void* allocate(std::size_t size, std::size_t alignment) {
    if (countingOnThisThread) {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
        newCount.fetch_add(1, std::memory_order_relaxed);
    }
    // operator new must give a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which would look like failure.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // The unaligned forms pass 0 and land in malloc, whose result already suits max_align_t.
    if (alignment > alignof(std::max_align_t)) {
        if (posix_memalign(&p, alignment, size) != 0)
            p = nullptr;
    } else {
        p = std::malloc(size);
    }
    return p;
}
// A free on the audio thread is as bad as an allocation (the allocator may lock), so it counts.
void release(void* p) noexcept {
    if (p && countingOnThisThread)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}
} // namespace

namespace tavrix::test {
// A flag, not a depth: one stop ends counting however many starts came before.
void startCountingAllocations() { countingOnThisThread = true; }
void stopCountingAllocations() { countingOnThisThread = false; }
std::int64_t countedAllocations() { return allocationCount.load(); }
void resetCountedAllocations() {
    allocationCount.store(0);
    newCount.store(0);
}
std::int64_t countedNewAllocations() { return newCount.load(); }
} // namespace tavrix::test

void* operator new(std::size_t size) {
    if (void* p = allocate(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
    if (void* p = allocate(size, static_cast<std::size_t>(al)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(al));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
