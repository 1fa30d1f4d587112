// Constant sources named in patch documents: "Fixed Values" (audio outputs, one per value the
// patch gives) and its typed variants for text, float, int and bool. Each output's constant
// is the default the patch document gives its plug; every output is announced once when the
// graph starts and the unit then sleeps. Inputs they feed count as not driven live. Built on
// the graph-build thread; the announcement runs on the thread that opens the graph.
#pragma once
#include "engine/units/ug_base.h"

class ug_fixed_values_base : public ug_base {
public:
    ug_fixed_values_base();
    ug_base* createClone(CloneMap& cloneMap) override;
    int open() override;

protected:
    // The one variable output pin, of the variant's data type.
    void listValuePin(ug_pin_list& pins, int dataType, const char16_t* defaultText, const char16_t* help);
};

class ug_fixed_values : public ug_fixed_values_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_fixed_values(); }
    void listPins(ug_pin_list& pins) override;
};

template <int DataType> class ug_fixed_values_typed : public ug_fixed_values_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_fixed_values_typed(); }
    void listPins(ug_pin_list& pins) override { listValuePin(pins, DataType, u"", u""); }
};

using ug_fixed_values_float = ug_fixed_values_typed<6>;
using ug_fixed_values_int = ug_fixed_values_typed<8>;
using ug_fixed_values_bool = ug_fixed_values_typed<4>;

// Texts: every plug gets value storage of its own when buffers are set up.
class ug_fixed_values_text : public ug_fixed_values_typed<1> {
public:
    ug_base* clone(CloneMap&) override { return new ug_fixed_values_text(); }
    void setupAudioPlugBuffers() override { allocatePlugValues(); }
};
