// Graph passes of the unit-generator base: processing order with feedback detection,
// polyphony marking, voice groups and voice cloning. Graph-build thread only.
#include "engine/units/FeedbackTrace.h"
#include "engine/units/ug_base.h"

#include "engine/master/CpuMonitor.h"
#include "engine/containers/ug_container.h"
#include "sdk/ModuleInfo.h"
#include "sdk/PinDatatypes.h"

namespace {
// A unit without module information counts as no delay half, so calcSortOrder will not cut its
// links.
bool isFeedbackDelayHalf(const ug_base* unit) {
    return unit->moduleType && (unit->moduleType->getFlags() & MODULE_FLAG_FEEDBACK_DELAY);
}
} // namespace

// Walks the inputs depth first, so whatever drives this unit is numbered before the unit takes the
// next counter value. With the counter at 0 and A feeding B feeding C, a call on C gives A 1, B 2
// and C 3. Null means the unit has its number; a returned trace describes a loop still being
// collected and belongs to the caller.
FeedbackTrace* ug_base::calcSortOrder(int& counter) {
    if (sortOrder >= 0)
        return nullptr;
    // -2 marks a unit whose inputs are still being walked, so meeting it again further up means
    // the path has closed into a loop.
    sortOrder = -2;
    for (size_t p = 0; p < plugs.size(); ++p) {
        UPlug* input = plugs[p];
        if (input->direction != DR_IN)
            continue;
        for (size_t c = 0; c < input->connections.size(); ++c) {
            UPlug* driving = input->connections[c];
            ug_base* u = driving->owner;
            // Only a link between two feedback delay halves, into plug id 0 of the receiving one,
            // may be cut to open a loop.
            const bool breakable = input->pinId == 0 && isFeedbackDelayHalf(this) && isFeedbackDelayHalf(u);
            if (u->sortOrder == -2) {
                if (breakable) {
                    cutFeedbackLink();
                    sortOrder = ++counter;
                    return nullptr;
                }
                // Back to -1, because a unit left at -2 would look like part of a running walk and
                // report a loop to its next visitor.
                sortOrder = -1;
                return new FeedbackTrace(FeedbackTrace::kLoop, input, driving);
            }
            if (u->sortOrder >= 0)
                continue;
            FeedbackTrace* trace = u->calcSortOrder(counter);
            if (!trace)
                continue;
            if (breakable) {
                // The loop found further up runs through this delay link, so cutting it settles
                // the trace. The units between were reset to -1 and can still be numbered by a
                // later walk.
                cutFeedbackLink();
                delete trace;
                sortOrder = ++counter;
                return nullptr;
            }
            sortOrder = -1;
            trace->addLink(input, driving);
            // The first link names the unit where the loop closed. Until the way back reaches that
            // unit the trace is returned and grows by a link per unit; there it is thrown past the
            // remaining callers, and the catcher owns it.
            if (trace->links.front().otherSide.unit != this)
                return trace;
            throw trace; // the loop is complete
        }
    }
    sortOrder = ++counter;
    return nullptr;
}

// Both plugs list the connection, so both lists are emptied; otherwise a walk from the other end
// would still follow it.
void ug_base::cutFeedbackLink() {
    if (plugs.empty())
        return;
    UPlug* first = plugs.front();
    UPlug* linked = first->connections.empty() ? nullptr : first->connections.front();
    first->connections.clear();
    if (linked)
        linked->connections.clear();
}

