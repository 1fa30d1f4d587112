/*
 * Keeps the map from module id to description and fills it from two sides: code registers create
 * functions or factories, and XML adds pins and parameters or creates descriptions that have no
 * factory. Both sides meet on the id, so whichever comes first creates the entry and the other
 * completes it or is turned away. Registration functions therefore run before the database is
 * read, and lookups start after that. The two mutexes guard the registration list and the database
 * load; the map itself has no lock and relies on that order.
 */
#include "sdk/ModuleFactory.h"

#include "sdk/BundleInfo.h"
#include "sdk/ModuleDatabase.h"
#include "sdk/ModuleXml.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

ModuleFactory& ModuleFactory::instance() {
    // Created by the first registration; deletes every description when the process ends.
    static ModuleFactory factory;
    return factory;
}

ModuleFactory::ModuleFactory() = default;

ModuleFactory::~ModuleFactory() {
    // modules_ is declared first and would otherwise be destroyed last; clearing it here deletes
    // the descriptions while the registry's other members still exist.
    modules_.clear();
}

// ---- Registration functions of the subsystems ----------------------------------------------

void ModuleFactory::addRegistrationFunction(ModuleRegistrationFunction function) {
    if (!function)
        return;
    std::lock_guard<std::mutex> guard(registrationMutex_);
    for (const auto& registration : registrations_)
        if (registration.function == function)
            return;
    // A once_flag can be neither copied nor moved, so the entry is built in place and filled
    // afterwards. The list also keeps its address fixed when more functions are added.
    registrations_.emplace_back();
    registrations_.back().function = function;
}

void ModuleFactory::ensureModulesRegistered() {
    // One at a time in the order added; a function added by a running one runs in this pass.
    for (std::size_t index = 0;; ++index) {
        Registration* next = nullptr;
        {
            // The lock covers only the search. The function runs after it is released, because a
            // running registration function may call addRegistrationFunction, which takes this
            // same mutex.
            std::lock_guard<std::mutex> guard(registrationMutex_);
            if (index < registrations_.size())
                next = &*std::next(registrations_.begin(), static_cast<std::ptrdiff_t>(index));
        }
        if (!next)
            return;
        // A second thread arriving here waits until the running function has finished, so no
        // caller returns with modules half registered. For the same reason a registration function
        // must not come back into this method: it would wait on its own flag.
        std::call_once(next->once, next->function);
    }
}

// ---- Filing descriptions -------------------------------------------------------------------

bool ModuleFactory::registerModule(std::unique_ptr<Module_Info> description) {
    if (!description || description->getId().empty())
        return false;
    const std::u16string id = description->getId();
    // try_emplace leaves the pointer untouched when the key is taken, so the rejected description
    // is still owned by the parameter and goes away on return.
    if (!modules_.try_emplace(id, std::move(description)).second)
        developerMessage(nullptr, u"RegisterModule Error. Module found twice. " + id, u"",
                         developerMessageIconError);
    return true;
}

Module_Info* ModuleFactory::getOrCreateInfo(std::u16string_view id) {
    if (id.empty())
        return nullptr; // an empty key could never match the id its description reads later
    // The map compares with std::less<>, so a string_view is searched directly and a
    // std::u16string is built only when an entry is added.
    auto it = modules_.find(id);
    if (it == modules_.end())
        it = modules_.emplace(std::u16string(id), std::make_unique<Module_Info>(id)).first;
    return it->second.get();
}

Module_Info3_internal* ModuleFactory::getOrCreateInfo3(std::u16string_view id) {
    if (id.empty())
        return nullptr;
    auto it = modules_.find(id);
    if (it == modules_.end())
        it = modules_.emplace(std::u16string(id), std::make_unique<Module_Info3_internal>(id)).first;
    // The static_cast below is unchecked; kind 2 is the only evidence that the object really is a
    // Module_Info3_internal.
    if (it->second->getKind() != 2) {
        developerMessage(nullptr,
                         u"RegisterModule Error. Module is a built-in unit generator and takes no factory. " +
                             std::u16string(id),
                         u"", developerMessageIconError);
        return nullptr;
    }
    return static_cast<Module_Info3_internal*>(it->second.get());
}

