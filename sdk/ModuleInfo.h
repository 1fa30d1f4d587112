// Module descriptions: everything the engine needs to know about a module type before any
// instance exists (id, names, pins of the audio, GUI and controller sides, parameters,
// flags, latency) and how to make an instance. `Module_Info` describes a built-in unit
// generator, `Module_Info3_internal` a module written against the module SDK.
//
// Descriptions are written only while module types are registered and during the one
// module database load; afterwards any thread reads them without locks. Creating
// instances (`createInstance`, `createUnitGenerator`) may run on any graph-building thread,
// never on the audio thread.
#pragma once

#include "sdk/InterfaceObject.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ug_base; // the engine's unit-generator base; this library only passes pointers along
class Module_Info;
class Module_Info3_internal;

namespace tinyxml2 {
class XMLElement;
}

// Makes a new built-in unit generator, or null.
using CreateUnitGeneratorFunction = ug_base* (*)();
// Makes a new SDK module object and answers one of its reference-counted interfaces, or null.
using ModuleFactoryFunction = gmpi::IMpUnknown* (*)();

// Registration sub-types: which object of a module type a factory makes.
inline constexpr std::int32_t moduleSubTypeAudio = 0;
inline constexpr std::int32_t moduleSubTypeGui = 2;
inline constexpr std::int32_t moduleSubTypeController = 4;

// Module flag bits (Module_Info::getFlags).
enum ModuleFlag : std::int32_t {
    MODULE_FLAG_POLYPHONIC = 0x4,
    MODULE_FLAG_VOICE_SOURCE = 0x20,
    MODULE_FLAG_VOICE_AGGREGATOR = 0x40,
    MODULE_FLAG_SHOW_ON_PANEL = 0x80,      // has a GUI side
    MODULE_FLAG_SHOW_ON_STRUCTURE = 0x100, // has an audio side
    MODULE_FLAG_OWN_PIN_LIST = 0x1000,     // each new unit generator lists its own pins
    MODULE_FLAG_SHELL_PLUGIN = 0x10000,
    MODULE_FLAG_FEEDBACK_DELAY = 0x20000, // a half of a feedback delay; loops through it are broken
    MODULE_FLAG_ALWAYS_EXPORT = 0x2000000,
};

// SDK flag bits (Module_Info3_internal::getSdkFlags), copied into the hosting unit generator.
enum SdkModuleFlag : std::int32_t {
    SDK_FLAG_VOICE_MONITOR_IGNORE = 0x2,
    SDK_FLAG_POLYPHONIC = 0x4,
    SDK_FLAG_POLYPHONIC_SOURCE = 0x24,
    SDK_FLAG_POLYPHONIC_AGGREGATOR = 0x40,
    SDK_FLAG_SIMD_OVERWRITES_BUFFER_END = 0x800,
    SDK_FLAG_CLONED = 0x4100000,
};

// One parameter that pins of a module type bind to. Its flags are pin flags (PinFlag),
// including the bits that only parameter descriptions use.
struct ParameterDescription {
    std::int32_t id = 0;
    std::uint32_t flags = PF_PERSISTENT;
    std::int32_t automation = -1; // -1 none, else a code of the automation names
    std::u16string name;
    std::u16string defaultValue;
    std::u16string metadata;
    std::uint8_t datatype = 0;
};

// A patch point of the module's graphic (stored only).
struct PatchPoint {
    std::int32_t pinId = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t radius = 0;
};

enum XmlProblemSeverity : std::int32_t {
    XML_PROBLEM_ERROR = 0,
    XML_PROBLEM_WARNING = 1,
    XML_PROBLEM_INFO = 2,
};

// One problem found while reading a Plugin element.
struct XmlProblem {
    std::int32_t severity = XML_PROBLEM_ERROR;
    std::int32_t line = 0;
    std::u16string text;
};

// A module description compiled into the program.
struct StaticModuleDescription {
    const char* id;
    std::int32_t number1; // below 0: the record carries no numbers
    std::int32_t number2;
    CreateUnitGeneratorFunction createFunction;
    std::int32_t flags;
    const StaticPinDescription* pins;
    std::int32_t pinCount;
};

