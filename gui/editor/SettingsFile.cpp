#include "gui/editor/SettingsFile.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tavrix::editor {

namespace {

std::atomic<SettingsFile*> instance{nullptr};
bool creating = false; // under creationMutex()

std::mutex& creationMutex() {
    static std::mutex m;
    return m;
}

} // namespace

juce::PropertiesFile::Options SettingsFile::options() {
    juce::PropertiesFile::Options o;
    o.applicationName = "Tavrix";
    o.filenameSuffix = ".settings";
    o.folderName = "Qor Audio/Tavrix";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 0;
    o.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    o.processLock = nullptr;
    return o;
}

juce::File SettingsFile::location() {
    // JUCE would put it straight under the home folder; settings belong under the XDG
    // configuration folder.
    juce::File root;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath(xdg))
        root = juce::File(xdg);
    else
        root = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
    const auto o = options();
    return root.getChildFile(o.folderName).getChildFile(o.applicationName + o.filenameSuffix);
}

SettingsFile::SettingsFile() : juce::PropertiesFile(location(), options()) {
    // The framework writes a temporary file beside it and renames it into place; the folder
    // has to exist for that.
    getFile().getParentDirectory().createDirectory();
}

SettingsFile::~SettingsFile() {
    SettingsFile* self = this;
    instance.compare_exchange_strong(self, nullptr);
    // The PropertiesFile destructor saves what is pending.
}

SettingsFile* SettingsFile::getInstance() {
    if (SettingsFile* existing = instance.load(std::memory_order_acquire))
        return existing;
    std::lock_guard<std::mutex> lock(creationMutex());
    if (SettingsFile* existing = instance.load(std::memory_order_acquire))
        return existing;
    if (creating)
        return nullptr;
    creating = true;
    auto* made = new SettingsFile();
    instance.exchange(made, std::memory_order_acq_rel);
    creating = false;
    return made;
}

void SettingsFile::deleteInstance() {
    delete instance.load(std::memory_order_acquire);
}

} // namespace tavrix::editor
