/*
 * Holds what is known about one module type: its id, names, flags, pins and parameters, and how to
 * create it. A description is filled from module XML, from a prototype unit, from a static table
 * or from callbacks, and the last three file their pins through filePin, where the first pin of an
 * id wins. Built-ins create units with their create function, while SDK modules keep factories by
 * sub-type and are wrapped by a host function. The engine supplies its operations through
 * setUnitGeneratorSupport, which must run before a prototype is created.
 */
#include "sdk/ModuleInfo.h"

#include "sdk/ModuleXml.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

#include <atomic>

// ---- Engine operations --------------------------------------------------------------------

namespace {

// Installed once by the engine's registration functions before any lookup; atomics keep
// late readers on other threads well defined.
struct InstalledSupport {
    std::atomic<decltype(UnitGeneratorSupport::attachDescription)> attachDescription{nullptr};
    std::atomic<decltype(UnitGeneratorSupport::listPins)> listPins{nullptr};
    std::atomic<decltype(UnitGeneratorSupport::destroy)> destroy{nullptr};
    std::atomic<decltype(UnitGeneratorSupport::hostSdkModule)> hostSdkModule{nullptr};
};

InstalledSupport& installedSupport() {
    static InstalledSupport support;
    return support;
}

} // namespace

void setUnitGeneratorSupport(const UnitGeneratorSupport& support) {
    auto& installed = installedSupport();
    // A null member leaves the installed function in place, so several callers can each install
    // their part.
    if (support.attachDescription)
        installed.attachDescription.store(support.attachDescription, std::memory_order_release);
    if (support.listPins)
        installed.listPins.store(support.listPins, std::memory_order_release);
    if (support.destroy)
        installed.destroy.store(support.destroy, std::memory_order_release);
    if (support.hostSdkModule)
        installed.hostSdkModule.store(support.hostSdkModule, std::memory_order_release);
}

UnitGeneratorSupport getUnitGeneratorSupport() {
    auto& installed = installedSupport();
    // The four pointers are loaded one by one, so a copy taken during an installation may hold
    // some new and some old ones.
    UnitGeneratorSupport support;
    support.attachDescription = installed.attachDescription.load(std::memory_order_acquire);
    support.listPins = installed.listPins.load(std::memory_order_acquire);
    support.destroy = installed.destroy.load(std::memory_order_acquire);
    support.hostSdkModule = installed.hostSdkModule.load(std::memory_order_acquire);
    return support;
}

// ---- Module_Info --------------------------------------------------------------------------

Module_Info::Module_Info(std::u16string_view id) : id_(id) {}

Module_Info::Module_Info(CreateUnitGeneratorFunction createFunction, std::string_view xml)
    : createFunction_(createFunction) {
    tinyxml2::XMLDocument document;
    // On failure the object still exists, with its create function but an empty id, which is how
    // registerModule recognises and refuses it.
    if (!parseModuleXmlText(document, xml))
        return;
    if (auto* plugin = modulePluginList(document)->FirstChildElement("Plugin"))
        readModuleXml(plugin);
}

Module_Info::Module_Info(std::u16string_view id, std::u16string_view name, std::u16string_view category,
                         CreateUnitGeneratorFunction createFunction, std::int32_t flags)
    : createFunction_(createFunction), id_(id), flags_(flags), name_(name), category_(category) {
    learnPinsFromPrototype();
}

Module_Info::Module_Info(std::u16string_view id, std::int32_t number1, std::int32_t number2,
                         CreateUnitGeneratorFunction createFunction, std::int32_t flags)
    : createFunction_(createFunction), id_(id), number1_(number1), number2_(number2), flags_(flags) {
    learnPinsFromPrototype();
}

Module_Info::~Module_Info() {
    clearPins();
}

// Runs inside the constructors, so createUnitGenerator is Module_Info's own version even for a
// derived object, and the members it reads must already be set by the initialiser list.
void Module_Info::learnPinsFromPrototype() {
    flags_ |= MODULE_FLAG_OWN_PIN_LIST;
    filePrototypePins(createUnitGenerator());
}

std::u16string Module_Info::getFileName() const {
    return std::u16string(moduleProviderFileName);
}

gmpi::IMpUnknown* Module_Info::createInstance(std::int32_t) {
    return nullptr;
}

