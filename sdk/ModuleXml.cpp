/*
 * Turns module XML into module descriptions and carries the messages that arise on the way. A
 * Plugin element is read top down: identity and flag attributes first, then parameters, then the
 * pins of each section, because a pin looks up the parameter it binds to. Pin problems are
 * collected in the description and sent as one report at the end, while problems of the module,
 * its parameters and its graphics API go out at once. Both routes end in one process-wide sink,
 * which handles one message at a time under a lock. The name tables here are shared by the readers
 * and by callers that ask for them.
 */
#include "sdk/ModuleXml.h"

#include "sdk/HostControls.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleInfo.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

// ---- Developer messages -------------------------------------------------------------------

namespace {

// Owns copies of its texts, because the views passed to developerMessage may be gone by the time
// the queue is drained.
struct NestedDeveloperMessage {
    void* owner;
    std::u16string text;
    std::u16string caption;
    std::int32_t icon;
};

// A sink that sends a message itself gets it after its own call returns; a sink that keeps
// doing so stops being fed after this many nested messages per outer message.
constexpr std::size_t maxNestedDeveloperMessages = 16;

// The lock guards the sink pointer and stays held while the sink runs, so messages from several
// threads reach the sink one after another.
struct DeveloperMessageHook {
    std::mutex lock;
    // Shared so that a sink replaced from inside its own call stays alive until it returns.
    std::shared_ptr<const DeveloperMessageSink> sink;
    // Messages the sink sent while it ran; only the thread that holds the lock touches it.
    std::deque<NestedDeveloperMessage> nested;
};

// A function-local static is built on first use, so a message sent while other static objects are
// still being constructed finds a working hook.
DeveloperMessageHook& developerMessageHook() {
    static DeveloperMessageHook hook;
    return hook;
}

// True on the thread that is inside the sink, which holds the hook's lock meanwhile.
thread_local bool deliveringDeveloperMessage = false;

// Call with the hook's lock held. An exception from the sink passes through to the caller of
// developerMessage.
void deliverDeveloperMessage(DeveloperMessageHook& hook, void* owner, const std::u16string& text,
                             const std::u16string& caption, std::int32_t icon) {
    // The local copy of the pointer keeps the sink alive for this call even if the sink installs a
    // successor meanwhile. The queued messages that follow then go to the successor.
    const std::shared_ptr<const DeveloperMessageSink> sink = hook.sink;
    // The product installs no sink: the text is composed and dropped.
    if (sink && *sink)
        (*sink)(owner, text, caption, icon);
}

} // namespace

// Answers the sink installed before, or an empty one. An empty argument removes the sink. Called
// from another thread while a message is being delivered, it waits until that delivery and its
// nested messages are done.
DeveloperMessageSink setDeveloperMessageSink(DeveloperMessageSink sink) {
    auto& hook = developerMessageHook();
    // Declared before the guard so that it is destroyed after it: following the swap it holds the
    // old sink, whose last reference here is then released outside the lock.
    std::shared_ptr<const DeveloperMessageSink> fresh;
    if (sink)
        fresh = std::make_shared<const DeveloperMessageSink>(std::move(sink));
    // From inside the sink this thread holds the lock already.
    std::unique_lock<std::mutex> guard(hook.lock, std::defer_lock);
    // std::mutex is not recursive, so locking again from inside the sink would be undefined
    // behaviour.
    if (!deliveringDeveloperMessage)
        guard.lock();
    std::swap(hook.sink, fresh);
    return fresh ? *fresh : DeveloperMessageSink();
}

