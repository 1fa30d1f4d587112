/*
 * Joins two texts on each pin event and, when a process-wide sink is installed, first reports both
 * inputs to it. The sink sits in one atomic pointer shared by all instances.
 */
#include "modules/stock/StringConcat.h"

#include "sdk/StringUtils.h"

#include <atomic>

namespace {
std::atomic<StringConcatDiagnosticSink>& diagnosticSink() {
    static std::atomic<StringConcatDiagnosticSink> sink{nullptr};
    return sink;
}
} // namespace

void setStringConcatDiagnosticSink(StringConcatDiagnosticSink sink) {
    diagnosticSink().store(sink, std::memory_order_release);
}

StringConcat::StringConcat() {
    addPin(first_);
    addPin(second_);
    addPin(out_);
}

void StringConcat::onSetPins() {
    // Loaded once into a local, so a concurrent removal cannot null the pointer between test and
    // call.
    if (auto sink = diagnosticSink().load(std::memory_order_acquire)) {
        const std::string narrow = "KV StringConcat (cout): '" + wideToUtf8(first_.getValue()) + "'\n '" +
                                   wideToUtf8(second_.getValue()) + "'\n";
        const std::u16string wide =
            u"KV StringConcat (wcout): '" + first_.getValue() + u"'\n '" + second_.getValue() + u"'\n";
        sink(narrow, wide);
    }
    out_.setValue(first_.getValue() + second_.getValue());
}
