// A table shared by name between the unit generators of one engine (or of the whole
// process): large precomputed curves that are filled once and then only read. The list of
// tables lives for the process and is guarded by one mutex, taken only while graphs are
// built and opened, never while a block is processed.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct SharedMemoryTable {
    std::u16string name;
    int32_t sampleRate = 0;
    const void* owner = nullptr; // the requesting engine's shell; null for process-wide tables
    std::vector<float> floats;   // float tables
    std::vector<int32_t> ints;   // integer tables
    // Set by the first user, which fills the table before anyone else reads it (fill lock).
    std::atomic<bool> claimed{false};

    int32_t size() const { return static_cast<int32_t>(floats.empty() ? ints.size() : floats.size()); }
};