// Delivers on the calling thread and returns after the sink has handled the message and what it
// sent in turn. Called from inside the sink it only queues, so the nested message arrives after
// the sink's current call has returned.
void developerMessage(void* owner, std::u16string_view text, std::u16string_view caption, std::int32_t icon) {
    auto& hook = developerMessageHook();
    if (deliveringDeveloperMessage) {
        // Sent by the sink itself: queued behind the message it is handling.
        if (hook.nested.size() < maxNestedDeveloperMessages)
            hook.nested.push_back({owner, std::u16string(text), std::u16string(caption), icon});
        // A nested message that finds 16 others waiting is dropped without notice.
        return;
    }
    std::lock_guard<std::mutex> guard(hook.lock);
    // Resets the thread's flag and empties the queue even when the sink throws; otherwise later
    // messages of this thread would be queued and not delivered. It is declared after the guard,
    // so its destructor still runs under the lock.
    struct Delivering {
        DeveloperMessageHook& hook;
        Delivering(DeveloperMessageHook& h) : hook(h) { deliveringDeveloperMessage = true; }
        ~Delivering() {
            deliveringDeveloperMessage = false;
            hook.nested.clear();
        }
    } delivering(hook);
    deliverDeveloperMessage(hook, owner, std::u16string(text), std::u16string(caption), icon);
    // The bound ends a sink that answers each message with another: it is called once for the
    // outer message and 16 times for nested ones, and the message sent by the last call is
    // discarded when the queue is cleared.
    for (std::size_t delivered = 0; !hook.nested.empty() && delivered < maxNestedDeveloperMessages; ++delivered) {
        // Moved out and popped before delivery, since the sink may append to the queue while it
        // handles this message.
        const NestedDeveloperMessage next = std::move(hook.nested.front());
        hook.nested.pop_front();
        deliverDeveloperMessage(hook, next.owner, next.text, next.caption, next.icon);
    }
}

// ---- Name tables --------------------------------------------------------------------------

namespace {

// The empty name makes a missing graphicsApi attribute valid, with code 0. Two names share code 6,
// so a code cannot always be turned back into the name that was written.
constexpr std::array<ModuleXmlName, 9> graphicsApiTable{{
    {"", 0},
    {"none", 0},
    {"HWND", 1},
    {"composited", 2},
    {"WPF-internal", 4},
    {"VSTGUI", 5},
    {"GmpiUi", 6},
    {"GmpiGui", 6},
    {"GmpiGui2", 7},
}};

// A row may set several bits: polyphonicSource is 0x24, which includes the 0x4 of polyphonic. The
// reader ORs the rows together, so their order does not matter.
constexpr std::array<ModuleXmlName, 6> sdkFlagTable{{
    {"polyphonicSource", SDK_FLAG_POLYPHONIC_SOURCE},
    {"polyphonicAggregator", SDK_FLAG_POLYPHONIC_AGGREGATOR},
    {"polyphonic", SDK_FLAG_POLYPHONIC},
    {"cloned", SDK_FLAG_CLONED},
    {"voiceMonitorIgnore", SDK_FLAG_VOICE_MONITOR_IGNORE},
    {"simdOverwritesBufferEnd", SDK_FLAG_SIMD_OVERWRITES_BUFFER_END},
}};

// Attributes that readPin accepts besides the pin flag names. A new attribute needs a row here, or
// each use of it is reported as unknown. isParameter and automation are listed although they are
// not allowed on pins, so that they get their own error and not the unknown-attribute warning as
// well.
constexpr std::array<const char*, 13> knownPinAttributeTable{
    "id",      "name",        "direction",      "datatype",    "rate",
    "default", "parameterId", "parameterField", "hostConnect", "metadata",
    "notes",   "isParameter", "automation",
};

} // namespace

std::span<const ModuleXmlName> graphicsApiNames() {
    return graphicsApiTable;
}
std::span<const ModuleXmlName> sdkFlagNames() {
    return sdkFlagTable;
}
std::span<const char* const> knownPinAttributes() {
    return knownPinAttributeTable;
}

// Datatype of the value behind a parameter field, or -1 when the field fixes none. Code 0 is not
// listed, so a pin bound to it takes the datatype of the parameter itself.
std::int32_t getParameterFieldDatatype(std::int32_t fieldCode) {
    switch (fieldCode) {
    case 1:
    case 2:
    case 3:
    case 7:
    case 8:
    case 12:
        return DT_TEXT;
    case 4:
    case 11:
    case 51:
    case 52:
        return DT_INT;
    case 9:
    case 10:
    case 14:
    case 16:
    case 50:
        return DT_BOOL;
    case 15:
    case 53:
    case 54:
        return DT_FLOAT;
    case 17:
        return DT_TEXT8;
    default:
        return -1;
    }
}

// ---- Parsing ------------------------------------------------------------------------------

