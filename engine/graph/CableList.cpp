/*
 * Turns the XML blob of a patch's cables into plain records, then lets the graph build test a
 * record's pin indices against the two units it has looked up. Parsing does no range checks, so a
 * record has to pass the second step before its pins index any plug list.
 */
#include "engine/graph/CableList.h"

#include "engine/units/ug_base.h"

#include <tinyxml2.h>

#include <string>

std::vector<CableRecord> readCableList(const void* bytes, int32_t size) {
    std::vector<CableRecord> cables;
    if (!bytes || size <= 0)
        return cables;
    // The copy is bounded by size, so the blob needs no terminating zero.
    const std::string text(static_cast<const char*>(bytes), static_cast<size_t>(size));
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
        return cables;
    const tinyxml2::XMLElement* list = document.FirstChildElement("Cables");
    if (!list)
        return cables;
    for (const tinyxml2::XMLElement* e = list->FirstChildElement("Cable"); e; e = e->NextSiblingElement()) {
        CableRecord cable;
        // A failed query leaves its target untouched, so a missing pin stays -1 and isUsableCable
        // rejects it.
        e->QueryIntAttribute("fm", &cable.fromModule);
        e->QueryIntAttribute("tm", &cable.toModule);
        e->QueryIntAttribute("fp", &cable.fromPin);
        e->QueryIntAttribute("tp", &cable.toPin);
        e->QueryIntAttribute("c", &cable.c);
        cables.push_back(cable);
    }
    return cables;
}

bool isUsableCable(const CableRecord& cable, const ug_base* from, const ug_base* to) {
    if (!from || !to)
        return false;
    return cable.fromPin >= 0 && cable.fromPin < static_cast<int32_t>(from->plugs.size()) &&
           cable.toPin >= 0 && cable.toPin < static_cast<int32_t>(to->plugs.size());
}
