// The record a graph pass throws (by pointer; the catcher deletes it) when the graph holds a
// loop that no feedback delay breaks, or a polyphonic path runs into a voice source. Built
// and thrown on the graph-build thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class UPlug;
class ug_base;

struct FeedbackTrace {
    enum Kind : int32_t {
        kLoop = 1,            // a loop found while ordering
        kIntoVoiceSource = 3, // a polyphonic signal path runs into a voice source
    };

    // One end of a link: the unit generator's handle, the plug's index and the unit's
    // description (without handle).
    struct PlugEnd {
        int32_t handle = -1;
        int32_t plugIndex = -1;
        std::u16string description;
        const ug_base* unit = nullptr; // identity of the unit, for the passes only
    };
    struct Link {
        PlugEnd thisSide;
        PlugEnd otherSide;
    };

    FeedbackTrace(int32_t kind, const UPlug* thisSide, const UPlug* otherSide);
    // Appends the link (this side, other side).
    void addLink(const UPlug* thisSide, const UPlug* otherSide);

    int32_t kind;
    std::vector<Link> links;

    static PlugEnd describe(const UPlug* plug);
};