ug_base* Module_Info::createUnitGenerator() {
    if (!createFunction_)
        return nullptr;
    ug_base* unit = createFunction_();
    if (unit) {
        // The unit receives a plain pointer to this description, which must therefore outlive it.
        if (auto attach = getUnitGeneratorSupport().attachDescription)
            attach(unit, this, latency_);
    }
    return unit;
}

InterfaceObject* Module_Info::getPin(std::int32_t pinId) const {
    auto it = dspPins_.find(pinId);
    return it == dspPins_.end() ? nullptr : it->second.get();
}

// Counts along the pins in ascending id order, which is not the same as looking up an id: with
// pins 0, 2 and 5, position 1 gives pin 2. The walk is linear in n.
InterfaceObject* Module_Info::getPinByPosition(std::int32_t n) const {
    if (n < 0 || n >= getAudioPinCount())
        return nullptr;
    return std::next(dspPins_.begin(), n)->second.get();
}

ParameterDescription* Module_Info::getOrCreateParameter(std::int32_t id) {
    // The subscript adds an empty slot for a new id, which is filled at once so that no null entry
    // remains in the map.
    auto& slot = parameters_[id];
    if (!slot) {
        slot = std::make_unique<ParameterDescription>();
        slot->id = id;
    }
    return slot.get();
}

ParameterDescription* Module_Info::getParameter(std::int32_t id) const {
    auto it = parameters_.find(id);
    return it == parameters_.end() ? nullptr : it->second.get();
}

// Overwrites the fields it sets, so when several pins share a parameter id the last one filed
// decides.
void Module_Info::fileParameterFromPin(const InterfaceObject& pin) {
    ParameterDescription* parameter = getOrCreateParameter(pin.getParameterId());
    parameter->name = pin.getName();
    // Of the pin's flags only bits 1, 17, 21, 22 and 23 are carried over, and PF_PERSISTENT is
    // always added: 0x3 becomes 0x2 plus PF_PERSISTENT.
    parameter->flags = (pin.getFlags() & 0xE20002u) | PF_PERSISTENT;
    parameter->datatype = static_cast<std::uint8_t>(pin.getDatatype());
    parameter->defaultValue = pin.getDefault();
    if (parameter->datatype == 0)
        parameter->metadata = pin.getMetadata();
}

bool Module_Info::filePin(PinMap& pins, std::int32_t pinId, std::unique_ptr<InterfaceObject> pin) {
    // False means the id was taken; the earlier pin stays and the new one is deleted with the
    // parameter.
    return pins.try_emplace(pinId, std::move(pin)).second;
}

// Takes over both the prototype and the pins it lists. The prototype is destroyed before the pins
// are filed, so the listed pins have to be objects that outlive it.
void Module_Info::filePrototypePins(ug_base* prototype) {
    if (!prototype)
        return;
    const UnitGeneratorSupport support = getUnitGeneratorSupport();
    std::vector<InterfaceObject*> listed;
    if (support.listPins)
        support.listPins(prototype, listed);
    if (support.destroy)
        support.destroy(prototype);

    std::vector<InterfaceObject*> parameterPins;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        std::unique_ptr<InterfaceObject> pin(listed[i]);
        if (!pin)
            continue;
        // The id is the position in the list, counting null entries: a list of pin, null, pin
        // gives the ids 0 and 2.
        const auto pinId = static_cast<std::int32_t>(i);
        pin->setPinId(pinId);
        pin->clearValueVariable(); // it pointed into the deleted prototype
        InterfaceObject* raw = pin.get();
        bool filed;
        if (pin->hasFlag(PF_GUI_PIN)) {
            pin->addFlags(PF_GUI_FROM_PROTOTYPE);
            filed = filePin(guiPins_, pinId, std::move(pin));
        } else {
            filed = filePin(dspPins_, pinId, std::move(pin));
        }
        // raw may be used only when filing succeeded, since a rejected pin has already been
        // deleted.
        if (filed && raw->hasFlag(PF_PARAMETER))
            parameterPins.push_back(raw);
    }
    for (InterfaceObject* pin : parameterPins) {
        // A pin without a parameter id belongs to parameter 0.
        if (pin->getParameterId() < 0)
            pin->setParameterId(0);
        // Only a pin for field 0 describes the parameter itself, and a GUI pin does so only with
        // direction 1. Of two DSP pins on parameter 0 with fields 0 and 3, just the first files
        // it.
        if (pin->getParameterFieldId() == 0 && (!pin->hasFlag(PF_GUI_PIN) || pin->getDirection() == 1))
            fileParameterFromPin(*pin);
    }
}