std::int32_t ModuleFactory::setFactory(std::int32_t subType, std::u16string_view id,
                                       ModuleFactoryFunction factory) {
    Module_Info3_internal* description = getOrCreateInfo3(id);
    return description ? description->setFactory(subType, factory) : -1;
}

std::int32_t ModuleFactory::registerXmlFactory(std::int32_t subType, std::string_view xml,
                                               ModuleFactoryFunction factory) {
    // The document owns the elements and attribute text, so plugin and id are valid only while it
    // lives.
    tinyxml2::XMLDocument document;
    if (!parseModuleXmlText(document, xml))
        return -1;
    const tinyxml2::XMLElement* plugin = modulePluginList(document)->FirstChildElement("Plugin");
    const char* id = plugin ? plugin->Attribute("id") : nullptr;
    if (!id || !*id) {
        reportModuleXmlError(document);
        return -1;
    }
    Module_Info3_internal* description = getOrCreateInfo3(utf8CStringToWide(id));
    if (!description)
        return -1;
    // The XML is read before the factory is filed, so pins and parameters are taken in even when
    // the sub-type is already occupied and the answer is -1.
    description->readModuleXml(plugin); // only the first Plugin of the text counts
    return description->setFactory(subType, factory);
}

void ModuleFactory::registerXml(std::string_view xml) {
    tinyxml2::XMLDocument document;
    if (!parseModuleXmlText(document, xml))
        return;
    // Only a top-level PluginList counts here; text that parses but has none files nothing and
    // gives no message.
    if (auto* list = document.FirstChildElement("PluginList"))
        registerPluginList(list);
}

// Sorts each Plugin by what the map already holds. With A registered by code as kind 2, B as a
// built-in and C unknown without a file name, the list A, B, C yields completed 1, skipped 1 and
// created 1.
PluginListResult ModuleFactory::registerPluginList(const tinyxml2::XMLElement* list) {
    PluginListResult result;
    if (!list)
        return result;
    for (auto* plugin = list->FirstChildElement("Plugin"); plugin;
         plugin = plugin->NextSiblingElement("Plugin")) {
        const std::u16string id = utf8CStringToWide(plugin->Attribute("id"));
        auto it = modules_.find(id);
        if (it != modules_.end()) {
            if (it->second->getKind() == 2) {
                // Adds the entry's pins to what the code registered; its factories stay.
                it->second->readModuleXml(plugin);
                ++result.completed;
            } else {
                // A built-in unit generator's description is never overwritten by an entry.
                developerMessage(nullptr,
                                 u"RegisterModule Error. Module is a built-in unit generator, its XML entry "
                                 u"is skipped. " +
                                     id,
                                 u"", developerMessageIconError);
                ++result.skipped;
            }
            continue;
        }
        // Reached only for unregistered ids: an entry that names a module file is still read when
        // code has registered its id.
        const char* moduleFile = plugin->Attribute("imbeddedFilename");
        if (moduleFile && *moduleFile) {
            ++result.skipped; // lives in a module file of its own, which this product never loads
            continue;
        }
        auto description = std::make_unique<Module_Info3_internal>(id);
        description->readModuleXml(plugin);
        // The key is taken from the description after the read, not from the attribute above, so
        // that the map key and getId() agree. If that key is taken, the new description is dropped
        // and counted as skipped.
        const std::u16string key = description->getId();
        if (modules_.try_emplace(key, std::move(description)).second)
            ++result.created;
        else
            ++result.skipped;
    }
    return result;
}

bool ModuleFactory::registerStaticModule(const StaticModuleDescription& record) {
    // An id that is already filed is updated in place, so pointers handed out earlier stay valid.
    // An empty id files nothing, yet the answer is still true.
    if (Module_Info* description = getOrCreateInfo(utf8CStringToWide(record.id)))
        description->readStaticDescription(record);
    return true;
}