bool readXmlInteger(const char* text, std::int32_t& value) {
    // Set before any check, so a failed read leaves 0 and not the caller's old value. Callers that
    // must keep a previous value read into a temporary.
    value = 0;
    if (!text)
        return false;
    // Checks only the start of the text: optional spaces, one optional sign, then a digit. Thus "
    // -7" passes while "-", "abc" and an empty text fail. What follows the first digit is not
    // checked here.
    const char* p = text;
    while (isAsciiSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    if (!isAsciiDigit(static_cast<unsigned char>(*p)))
        return false;
    value = strtolText(text);
    return true;
}

// Sends one message with the parser's error name. It has to run before the document is parsed
// again or cleared, which resets the error.
void reportModuleXmlError(const tinyxml2::XMLDocument& document) {
    std::u16string text = u"Module XML Error: [Korvane.exe]";
    text += utf8CStringToWide(document.ErrorName());
    text += u".";
    text += utf8CStringToWide(document.Value()); // a document has no value text
    developerMessage(nullptr, text, u"", developerMessageIconError);
}

// On failure the message has already been sent, so callers need only stop. The text needs no
// terminating zero and may go away afterwards, since the parser works on its own copy.
bool parseModuleXmlText(tinyxml2::XMLDocument& document, std::string_view text) {
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        reportModuleXmlError(document);
        return false;
    }
    return true;
}

// Lets callers walk Plugin children the same way whether the text wraps them in a PluginList or
// has a Plugin at the top. The node belongs to the document and is valid only as long as it is.
const tinyxml2::XMLNode* modulePluginList(const tinyxml2::XMLDocument& document) {
    if (auto* list = document.FirstChildElement("PluginList"))
        return list;
    return &document;
}

// ---- Reading a Plugin into a description --------------------------------------------------

namespace {

// Makes a missing attribute look like an empty one, so callers can test the first character
// without a null check.
const char* attributeText(const tinyxml2::XMLElement* element, const char* name) {
    return nullToEmpty(element->Attribute(name));
}

// An exact, case-sensitive match; a missing attribute equals nothing. Tests for "false" therefore
// act only when the attribute is written out, and "True" does not count as "true".
bool attributeIs(const tinyxml2::XMLElement* element, const char* name, const char* value) {
    const char* text = element->Attribute(name);
    return text && std::strcmp(text, value) == 0;
}

std::u16string wideAttribute(const tinyxml2::XMLElement* element, const char* name) {
    return utf8CStringToWide(element->Attribute(name));
}

std::u16string decimal(std::int32_t value) {
    return intToWideString(value);
}

bool isKnownPinAttribute(std::string_view name) {
    for (const char* known : knownPinAttributeTable)
        if (name == known)
            return true;
    return false;
}

// Stands in for a missing id, so that the description still has a non-empty id, and a name when
// that is missing too.
constexpr std::u16string_view blankModuleId = u"<!!!BLANK-ID!!!>";

} // namespace