// What a module-info callback fills in.
struct ModuleInfoRecord {
    const char* id = nullptr;       // UTF-8
    const char16_t* text = nullptr; // "category/name" or just a name
    std::int32_t flags = 0;
};
using ModuleInfoCallback = void (*)(ModuleInfoRecord& record);
// Fills pin n and answers true, or answers false when there is no pin n.
using PinInfoCallback = bool (*)(std::int32_t n, StaticPinDescription& pin);

// The engine's operations on unit generators that descriptions need. This library never
// sees the unit-generator class; the engine installs these before it registers module
// types (a legacy registration learns its pins from a prototype at once), and the SDK
// module host installs `hostSdkModule`. An operation that is not installed does nothing
// (creation answers null, a prototype lists no pins).
struct UnitGeneratorSupport {
    // Stores the description and its latency into a unit generator it has just created.
    void (*attachDescription)(ug_base* unit, Module_Info* description, std::int32_t latency) = nullptr;
    // Appends one new pin description per declared pin, in pin order; the caller owns them.
    void (*listPins)(ug_base* unit, std::vector<InterfaceObject*>& pins) = nullptr;
    // Deletes a unit generator.
    void (*destroy)(ug_base* unit) = nullptr;
    // Creates the audio-side object of an SDK module type and wraps it in the engine's
    // module host; null when the type makes no audio-side object.
    ug_base* (*hostSdkModule)(Module_Info3_internal* description) = nullptr;
};

// Installs the non-null operations of support (each replaces the one installed before).
void setUnitGeneratorSupport(const UnitGeneratorSupport& support);
// The operations installed so far.
UnitGeneratorSupport getUnitGeneratorSupport();

class Module_Info {
public:
    using PinMap = std::map<std::int32_t, std::unique_ptr<InterfaceObject>>;
    using ParameterMap = std::map<std::int32_t, std::unique_ptr<ParameterDescription>>;

    // An empty description with that id.
    explicit Module_Info(std::u16string_view id);
    // A description read from the first Plugin of a module XML text; its pins are the XML's.
    // A text that does not parse or holds no Plugin leaves the id empty.
    Module_Info(CreateUnitGeneratorFunction createFunction, std::string_view xml);
    // Legacy registrations: store the data, then learn the pins from a prototype.
    Module_Info(std::u16string_view id, std::u16string_view name, std::u16string_view category,
                CreateUnitGeneratorFunction createFunction, std::int32_t flags);
    Module_Info(std::u16string_view id, std::int32_t number1, std::int32_t number2,
                CreateUnitGeneratorFunction createFunction, std::int32_t flags);

    Module_Info(const Module_Info&) = delete;
    Module_Info& operator=(const Module_Info&) = delete;

    // 1 for a built-in unit generator's description, 2 for an SDK module's.
    virtual std::int32_t getKind() const { return 1; }
    virtual ~Module_Info();
    // Reads one Plugin element into this description, adding to what it already holds.
    virtual void readModuleXml(const tinyxml2::XMLElement* plugin);
    // The file that provides the module, named in problem texts.
    virtual std::u16string getFileName() const;
    // The object of a registration sub-type; null for a built-in unit generator.
    virtual gmpi::IMpUnknown* createInstance(std::int32_t subType);
    // A new unit generator of this type (an SDK module wrapped in the engine's host), or null.
    virtual ug_base* createUnitGenerator();
    virtual std::u16string getExtraText() const { return {}; }
    // From level 2 an enumerated parameter or host control is expected on an int pin.
    virtual std::int32_t getSdkLevel() const { return 0; }
    virtual std::int32_t getGraphicsApi() const { return 0; }
    // Queries kept for the description interface's shape; nothing in this system asks them.
    virtual bool isAvailable() const { return true; }
    virtual bool isHidden() const { return false; }
    virtual bool isObsolete() const { return false; }

    const std::u16string& getId() const { return id_; }
    const std::u16string& getName() const { return name_; }
    const std::u16string& getCategory() const { return category_; }
    const std::u16string& getHelpUrl() const { return helpUrl_; }
    std::int32_t getNumber1() const { return number1_; }
    std::int32_t getNumber2() const { return number2_; }
    std::int32_t getFlags() const { return flags_; }
    std::int32_t getLatency() const { return latency_; }
    CreateUnitGeneratorFunction getCreateFunction() const { return createFunction_; }
    bool hasAudioSection() const { return audioSectionRead_; }
    bool hasGuiSection() const { return guiSectionRead_; }

