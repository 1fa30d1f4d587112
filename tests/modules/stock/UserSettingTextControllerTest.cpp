// The preference-backed text setting: the preferences file (one safe folder component, keys
// made element names, rewritten through a temporary file) and the controller side that reads
// the preference once its three pin texts have arrived and writes every later value back.
#include "tests/modules/stock/StockTestSupport.h"

#include "modules/stock/PreferencesFile.h"
#include "modules/stock/UserSettingTextController.h"
#include "sdk/ControllerModule.h"
#include "sdk/Platform.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace tavrix::test;

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The files in a folder, by name.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct PreferencesFileTest : ::testing::Test {
    ScopedTempHome home;
    fs::path fileOf(const std::string& folder) const {
        return fs::path(wideToUtf8(getLocalAppDataFolder())) / "Qor Audio" / folder / "Preferences.xml";
    }
};

TEST_F(PreferencesFileTest, KeysBecomeElementNames) {
    EXPECT_EQ(sanitizeXmlName(u"My Key-1.5"), u"My_Key_15");
    EXPECT_EQ(sanitizeXmlName(u"a!#$%&()*+,./:;<=>?[\\]^{|}~@b"), u"ab");
}

TEST_F(PreferencesFileTest, WritesReadsAndReplacesAValue) {
    EXPECT_EQ(getPreference(u"Qor Audio", u"Theme", u"none"), u"none"); // no file yet
    ASSERT_TRUE(setPreference(u"Qor Audio", u"Theme", u"Dark \u00e9"));
    EXPECT_EQ(getPreference(u"Qor Audio", u"Theme", u"none"), u"Dark \u00e9");
    ASSERT_TRUE(setPreference(u"Qor Audio", u"Theme", u"Light"));
    ASSERT_TRUE(setPreference(u"Qor Audio", u"Other Key", u""));
    EXPECT_EQ(getPreference(u"Qor Audio", u"Theme", u"none"), u"Light");
    EXPECT_EQ(getPreference(u"Qor Audio", u"Other Key", u"none"), u""); // empty, not the default
    const std::string text = readText(fileOf("Qor Audio"));
    EXPECT_NE(text.find("<?xml"), std::string::npos);
    EXPECT_EQ(text.find("Dark"), std::string::npos); // replaced, not added
    EXPECT_NE(text.find("<Theme>Light</Theme>"), std::string::npos);
    EXPECT_NE(text.find("<Other_Key"), std::string::npos);
    // Only the file is left in its folder: the temporary file was renamed into place.
    EXPECT_EQ(filesIn(fileOf("Qor Audio").parent_path()), std::vector<std::string>{"Preferences.xml"});
}

TEST_F(PreferencesFileTest, KeepsOtherKeysAndRepairsAnUnreadableFile) {
    writeText(fileOf("F"), "<Preferences><PluginUIScale>1.500000</PluginUIScale></Preferences>");
    ASSERT_TRUE(setPreference(u"F", u"Theme", u"Dark"));
    EXPECT_EQ(getPreference(u"F", u"PluginUIScale", u""), u"1.500000");
    writeText(fileOf("G"), "<Preferences><Theme>broken");
    EXPECT_EQ(getPreference(u"G", u"Theme", u"default"), u"default");
    ASSERT_TRUE(setPreference(u"G", u"Theme", u"Dark"));
    EXPECT_EQ(getPreference(u"G", u"Theme", u"default"), u"Dark");
    // The damaged file is kept beside the fresh one, not wiped; a second repair replaces it.
    EXPECT_EQ(readText(fs::path(fileOf("G")) += ".bak"), "<Preferences><Theme>broken");
    writeText(fileOf("G"), "not xml at all");
    ASSERT_TRUE(setPreference(u"G", u"Theme", u"Light"));
    EXPECT_EQ(readText(fs::path(fileOf("G")) += ".bak"), "not xml at all");
    EXPECT_EQ(filesIn(fileOf("G").parent_path()), (std::vector<std::string>{"Preferences.xml", "Preferences.xml.bak"}));
    // A well-formed file without the root keeps its content and gains one.
    writeText(fileOf("H"), "<Other/>");
    ASSERT_TRUE(setPreference(u"H", u"Theme", u"Dark"));
    EXPECT_NE(readText(fileOf("H")).find("<Other/>"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(fileOf("H")) += ".bak"));
}

// Where the file lives: the vendor's folder of the XDG configuration folder, or of
// ~/.config when that is unset.
TEST_F(PreferencesFileTest, LivesInTheVendorsFolderOfTheConfigurationFolder) {
    EXPECT_EQ(wideToUtf8(getPreferencesFilePath(u"Tavrix")), home.path().string() + "/Qor Audio/Tavrix/Preferences.xml");
    ScopedEnv unset("XDG_CONFIG_HOME", "");
    EXPECT_EQ(wideToUtf8(getPreferencesFilePath(u"Tavrix")),
              home.path().string() + "/.config/Qor Audio/Tavrix/Preferences.xml");
}