// May run more than once on a description. Id, name, category and help URL are then replaced,
// while parameters, pins and patch points are added to what is there; the two section flags keep a
// second Audio or GUI section out.
void Module_Info::readModuleXml(const tinyxml2::XMLElement* plugin) {
    if (!plugin)
        return;
    clearProblems();

    id_ = wideAttribute(plugin, "id");
    if (id_.empty())
        id_ = blankModuleId;
    name_ = wideAttribute(plugin, "name");
    if (name_.empty())
        name_ = id_;
    category_ = wideAttribute(plugin, "category");
    helpUrl_ = wideAttribute(plugin, "helpUrl");

    if (*attributeText(plugin, "windowType"))
        developerMessage(nullptr, u"XML: 'windowType' obsolete. Use 'graphicsApi'", u"",
                         developerMessageIconNone);

    // A written flags number replaces the whole word, so it must come before the attributes below,
    // which add single bits. The temporary keeps the present flags when the attribute is missing
    // or no number.
    std::int32_t flagWord = 0;
    if (readXmlInteger(plugin->Attribute("flags"), flagWord))
        flags_ = flagWord;
    if (attributeIs(plugin, "polyphonicSource", "true"))
        flags_ |= MODULE_FLAG_VOICE_SOURCE | MODULE_FLAG_VOICE_AGGREGATOR;
    if (attributeIs(plugin, "alwaysExport", "true"))
        flags_ |= MODULE_FLAG_ALWAYS_EXPORT;
    if (attributeIs(plugin, "shellPlugin", "true"))
        flags_ |= MODULE_FLAG_SHELL_PLUGIN;

    // Must come before the pin sections: readPin looks up the parameter for the expected datatype
    // and reports an error when it is not defined yet.
    if (auto* parameters = plugin->FirstChildElement("Parameters"))
        readParameters(parameters);

    const std::u16string foundTwice = u"Module FOUND TWICE!, only one loaded\n" + getFileName();
    if (auto* audio = plugin->FirstChildElement("Audio")) {
        if (audioSectionRead_) {
            developerMessage(nullptr, foundTwice, u"", developerMessageIconError);
        } else {
            // Read into a temporary so that an absent or malformed latency leaves the stored one
            // as it was.
            std::int32_t latency = 0;
            if (readXmlInteger(audio->Attribute("latency"), latency))
                latency_ = latency;
            audioSectionRead_ = true;
            readPins(audio, dspPins_, 0);
        }
    }
    if (auto* gui = plugin->FirstChildElement("GUI")) {
        if (guiSectionRead_) {
            developerMessage(nullptr, foundTwice, u"", developerMessageIconError);
        } else {
            guiSectionRead_ = true;
            // A GUI section shows the module on the panel by default; only an explicit
            // DisplayOnPanel="false" takes the bit away again.
            flags_ |= MODULE_FLAG_SHOW_ON_PANEL;
            readPins(gui, guiPins_, 1);
            if (attributeIs(gui, "DisplayOnPanel", "false"))
                flags_ &= ~MODULE_FLAG_SHOW_ON_PANEL;
            if (attributeIs(gui, "DisplayOnStructure", "false"))
                flags_ &= ~MODULE_FLAG_SHOW_ON_STRUCTURE;
        }
    }
    // Controller sections have no read-before flag. On a repeated read, a pin whose id is taken is
    // reported by readPin and the first one stays.
    if (auto* controller = plugin->FirstChildElement("Controller"))
        readPins(controller, controllerPins_, 4);

    // Runs after the GUI section, so a description with an audio side ends up with this bit even
    // if DisplayOnStructure="false" has just cleared it.
    if (audioSectionRead_)
        flags_ |= MODULE_FLAG_SHOW_ON_STRUCTURE;

    if (auto* patchPoints = plugin->FirstChildElement("PatchPoints")) {
        for (auto* point = patchPoints->FirstChildElement("PatchPoint"); point;
             point = point->NextSiblingElement("PatchPoint")) {
            // Starts from zeros, and a failed integer read also leaves 0, so a point with missing
            // attributes is still stored.
            PatchPoint record;
            readXmlInteger(point->Attribute("pinId"), record.pinId);
            // A center of "12,34" gives x 12 and y 34; without a comma both stay 0.
            const std::string_view centre = attributeText(point, "center");
            const auto comma = centre.find(',');
            if (comma != std::string_view::npos) {
                record.x = strtolText(centre.substr(0, comma));
                record.y = strtolText(centre.substr(comma + 1));
            }
            readXmlInteger(point->Attribute("radius"), record.radius);
            patchPoints_.push_back(record);
        }
    }

    // Comes last so that the pins of all three sections share one report. It also empties the
    // list, so no problems remain in the description after the read.
    reportXmlProblems();
}

