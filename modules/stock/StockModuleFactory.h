// The factory form shared by every stock module: that of every module on the module bases.
#pragma once

#include "sdk/MpModuleFactory.h"

template <class Module> gmpi::IMpUnknown* createStockModule() {
    return createSdkModule<Module>();
}
