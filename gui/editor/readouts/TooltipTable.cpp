/*
 * Parses the parameters document into a map from handle to hint, keeps one copy for the process,
 * and puts a hint on a component. The first lookup fills the cache; later ones read from it.
 */
#include "gui/editor/readouts/TooltipTable.h"

#include "sdk/BundleInfo.h"

#include <tinyxml2.h>

#include <unordered_map>

namespace tavrix::editor {

std::map<int, std::string> readTooltipTable(std::string_view documentText) {
    std::map<int, std::string> table;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // The length is passed because a string_view need not end in a zero byte.
    if (doc.Parse(documentText.data(), documentText.size()) != tinyxml2::XML_SUCCESS)
        return table;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (root == nullptr || std::string_view(root->Name()) != "Controller")
        return table;
    const tinyxml2::XMLElement* first = root->FirstChildElement();
    const tinyxml2::XMLElement* parameters = first ? first->FirstChildElement("Parameters") : nullptr;
    if (parameters == nullptr)
        return table;
    for (const tinyxml2::XMLElement* p = parameters->FirstChildElement("Parameter"); p != nullptr;
         p = p->NextSiblingElement("Parameter")) {
        int handle = -1;
        if (p->QueryIntAttribute("Handle", &handle) != tinyxml2::XML_SUCCESS)
            handle = -1;
        const char* hint = p->Attribute("hint");
        std::string text = hint ? hint : "";
        for (char& c : text)
            if (c == '|')
                c = '\n';
        // Assignment lets the last duplicate win; all parameters without a readable handle share
        // the entry -1.
        table[handle] = std::move(text);
    }
    return table;
}

void applyTooltip(juce::Component& component, juce::SettableTooltipClient& client, const juce::String& text) {
    client.setTooltip(text);
    // "Gain|Sets the level" arrives with a line break for the bar, giving the title "Gain" and the
    // description "Sets the level". A single line gives an empty description.
    const int lineEnd = text.indexOfChar('\n');
    component.setTitle(lineEnd < 0 ? text : text.substring(0, lineEnd));
    component.setDescription(lineEnd < 0 ? juce::String() : text.substring(lineEnd + 1));
}

juce::String tooltipForHandle(int handle) {
    static std::unordered_map<int, std::string> table;
    if (table.empty()) {
        const std::string document = BundleInfo::getResource("parameters.kv.xml");
        for (auto& [h, text] : readTooltipTable(document))
            table.emplace(h, std::move(text));
    }
    // An unknown handle gets an empty entry, so even an empty document is read only once.
    const auto it = table.try_emplace(handle).first;
    return juce::String::fromUTF8(it->second.data(), static_cast<int>(it->second.size()));
}

} // namespace tavrix::editor
