#include "modules/stock/PatchMemory.h"

PatchMemoryFloatLatchable::PatchMemoryFloatLatchable() {
    addPin(value_);
    addPin(out_);
    addPin(latch_);
    addPin(latchedValue_);
    addPin(latchedOut_);
}

void PatchMemoryFloatLatchable::onSetPins() {
    const float v = latch_.getValue() ? latchedValue_.getValue() : value_.getValue();
    if (!std::isfinite(v))
        return;
    // Finite values only, so the outputs' comparison is the ordered one.
    latchedOut_.setValue(v);
    out_.setValue(v);
    // Kept without sending, so that turning the latch off holds v.
    value_.setValueRaw(static_cast<int32_t>(sizeof v), &v);
}
