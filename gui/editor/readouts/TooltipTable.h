// The tooltip table: one text per parameter handle, read once per process from the "hint"
// attributes of the embedded parameters document ("|" becomes a line break). Shared by every
// editor instance; message thread only (it is filled without a lock by the first lookup).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <string_view>

namespace tavrix::editor {

// The hint of a handle; the empty text for a handle the document does not hint (no tip).
juce::String tooltipForHandle(int handle);

// Sets a widget's tooltip and, for assistive tools, its title (the text's first line) and
// description (the rest).
void applyTooltip(juce::Component& component, juce::SettableTooltipClient& client, const juce::String& text);

// The table a document text gives: "Controller", its first child element, "Parameters", then
// each "Parameter"'s "Handle" (-1 when absent or not a number) and "hint" (empty when absent);
// a later parameter with the same handle replaces the text. A document that does not parse
// or lacks one of the elements gives an empty table.
std::map<int, std::string> readTooltipTable(std::string_view documentText);

} // namespace tavrix::editor
