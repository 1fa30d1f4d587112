// The editor scale in the user's preferences file: where the file lives (the vendor's folder of
// the XDG configuration folder, ~/.config when that is unset), its layout, the "%f" round trip
// under the C and a comma-decimal locale, the range the controller keeps, and the UI-scale
// parameter's attachment, which stores field 0 and nothing else.
#include "plugin/controller/MpController.h"
#include "plugin/controller/UiScalePreference.h"
#include "sdk/BundleInfo.h"
#include "sdk/StringUtils.h"
#include "tests/plugin/ControllerTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace tavrix::test;
using plugintest::floatOf;

// Writes and reads the one stored number, the editor scale, and checks the text on disk as well as
// the value that comes back. The fixture points the preference functions at a temporary home, so a
// test can plant a file, call the reader or the writer, and compare the raw bytes. Most tests call
// those functions directly. The later ones go through a controller, which takes its starting scale
// from the file and sends an edit of that parameter back to it. Tests within one fixture share
// nothing on disk, but steps inside a test build on the file left by the step before.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The view points at the local float, so its bytes are valid for the length of the call. Passing
// another field number sends the same well-formed value down the path that must not store it.
void writeScale(float scale, int32_t field = 0) {
    writeUiScalePreference(1, field, 0, RawView{&scale, sizeof scale});
}

// A controller document with a UI-scale parameter (handle 5) beside an ordinary one.
const char* const documentXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Controller><PatchManager><Parameters>
<Parameter Handle="4" Name="Gain"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="5" Name="Scale" Private="1" persistant="0" HostControl="61" RangeMinimum="0.25" RangeMaximum="8"/>
</Parameters></PatchManager></Controller>)";

struct UiScalePreference : ::testing::Test {
    ScopedTempHome home;
    fs::path file() const {
        return home.path() / "Qor Audio" / BundleInfo::instance()->pluginName / "Preferences.xml";
    }
};

// Runs in whatever locale the caller has set, so both locale tests share it. The final case leaves
// 0.666667 in the file, which the first test then compares in full.
void checkRoundTrips(const fs::path& file) {
    struct Case {
        float written;
        const char* stored;
        float read; // the stored six decimals, read back
    };
    // The values are compared exactly because the reader returns the float nearest to the six
    // stored decimals. 1.1 survives that way, while 2/3 comes back as 0.666667, a slightly
    // different float from the one written.
    for (const Case& c : {Case{1.25f, "1.250000", 1.25f}, Case{0.25f, "0.250000", 0.25f},
                          Case{8.0f, "8.000000", 8.0f}, Case{1.1f, "1.100000", 1.1f},
                          Case{2.0f / 3.0f, "0.666667", 0.666667f}}) {
        SCOPED_TRACE(c.stored);
        writeScale(c.written);
        const std::string text = readText(file);
        EXPECT_NE(text.find(std::string("<PluginUIScale>") + c.stored + "</PluginUIScale>"), std::string::npos) << text;
        EXPECT_EQ(readUiScalePreference(), c.read);
    }
}

TEST_F(UiScalePreference, RoundTripsAsSixDecimalTextInTheVendorsConfigurationFolder) {
    checkRoundTrips(file());
    // The whole file: declaration, root, one element per key, indented.
    const std::string text = readText(file());
    // Parsing comes before the exact text comparison, so malformed XML is reported as such, and
    // the document is known to have a first child before it is used.
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    ASSERT_NE(document.FirstChild()->ToDeclaration(), nullptr);
    EXPECT_NE(text.find("encoding=\"UTF-8\""), std::string::npos);
    const tinyxml2::XMLElement* root = document.FirstChildElement("Preferences");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FirstChildElement("PluginUIScale"), nullptr);
    // Five writes have gone to this file by now; a lone element shows that a write replaces the
    // key instead of appending another.
    EXPECT_EQ(root->FirstChildElement("PluginUIScale")->NextSiblingElement(), nullptr);
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preferences>\n"
                    "    <PluginUIScale>0.666667</PluginUIScale>\n</Preferences>\n");
    // Nothing but the file in its folder: written through a temporary file and a rename.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Preferences.xml"});
}

TEST_F(UiScalePreference, RoundTripsTheSameUnderACommaDecimalLocale) {
    // The locale is in force until the end of the test. Where none can be had the test is skipped,
    // since a pass would prove nothing.
    ScopedCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    checkRoundTrips(file());
    writeText(file(), "<Preferences><PluginUIScale>1.500000</PluginUIScale></Preferences>");
    EXPECT_EQ(readUiScalePreference(), 1.5f);
    // A parser that followed the locale would read 1.5 here. Stopping at the comma leaves 1, so
    // the file means the same on every machine.
    writeText(file(), "<Preferences><PluginUIScale>1,5</PluginUIScale></Preferences>");
    EXPECT_EQ(readUiScalePreference(), 1.0f) << "a comma ends the number";
}

