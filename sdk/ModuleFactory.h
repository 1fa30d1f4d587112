// The module registry: the process-wide map from module type id to module description,
// through which the engine, its graph builder, the SDK module host and the controller find
// and create every module type.
//
// Threads: module types are registered by explicit per-subsystem registration functions
// (added with `ModuleFactory::addRegistrationFunction`), each run exactly once under
// std::call_once by `ModuleFactory::ensureModulesRegistered`, which
// `ModuleFactory::loadModuleDatabase` calls first. The database load is serialised by a
// mutex and happens once. Every caller loads the database before its first lookup; from
// then on the map is only read, without locks, by any number of threads (never the audio
// thread: lookups and creation allocate).
#pragma once

#include "sdk/ModuleInfo.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLElement;
}

// A subsystem's registration function: registers that subsystem's module types.
using ModuleRegistrationFunction = void (*)();

// What filing a plug-in list did with its Plugin elements.
struct PluginListResult {
    std::int32_t completed = 0; // read into a description that was already registered
    std::int32_t created = 0;   // filed as a new description without factory
    std::int32_t skipped = 0;   // not filed (a module file of its own, a built-in's id, a taken key)
};

class ModuleFactory {
public:
    using ModuleMap = std::map<std::u16string, std::unique_ptr<Module_Info>, std::less<>>;

    // The process-wide registry, created on first use; it deletes every description when
    // the process ends.
    static ModuleFactory& instance();

    // A separate, empty registry (the process uses `instance`; tests build their own).
    ModuleFactory();
    ~ModuleFactory();
    ModuleFactory(const ModuleFactory&) = delete;
    ModuleFactory& operator=(const ModuleFactory&) = delete;

    // ---- Registration -----------------------------------------------------------------

    // Adds a registration function; adding the same function again does nothing. It runs at
    // the next `ensureModulesRegistered`. Must not be called once lookups have begun.
    void addRegistrationFunction(ModuleRegistrationFunction function);
    // Runs every added registration function that has not run yet, each once (std::call_once).
    // A registration function must not load the module database.
    void ensureModulesRegistered();

    // Takes ownership of a new description. False (and the description deleted) for an empty
    // id; when the id is taken the first description stays, the new one is deleted, a
    // developer message names the id, and the answer is still true.
    bool registerModule(std::unique_ptr<Module_Info> description);
    // The description of the id, or a new empty plain one filed under it; null for an empty id.
    Module_Info* getOrCreateInfo(std::u16string_view id);
    // The SDK description of the id, or a new one filed under it. Null for an empty id, and
    // (with a developer message) when the id belongs to a built-in unit generator.
    Module_Info3_internal* getOrCreateInfo3(std::u16string_view id);
    // 0 stored; -1 when that sub-type of the id already has a factory or the id cannot take one.
    std::int32_t setFactory(std::int32_t subType, std::u16string_view id, ModuleFactoryFunction factory);
    // Files the first Plugin of a module XML text and the factory; 0, or -1 (text without a
    // usable Plugin, or the sub-type already has a factory).
    std::int32_t registerXmlFactory(std::int32_t subType, std::string_view xml,
                                    ModuleFactoryFunction factory);
    // Files every Plugin of the text's PluginList.
    void registerXml(std::string_view xml);
    // Files the Plugin children of a plug-in list element.
    PluginListResult registerPluginList(const tinyxml2::XMLElement* list);
    bool registerStaticModule(const StaticModuleDescription& record);
    bool registerModuleCallbacks(ModuleInfoCallback infoCallback, PinInfoCallback pinCallback);

    // ---- Lookup and creation ----------------------------------------------------------

    // Exact lookup (case-sensitive); never creates.
    Module_Info* getModuleInfo(std::u16string_view id) const;
    // The object of a registration sub-type of an id, or null.
    gmpi::IMpUnknown* createInstance(std::int32_t subType, std::u16string_view id) const;
    const ModuleMap& getModules() const { return modules_; }

    // ---- Module database --------------------------------------------------------------

    // Runs the pending registrations, then reads the embedded module database the first time
    // it is called; later calls return at once. Answers whether this call read the document.
    // A failed read is not retried.
    bool loadModuleDatabase();
    // Whether `loadModuleDatabase` has run (successfully or not).
    bool isDatabaseLoaded() const;

private:
    struct Registration {
        ModuleRegistrationFunction function;
        std::once_flag once;
    };

    ModuleMap modules_;
    std::mutex registrationMutex_;
    std::list<Registration> registrations_;
    mutable std::mutex databaseMutex_;
    bool databaseLoaded_ = false;
};

// ---- Registration functions (forward to the process-wide registry) -------------------------

// 0 stored, -1 when that sub-type of the id already has a factory.
std::int32_t registerModuleFactory(std::int32_t subType, std::u16string_view id,
                                   ModuleFactoryFunction factory);
std::int32_t registerModuleFactoryXml(std::int32_t subType, std::string_view xml,
                                      ModuleFactoryFunction factory);
// Always 0.
std::int32_t registerModuleXml(std::string_view xml);
// The reserved pointers are not used (always null).
bool registerLegacyModule(std::u16string_view id, std::int32_t number1, std::int32_t number2, void* reserved,
                          CreateUnitGeneratorFunction createFunction, std::int32_t flags);
bool registerNamedLegacyModule(std::u16string_view id, std::u16string_view name, std::u16string_view category,
                               void* reserved, CreateUnitGeneratorFunction createFunction,
                               std::int32_t flags);
bool registerLegacyModuleXml(CreateUnitGeneratorFunction createFunction, std::string_view xml);
