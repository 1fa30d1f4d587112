// The platform layer's folders under environment overrides, and the module's own file.
#include "sdk/Platform.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using FolderFunction = std::u16string (*)();

// Points the environment at temporary folders and checks which folder each platform function
// answers with. An absolute value of the function's variable wins, anything else falls back to a
// folder below HOME, and the result ends with one separator. The variables change between calls
// within one process, so an answer remembered from the first call would fail. The module path is
// checked against the kernel's list of mappings, which ties that test to Linux.
std::u16string wide(const std::string& text) {
    return utf8ToWide(text);
}

TEST(PlatformFolders, EnvironmentOverridesAndHomeFallbacks) {
    struct Folder {
        const char* variable;
        FolderFunction get;
        const char* belowHome;
    };
    const Folder folders[] = {
        {"XDG_DOCUMENTS_DIR", &getUserDocumentsFolder, "Documents/"},
        {"XDG_CONFIG_HOME", &getLocalAppDataFolder, ".config/"},
        {"XDG_DATA_HOME", &getCommonAppDataFolder, ".local/share/"},
    };
    tavrix::test::TempDir home;
    tavrix::test::TempDir override;
    const std::string homeText = home.path().string();
    const std::string overrideText = override.path().string();
    // Set before any folder is asked for, so the fallbacks lead into the temporary home and not
    // the user's own.
    tavrix::test::ScopedEnv homeEnv("HOME", homeText);

    struct Case {
        std::string value; // of the variable
        std::string expected;
    };
    const Case cases[] = {
        {overrideText, overrideText + "/"},
        {overrideText + "/", overrideText + "/"},
        {overrideText + "/sub dir \xC3\xA9", overrideText + "/sub dir \xC3\xA9/"},
        {"", homeText + "/"},              // empty: ignored
        {"relative/path", homeText + "/"}, // not absolute: ignored
    };
    for (const Folder& folder : folders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(folder.variable) + "=" + c.value);
            tavrix::test::ScopedEnv env(folder.variable, c.value);
            // The case table marks a fallback with the bare home folder, since the part below it
            // differs by function. For XDG_CONFIG_HOME set to relative/path this gives the home
            // folder plus /.config/.
            const std::string expected =
                c.expected == homeText + "/" ? homeText + "/" + folder.belowHome : c.expected;
            EXPECT_EQ(folder.get(), wide(expected));
        }
    }
    {
        // A home with a trailing separator does not double it.
        tavrix::test::ScopedEnv slashHome("HOME", homeText + "/");
        // Emptied so that the lookup falls through to HOME.
        tavrix::test::ScopedEnv env("XDG_CONFIG_HOME", "");
        EXPECT_EQ(getLocalAppDataFolder(), wide(homeText + "/.config/"));
    }
    EXPECT_EQ(getPublicDocumentsFolder(), u"");
}

// The file mapped at an address of this process, read from the kernel's own list of mappings:
// the program in a static build, the SDK's library in a shared one.
std::filesystem::path fileMappedAt(const void* address) {
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // A line starts with range, permissions, offset, device, inode and file. Mappings without
        // a file leave the last field empty.
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, file;
        fields >> range >> perms >> offset >> device >> inode >> file;
        const auto dash = range.find('-');
        // The range is two hexadecimal numbers joined by a dash, without a 0x prefix.
        const auto begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The end address is no longer part of the mapping, hence the strict comparison. The path
        // is made canonical so that links do not spoil the comparison later.
        if (where >= begin && where < end && !file.empty())
            return std::filesystem::canonical(file);
    }
    return {};
}

TEST(PlatformFolders, ModuleFilePathIsTheFileHoldingTheCode) {
    const std::u16string path = getModuleFilePath();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(path.front(), u'/');
    const std::filesystem::path own = fileMappedAt(reinterpret_cast<const void*>(&getModuleFilePath));
    ASSERT_FALSE(own.empty());
    // Both sides are canonical, so two spellings of one file still match.
    EXPECT_EQ(std::filesystem::canonical(wideToUtf8(path)), own);
    EXPECT_EQ(fileNameFromPath(path), wide(own.filename().string()));
}

} // namespace