// A write that fails leaves the old file as it was and says so.
TEST_F(PreferencesFileTest, AFailedWriteIsReportedAndKeepsTheOldFile) {
    ASSERT_TRUE(setPreference(u"R", u"Theme", u"Dark"));
    const std::string before = readText(fileOf("R"));
    // The temporary file cannot be made: a folder stands where the rename would go from.
    // (Permissions do not stop the root user, so the folder is replaced by a file instead.)
    const fs::path folder = fileOf("R").parent_path();
    fs::rename(folder, folder.string() + ".saved");
    writeText(folder.parent_path() / "R.tmp", "");
    fs::rename(folder.parent_path() / "R.tmp", folder); // "R" is now a file
    EXPECT_FALSE(setPreference(u"R", u"Theme", u"Light"));
    fs::remove(folder);
    fs::rename(folder.string() + ".saved", folder);
    EXPECT_EQ(readText(fileOf("R")), before);
}

TEST_F(PreferencesFileTest, DecodesAndEncodesUtf8ThroughTheProjectsCodec) {
    EXPECT_EQ(decodeUtf8("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(decodeUtf8("\xF0\x9F\x98\x80"), std::u16string({char16_t(0xD83D), char16_t(0xDE00)}));
    EXPECT_EQ(decodeUtf8("\x80"), u"\uFFFD");
    EXPECT_EQ(decodeUtf8(nullptr), u"");
    EXPECT_EQ(encodeUtf8(std::u16string({char16_t(0xD83D), char16_t(0xDE00)})), "\xF0\x9F\x98\x80");
    EXPECT_EQ(encodeUtf8(std::u16string(1, char16_t(0xDC05))), "\xEF\xBF\xBD");
}

// A folder from a patch is one plain name inside the application-data folder; anything that
// could leave it, and a key that cannot be an element name, reads the default and writes
// nothing.
TEST_F(PreferencesFileTest, RefusesUnsafeFoldersAndKeys) {
    const char16_t* const unsafeFolders[] = {
        u"", u".", u"..", u"../escape", u"a/b", u"a\\b", u"/tmp/abs", u" lead", u"trail ", u".hidden",
        u"dot.", u"tab\tname", u"line\nname"};
    for (const char16_t* folder : unsafeFolders) {
        SCOPED_TRACE(wideToUtf8(folder));
        EXPECT_FALSE(isSafePreferencesFolder(folder));
        EXPECT_TRUE(getPreferencesFilePath(folder).empty());
        EXPECT_FALSE(setPreference(folder, u"Theme", u"x"));
        EXPECT_EQ(getPreference(folder, u"Theme", u"default"), u"default");
    }
    EXPECT_FALSE(isSafePreferencesFolder(std::u16string(201, u'a')));
    EXPECT_TRUE(isSafePreferencesFolder(u"Qor Audio"));
    EXPECT_TRUE(isSafePreferencesFolder(u"Tavrix.v1"));
    for (const char16_t* key : {u"", u"...", u"1st", u"a\"b", u"xmlKey", u"a'b"}) {
        SCOPED_TRACE(wideToUtf8(key));
        EXPECT_FALSE(setPreference(u"Qor Audio", key, u"x"));
        EXPECT_EQ(getPreference(u"Qor Audio", key, u"default"), u"default");
    }
    // Nothing was written anywhere under the temporary home but the configuration folder.
    EXPECT_FALSE(fs::exists(home.path() / "escape"));
    EXPECT_FALSE(fs::exists(fs::path("/tmp/abs/Preferences.xml")));
}

// A controller host that records parameter writes; parameter 0 of module 7 has handle 42.
class RecordingControllerHost final : public gmpi::IMpControllerHost {
public:
    struct Write {
        int32_t handle, field, voice;
        std::u16string text;
    };

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        *returnInterface = nullptr;
        if (!gmpi::sameGuid(iid, gmpi::MP_IID_CONTROLLER_HOST) && !gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN))
            return gmpi::MP_NOSUPPORT;
        *returnInterface = static_cast<gmpi::IMpControllerHost*>(this);
        return gmpi::MP_OK;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t getHandle(int32_t* returnValue) override {
        *returnValue = 7;
        return gmpi::MP_OK;
    }
    int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override {
        std::u16string text(static_cast<size_t>(size / 2), u'\0');
        if (size > 0)
            std::memcpy(text.data(), data, text.size() * 2);
        writes.push_back({handle, field, voice, text});
        return gmpi::MP_OK;
    }
    int32_t requestInitialValues(int32_t, int32_t) override { return gmpi::MP_OK; }
    int32_t handleForModuleParameter(int32_t moduleHandle, int32_t parameterId) override {
        return moduleHandle == 7 && parameterId == 0 ? 42 : -1;
    }
    int32_t moduleParameterForHandle(int32_t, int32_t*, int32_t*) override { return gmpi::MP_FAIL; }
    int32_t reserved1() override { return gmpi::MP_OK; }
    int32_t createControllerIterator(gmpi::IMpControllerIterator**) override { return gmpi::MP_OK; }
    int32_t reserved2() override { return gmpi::MP_FAIL; }

    std::vector<Write> writes;
};

// A host object that answers nothing.
class SilentHost final : public gmpi::IMpUnknown {
public:
    int32_t queryInterface(const gmpi::MpGuid&, void** returnInterface) override {
        *returnInterface = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
};

// The controller side as the controller makes it: through the registry, sub-type 4.
gmpi::IMpController* makeController() {
    gmpi::IMpUnknown* object = stockRegistry().createInstance(moduleSubTypeController, u"KV UserSettingText");
    EXPECT_NE(object, nullptr);
    void* view = nullptr;
    EXPECT_EQ(object->queryInterface(gmpi::MP_IID_CONTROLLER, &view), gmpi::MP_OK);
    object->release();
    return static_cast<gmpi::IMpController*>(view);
}

struct UserSettingTextControllerTest : PreferencesFileTest {
    RecordingControllerHost host;
    gmpi::IMpController* controller = makeController();
    ~UserSettingTextControllerTest() override { EXPECT_EQ(controller->release(), 0); }

    void update(int32_t handle, int32_t field, const std::u16string& text) {
        controller->onParameterUpdate(handle, field, 0, text.data(), static_cast<int32_t>(text.size() * 2));
    }
};

TEST_F(UserSettingTextControllerTest, ReadsThePreferenceWhenTheLastPinTextArrives) {
    ASSERT_TRUE(setPreference(u"Qor Audio", u"Skin", u"Blue"));
    ASSERT_EQ(controller->setHost(&host), gmpi::MP_OK);
    controller->setPinDefault(DT_TEXT, 2, "Grey"); // the default first
    controller->setPinDefault(DT_INT, 0, "Qor Audio"); // not a text pin: ignored
    controller->setPinDefault(DT_TEXT, 3, "Qor Audio"); // no such pin: ignored
    controller->setPinDefault(DT_TEXT, 0, "Qor Audio");
    EXPECT_TRUE(host.writes.empty()); // the key is still missing
    update(42, 0, u"early");          // before the start: not stored
    controller->setPinDefault(DT_TEXT, 1, "Skin");
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].handle, 42);
    EXPECT_EQ(host.writes[0].field, 0);
    EXPECT_EQ(host.writes[0].voice, 0);
    EXPECT_EQ(host.writes[0].text, u"Blue");
    EXPECT_EQ(getPreference(u"Qor Audio", u"Skin", u""), u"Blue");
}

