/*
 * Builds the links of a trace from pairs of plugs, starting with one and growing through addLink.
 */
#include "engine/units/FeedbackTrace.h"

#include "engine/units/UPlug.h"
#include "engine/units/ug_base.h"

FeedbackTrace::PlugEnd FeedbackTrace::describe(const UPlug* plug) {
    PlugEnd end;
    // A null plug leaves handle and index at -1; a plug without an owner still gives its index.
    if (!plug)
        return end;
    end.plugIndex = plug->index;
    if (const ug_base* unit = plug->owner) {
        end.handle = unit->handle;
        end.description = unit->getDescription(false);
        end.unit = unit;
    }
    return end;
}

FeedbackTrace::FeedbackTrace(int32_t kind_, const UPlug* thisSide, const UPlug* otherSide) : kind(kind_) {
    addLink(thisSide, otherSide);
}

void FeedbackTrace::addLink(const UPlug* thisSide, const UPlug* otherSide) {
    links.push_back(Link{describe(thisSide), describe(otherSide)});
}