TEST_F(UiScalePreference, FallsBackToDotConfigWithoutXdgConfigHome) {
    ScopedEnv unset("XDG_CONFIG_HOME", "");
    // The temporary home is now the parent of .config, whereas in the other tests the vendor's
    // folder sits directly below it.
    writeScale(2.0f);
    EXPECT_TRUE(fs::exists(home.path() / ".config" / "Qor Audio" / BundleInfo::instance()->pluginName /
                           "Preferences.xml"));
    EXPECT_EQ(readUiScalePreference(), 2.0f);
}

TEST_F(UiScalePreference, StoresOnlyFieldZeroWithAFourByteFiniteFloat) {
    writeScale(1.5f);
    writeScale(3.0f, 15); // the normalised value that follows every change
    // Eight bytes instead of four: the size has to be checked before the bytes are taken as a
    // float.
    const double wide = 4.0;
    writeUiScalePreference(1, 0, 0, RawView{&wide, sizeof wide});
    writeScale(std::numeric_limits<float>::quiet_NaN());
    // The size is right and the pointer is null, so a size check alone would not stop this one.
    // The first write's 1.5 has to outlast all four that follow it.
    writeUiScalePreference(1, 0, 0, RawView{nullptr, 4});
    EXPECT_EQ(readUiScalePreference(), 1.5f);
}

TEST_F(UiScalePreference, ReadingAcceptsALeadingNumberAndTheControllerKeepsAQuarterToEight) {
    // read is what the file's text means as a number; kept is what remains once the range is
    // applied.
    struct Case {
        const char* text; // null: no file
        float read, kept;
    };
    // A number out of range falls back to 1 and is not clamped: 9 is read as 9 but kept as 1, not
    // 8, and 0.2 does not become 0.25. Both ends, 0.25 and 8, are kept. 1e39 is beyond the largest
    // float, so it already reads as 1, like text with no number.
    const Case cases[] = {
        {nullptr, 1.0f, 1.0f},          {"1.500000", 1.5f, 1.5f}, {" +2x", 2.0f, 2.0f},
        {"0.25", 0.25f, 0.25f},         {"8", 8.0f, 8.0f},        {"9", 9.0f, 1.0f},
        {"0.2", 0.2f, 1.0f},            {"-1", -1.0f, 1.0f},      {"big", 1.0f, 1.0f},
        {"1e39", 1.0f, 1.0f},           {"inf", 1.0f, 1.0f},      {"", 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        // Removing a file that does not exist just returns false, so the first case works before
        // the folder has been made.
        fs::remove(file());
        if (c.text)
            writeText(file(), std::string("<Preferences><PluginUIScale>") + c.text + "</PluginUIScale></Preferences>");
        EXPECT_EQ(readUiScalePreference(), c.read);
        EXPECT_EQ(readUsableUiScalePreference(), c.kept);
        // A new controller for each case, built once the file is in place, so no value carries
        // over from the previous text.
        MpController controller(nullptr, 4096);
        controller.Initialize(documentXml);
        EXPECT_EQ(floatOf(controller.findParameter(5)->value0()), c.kept);
        EXPECT_EQ(floatOf(controller.findParameter(5)->defaultValue), c.kept);
    }
}

TEST_F(UiScalePreference, TheScaleParametersAttachmentStoresEveryNewValue) {
    // The Theme key is there to be left alone: the later store must change one element of the file
    // and not rewrite it from scratch.
    writeText(file(), "<Preferences><Theme>Dark</Theme><PluginUIScale>1.500000</PluginUIScale></Preferences>");
    MpController controller(nullptr, 4096);
    controller.Initialize(documentXml);
    // The observer is the attachment that carries a change to the file. The ordinary parameter has
    // none.
    ASSERT_NE(controller.parameterObserver(5), nullptr);
    EXPECT_EQ(controller.parameterObserver(4), nullptr);
    EXPECT_EQ(floatOf(controller.findParameter(5)->value0()), 1.5f);

    const float scale = 1.25f;
    // The file is read straight after this call with no timer tick between, so the store has to
    // happen during the edit itself.
    controller.setParameterFieldFromGui(RawView{&scale, sizeof scale}, 5, gmpi::FieldValue, 0);
    const std::string text = readText(file());
    EXPECT_NE(text.find("<PluginUIScale>1.250000</PluginUIScale>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Theme>Dark</Theme>"), std::string::npos) << "other keys stay";

    // Another parameter's change stores nothing.
    fs::remove(file());
    const float gain = 3.0f;
    // With the file gone, any store would create it again. 3.0 would also be a valid scale, so a
    // misrouted change could not hide behind a rejected value.
    controller.setParameterFieldFromGui(RawView{&gain, sizeof gain}, 4, gmpi::FieldValue, 0);
    EXPECT_FALSE(fs::exists(file()));
}

} // namespace
