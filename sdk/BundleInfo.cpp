/*
 * Holds what the plug-in knows about its own deliverable: its module path, the identity and
 * channel layout from the embedded XML, and the user preset folder. Construction classifies the
 * module by file name and, unless it is the authoring tool, parses the XML once into the public
 * fields. The preset folder follows in two later steps under one mutex: setPresetFolder fixes the
 * names, then getPresetFolder joins them to the application-data root and publishes the result
 * through an atomic flag. The path helpers at the end work purely on the strings passed to them.
 */
#include "sdk/BundleInfo.h"

#include "sdk/EnumList.h"
#include "sdk/Platform.h"
#include "sdk/Resources.h"
#include "sdk/StringUtils.h"

#include <charconv>
#include <tinyxml2.h>

namespace {

bool isSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// A name that may become one folder of a path.
bool isPlainFolderName(std::string_view name) {
    // The limit of 255 counts UTF-8 bytes, not characters.
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    if (name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ')
        return false;
    // Two adjacent dots are refused anywhere, so "a..b" fails as well.
    if (name.find("..") != std::string_view::npos)
        return false;
    // The unsigned type matters: as signed chars, the bytes of non-ASCII UTF-8 letters would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

// "PluginID" is a plain unsigned decimal number within 32 bits, nothing else.
bool parsePluginId(std::string_view text, uint32_t& out) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!isAsciiDigit(static_cast<unsigned char>(c)))
            return false;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 4294967295 is accepted, while 4294967296 reports out of range. The output is written only
    // after this check, so a failed parse leaves the caller's default alone.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

} // namespace

BundleInfo* BundleInfo::instance() {
    // The resource text is a temporary that lives until construction ends, which is enough because
    // the constructor keeps no view of it.
    static BundleInfo info(::getModuleFilePath(), getResource("factory.kv.xml"));
    return &info;
}

BundleInfo::BundleInfo(std::u16string moduleFilePath, std::string_view factoryText)
    : BundleInfo(std::move(moduleFilePath), factoryText, getCommonAppDataFolder) {}

BundleInfo::BundleInfo(std::u16string moduleFilePath, std::string_view factoryText,
                       std::function<std::u16string()> commonAppDataFolder)
    : moduleFilePath_(std::move(moduleFilePath)), commonAppDataFolder_(std::move(commonAppDataFolder)),
      presetFolderProblem_("the user preset folder is not named yet") {
    // Reads the member, since the parameter has already been moved from.
    isAuthoringTool = isAuthoringToolFileName(fileNameFromPath(moduleFilePath_));
    if (isAuthoringTool)
        return;
    try {
        readFactoryDocument(factoryText);
    } catch (...) {
        // Out of memory while reading: what was read stays, the rest keeps its defaults.
        factoryProblem_ = "factory.kv.xml could not be read completely";
    }
}

// The comparison is case-sensitive. One name must match whole; the others match anywhere, so
// "synth_tests" counts.
bool BundleInfo::isAuthoringToolFileName(std::u16string_view fileName) {
    const std::string name = wideToUtf8(fileName);
    const auto contains = [&name](std::string_view part) { return name.find(part) != std::string::npos; };
    return contains("Korvane2.exe") || name == "Korvane" || contains("KorvaneCL") || contains("Korvane.") ||
           contains("_tests");
}

void BundleInfo::readFactoryDocument(std::string_view text) {
    tinyxml2::XMLDocument doc;
    // A missing resource arrives as empty text and is therefore reported as a parse failure too.
    if (text.empty() || doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        factoryProblem_ = "factory.kv.xml does not parse";
        return;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (root == nullptr) {
        factoryProblem_ = "factory.kv.xml has no root element";
        return;
    }

    if (const auto* vendor = root->FirstChildElement("Vendor"))
        vendorName = nullToEmpty(vendor->Attribute("Name"));

    const tinyxml2::XMLElement* plugins = root->FirstChildElement("Plugins");
    const tinyxml2::XMLElement* plugin = plugins ? plugins->FirstChildElement("Plugin") : nullptr;
    if (plugin == nullptr)
        return;

    pluginName = nullToEmpty(plugin->Attribute("Name"));
    subCategories = nullToEmpty(plugin->Attribute("subCategories"));
    manufacturerId = nullToEmpty(plugin->Attribute("ManufacturerId"));
    if (const char* id = plugin->Attribute("PluginID")) {
        // A bad id is reported, but reading goes on with the remaining attributes.
        if (!parsePluginId(id, pluginId))
            factoryProblem_ = std::string("factory.kv.xml: PluginID \"") + id +
                              "\" is not an unsigned 32-bit decimal number; the default id is kept";
    }
    // The Query calls leave their target untouched when the attribute is absent or does not
    // convert, which is how the defaults survive.
    plugin->QueryBoolAttribute("outputsAsStereoPairs", &outputsAsStereoPairs);
    plugin->QueryBoolAttribute("monoUseOk", &monoUseOk);
    plugin->QueryBoolAttribute("emulateIgnorePC", &emulateIgnoreProgramChange);
    plugin->QueryIntAttribute("numMidiIn", &midiInputCount);
    // Depends on the count read just before: with no MIDI input the flag stays false whatever the
    // document says.
    if (midiInputCount != 0)
        plugin->QueryBoolAttribute("vst316ChanCc", &sixteenChannelControllers);
    int mode = 0;
    // Values other than 1 and 2, such as 3 or -1, become 0.
    if (plugin->QueryIntAttribute("latencyCompensation", &mode) == tinyxml2::XML_SUCCESS)
        latencyMode = (mode == 1 || mode == 2) ? mode : 0;
    plugin->QueryIntAttribute("inputCount", &inputCount);
    plugin->QueryIntAttribute("outputCount", &outputCount);
    if (const char* names = plugin->Attribute("outputNames")) {
        const std::u16string list = utf8ToWide(names);
        EnumListWalker walker(list);
        for (walker.first(); walker.index() >= 0; walker.next())
            outputNames.push_back(wideToUtf8(walker.itemText()));
    }
}

std::string BundleInfo::getResource(const char* fileName) {
    if (fileName == nullptr)
        return {};
    int32_t size = 0;
    const char* data = getNamedResource(resourceNameFromFileName(fileName).c_str(), &size);
    // The explicit size keeps zero bytes inside binary resources.
    return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

void BundleInfo::setPresetFolder(const std::string& vendor, const std::string& product) {
    if (!isPlainFolderName(vendor) || !isPlainFolderName(product))
        return;
    const std::lock_guard<std::mutex> lock(presetFolderMutex_);
    // Empty names were refused above, so a non-empty vendor doubles as the mark that the names are
    // set.
    if (!presetVendor_.empty())
        return;
    presetVendor_ = vendor;
    presetProduct_ = product;
    presetFolderProblem_.clear();
}

const std::u16string& BundleInfo::getPresetFolder() const {
    // Gives the unresolved case something that outlives the call, because the function returns a
    // reference.
    static const std::u16string none;
    // Pairs with the release store below: a reader that sees the flag also sees the finished
    // string, without locking.
    if (presetFolderSet_.load(std::memory_order_acquire))
        return presetFolder_;
    const std::lock_guard<std::mutex> lock(presetFolderMutex_);
    // Another thread may have resolved the folder while this one waited; the mutex already gives
    // the ordering, so relaxed is enough.
    if (presetFolderSet_.load(std::memory_order_relaxed))
        return presetFolder_;
    if (presetVendor_.empty())
        return none;
    // A host may start the plug-in before the environment names a home: ask again next time.
    const std::u16string root = commonAppDataFolder_ ? commonAppDataFolder_() : std::u16string();
    if (root.empty() || root.front() != u'/') {
        presetFolderProblem_ = "no folder for user presets: neither $XDG_DATA_HOME nor a home folder "
                               "is an absolute path";
        return none;
    }
    presetFolder_ = combinePathWide(
        combinePathWide(combinePathWide(root, utf8ToWide(presetVendor_)), utf8ToWide(presetProduct_)),
        u"USER Presets/");
    presetFolderProblem_.clear();
    // Must stay after the folder is written, and the folder must not change afterwards, because
    // readers then use it without the mutex.
    presetFolderSet_.store(true, std::memory_order_release);
    return presetFolder_;
}

std::string BundleInfo::presetFolderProblem() const {
    // Returns a copy made under the lock, as another thread may rewrite the text later.
    const std::lock_guard<std::mutex> lock(presetFolderMutex_);
    return presetFolderProblem_;
}

std::u16string BundleInfo::mapPresetFolderToPublicDocuments() const {
    return mapFolderToPublicDocuments(getPresetFolder(), getUserDocumentsFolder(),
                                      getPublicDocumentsFolder());
}

std::u16string BundleInfo::mapFolderToPublicDocuments(std::u16string_view presetFolder,
                                                      std::u16string_view userDocuments,
                                                      std::u16string_view publicDocuments) {
    if (presetFolder.empty() || userDocuments.empty() || publicDocuments.empty() ||
        !presetFolder.starts_with(userDocuments))
        return {};
    // With "/home/u/Documents" and "/pub", "/home/u/Documents/X/" becomes "/pub/X/". The separator
    // comes from the remainder, so both folders must agree on having a trailing one.
    return std::u16string(publicDocuments) + std::u16string(presetFolder.substr(userDocuments.size()));
}

// "/a/My.vst3/Contents/linux/My.so" gives "/a/My.vst3": "Contents" starts at 11, and the cut at 10
// drops the separator. A path that begins with "Contents" gives an empty result.
std::u16string BundleInfo::bundlePathFromModulePath(std::u16string_view path) {
    static constexpr std::u16string_view contents = u"Contents";
    std::size_t start = 0;
    // Start may equal the size after a trailing separator, which substr still allows; the step
    // past the last component ends the loop.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        if (path.substr(start, end - start) == contents)
            return std::u16string(path.substr(0, start > 0 ? start - 1 : 0));
        start = end + 1;
    }
    return std::u16string(path);
}
