/*
 * Builds pin descriptions from three sources: a unit generator's pin list, a static table row and
 * a module XML record. Each constructor copies its source's fields and then runs
 * applyDefaultAndAudioInputRule, which reads the direction, data type and flags and so must come
 * last. That step stores the default in normal form and completes the flags of audio inputs. The
 * flag lookups at the top translate XML attributes into the bits such a record carries.
 */
#include "sdk/InterfaceObject.h"

#include "sdk/HostControls.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <charconv>

const std::array<PinFlagName, 15> pinFlagNames{{
    {"", PF_NONLINEAR_AUDIO_INPUT},
    {"ignorePatchChange", PF_IGNORE_PATCH_CHANGE},
    {"autoRename", PF_AUTO_RENAME},
    {"autoDuplicate", PF_AUTO_DUPLICATE},
    {"isFilename", PF_FILENAME},
    {"settableOutput", PF_SETTABLE_OUTPUT},
    {"isAdderInputPin", PF_ADDER_INPUT},
    {"private", PF_PRIVATE},
    {"linearInput", PF_LINEAR_INPUT},
    {"noAutomation", PF_NO_AUTOMATION},
    {"isMinimised", PF_MINIMISED},
    {"isContainerIoPlug", PF_CONTAINER_IO_PLUG},
    {"isPolyphonic", PF_POLYPHONIC},
    {"autoConfigureParameter", PF_AUTO_CONFIGURE_PARAMETER},
    {"redrawOnChange", PF_REDRAW_ON_CHANGE},
}};

// An unknown attribute and a value other than "true" both give 0, so the result can be OR-ed into
// a flag word unconditionally. The comparison is exact: "True" and "1" set nothing. isPinFlagName
// tells an unknown name from a flag that is merely off.
uint32_t pinFlagFor(std::string_view attributeName, std::string_view value) {
    if (value != "true") {
        return 0;
    }
    for (const auto& row : pinFlagNames) {
        if (attributeName == row.name) {
            return row.flag;
        }
    }
    return 0;
}

bool isPinFlagName(std::string_view name) {
    // The table's first row has an empty name, which would otherwise match here.
    if (name.empty()) {
        return false;
    }
    for (const auto& row : pinFlagNames) {
        if (name == row.name) {
            return true;
        }
    }
    return false;
}