    const PinMap& getDspPins() const { return dspPins_; }
    const PinMap& getGuiPins() const { return guiPins_; }
    const PinMap& getControllerPins() const { return controllerPins_; }
    const ParameterMap& getParameters() const { return parameters_; }
    const std::vector<PatchPoint>& getPatchPoints() const { return patchPoints_; }
    const std::vector<XmlProblem>& getProblems() const { return problems_; }
    std::int32_t getAudioPinCount() const { return static_cast<std::int32_t>(dspPins_.size()); }

    // The audio pin of that id, or null.
    InterfaceObject* getPin(std::int32_t pinId) const;
    // The n-th audio pin in ascending id order, or null.
    InterfaceObject* getPinByPosition(std::int32_t n) const;
    // The parameter description of that id, created with the defaults when missing.
    ParameterDescription* getOrCreateParameter(std::int32_t id);
    // The parameter description of that id, or null.
    ParameterDescription* getParameter(std::int32_t id) const;
    // Fills the pin's parameter description from the pin.
    void fileParameterFromPin(const InterfaceObject& pin);
    // Files the pins that a prototype lists, then deletes the prototype (null files nothing).
    void filePrototypePins(ug_base* prototype);
    void readStaticDescription(const StaticModuleDescription& record);
    void readCallbackDescription(const ModuleInfoRecord& record, PinInfoCallback pinCallback);
    // Deletes every pin and parameter description.
    void clearPins();
    void addProblem(std::int32_t severity, std::int32_t line, std::u16string text);
    void clearProblems() { problems_.clear(); }

    // Section readers of the module XML grammar.
    void readParameters(const tinyxml2::XMLElement* parameters);
    // kind: 0 audio, 1 GUI, 4 controller.
    void readPins(const tinyxml2::XMLElement* section, PinMap& pins, std::int32_t kind);
    // Reads one Pin with the running id; answers the pin's id.
    std::int32_t readPin(const tinyxml2::XMLElement* pin, PinMap& pins, std::int32_t kind,
                         std::int32_t runningId);
    // Composes the problem report, hands it over when it holds an error or a warning, and
    // empties the list.
    void reportXmlProblems();

protected:
    // Files a pin unless its id is taken (the first stays); answers whether it was filed.
    static bool filePin(PinMap& pins, std::int32_t pinId, std::unique_ptr<InterfaceObject> pin);
    void learnPinsFromPrototype();

    bool audioSectionRead_ = false;
    bool guiSectionRead_ = false;
    CreateUnitGeneratorFunction createFunction_ = nullptr;
    std::u16string id_;
    std::int32_t number1_ = 0;
    std::int32_t number2_ = 0;
    std::int32_t flags_ = 0;
    std::u16string name_;
    std::u16string category_;
    std::u16string helpUrl_;
    PinMap controllerPins_;
    PinMap guiPins_;
    PinMap dspPins_;
    ParameterMap parameters_;
    std::vector<PatchPoint> patchPoints_;
    std::int32_t latency_ = 0;
    std::vector<XmlProblem> problems_;
};

class Module_Info3_base : public Module_Info {
public:
    using Module_Info::Module_Info;
};

class Module_Info3_internal : public Module_Info3_base {
public:
    explicit Module_Info3_internal(std::u16string_view id);

    std::int32_t getKind() const override { return 2; }
    ~Module_Info3_internal() override;
    void readModuleXml(const tinyxml2::XMLElement* plugin) override;
    gmpi::IMpUnknown* createInstance(std::int32_t subType) override;
    ug_base* createUnitGenerator() override;
    std::int32_t getSdkLevel() const override { return 2; }
    std::int32_t getGraphicsApi() const override { return graphicsApi_; }

    // Files the factory of a sub-type: 0, or -1 and no change when it already has one.
    std::int32_t setFactory(std::int32_t subType, ModuleFactoryFunction factory);
    bool hasFactory(std::int32_t subType) const { return factories_.count(subType) != 0; }
    std::int32_t getSdkFlags() const { return sdkFlags_; }

private:
    std::int32_t sdkFlags_ = 0;
    std::u16string extraText_;
    std::int32_t graphicsApi_ = 0;
    std::map<std::int32_t, ModuleFactoryFunction> factories_;
};