// The base class reads first, so that the id and sections are in place. The null test is repeated
// because the base only returns early and the element is used again below.
void Module_Info3_internal::readModuleXml(const tinyxml2::XMLElement* plugin) {
    if (!plugin)
        return;
    Module_Info::readModuleXml(plugin);

    // Bits are only added, so flags from an earlier read of the same description remain.
    for (const auto& row : sdkFlagNames())
        if (attributeIs(plugin, row.name, "true"))
            sdkFlags_ |= row.code;

    // The attribute on the GUI element wins over the one on the Plugin. With neither written, the
    // empty name matches the first row and the code becomes 0; an unknown name is reported and
    // leaves the code unchanged.
    if (auto* gui = plugin->FirstChildElement("GUI")) {
        const char* api = attributeText(gui, "graphicsApi");
        if (!*api)
            api = attributeText(plugin, "graphicsApi");
        bool found = false;
        for (const auto& row : graphicsApiNames()) {
            if (std::strcmp(row.name, api) == 0) {
                graphicsApi_ = row.code;
                found = true;
                break;
            }
        }
        if (!found)
            developerMessage(nullptr,
                             u"module XML - 'graphicsApi' invalid. Legal: {none, composited, HWND, GmpiGui, "
                             u"WPF-internal}\n" +
                                 getFileName(),
                             u"", developerMessageIconError);
    }
}

// Files one description per Parameter. A bad automation or datatype is reported but the parameter
// is still filed; only a repeated id keeps it out.
void Module_Info::readParameters(const tinyxml2::XMLElement* parameters) {
    for (auto* element = parameters->FirstChildElement("Parameter"); element;
         element = element->NextSiblingElement("Parameter")) {
        auto parameter = std::make_unique<ParameterDescription>();
        // A missing or malformed id reads as 0, so two parameters without ids collide at the
        // duplicate check below.
        readXmlInteger(element->Attribute("id"), parameter->id);
        const std::u16string id = decimal(parameter->id);
        parameter->name = wideAttribute(element, "name");

        if (const char* metadata = element->Attribute("metadata")) {
            parameter->metadata = utf8CStringToWide(metadata);
        } else {
            // Without metadata, a range is built from min and max, with 0 and 10 for the side that
            // is missing: min="-5" alone gives "-5,10", max="1" alone gives "0,1". With neither,
            // the metadata stays empty.
            const char* minimum = element->Attribute("min");
            const char* maximum = element->Attribute("max");
            if (minimum || maximum)
                parameter->metadata = utf8CStringToWide(minimum ? minimum : "0") + u"," +
                                      utf8CStringToWide(maximum ? maximum : "10");
        }
        parameter->defaultValue = wideAttribute(element, "default");

        const char* automation = attributeText(element, "automation");
        if (!parseAutomationName(automation, parameter->automation))
            developerMessage(nullptr,
                             u"err. module XML file (" + getFileName() + u"): pin id " + id +
                                 u" unknown automation type.",
                             u"", developerMessageIconError);

        const char* datatypeName = attributeText(element, "datatype");
        std::int32_t datatype = DT_FLOAT;
        // Class and blob2 names parse, but are refused for parameters. A refused or unknown name
        // is stored as an enum, not as the float the variable starts with.
        if (!parseDatatypeName(datatypeName, datatype) || datatype == DT_CLASS || datatype == DT_BLOB2) {
            developerMessage(nullptr,
                             u"err. module XML file (" + getFileName() + u"): parameter id " + id +
                                 u" unknown datatype '" + utf8CStringToWide(datatypeName) +
                                 u"'. Valid [float, int ,string, blob, midi ,bool ,enum ,double]",
                             u"", developerMessageIconError);
            datatype = DT_ENUM;
        }
        parameter->datatype = static_cast<std::uint8_t>(datatype);

        if (attributeIs(element, "private", "true"))
            parameter->flags |= PF_PARAMETER_PRIVATE;
        if (attributeIs(element, "ignorePatchChange", "true"))
            parameter->flags |= PF_IGNORE_PATCH_CHANGE;
        if (attributeIs(element, "isFilename", "true"))
            parameter->flags |= PF_FILENAME;
        if (attributeIs(element, "isPolyphonic", "true"))
            parameter->flags |= PF_POLYPHONIC;
        if (attributeIs(element, "isPolyphonicGate", "true"))
            parameter->flags |= PF_POLYPHONIC_GATE;
        // Parameters start out persistent, and only "false" clears the bit. The attribute name
        // must be spelled in the XML as it is here.
        if (attributeIs(element, "persistant", "false"))
            parameter->flags &= ~PF_PERSISTENT;

        if ((parameter->flags & PF_POLYPHONIC) && !(parameter->flags & PF_IGNORE_PATCH_CHANGE))
            developerMessage(nullptr,
                             u"err. '" + name_ + u"' module XML file: pin id " + id +
                                 u" - Polyphonic parameters need ignorePatchChange=true",
                             u"", developerMessageIconError);

        // The first parameter with an id stays. The new one is released when the loop moves on.
        if (parameters_.count(parameter->id)) {
            developerMessage(nullptr, u"err. module XML file: parameter id " + id + u" used twice.", u"",
                             developerMessageIconError);
            continue;
        }
        // The key is copied out first, so that it does not refer into the object whose ownership
        // is being handed to the map.
        const std::int32_t key = parameter->id;
        parameters_.emplace(key, std::move(parameter));
    }
}

