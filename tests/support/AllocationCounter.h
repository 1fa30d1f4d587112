// Counts heap allocations and frees made on threads that opt in, so tests can prove that
// audio-thread code paths never touch the heap. Linking this file replaces the global
// operator new/delete of the test program.
#pragma once
#include <cstdint>
#include <utility>

namespace tavrix::test {

// Starts or stops counting allocations made on the calling thread.
void startCountingAllocations();
void stopCountingAllocations();
// Allocations and frees counted on any thread since the last reset.
std::int64_t countedAllocations();
// Allocations alone (operator new), without the frees, since the last reset.
std::int64_t countedNewAllocations();
void resetCountedAllocations();

// Counts allocations and frees on the calling thread for the lifetime of the object.
class ScopedAllocationCount {
public:
    ScopedAllocationCount() { resetCountedAllocations(); startCountingAllocations(); }
    ~ScopedAllocationCount() { stopCountingAllocations(); }
    std::int64_t count() const { return countedAllocations(); }
    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;
};

// Runs f with counting on for the calling thread, adding to the running count: for loops that
// mix audio-thread calls with the test's own work (checks, draining the controller's side).
template <class F>
void countedCall(F&& f) {
    startCountingAllocations();
    std::forward<F>(f)();
    stopCountingAllocations();
}

} // namespace tavrix::test