namespace {

// A string view must not be built from a null pointer, so null table texts become empty views
// here.
std::u16string_view orEmpty(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

// Ordinary notes leave at the first-character test. A tag must match in full, so "{FT_ENUM_LIST}"
// gives 7, while the same tag with text after it gives 0.
int32_t parameterFieldForNotes(std::u16string_view notes) {
    if (notes.empty() || notes.front() != u'{') {
        return 0;
    }
    if (notes == u"{FT_SHORT_NAME}") {
        return 1;
    }
    if (notes == u"{FT_ENUM_LIST}") {
        return 7;
    }
    return 0;
}

} // namespace

// Since zero is stored as empty text, "0" and an absent default give the same result for numeric
// types. Dropping zero relies on the parsed value, not on the spelling.
std::u16string InterfaceObject::normaliseDefault(int datatype, std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    switch (datatype) {
    case DT_MIDI:
        return {};
    case DT_DOUBLE:
    case DT_AUDIO:
    case DT_FLOAT: {
        const float v = wcstodText(text);
        // Negative zero compares equal to zero and is dropped too. Double and audio defaults share
        // this path, so they are kept at float precision.
        if (v == 0.0f) {
            return {};
        }
        return floatToWideString(v, -1);
    }
    case DT_ENUM:
    case DT_BOOL:
    case DT_INT: {
        const int32_t v = wcstolText(text);
        return v == 0 ? std::u16string() : intToWideString(v);
    }
    case DT_INT64: {
        // Read at full width: a 64-bit default must not be cut to 32 bits.
        const int64_t v = wcstollText(text);
        if (v == 0) {
            return {};
        }
        // The longest 64-bit value, the most negative one, takes 20 characters, so the conversion
        // cannot run out of room and its error code needs no check.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        return std::u16string(digits, end);
    }
    default: // texts, blobs, class values and any other code keep their text
        return std::u16string(text);
    }
}

void InterfaceObject::applyDefaultAndAudioInputRule(std::u16string_view defaultValue) {
    default_ = normaliseDefault(datatype_, defaultValue);
    // An audio input with flags 0 becomes 0x1, while one with 0x200 keeps its flags. The rule runs
    // only during construction; a later setFlags replaces the bits without applying it again.
    if (direction_ == 0 && datatype_ == DT_AUDIO &&
        (flags_ & (PF_NONLINEAR_AUDIO_INPUT | PF_LINEAR_INPUT)) == 0) {
        flags_ |= PF_NONLINEAR_AUDIO_INPUT;
    }
}

// Direction and data type are narrowed to 8 bits, so they must lie within 0 to 255. The pin id
// stays -1 until setPinId is called.
InterfaceObject::InterfaceObject(void* valueVariable, std::u16string_view name, int direction, int datatype,
                                 std::u16string_view defaultValue, std::u16string_view metadata,
                                 uint32_t flags, std::u16string_view /*helpText*/, void* bufferVariable)
    : bufferVariable_(bufferVariable), direction_(static_cast<uint8_t>(direction)),
      datatype_(static_cast<uint8_t>(datatype)), name_(name), metadata_(metadata), flags_(flags),
      valueVariable_(valueVariable) {
    if (flags_ & PF_PARAMETER) {
        parameterId_ = 0;
    }
    // A pin-list entry has no separate host-control field, so the pin's own name is the lookup
    // key; an unknown name leaves -1.
    if (flags_ & PF_HOST_CONTROL) {
        hostControl_ = getHostControlId(name_);
    }
    applyDefaultAndAudioInputRule(defaultValue);
}

// The notes serve only to choose the parameter field and are not stored. No host control is looked
// up, so that id stays -1 whatever the flags say.
InterfaceObject::InterfaceObject(int32_t pinId, const StaticPinDescription& entry)
    : direction_(entry.direction), datatype_(entry.datatype), name_(orEmpty(entry.name)),
      metadata_(orEmpty(entry.metadata)), flags_(static_cast<uint32_t>(entry.flags)), pinId_(pinId),
      parameterField_(parameterFieldForNotes(orEmpty(entry.notes))) {
    applyDefaultAndAudioInputRule(orEmpty(entry.defaultValue));
}

// Here the host control comes from its own field, not the pin name, and an empty field gives -1.
// The record's notes are not carried over.
InterfaceObject::InterfaceObject(int32_t pinId, const XmlPinRecord& record)
    : direction_(record.direction), datatype_(record.datatype), name_(record.name),
      metadata_(record.metadata), flags_(record.flags), className_(record.className), pinId_(pinId),
      hostControl_(getHostControlId(record.hostConnect)) {
    applyDefaultAndAudioInputRule(record.defaultValue);
}

InterfaceObject::~InterfaceObject() = default;

std::u16string InterfaceObject::getExtraText() const {
    return {};
}

// The caller owns the result. make_unique throws when memory runs out, so none of these three
// forms returns null.
std::unique_ptr<InterfaceObject> newInterfaceObject(void* valueVariable, std::u16string_view name,
                                                    int direction, int datatype,
                                                    std::u16string_view defaultValue,
                                                    std::u16string_view metadata, uint32_t flags,
                                                    std::u16string_view helpText, void* bufferVariable) {
    return std::make_unique<InterfaceObject>(valueVariable, name, direction, datatype, defaultValue, metadata,
                                             flags, helpText, bufferVariable);
}

std::unique_ptr<InterfaceObject> newInterfaceObject(int32_t pinId, const StaticPinDescription& entry) {
    return std::make_unique<InterfaceObject>(pinId, entry);
}

std::unique_ptr<InterfaceObject> newInterfaceObject(int32_t pinId, const XmlPinRecord& record) {
    return std::make_unique<InterfaceObject>(pinId, record);
}