bool ModuleFactory::registerModuleCallbacks(ModuleInfoCallback infoCallback, PinInfoCallback pinCallback) {
    ModuleInfoRecord record;
    if (infoCallback)
        infoCallback(record);
    // The pin callback is called from readCallbackDescription, so both callbacks have finished
    // when this returns.
    if (Module_Info* description = getOrCreateInfo(utf8CStringToWide(record.id)))
        description->readCallbackDescription(record, pinCallback);
    return true;
}

// ---- Lookup --------------------------------------------------------------------------------

Module_Info* ModuleFactory::getModuleInfo(std::u16string_view id) const {
    auto it = modules_.find(id);
    return it == modules_.end() ? nullptr : it->second.get();
}

gmpi::IMpUnknown* ModuleFactory::createInstance(std::int32_t subType, std::u16string_view id) const {
    Module_Info* description = getModuleInfo(id);
    // Null can mean an unknown id, a built-in, which has no sub-types, or a sub-type without a
    // factory.
    return description ? description->createInstance(subType) : nullptr;
}

// ---- Module database -----------------------------------------------------------------------

bool ModuleFactory::loadModuleDatabase() {
    // Code registrations must come first. If the database had already created an entry for a
    // built-in's id, registerModule would find the id taken and drop the real description with its
    // create function.
    ensureModulesRegistered();
    // Held through the whole load, so a second caller waits here and finds the map complete when
    // it gets false.
    std::lock_guard<std::mutex> guard(databaseMutex_);
    if (databaseLoaded_)
        return false;
    databaseLoaded_ = true; // set first: a failed load is not retried
    fileModuleDatabase(*this, BundleInfo::getResource(moduleDatabaseResourceName));
    return true;
}

bool ModuleFactory::isDatabaseLoaded() const {
    // Waits for a load in progress, so true means the load is over. The loading thread must not
    // call this while it reads the document, as the mutex is not recursive.
    std::lock_guard<std::mutex> guard(databaseMutex_);
    return databaseLoaded_;
}

// ---- Registration functions ----------------------------------------------------------------

std::int32_t registerModuleFactory(std::int32_t subType, std::u16string_view id,
                                   ModuleFactoryFunction factory) {
    return ModuleFactory::instance().setFactory(subType, id, factory);
}

std::int32_t registerModuleFactoryXml(std::int32_t subType, std::string_view xml,
                                      ModuleFactoryFunction factory) {
    return ModuleFactory::instance().registerXmlFactory(subType, xml, factory);
}

std::int32_t registerModuleXml(std::string_view xml) {
    ModuleFactory::instance().registerXml(xml);
    return 0;
}

bool registerLegacyModule(std::u16string_view id, std::int32_t number1, std::int32_t number2, void*,
                          CreateUnitGeneratorFunction createFunction, std::int32_t flags) {
    // Constructing the description already creates one unit to learn its pins, even if the id then
    // turns out to be taken. The engine's UnitGeneratorSupport must be installed before this call.
    return ModuleFactory::instance().registerModule(
        std::make_unique<Module_Info>(id, number1, number2, createFunction, flags));
}

bool registerNamedLegacyModule(std::u16string_view id, std::u16string_view name, std::u16string_view category,
                               void*, CreateUnitGeneratorFunction createFunction, std::int32_t flags) {
    return ModuleFactory::instance().registerModule(
        std::make_unique<Module_Info>(id, name, category, createFunction, flags));
}

bool registerLegacyModuleXml(CreateUnitGeneratorFunction createFunction, std::string_view xml) {
    // Pins come from the XML here and no prototype is created. Text that does not parse leaves the
    // id empty, so registerModule answers false.
    return ModuleFactory::instance().registerModule(std::make_unique<Module_Info>(createFunction, xml));
}