TEST_F(UserSettingTextControllerTest, WritesLaterValuesBackAndStartsFromTheDefault) {
    ASSERT_EQ(controller->setHost(&host), gmpi::MP_OK);
    controller->setPinDefault(DT_TEXT, 0, "Qor Audio");
    controller->setPinDefault(DT_TEXT, 1, "Skin Name");
    controller->setPinDefault(DT_TEXT, 2, "Gr\xC3\xA9y"); // UTF-8
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].text, u"Gr\u00e9y"); // no file: the default
    update(42, 0, u"Green");
    EXPECT_EQ(getPreference(u"Qor Audio", u"Skin Name", u""), u"Green");
    update(42, 15, u"ignored"); // another field
    update(41, 0, u"ignored");  // another parameter
    EXPECT_EQ(getPreference(u"Qor Audio", u"Skin Name", u""), u"Green");
}

TEST_F(UserSettingTextControllerTest, AnUnsafeFolderNeitherReadsNorWrites) {
    ASSERT_EQ(controller->setHost(&host), gmpi::MP_OK);
    controller->setPinDefault(DT_TEXT, 0, "../outside");
    controller->setPinDefault(DT_TEXT, 1, "Skin");
    controller->setPinDefault(DT_TEXT, 2, "Grey");
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].text, u"Grey");
    update(42, 0, u"Green");
    EXPECT_FALSE(fs::exists(fs::path(wideToUtf8(getLocalAppDataFolder())) / ".." / "outside"));
}

TEST_F(UserSettingTextControllerTest, AHostWithoutTheControllerHostInterfaceIsRefused) {
    SilentHost silent;
    EXPECT_EQ(controller->setHost(&silent), gmpi::MP_NOSUPPORT);
    controller->setPinDefault(DT_TEXT, 0, "Qor Audio");
    controller->setPinDefault(DT_TEXT, 1, "Skin");
    controller->setPinDefault(DT_TEXT, 2, "Grey");
    update(42, 0, u"Green"); // nothing to do, nothing crashes
    EXPECT_EQ(getPreference(u"Qor Audio", u"Skin", u"none"), u"none");
}

} // namespace
