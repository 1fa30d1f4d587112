/*
 * Parses database text with tinyxml2 and passes its plug-in element to the given registry; parsed
 * turns true before filing starts, so it speaks for the XML and its root, not for the entries.
 */
#include "sdk/ModuleDatabase.h"

#include <tinyxml2.h>

PluginListResult fileModuleDatabase(ModuleFactory& factory, std::string_view document, bool* parsed) {
    if (parsed)
        *parsed = false;
    tinyxml2::XMLDocument xml;
    if (xml.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS)
        return {};
    const tinyxml2::XMLElement* root = xml.FirstChildElement("Document");
    if (!root)
        return {};
    if (parsed)
        *parsed = true;
    const tinyxml2::XMLElement* list = root->FirstChildElement("PluginList");
    return factory.registerPluginList(list ? list : root);
}
