// Shared helpers of the stock module tests: a registry holding the stock registrations, a
// host around a module made by type id, and the raw bytes a module sends for a value.
#pragma once

#include "modules/stock/StockModules.h"
#include "sdk/ModuleFactory.h"
#include "sdk/MpPin.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::test {

// A registry of its own with the stock registrations (the process-wide one stays untouched).
inline ModuleFactory& stockRegistry() {
    static ModuleFactory* registry = [] {
        auto* r = new ModuleFactory;
        registerStockModulesIn(*r);
        return r;
    }();
    return *registry;
}

// A host holding a module of the type id, made through its registered factory.
inline std::unique_ptr<SdkTestHost> hostFor(const char16_t* id, float sampleRate = 48000.0f,
                                            int32_t blockSize = 64) {
    auto host = std::make_unique<SdkTestHost>(sampleRate, blockSize);
    gmpi::IMpUnknown* module = stockRegistry().createInstance(moduleSubTypeAudio, id);
    EXPECT_NE(module, nullptr);
    host->attach(module);
    return host;
}

// The bytes a module's output sends for a value (bool as one byte, texts as code units).
template <class T> std::vector<uint8_t> sentBytes(const T& value) {
    const auto* p = static_cast<const uint8_t*>(MpValueRaw<T>::data(value));
    return std::vector<uint8_t>(p, p + MpValueRaw<T>::size(value));
}
inline std::vector<uint8_t> sentBytes(const char16_t* text) {
    return sentBytes(std::u16string(text));
}
inline std::vector<uint8_t> sentBytes(const char* text) {
    return sentBytes(std::string(text));
}

// The values an output sent from time `from` on, as raw bytes.
inline std::vector<std::vector<uint8_t>> sentSince(const SdkTestHost& host, int32_t pin, int64_t from) {
    std::vector<std::vector<uint8_t>> result;
    for (const auto& v : host.pinValues()) {
        if (v.pin == pin && v.time >= from)
            result.push_back(v.bytes);
    }
    return result;
}

} // namespace tavrix::test
