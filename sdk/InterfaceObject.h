// Pin descriptions: InterfaceObject describes one pin of a module type (direction, data
// type, name, default, metadata, flags, and the parameter or host control it is bound to).
// Module descriptions own them; the engine builds one plug per audio pin description.
//
// Descriptions are built while module descriptions load (static registration and the one
// database load) and are only read afterwards, from any thread, without locks. Building
// one allocates, so none is built on the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Pin flag bits.
enum PinFlag : uint32_t {
    PF_NONLINEAR_AUDIO_INPUT = 0x1, // set on every audio input that is not a linear input
    PF_IGNORE_PATCH_CHANGE = 0x2,
    PF_AUTO_RENAME = 0x4,
    PF_AUTO_DUPLICATE = 0x8,
    PF_FILENAME = 0x10,
    PF_SETTABLE_OUTPUT = 0x20,
    PF_CONTAINER_SPARE = 0x40, // static pin tables: the spare pin of a container
    PF_ADDER_INPUT = 0x80,
    PF_PRIVATE = 0x100,
    PF_LINEAR_INPUT = 0x200,
    PF_GUI_PIN = 0x400, // GUI-side (and controller-side) pin
    PF_NO_AUTOMATION = 0x2000,
    PF_PARAMETER = 0x10000, // bound to a module parameter
    PF_MINIMISED = 0x40000,
    PF_CONTAINER_IO_PLUG = 0x80000,
    PF_GUI_FROM_PROTOTYPE = 0x100000, // GUI-side pin filed from a prototype unit generator
    PF_HOST_CONTROL = 0x200000,       // bound to a host control by name, without a parameter
    PF_POLYPHONIC = 0x400000,
    PF_AUTO_CONFIGURE_PARAMETER = 0x2000000,
    PF_REDRAW_ON_CHANGE = 0x8000000,
    // Bits that only parameter descriptions use.
    PF_PARAMETER_PRIVATE = 0x20000,
    PF_POLYPHONIC_GATE = 0x800000,
    PF_PERSISTENT = 0x1000000,
};

// The boolean pin attributes of module XML and their bits; the first row (empty name) is
// the bit that no attribute sets.
struct PinFlagName {
    const char* name;
    uint32_t flag;
};
extern const std::array<PinFlagName, 15> pinFlagNames;

// The bit of the pin-flag attribute name when value is exactly "true"; else 0.
uint32_t pinFlagFor(std::string_view attributeName, std::string_view value);
// Whether name is one of the (non-empty) pin-flag attribute names.
bool isPinFlagName(std::string_view name);

// One entry of a pin table compiled into the program. Texts may be null (read as empty).
struct StaticPinDescription {
    const char16_t* name;
    uint8_t direction; // 0 in, 1 out
    uint8_t datatype;
    const char16_t* defaultValue;
    const char16_t* metadata;
    int32_t flags;
    const char16_t* notes; // notes, or a parameter-field tag such as "{FT_ENUM_LIST}"
};
static_assert(sizeof(void*) != 8 || sizeof(StaticPinDescription) == 48);

// A pin as the module XML reader has gathered it, before the description is built.
struct XmlPinRecord {
    uint32_t flags = 0;
    uint8_t direction = 0;
    uint8_t datatype = 5; // audio
    std::u16string name;
    std::u16string notes;
    std::u16string metadata;
    std::u16string defaultValue;
    std::u16string hostConnect; // host-control name; empty for none
    std::string className;      // type name after "struct:" or "object:"
};

class InterfaceObject {
public:
    // From one pin-list entry of a unit generator. The help text is not kept.
    InterfaceObject(void* valueVariable, std::u16string_view name, int direction, int datatype,
                    std::u16string_view defaultValue, std::u16string_view metadata, uint32_t flags,
                    std::u16string_view helpText, void* bufferVariable);
    // From one entry of a static pin table.
    InterfaceObject(int32_t pinId, const StaticPinDescription& entry);
    // From one Pin of module XML; the reader sets parameter id and field afterwards.
    InterfaceObject(int32_t pinId, const XmlPinRecord& record);
    virtual ~InterfaceObject();

    InterfaceObject(const InterfaceObject&) = delete;
    InterfaceObject& operator=(const InterfaceObject&) = delete;

    virtual std::u16string getExtraText() const;

    const std::u16string& getName() const { return name_; }
    int getDirection() const { return direction_; }
    int getDatatype() const { return datatype_; }
    // Normalised by data type; an empty default means zero.
    const std::u16string& getDefault() const { return default_; }
    const std::u16string& getMetadata() const { return metadata_; }
    bool isNotLinearInput() const { return (flags_ & PF_LINEAR_INPUT) == 0; }

    uint32_t getFlags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    void addFlags(uint32_t bits) { flags_ |= bits; }
    bool hasFlag(uint32_t bits) const { return (flags_ & bits) != 0; }

    const std::string& getClassName() const { return className_; }
    int32_t getPinId() const { return pinId_; }
    void setPinId(int32_t id) { pinId_ = id; }
    int32_t getParameterId() const { return parameterId_; }
    void setParameterId(int32_t id) { parameterId_ = id; }
    int32_t getParameterFieldId() const { return parameterField_; }
    void setParameterFieldId(int32_t field) { parameterField_ = field; }
    // The host control the pin is connected to; -1 none.
    int32_t getHostConnect() const { return hostControl_; }

    void* getValueVariable() const { return valueVariable_; }
    // Forgets the value variable, which pointed into a prototype that is gone.
    void clearValueVariable() { valueVariable_ = nullptr; }
    void* getBufferVariable() const { return bufferVariable_; }

    // The default text as stored for a data type: zero becomes empty, numbers are
    // rewritten in their canonical form, texts stay as written, MIDI has none.
    static std::u16string normaliseDefault(int datatype, std::u16string_view text);

private:
    void applyDefaultAndAudioInputRule(std::u16string_view defaultValue);

    void* bufferVariable_ = nullptr;
    uint8_t direction_ = 0;
    uint8_t datatype_ = 0;
    std::u16string name_;
    std::u16string default_;
    std::u16string metadata_;
    uint32_t flags_ = 0;
    std::string className_;
    void* valueVariable_ = nullptr;
    int32_t pinId_ = -1;
    int32_t parameterId_ = -1;
    int32_t parameterField_ = 0;
    int32_t hostControl_ = -1;
};

// Allocating forms of the three constructors.
std::unique_ptr<InterfaceObject> newInterfaceObject(void* valueVariable, std::u16string_view name,
                                                    int direction, int datatype,
                                                    std::u16string_view defaultValue,
                                                    std::u16string_view metadata, uint32_t flags,
                                                    std::u16string_view helpText, void* bufferVariable);
std::unique_ptr<InterfaceObject> newInterfaceObject(int32_t pinId, const StaticPinDescription& entry);
std::unique_ptr<InterfaceObject> newInterfaceObject(int32_t pinId, const XmlPinRecord& record);
