// The rules a preset name must pass before the save dialog offers to save it. The name becomes a
// file name, so besides the characters the product has always refused, names that would make an
// awkward or unsafe file are refused too, each with a reason the dialog shows.
// Pure functions; any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace tavrix::editor {

// The fourteen characters a preset name may not contain, in the order the message lists them
// (the message shows them without the first, the double quote, which introduces the list).
inline constexpr std::string_view forbiddenPresetNameCharacters = "\"@,;:<>*^|?/\\!";

enum class PresetNameProblem {
    none,               // acceptable (an empty name is acceptable here; it just cannot be saved)
    forbiddenCharacter, // one of the fourteen
    controlCharacter,   // a tab, line break or other control character (pasted text)
    edgeSpaceOrDot,     // a leading or trailing space or dot
    tooLong,            // longer than a preset file's base name may be
    notAFileName,       // anything else a file name cannot be (invalid UTF-8, "..")
};

// The first problem the UTF-8 name has, checked in the order of the enumeration.
PresetNameProblem checkPresetName(std::string_view name);

// The text the dialog's error line shows for a problem (empty for none).
juce::String presetNameProblemText(PresetNameProblem problem);

// The error line after a save that did not succeed.
juce::String presetSaveFailedText();

} // namespace tavrix::editor