// Marks what the non-MIDI outputs reach as visited, while UGF_POLYPHONIC_PATH_ENDS travels back
// from receiver to driver. If A feeds B and B feeds an aggregation point, the point is flagged
// first, then B, then A.
FeedbackTrace* ug_base::checkFeedback() {
    if (flags & UGF_VISITED)
        return nullptr;
    // An aggregation point is flagged but not marked visited, which also keeps
    // markPolyphonicUpstream from passing through it.
    if (flags & UGF_AGGREGATION_POINT) {
        flags |= UGF_POLYPHONIC_PATH_ENDS;
        return nullptr;
    }
    flags |= UGF_VISITED;
    bool hasSignalOutput = false;
    for (UPlug* out : plugs) {
        if (out->direction != DR_OUT || out->dataType == DT_MIDI)
            continue;
        hasSignalOutput = true;
        for (size_t c = 0; c < out->connections.size(); ++c) {
            UPlug* to = out->connections[c];
            ug_base* receiver = to->owner;
            if (receiver->flags & UGF_VOICE_SOURCE)
                return new FeedbackTrace(FeedbackTrace::kIntoVoiceSource, out, to);
            if (FeedbackTrace* trace = to->traceFeedback()) {
                trace->addLink(out, to);
                return trace;
            }
            // Tested after the receiver has been traced, since that is when its flag gets set.
            if (receiver->flags & UGF_POLYPHONIC_PATH_ENDS)
                flags |= UGF_POLYPHONIC_PATH_ENDS;
        }
    }
    if (!hasSignalOutput)
        flags |= UGF_POLYPHONIC_PATH_ENDS;
    return nullptr;
}

// Relies on the visited marks of checkFeedback: only units which that walk reached and which lie
// upstream of the starting unit become polyphonic. Testing UGF_POLYPHONIC ends the recursion in
// loops.
void ug_base::markPolyphonicUpstream() {
    if (!(flags & UGF_VISITED) || (flags & UGF_POLYPHONIC))
        return;
    flags |= UGF_POLYPHONIC;
    for (UPlug* in : plugs) {
        if (in->direction != DR_IN)
            continue;
        for (size_t c = 0; c < in->connections.size(); ++c)
            in->connections[c]->owner->markPolyphonicUpstream();
    }
}

bool ug_base::hasPolyphonicNonLinearInput() {
    for (UPlug* in : plugs)
        if (in->direction == DR_IN && (in->flags & UPF_NON_LINEAR) && (in->flags & UPF_POLYPHONIC))
            return true;
    return false;
}

// Overwrites the group outright, without the merging rule of takeGroup.
void ug_base::setVoiceGroup(int group) {
    flags |= UGF_POLYPHONIC;
    voiceGroup = group;
}

namespace {
// The shared test of both group walks; answers false when the walk stops here.
bool takeGroup(ug_base& unit, int group) {
    if (unit.voiceGroup == 0 || unit.voiceGroup == group || (unit.flags & UGF_AGGREGATION_POINT))
        return false;
    // An unset unit (-1) takes the group; one already in another group becomes 0, meaning shared,
    // and stays so. Group 3 turns -1 into 3, then group 5 turns 3 into 0. With positive groups a
    // unit changes at most twice, so the walks end even in loops.
    unit.voiceGroup = unit.voiceGroup < 1 ? group : 0;
    return true;
}
} // namespace

void ug_base::propagateGroupDownstream(int group) {
    if (!takeGroup(*this, group))
        return;
    for (UPlug* out : plugs) {
        if (out->direction != DR_OUT)
            continue;
        for (size_t c = 0; c < out->connections.size(); ++c) {
            ug_base* receiver = out->connections[c]->owner;
            // Stays inside this container. The upstream walk has no such limit, but leaves out
            // MIDI inputs.
            if (receiver->container == container)
                receiver->propagateGroupDownstream(group);
        }
    }
}

void ug_base::propagateGroupUpstream(int group) {
    if (!takeGroup(*this, group))
        return;
    for (UPlug* in : plugs) {
        if (in->direction != DR_IN || in->dataType == DT_MIDI)
            continue;
        for (size_t c = 0; c < in->connections.size(); ++c)
            in->connections[c]->owner->propagateGroupUpstream(group);
    }
}

// The unit is flagged before its drivers are visited, so a loop ends at the first unit that
// already has the flag.
void ug_base::propagateFlagUpstream(int flag) {
    flags |= flag;
    for (UPlug* in : plugs) {
        if (in->direction != DR_IN)
            continue;
        for (size_t c = 0; c < in->connections.size(); ++c) {
            UPlug* driving = in->connections[c];
            ug_base* upstream = driving->owner;
            if (upstream->patchManagerContainer != patchManagerContainer || (upstream->flags & flag))
                continue;
            // An automation path stops at a parameter setter, which is handed the output instead
            // of being flagged.
            if (flag == UGF_AUTOMATION_PATH && (upstream->flags & UGF_PARAMETER_SETTER)) {
                upstream->transferOutput(driving);
                continue;
            }
            upstream->propagateFlagUpstream(flag);
        }
    }
}

