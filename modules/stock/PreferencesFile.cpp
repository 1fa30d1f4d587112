#include "modules/stock/PreferencesFile.h"

#include "sdk/Platform.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace {

constexpr std::size_t maxFolderNameUnits = 200;
constexpr std::u16string_view removedFromNames = u"!#$%&()*+,./:;<=>?[\\]^{|}~@";

// An element name tinyxml2 writes and reads back: ASCII letters, digits and '_' (not
// starting with a digit); characters beyond ASCII are left to the file's UTF-8.
bool isUsableElementName(std::u16string_view name) {
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0x80)
            continue;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    // "xml" in any case is reserved for the markup itself.
    return !(name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l');
}

std::filesystem::path pathOf(std::u16string_view wide) {
    const std::string utf8 = wideToUtf8(wide);
    return std::filesystem::path(utf8); // native bytes are UTF-8 here
}

// The key's element name, or empty when it cannot be one.
std::string elementNameFor(std::u16string_view key) {
    const std::u16string name = sanitizeXmlName(key);
    return isUsableElementName(name) ? wideToUtf8(name) : std::string();
}

// Writes text to a temporary file beside path and renames it over path.
bool replaceFile(const std::filesystem::path& path, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

// A file that is there but could not be read or parsed goes to "<name>.bak" before a fresh
// one replaces it. True when nothing is in the way any more (no file, or it was moved).
bool moveAsideWhenPresent(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (!std::filesystem::exists(status))
        return true; // not there (a status that cannot be read shows when writing)
    std::filesystem::path backup = path;
    backup += ".bak";
    std::filesystem::rename(path, backup, error);
    return !error;
}

} // namespace

bool isSafePreferencesFolder(std::u16string_view folder) {
    if (folder.empty() || folder.size() > maxFolderNameUnits)
        return false;
    if (folder.front() == u'.' || folder.front() == u' ' || folder.back() == u'.' || folder.back() == u' ')
        return false; // also rules out "." and ".."
    for (char16_t c : folder) {
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\')
            return false;
    }
    return true;
}

std::u16string sanitizeXmlName(std::u16string_view key) {
    std::u16string name;
    name.reserve(key.size());
    for (char16_t c : key) {
        if (removedFromNames.find(c) != std::u16string_view::npos)
            continue;
        name.push_back(c == u' ' || c == u'-' ? u'_' : c);
    }
    return name;
}

std::u16string getPreferencesRootFolder() {
    const std::u16string base = getLocalAppDataFolder();
    if (base.empty())
        return {};
    return base + std::u16string(preferencesVendorFolder) + u"/";
}

std::u16string getPreferencesFilePath(std::u16string_view folder) {
    const std::u16string base = getPreferencesRootFolder();
    if (base.empty() || !isSafePreferencesFolder(folder))
        return {};
    const std::u16string directory = base + std::u16string(folder);
    std::error_code ignored; // a folder that cannot be made shows when the file is written
    std::filesystem::create_directories(pathOf(directory), ignored);
    return directory + u"/Preferences.xml";
}

std::u16string getPreference(std::u16string_view folder, std::u16string_view key,
                             std::u16string_view defaultValue) {
    const std::string element = elementNameFor(key);
    const std::u16string path = element.empty() ? std::u16string() : getPreferencesFilePath(folder);
    if (path.empty())
        return std::u16string(defaultValue);
    const std::string text = readFileToString(path);
    tinyxml2::XMLDocument document;
    if (text.empty() || document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return std::u16string(defaultValue);
    const tinyxml2::XMLElement* root = document.FirstChildElement("Preferences");
    const tinyxml2::XMLElement* entry = root ? root->FirstChildElement(element.c_str()) : nullptr;
    if (!entry)
        return std::u16string(defaultValue);
    return utf8ToWide(nullToEmpty(entry->GetText()));
}

bool setPreference(std::u16string_view folder, std::u16string_view key, std::u16string_view value) {
    const std::string element = elementNameFor(key);
    const std::u16string path = element.empty() ? std::u16string() : getPreferencesFilePath(folder);
    if (path.empty())
        return false;
    const std::filesystem::path file = pathOf(path);
    tinyxml2::XMLDocument document;
    const std::string text = readFileToString(path);
    if (text.empty() || document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        if (!moveAsideWhenPresent(file))
            return false; // rather keep the damaged file than overwrite it
        document.Clear();
        document.InsertEndChild(document.NewDeclaration());
    }
    tinyxml2::XMLElement* root = document.FirstChildElement("Preferences");
    if (!root)
        root = document.InsertEndChild(document.NewElement("Preferences"))->ToElement();
    tinyxml2::XMLElement* entry = root->FirstChildElement(element.c_str());
    if (!entry)
        entry = root->InsertEndChild(document.NewElement(element.c_str()))->ToElement();
    const std::string utf8 = wideToUtf8(value);
    if (tinyxml2::XMLNode* first = entry->FirstChild(); first && first->ToText())
        first->SetValue(utf8.c_str());
    else
        entry->InsertEndChild(document.NewText(utf8.c_str()));
    tinyxml2::XMLPrinter printer; // indented
    document.Print(&printer);
    return replaceFile(file, std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1)));
}

std::u16string decodeUtf8(const char* utf8) {
    return utf8CStringToWide(utf8);
}

std::string encodeUtf8(std::u16string_view text) {
    return wideToUtf8(text);
}
