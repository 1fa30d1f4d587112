// Module XML: the text form of module descriptions (pins of the audio, GUI and controller
// sides, parameters, flags) read from registration texts and the embedded module database.
// This header holds the grammar's name tables, the parsing entry points shared by the
// registry and the descriptions, and the developer-message hook through which every
// problem found while reading descriptions is reported.
//
// Reading happens on the thread that registers module types and under the registry's
// database mutex; never on the audio thread (everything here allocates).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

// ---- Developer messages -------------------------------------------------------------------

// Icon kinds of a developer message.
inline constexpr std::int32_t developerMessageIconNone = 0;
inline constexpr std::int32_t developerMessageIconError = 0x10;
inline constexpr std::int32_t developerMessageIconWarning = 0x30;

// Receives (owner window, text, caption, icon). The product's sink discards everything.
using DeveloperMessageSink = std::function<void(void* owner, const std::u16string& text,
                                                const std::u16string& caption, std::int32_t icon)>;

// Replaces the process-wide sink and answers the previous one; an empty function restores
// the discarding sink. Calls of the sink are serialised, so a sink need not be thread-safe.
// A sink may replace the sink and send developer messages itself: those are delivered after
// its call returns, in order, at most 16 for each message sent from outside a sink.
DeveloperMessageSink setDeveloperMessageSink(DeveloperMessageSink sink);

// Hands one composed problem text to the sink. Owner is always null in this system.
void developerMessage(void* owner, std::u16string_view text, std::u16string_view caption, std::int32_t icon);

// ---- Name tables of the grammar -----------------------------------------------------------

struct ModuleXmlName {
    const char* name;
    std::int32_t code;
};

// Graphics API keywords of the `graphicsApi` attribute and their codes.
std::span<const ModuleXmlName> graphicsApiNames();
// Plugin attributes that OR SDK flag bits into an SDK module's description when "true".
std::span<const ModuleXmlName> sdkFlagNames();
// The Pin attributes that are neither flags nor unknown.
std::span<const char* const> knownPinAttributes();

// Data type carried by a parameter field code; -1 when the field carries the parameter's
// own data type.
std::int32_t getParameterFieldDatatype(std::int32_t fieldCode);

// ---- Parsing ------------------------------------------------------------------------------

// The file name that module XML problem texts name as the provider of built-in modules.
inline constexpr std::u16string_view moduleProviderFileName = u"Korvane.exe";

// Parses a whole module XML text. On a parse error the "Module XML Error" text goes to the
// developer-message hook and the answer is false.
bool parseModuleXmlText(tinyxml2::XMLDocument& document, std::string_view text);

// Sends the "Module XML Error" text for a document (its error name, "XML_SUCCESS" when the
// text parsed but named no module).
void reportModuleXmlError(const tinyxml2::XMLDocument& document);

// The plug-in list of a parsed text: its `PluginList` element, else the document itself.
const tinyxml2::XMLNode* modulePluginList(const tinyxml2::XMLDocument& document);

// Reads the leading decimal integer of an attribute text (leading white space and a sign
// accepted, trailing text ignored, saturating at the int32 range) and answers whether the
// text begins with one; a null or digit-less text gives 0 and false.
bool readXmlInteger(const char* text, std::int32_t& value);
