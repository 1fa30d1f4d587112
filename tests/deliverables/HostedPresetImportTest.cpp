// A ".vstpreset" file made from the built VST3 deliverable's own state, as a host writes its
// preset files of the plug-in (the component state exactly as the plug-in's wrapper stores
// it), is read back by the preset import as the plug-in's preset text.
#include "plugin/presets/PresetImport.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"
#include "tools/HeadlessHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace {

void putLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A VST3 preset file: header "VST3", version 1, class id and list offset, the component state
// at byte 48, then the chunk list, as the VST3 SDK's preset writer lays it out.
std::string vst3PresetFile(const std::string& componentState) {
    std::string out = "VST3";
    putLe(out, 1, 4);
    out += "ABCDEF0123456789ABCDEF0123456789";
    putLe(out, 48 + componentState.size(), 8);
    out += componentState;
    out += "List";
    putLe(out, 1, 4);
    out += "Comp";
    putLe(out, 48, 8);
    putLe(out, componentState.size(), 8);
    return out;
}

TEST(HostedPresetImport, AVst3PresetOfTheDeliverablesOwnStateIsImported) {
    tavrix::test::ScopedTempHome home;
    HostSession session;
    std::string error;
    std::unique_ptr<HeadlessHost> host = HeadlessHost::load(TAVRIX_VST3_BUNDLE, error);
    ASSERT_NE(host, nullptr) << error;
    host->setParameter(host->findParameter("CEILING"), 0.25f);
    host->setParameter(host->findParameter("RELEASE"), 0.75f);
    HostSession::runMessageLoop(200);

    const std::string text = host->getPluginStateText();
    const std::string chunk = host->getPluginChunk();
    ASSERT_NE(text.find("<Preset"), std::string::npos);
    ASSERT_GT(chunk.size(), text.size()) << "the wrapper adds its trailer";
    ASSERT_EQ(chunk.compare(0, text.size(), text), 0);

    const std::string path = (home.path() / "From The Host.vstpreset").string();
    std::ofstream(path, std::ios::binary) << vst3PresetFile(chunk);
    EXPECT_EQ(readVstPreset(utf8ToWide(path)), text);
    EXPECT_EQ(readPresetFile(utf8ToWide(path)), text);
}

} // namespace
