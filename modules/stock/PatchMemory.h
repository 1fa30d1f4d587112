// Patch memories: the audio-side end of one patch parameter. The same class per value type
// serves both directions; only the module description differs (which pin is bound to the
// parameter): parameter to patch ("KV PatchMemory Float") or patch to parameter ("KV
// PatchMemory Float Out"). Values are passed on only when they change.
//
// A non-finite float never passes a patch memory: a preset or host value of NaN or infinity
// must not reach the DSP, nor a meter value of NaN the controller.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

namespace patch_memory_detail {
template <class T> bool passes(const T& value) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value);
    else
        return true;
}
} // namespace patch_memory_detail

// Pin 0 the value in, pin 1 the value out. OutputDatatype lets an enumeration output carry
// its value as int. Always reads the input when AlwaysCompare, else only when it was updated.
template <class T, int OutputDatatype = MpValueRaw<T>::datatype, bool AlwaysCompare = false>
class PatchMemory : public MpBase {
public:
    PatchMemory() {
        addPinWithId(0, in_);
        addPinWithId(1, out_);
    }

    // Audio thread. Sends at the time stamp being handled; an equal value (the same preset
    // loaded again) sends nothing. Fixed-width values allocate nothing.
    void onSetPins() override {
        if (!AlwaysCompare && !in_.isUpdated())
            return;
        if (!patch_memory_detail::passes(in_.getValue()))
            return;
        out_.setValue(in_.getValue());
    }

private:
    MpControlPin<T, MP_IN> in_;
    MpControlPin<T, MP_OUT, OutputDatatype> out_;
};

// "KV PatchMemory Bool", "KV PatchMemory Bool Out".
class PatchMemoryBool : public PatchMemory<bool> {};
// "KV PatchMemory Float", "KV PatchMemory Float Out", "KV PatchMemory Float Out B2".
class PatchMemoryFloat : public PatchMemory<float> {};
// "KV PatchMemory Int", "KV PatchMemory Int Out".
class PatchMemoryInt : public PatchMemory<int32_t> {};
// "KV PatchMemory List3": an int in, an enumeration out, compared on every pin change.
class PatchMemoryList : public PatchMemory<int32_t, DT_ENUM, true> {};
// "KV PatchMemory Text2", "KV PatchMemory Text Out" (texts compare by content).
class PatchMemoryText : public PatchMemory<std::u16string> {};

// "KV PatchMemory Float Latchable": pin 0 the value, 1 its output, 2 the latch, 3 the latched
// value, 4 a second output. While the latch is on, the latched value stands in for the
// parameter's and is kept as the value when the latch turns off, until pin 0 changes again.
class PatchMemoryFloatLatchable : public MpBase2 {
public:
    PatchMemoryFloatLatchable();

    // Audio thread.
    void onSetPins() override;

private:
    FloatInPin value_;
    FloatOutPin out_;
    BoolInPin latch_;
    FloatInPin latchedValue_;
    FloatOutPin latchedOut_;
};