void Module_Info::readStaticDescription(const StaticModuleDescription& record) {
    // Flags are added to those already present, while the id and create function are replaced.
    flags_ |= record.flags | MODULE_FLAG_SHOW_ON_STRUCTURE;
    id_ = utf8CStringToWide(record.id);
    createFunction_ = record.createFunction;
    // A negative number1 means neither number is given, so both keep their present values.
    if (record.number1 >= 0) {
        number1_ = record.number1;
        number2_ = record.number2;
    }
    if (!record.pins)
        return;
    for (std::int32_t i = 0; i < record.pinCount; ++i) {
        auto pin = newInterfaceObject(i, record.pins[i]);
        InterfaceObject* raw = pin.get();
        // All table pins go to the DSP map under their table index. The order of the test matters:
        // raw is read only after filePin has accepted the pin.
        if (filePin(dspPins_, i, std::move(pin)) && raw->hasFlag(PF_PARAMETER)) {
            raw->setParameterId(0);
            fileParameterFromPin(*raw);
        }
    }
}

void Module_Info::readCallbackDescription(const ModuleInfoRecord& record, PinInfoCallback pinCallback) {
    flags_ |= record.flags;
    id_ = utf8CStringToWide(record.id);
    const std::u16string text = record.text ? std::u16string(record.text) : std::u16string();
    // Splits at the first slash only: "Filters/Low/Pass" gives category "Filters" and name
    // "Low/Pass". Without a slash the category is left as it was.
    const auto slash = text.find(u'/');
    if (slash != std::u16string::npos) {
        category_ = text.substr(0, slash);
        name_ = text.substr(slash + 1);
    } else {
        name_ = text;
    }
    if (!pinCallback)
        return;
    // The callback sets the number of pins by returning false after the last one; it must do so
    // eventually, as there is no other limit.
    for (std::int32_t n = 0;; ++n) {
        // Built afresh each round, so fields the callback leaves alone do not carry over from the
        // previous pin.
        StaticPinDescription entry{u"", 0, 0, u"", u"", 0, u""};
        if (!pinCallback(n, entry))
            break;
        auto pin = newInterfaceObject(n, entry);
        pin->addFlags(PF_GUI_PIN);
        filePin(guiPins_, n, std::move(pin));
    }
}

void Module_Info::clearPins() {
    controllerPins_.clear();
    guiPins_.clear();
    dspPins_.clear();
    parameters_.clear();
}

void Module_Info::addProblem(std::int32_t severity, std::int32_t line, std::u16string text) {
    problems_.push_back(XmlProblem{severity, line, std::move(text)});
}

// ---- Module_Info3_internal ----------------------------------------------------------------

Module_Info3_internal::Module_Info3_internal(std::u16string_view id) : Module_Info3_base(id) {
    // SDK modules do not learn their pins from a prototype, so the flag that
    // learnPinsFromPrototype sets is cleared here.
    flags_ &= ~MODULE_FLAG_OWN_PIN_LIST;
    flags_ |= MODULE_FLAG_SHOW_ON_STRUCTURE;
}

Module_Info3_internal::~Module_Info3_internal() = default;

gmpi::IMpUnknown* Module_Info3_internal::createInstance(std::int32_t subType) {
    auto it = factories_.find(subType);
    if (it == factories_.end() || !it->second)
        return nullptr;
    return it->second();
}

ug_base* Module_Info3_internal::createUnitGenerator() {
    // Every SDK module is created through the one installed host function, which gets this
    // description to work from; until it is installed the result is null.
    if (auto host = getUnitGeneratorSupport().hostSdkModule)
        return host(this);
    return nullptr;
}

std::int32_t Module_Info3_internal::setFactory(std::int32_t subType, ModuleFactoryFunction factory) {
    // Tests for the key, not the pointer: a null factory also occupies its sub-type, and
    // createInstance then answers null for it.
    if (factories_.count(subType))
        return -1;
    factories_.emplace(subType, factory);
    return 0;
}
