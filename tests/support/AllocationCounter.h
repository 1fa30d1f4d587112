// Counts heap allocations made on threads that opt in, so tests can prove that
// audio-thread code paths never allocate. Linking this file replaces the global
// operator new/delete of the test program.
#pragma once
#include <cstdint>

namespace tavrix::test {

// Starts or stops counting allocations made on the calling thread.
void startCountingAllocations();
void stopCountingAllocations();
// Allocations counted on any thread since the last reset.
std::int64_t countedAllocations();
void resetCountedAllocations();

// Counts allocations on the calling thread for the lifetime of the object.
class ScopedAllocationCount {
public:
    ScopedAllocationCount() { resetCountedAllocations(); startCountingAllocations(); }
    ~ScopedAllocationCount() { stopCountingAllocations(); }
    std::int64_t count() const { return countedAllocations(); }
    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;
};

} // namespace tavrix::test
