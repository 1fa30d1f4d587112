// A bounded reader for the private block that JUCE's VST3 wrapper appends to every state (a
// ValueTree holding the wrapper's bypass value). The framework's own ValueTree reader trusts
// the counts it finds, so a damaged block can make it loop for billions of properties or
// allocate gigabytes; this one refuses every count that the remaining bytes cannot hold and
// every nested array, and answers an invalid tree for a block it cannot read. The generated
// copy of the VST3 wrapper calls it in place of ValueTree::readFromData.
//
// Message thread (the wrapper's state restore).
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace tavrix {

namespace detail {

inline juce::ValueTree readBoundedValueTree(juce::MemoryInputStream& in, int depth) {
    constexpr int maxDepth = 8;
    constexpr int arrayMarker = 7; // var's marker of a nested array, which counts unchecked
    if (depth > maxDepth)
        return {};
    const juce::String type = in.readString();
    if (type.isEmpty())
        return {};
    juce::ValueTree tree{juce::Identifier(type)};
    const int properties = in.readCompressedInt();
    if (properties < 0 || properties > in.getNumBytesRemaining())
        return {};
    for (int i = 0; i < properties; ++i) {
        const juce::String name = in.readString();
        const juce::int64 start = in.getPosition();
        const int size = in.readCompressedInt();
        if (name.isEmpty() || size <= 0 || size > in.getNumBytesRemaining())
            return {};
        const int marker = in.readByte();
        if (marker == arrayMarker)
            return {};
        in.setPosition(start);
        tree.setProperty(juce::Identifier(name), juce::var::readFromStream(in), nullptr);
    }
    const int children = in.readCompressedInt();
    if (children < 0 || children > in.getNumBytesRemaining())
        return tree;
    for (int i = 0; i < children; ++i) {
        juce::ValueTree child = readBoundedValueTree(in, depth + 1);
        if (!child.isValid())
            break;
        tree.appendChild(child, nullptr);
    }
    return tree;
}

} // namespace detail

inline juce::ValueTree readVst3PrivateData(const void* data, std::size_t size) {
    juce::MemoryInputStream in(data, size, false);
    return detail::readBoundedValueTree(in, 0);
}

} // namespace tavrix
