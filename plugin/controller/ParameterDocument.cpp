/*
 * Builds the parameters document by appending XML text to one string, row by row in table order.
 * Each row becomes one element, and its names, hints and values pass through escaping on the way
 * in. The output depends only on the constant table, so repeated calls give identical bytes.
 */
#include "plugin/controller/ParameterDocument.h"

#include "plugin/controller/ParameterHandles.h"

#include <charconv>
#include <string_view>

namespace {

// Gives the shortest text that reads back as the same double, whatever the locale: 1000.0 becomes
// 1000. An int32 handle converts to double exactly, so no digit is lost.
std::string numberText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Works one character at a time, so the ampersand of an inserted entity is not escaped again.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void attribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escaped(value);
    out += '"';
}

void parameterElement(std::string& out, const ProductParameter& p) {
    out += "      <Parameter";
    attribute(out, "Handle", numberText(p.handle));
    attribute(out, "Name", p.name);
    if (p.valueType != DT_FLOAT)
        attribute(out, "ValueType", numberText(p.valueType));
    if (p.index != -1)
        attribute(out, "Index", numberText(p.index));
    if (p.isPrivate)
        attribute(out, "Private", "1");
    if (!p.persistent)
        attribute(out, "persistant", "0");
    if (p.hostControl != -1)
        attribute(out, "HostControl", numberText(p.hostControl));
    if (*p.metaData)
        attribute(out, "MetaData", p.metaData);
    // RESET, a public float, gets its range although it is 0 to 10; GR Meter, a private one,
    // because 18 to 0 differs.
    if ((p.valueType == DT_FLOAT && !p.isPrivate) || p.rangeMinimum != 0.0 || p.rangeMaximum != 10.0) {
        attribute(out, "RangeMinimum", numberText(p.rangeMinimum));
        attribute(out, "RangeMaximum", numberText(p.rangeMaximum));
    }
    if (*p.hint)
        attribute(out, "hint", p.hint);
    // Null closes the element here; an empty string would still write a patch-list.
    if (!p.value) {
        out += "/>\n";
        return;
    }
    out += ">\n        <patch-list><s>";
    out += escaped(p.value);
    out += "</s></patch-list>\n      </Parameter>\n";
}

} // namespace

std::string productParametersDocument() {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<Controller>\n"
                      "  <PatchManager>\n"
                      "    <Parameters>\n";
    for (const ProductParameter& p : productParameters)
        parameterElement(out, p);
    out += "    </Parameters>\n"
           "  </PatchManager>\n"
           "  <ChildControllers/>\n"
           "</Controller>\n";
    return out;
}
