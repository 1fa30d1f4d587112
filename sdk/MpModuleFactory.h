// The factory form of a module written on the module bases: a plain function without arguments
// that makes one module and hands back its plug-in view with one reference (the host's last
// release deletes the module), or null when the module cannot be made.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/mp_api.h"

#include <new>

template <class Module> gmpi::IMpUnknown* createSdkModule() {
    try {
        auto* module = new (std::nothrow) Module();
        return module ? static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpPlugin2*>(module)) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr; // a pin registration could not allocate
    }
}