// ---- Voice cloning -----------------------------------------------------------------------

ug_base* ug_base::createClone(CloneMap& cloneMap) {
    ug_base* copy = clone(cloneMap);
    if (copy)
        copySetupToClone(copy);
    return copy;
}

// The copy goes to the tail of the clone chain, and its owner fields are set before its plugs are
// created.
void ug_base::copySetupToClone(ug_base* copy) {
    ug_base* last = this;
    while (last->nextClone)
        last = last->nextClone;
    last->nextClone = copy;
    copy->cloneOrigin = this;
    copy->moduleType = moduleType;
    copy->handle = handle;
    copy->latency = latency;
    copy->container = container;
    copy->parent = parent;
    copy->patchManagerContainer = patchManagerContainer;
    copy->audioMaster = audioMaster;
    copy->createDeclaredPlugs();
    // Adds the plugs that were not declared: with 4 declared and 6 in the prototype, plugs 4 and 5
    // are copied. Equal indices matter, because connectClone pairs plugs by index.
    for (size_t i = copy->plugs.size(); i < plugs.size(); ++i)
        copy->addPlug(new UPlug(copy, *plugs[i]));
    copy->setupAudioPlugBuffers();
    // Replaces all flags, including any set while the plugs were made. The copy has not been
    // opened or suspended, so those two bits are dropped.
    copy->flags = flags & ~(UGF_SUSPENDED | UGF_OPEN);
    if (cpuMonitor)
        CpuMonitor::attach(copy); // a voice copy's own monitor, not listed with the master
}

ug_base* ug_base::cloneForVoice(IKvAudioMaster* voiceMaster, CloneMap& cloneMap) {
    ug_base* copy = createClone(cloneMap);
    if (!copy)
        return nullptr;
    // Must follow createClone, which copies the prototype's own master.
    copy->audioMaster = voiceMaster;
    cloneMap.emplace(this, copy);
    return copy;
}

// Runs once the voice's copies are in the map. Links between two copies are made from the output
// side only; the input side adds just the links from shared units, so no link is made twice.
void ug_base::connectClone(ug_base* prototype, CloneMap& cloneMap) {
    const size_t count = std::min(plugs.size(), prototype->plugs.size());
    for (size_t i = 0; i < count; ++i) {
        UPlug* p = prototype->plugs[i];
        const auto links = p->connections; // connecting may extend the prototype's lists
        for (size_t k = links.size(); k-- > 0;) {
            UPlug* other = links[k];
            if (p->direction == DR_OUT) {
                auto it = cloneMap.find(other->owner);
                // A receiver without a copy is left out here; connectCloneOutputs instead falls
                // back to the original receiver.
                if (it == cloneMap.end() || !it->second)
                    continue;
                ug_base* target = it->second;
                if (other->index >= 0 && other->index < static_cast<int>(target->plugs.size()))
                    connect(plugs[i], target->plugs[static_cast<size_t>(other->index)]);
            } else if (!(other->owner->flags & UGF_POLYPHONIC)) {
                connect(other, plugs[i]);
            }
        }
    }
}

void ug_base::connectCloneOutputs(ug_base* prototype, CloneMap& cloneMap) {
    const size_t count = std::min(plugs.size(), prototype->plugs.size());
    for (size_t i = 0; i < count; ++i) {
        UPlug* p = prototype->plugs[i];
        if (p->direction != DR_OUT)
            continue;
        const auto links = p->connections;
        for (size_t k = links.size(); k-- > 0;) {
            UPlug* other = links[k];
            auto it = cloneMap.find(other->owner);
            ug_base* target = it != cloneMap.end() && it->second ? it->second : other->owner;
            if (other->index >= 0 && other->index < static_cast<int>(target->plugs.size()))
                connect(plugs[i], target->plugs[static_cast<size_t>(other->index)]);
        }
    }
}
