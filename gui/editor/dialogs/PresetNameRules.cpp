/*
 * Checks a preset name in stages, from a plain byte search through a decoded scan for control
 * characters to the general file-name test, and returns at the first stage that fails. The dialog
 * turns the result into text with presetNameProblemText().
 */
#include "gui/editor/dialogs/PresetNameRules.h"

#include "plugin/presets/PresetFileNames.h"

namespace tavrix::editor {

namespace {

// Decodes one UTF-8 sequence at i (advancing i); an invalid sequence gives U+FFFD and one byte.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    // Unsigned, so that the comparisons and masks below also work where char is signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xe0) == 0xc0) {
        extra = 1;
        cp = b0 & 0x1f;
    } else if ((b0 & 0xf0) == 0xe0) {
        extra = 2;
        cp = b0 & 0x0f;
    } else if ((b0 & 0xf8) == 0xf0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xfffd;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0xfffd;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + static_cast<std::size_t>(k));
        // Only the lead byte is skipped, so the byte that broke the sequence is read again on its
        // own: in C3 0A the line feed is still found.
        if ((b & 0xc0) != 0x80) {
            ++i;
            return 0xfffd;
        }
        // Each continuation byte adds six bits: C2 85 starts as 2 and becomes (2 << 6) | 5 = 0x85,
        // a control character.
        cp = (cp << 6) | (b & 0x3f);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

PresetNameProblem checkPresetName(std::string_view name) {
    if (name.empty())
        return PresetNameProblem::none;
    // A byte search is enough, since the listed characters are ASCII and no byte of a multi-byte
    // UTF-8 sequence is below 0x80.
    if (name.find_first_of(forbiddenPresetNameCharacters) != std::string_view::npos)
        return PresetNameProblem::forbiddenCharacter;
    // nextCodePoint() moves i by at least one byte on every path, so the loop ends. U+FFFD is no
    // control character, so invalid UTF-8 passes this stage.
    for (std::size_t i = 0; i < name.size();)
        if (isControl(nextCodePoint(name, i)))
            return PresetNameProblem::controlCharacter;
    const auto edge = [](char c) { return c == ' ' || c == '.'; };
    if (edge(name.front()) || edge(name.back()))
        return PresetNameProblem::edgeSpaceOrDot;
    // Counts bytes, not characters: an "é" encoded as C3 A9 uses two.
    if (name.size() > maxPresetFileNameBytes)
        return PresetNameProblem::tooLong;
    if (!isSafePresetFileName(name))
        return PresetNameProblem::notAFileName;
    return PresetNameProblem::none;
}

juce::String presetNameProblemText(PresetNameProblem problem) {
    switch (problem) {
    case PresetNameProblem::none:
        return {};
    case PresetNameProblem::forbiddenCharacter:
        return juce::String::fromUTF8("Preset names cannot contain: \"@,;:<>*^|?\\/!");
    case PresetNameProblem::controlCharacter:
        return "Preset names cannot contain tabs or line breaks";
    case PresetNameProblem::edgeSpaceOrDot:
        return "Preset names cannot begin or end with a space or a dot";
    case PresetNameProblem::tooLong:
        return "This preset name is too long";
    case PresetNameProblem::notAFileName:
        return "This name cannot be used for a preset file";
    }
    return {};
}

juce::String presetSaveFailedText() { return "The preset could not be saved"; }

} // namespace tavrix::editor
