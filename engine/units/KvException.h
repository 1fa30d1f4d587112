// The exception a graph build throws when the patch asks for something the engine cannot
// build (polyphony nested inside cloned voices, voices where none are supported yet). It
// carries a code, two values and a text, and is caught only at the runtime's build
// boundary, which then reports the build as failed. Thrown on the graph-build thread only.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

struct KvException : std::exception {
    enum Code : int32_t {
        kNestedPolyphony = 2,   // cloned voices inside a container that already clones voices
        kVoicesUnsupported = 3, // a container asks for polyphonic voices
        kOversamplingUnsupported = 4, // an oversampling factor the oversampler cannot run
        kOversamplerTables = 5,       // the oversampler's shared tap tables could not be had
    };

    KvException(int32_t code_, int64_t value1_ = 0, int64_t value2_ = 0, std::u16string text_ = {})
        : code(code_), value1(value1_), value2(value2_), text(std::move(text_)) {}
    const char* what() const noexcept override { return "KvException"; }

    int32_t code;
    int64_t value1;
    int64_t value2;
    std::u16string text;
};
