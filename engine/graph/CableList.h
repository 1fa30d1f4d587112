// The patch's cable list: links between module pins that are not part of the wired graph
// but are built as feedback-delay connections. The list travels as the blob value of a
// container's "PatchCables" host control (XML text: "Cables" with one "Cable" per link).
// Graph-build thread only.
#pragma once
#include <cstdint>
#include <vector>

class ug_base;

struct CableRecord {
    int32_t fromModule = -1; // "fm": handle of the driving unit generator
    int32_t toModule = -1;   // "tm": handle of the driven unit generator
    int32_t fromPin = -1;    // "fp": plug index on the driving unit generator
    int32_t toPin = -1;      // "tp": plug index on the driven unit generator
    int32_t c = 0;           // "c": kept, not used by the build
};

// The records of a cable list in document order; malformed, empty or unrelated text gives
// an empty list. Attributes that are absent or not integers keep their defaults.
std::vector<CableRecord> readCableList(const void* bytes, int32_t size);

// Whether a record's pin indices name existing plugs of the two unit generators (the only
// records a build may use).
bool isUsableCable(const CableRecord& cable, const ug_base* from, const ug_base* to);
