// Constant sources the engine inserts by itself: "KV Default Setter" (one per container,
// the driver of every unconnected input that has a default) and "IO Mod" (a container
// level's connection point). Both send each output marked as carrying a default once, at
// the start of the graph, and then sleep. Built on the graph-build thread.
#pragma once
#include "engine/units/ug_base.h"

class ug_default_setter : public ug_base {
public:
    ug_default_setter();
    ug_base* clone(CloneMap&) override { return new ug_default_setter(); }
    ug_base* createClone(CloneMap& cloneMap) override;
    int open() override;
};

class ug_io_mod : public ug_base {
public:
    ug_io_mod();
    ug_base* clone(CloneMap&) override { return new ug_io_mod(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
};

// Gives a clone of a constant source the same constants as the unit it copies: audio
// outputs are filed with the audio master under the same value, other plugs get their own
// copy of the value.
void copyConstantOutputs(ug_base& prototype, ug_base& clone);