// Walks the children in document order because a pin without an id takes the id after the previous
// pin's: no id, id="5", no id gives 0, 5, 6. Elements other than Pin and Group are skipped. A
// group files into the same map and leaves the outer running id untouched.
void Module_Info::readPins(const tinyxml2::XMLElement* section, PinMap& pins, std::int32_t kind) {
    std::int32_t runningId = 0;
    for (auto* child = section->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const std::string_view name = child->Name();
        if (name == "Pin")
            runningId = readPin(child, pins, kind, runningId) + 1;
        else if (name == "Group")
            readPins(child, pins, kind); // a group numbers its pins from 0 again
    }
}

// Gathers the pin into a record, checks it and files it. Problems are only noted, so a pin with
// errors is still filed; the one exception is a pin whose id is taken. The answered id is the
// basis for the next pin's, also in that case.
std::int32_t Module_Info::readPin(const tinyxml2::XMLElement* element, PinMap& pins, std::int32_t kind,
                                  std::int32_t runningId) {
    const std::int32_t line = element->GetLineNum();
    XmlPinRecord record;
    // The controller side (kind 4) gets the GUI bit too, so the checks for GUI pins below apply to
    // both.
    record.flags = kind != 0 ? std::uint32_t{PF_GUI_PIN} : 0u;
    record.direction = 0;
    record.datatype = DT_AUDIO;

    std::int32_t pinId = runningId;
    if (const char* idText = element->Attribute("id")) {
        // A separate variable, since a failed read writes 0 and would otherwise replace the
        // running id.
        std::int32_t value = 0;
        if (readXmlInteger(idText, value))
            pinId = value;
        else
            addProblem(XML_PROBLEM_ERROR, line,
                       u"pin 'id' is not a valid integer ('" + utf8CStringToWide(idText) + u"').");
    }
    const std::u16string prefix = u"pin id " + decimal(pinId);
    auto problem = [&](std::int32_t severity, std::int32_t atLine, std::u16string_view tail) {
        addProblem(severity, atLine, prefix + std::u16string(tail));
    };

    record.name = wideAttribute(element, "name");
    const char* defaultText = attributeText(element, "default");

    if (const char* direction = element->Attribute("direction")) {
        if (std::strcmp(direction, "out") == 0) {
            record.direction = 1;
            if (*defaultText)
                problem(XML_PROBLEM_WARNING, line, u": 'default' not supported on output pin.");
        } else if (std::strcmp(direction, "in") != 0) {
            problem(XML_PROBLEM_WARNING, line,
                    u": unrecognised direction '" + utf8CStringToWide(direction) +
                        u"' (expected \"in\" or \"out\"; treated as input).");
        }
    }

    // Goes through the attributes as written, so that misspelled ones are noticed, each with its
    // own line number, which may differ from the element's.
    for (auto* attribute = element->FirstAttribute(); attribute; attribute = attribute->Next()) {
        const std::string_view name = attribute->Name();
        const std::string_view value = attribute->Value();
        if (isPinFlagName(name)) {
            record.flags |= pinFlagFor(name, value);
            if (value != "true" && value != "false")
                problem(XML_PROBLEM_WARNING, attribute->GetLineNum(),
                        u": attribute '" + utf8ToWide(name) + u"' should be \"true\" or \"false\", got '" +
                            utf8ToWide(value) + u"' (treated as false).");
        } else if (!isKnownPinAttribute(name)) {
            problem(XML_PROBLEM_WARNING, attribute->GetLineNum(),
                    u": unknown attribute '" + utf8ToWide(name) + u"' (ignored).");
        }
    }

    if (element->Attribute("isParameter"))
        problem(XML_PROBLEM_ERROR, line, u": 'isParameter' not allowed in pin XML.");
    if (*attributeText(element, "automation"))
        problem(XML_PROBLEM_ERROR, line, u": 'automation' not allowed in pin XML.");

    bool hasParameter = false;
    std::int32_t parameterId = -1;
    const char* parameterIdText = attributeText(element, "parameterId");
    if (*parameterIdText) {
        if (!readXmlInteger(parameterIdText, parameterId))
            problem(XML_PROBLEM_ERROR, line,
                    u": 'parameterId' is not a valid integer ('" + utf8CStringToWide(parameterIdText) +
                        u"').");
        hasParameter = true;
        // The private bit also spares a bound pin the warning about a missing name below.
        // Host-control pins get it for the same reason in the branch below.
        record.flags |= PF_PARAMETER | PF_PRIVATE;
    }

    const char* hostConnect = attributeText(element, "hostConnect");
    record.hostConnect = utf8CStringToWide(hostConnect);
    std::int32_t parameterField = 0;
    // Stays -1 when nothing prescribes a datatype, which turns off the comparison further down.
    std::int32_t expectedType = -1;
    if (*hostConnect || hasParameter) {
        const char* field = attributeText(element, "parameterField");
        // The field may be written as a number or a name; a leading digit decides. An unknown name
        // falls back to field 0.
        if (isAsciiDigit(static_cast<unsigned char>(*field))) {
            parameterField = strtolText(field);
        } else if (!parseParameterFieldName(field, parameterField)) {
            problem(XML_PROBLEM_ERROR, line,
                    u": unknown parameterField '" + utf8CStringToWide(field) + u"'.");
            parameterField = 0;
        }

        // A parameterId takes precedence: when both attributes are written, the host control is
        // neither looked up nor checked.
        if (!hasParameter) {
            record.flags |= PF_HOST_CONTROL | PF_PRIVATE;
            const std::int32_t hostControl = getHostControlId(record.hostConnect);
            if (hostControl < 0) {
                problem(XML_PROBLEM_ERROR, line, u": unknown hostConnect '" + record.hostConnect + u"'.");
            } else {
                // Only host controls 25 to 48 may sit on an output pin; 24 or 49 there is
                // reported.
                if (record.direction == 1 && (hostControl < 25 || hostControl > 48))
                    problem(XML_PROBLEM_ERROR, line,
                            u": hostConnect pin wrong direction (expected direction=\"in\").");
                expectedType = getHostControlDatatype(hostControl);
            }
        } else if (const ParameterDescription* parameter = getParameter(parameterId)) {
            // The field decides first: code 4 expects an int whatever the parameter holds, while
            // code 0 gives -1 and so falls back to the parameter's own datatype.
            expectedType = getParameterFieldDatatype(parameterField);
            if (expectedType == -1)
                expectedType = parameter->datatype;
        }
        if (expectedType == DT_ENUM && getSdkLevel() >= 2)
            expectedType = DT_INT;
    }

    std::u16string defaultValue = utf8CStringToWide(defaultText);
    if (const char* datatypeName = element->Attribute("datatype")) {
        std::int32_t datatype = DT_FLOAT;
        const bool audioRate = attributeIs(element, "rate", "audio");
        if (!parseDatatypeName(datatypeName, datatype)) {
            problem(XML_PROBLEM_ERROR, line,
                    u": unknown datatype '" + utf8CStringToWide(datatypeName) +
                        u"'. Valid [float, int, string, blob, midi, bool, enum, double].");
            datatype = DT_AUDIO;
        } else {
            if (datatype == DT_FLOAT && audioRate) {
                // Audio-rate values travel in volts: ten times the written value.
                datatype = DT_AUDIO;
                // A default of 0.5 on an audio-rate pin is stored as 5. An empty default stays
                // empty rather than becoming 0.
                if (!defaultValue.empty())
                    defaultValue = utf8ToWide(formatGeneral(strtodText(defaultText) * 10.0));
            } else if (audioRate) {
                problem(XML_PROBLEM_ERROR, line, u": rate=\"audio\" only supported on float datatype.");
            }
            // What follows the first seven characters of the datatype text is kept as the class
            // name; a shorter text leaves it empty.
            const std::size_t nameLength = std::strlen(datatypeName);
            if ((datatype == DT_CLASS || datatype == DT_BLOB2) && nameLength > 7)
                record.className.assign(datatypeName + 7);
            // Compared only for field 0. Audio where a float is expected is just an INFO, which
            // alone does not cause a report.
            if (expectedType != -1 && parameterField == 0 && datatype != expectedType)
                problem(
                    expectedType == DT_FLOAT && datatype == DT_AUDIO ? XML_PROBLEM_INFO : XML_PROBLEM_ERROR,
                    line,
                    u": datatype " + decimal(datatype) + u" differs from parameter/host-control (expected " +
                        decimal(expectedType) + u").");
        }
        record.datatype = static_cast<std::uint8_t>(datatype);
    } else {
        // A pin without a datatype takes the one its parameter or host control prescribes, and
        // counts as audio when there is none.
        record.datatype = static_cast<std::uint8_t>(expectedType != -1 ? expectedType : DT_AUDIO);
    }
    record.defaultValue = std::move(defaultValue);
    record.metadata = wideAttribute(element, "metadata");
    record.notes = wideAttribute(element, "notes");

    // Checked before the pin object is made. The first pin keeps the id, and answering the id lets
    // numbering go on after it.
    if (pins.count(pinId)) {
        problem(XML_PROBLEM_ERROR, line, u" used twice.");
        return pinId;
    }

    auto pin = newInterfaceObject(pinId, record);
    pin->setParameterId(hasParameter ? parameterId : -1);
    pin->setParameterFieldId(parameterField);
    const std::uint32_t flags = pin->getFlags();

    if (pin->getName().empty() && !(flags & PF_PRIVATE))
        problem(XML_PROBLEM_WARNING, line, u": missing 'name' attribute.");
    // Modules with these three ids, and those in the Debug category, may bind an output GUI pin to
    // a parameter without an error.
    if ((flags & PF_GUI_PIN) && (flags & PF_PARAMETER) && pin->getDirection() == 1 && id_ != u"Slider" &&
        id_ != u"List Entry" && id_ != u"Text Entry" && category_ != u"Debug")
        problem(XML_PROBLEM_ERROR, line, u": can't have isParameter (parameterId) on output GUI pin.");
    if ((flags & PF_PARAMETER) && parameterField != 0 && !(flags & PF_GUI_PIN))
        problem(XML_PROBLEM_ERROR, line, u": parameterField not supported on Audio (DSP) pins.");
    if ((flags & PF_PARAMETER) && !getParameter(parameterId))
        problem(XML_PROBLEM_ERROR, line,
                u": references parameter " + decimal(parameterId) +
                    u" which is not defined in the <Parameters> section.");
    if ((flags & PF_PARAMETER) && (flags & PF_AUTO_DUPLICATE))
        problem(XML_PROBLEM_ERROR, line, u": can't have both 'autoDuplicate' and 'parameterId'.");

    filePin(pins, pinId, std::move(pin));
    return pinId;
}

void Module_Info::reportXmlProblems() {
    if (problems_.empty())
        return;
    std::u16string text = u"Module XML problems in '" + id_ + u"'\n(" + getFileName() + u")\n";
    bool hasError = false;
    bool hasWarning = false;
    for (const auto& problem : problems_) {
        text += u"\n  ";
        switch (problem.severity) {
        case XML_PROBLEM_ERROR:
            text += u"ERROR";
            hasError = true;
            break;
        case XML_PROBLEM_WARNING:
            text += u"WARNING";
            hasWarning = true;
            break;
        default:
            text += u"INFO";
            break;
        }
        if (problem.line > 0)
            text += u" (line " + decimal(problem.line) + u")";
        text += u": ";
        text += problem.text;
    }
    // A list of INFO entries alone is dropped without a message, and is emptied below all the
    // same.
    if (hasError || hasWarning)
        developerMessage(nullptr, text, u"Korvane module XML",
                         hasError ? developerMessageIconError : developerMessageIconWarning);
    clearProblems();
}
