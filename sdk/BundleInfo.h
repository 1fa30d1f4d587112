// Bundle information: the process-wide description of the deliverable itself. Where its file
// lies, whether it runs inside the authoring tool, the plug-in's identity and channel layout
// from the embedded factory document "factory.kv.xml", the user preset folder, and the
// embedded files by file name.
//
// BundleInfo::instance is built on the first call from any thread (thread-safe one-time
// construction) and is read-only afterwards, except for the preset folder, which is named
// once, resolved once when first asked for, and then only read; any thread may read it.
// Nothing here runs on the audio thread except reading the plain fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class BundleInfo {
public:
    // The one instance, built from this library's own file and the embedded factory document.
    static BundleInfo* instance();

    // A description built from an explicit module file path and factory document text, so
    // that the result does not depend on the name of the program that runs it.
    BundleInfo(std::u16string moduleFilePath, std::string_view factoryText);
    // The same with the source of the common application-data folder (the preset folder's
    // root) given: getCommonAppDataFolder by default, another function in tests.
    BundleInfo(std::u16string moduleFilePath, std::string_view factoryText,
               std::function<std::u16string()> commonAppDataFolder);

    BundleInfo(const BundleInfo&) = delete;
    BundleInfo& operator=(const BundleInfo&) = delete;

    uint32_t getPluginId() const { return pluginId; }

    // Bytes of the embedded file with that file name, or empty when there is none.
    static std::string getResource(const char* fileName);

    // The folder relative resource names are resolved in: always empty in this system.
    std::u16string getDefaultFolder() const { return {}; }

    // Names the user preset folder <common application data>/<vendor>/<product>/USER Presets/.
    // The first call with valid names decides them; later calls change nothing. Vendor and
    // product must be plain folder names (no separators, "..", control characters, leading
    // or trailing dot or space); a call with any other text is ignored. Never on the audio
    // thread.
    void setPresetFolder(const std::string& vendor, const std::string& product);
    // The user preset folder, with a trailing separator. It is resolved when first asked for
    // once the names are set and the common application-data folder is usable (absolute),
    // and then stays for the life of the object, so readers never see it rewritten. Until
    // then it is empty and asked for again on the next call; presetFolderProblem says why.
    const std::u16string& getPresetFolder() const;
    // Why getPresetFolder is empty; empty once it is resolved.
    std::string presetFolderProblem() const;

    // The preset folder moved from the user's documents folder to the public one, when it lies
    // inside the former; otherwise empty.
    std::u16string mapPresetFolderToPublicDocuments() const;
    // The same rule on explicit folders: publicDocuments + the rest of presetFolder when
    // presetFolder begins with userDocuments (exact comparison). Empty when any of the three
    // is empty, so a missing public folder never yields a relative path.
    static std::u16string mapFolderToPublicDocuments(std::u16string_view presetFolder,
                                                     std::u16string_view userDocuments,
                                                     std::u16string_view publicDocuments);

    // The components of the module file path before the first one named "Contents" (the
    // bundle folder); the whole path when there is none.
    std::u16string getBundlePath() const { return bundlePathFromModulePath(moduleFilePath_); }
    static std::u16string bundlePathFromModulePath(std::u16string_view moduleFilePath);

    const std::u16string& getModuleFilePath() const { return moduleFilePath_; }

    // Whether a module file name marks one of the authoring tool's own programs.
    static bool isAuthoringToolFileName(std::u16string_view fileName);

    // What was wrong with the factory document, empty when nothing was. A value that could not
    // be used keeps its default and is reported here; construction never throws.
    const std::string& getFactoryProblem() const { return factoryProblem_; }

    // The plug-in's description, as read from the factory document (defaults when absent).
    uint32_t pluginId = 0xFFFFFFFF;
    std::string manufacturerId;
    int32_t inputCount = 0;
    int32_t outputCount = 0;
    int32_t midiInputCount = 0;
    int32_t latencyMode = 0; // 0 none, 1 sample rate x 0.05, 2 sample rate
    std::string pluginName;  // UTF-8
    std::string vendorName;  // UTF-8
    std::string subCategories;
    bool outputsAsStereoPairs = false;
    bool emulateIgnoreProgramChange = false;
    bool monoUseOk = false;
    bool sixteenChannelControllers = false;
    std::vector<std::string> outputNames;
    bool isAuthoringTool = false;

private:
    void readFactoryDocument(std::string_view text);

    std::u16string moduleFilePath_;
    std::string factoryProblem_;

    std::function<std::u16string()> commonAppDataFolder_;
    mutable std::mutex presetFolderMutex_; // guards what follows, except a resolved folder
    std::string presetVendor_, presetProduct_;
    mutable std::string presetFolderProblem_;
    mutable std::atomic<bool> presetFolderSet_{false};
    mutable std::u16string presetFolder_; // written once, before presetFolderSet_
};
