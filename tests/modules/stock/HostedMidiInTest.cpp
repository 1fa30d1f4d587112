// "MIDI In" inside the engine: it registers with its audio master, which hands it to the
// shell; inside an oversampler it refuses to open and tells the user why.
#include "engine/hosting/ug_plugin3.h"
#include "engine/master/EngineRegistration.h"
#include "modules/stock/MidiIn.h"
#include "modules/stock/StockModules.h"
#include "tests/engine/PatchDocumentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace enginetest;

namespace {
void registerModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerLoadingModules();
        installSdkModuleHosting();
        registerEngineModules();
        addStockModules();
        ModuleFactory::instance().ensureModulesRegistered();
    });
}

class RecordingShell : public TestShell {
public:
    bool acceptSpecialIoModule(ISpecialIoModule* module) override {
        accepted.push_back(module);
        return true;
    }
    std::vector<ISpecialIoModule*> accepted;
};

// The usual stereo patch, oversampled by `factor`, with "MIDI In" (30) inside.
std::string patch(int factor) {
    const std::string parameters = "<Parameter DataType=\"24\" Handle=\"900\" HostControl=\"23\" Module=\"2\">"
                                   "<patch-list><s>" +
                                   std::to_string(factor) + "</s></patch-list></Parameter>";
    return document(stereoPatch(parameters, module("MIDI In", 30), line(3, 0, 3, 2) + line(3, 1, 3, 3)));
}

// Whether the controller messages carry the text (as UTF-16).
bool mentions(const std::vector<QueuedMessage>& messages, const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    for (const auto& m : messages)
        if (std::search(m.payload.begin(), m.payload.end(), bytes.begin(), bytes.end()) != m.payload.end())
            return true;
    return false;
}
} // namespace

TEST(HostedMidiIn, RegistersWithItsMasterAndRefusesAnOversampler) {
    registerModules();
    for (int factor : {1, 4}) {
        SCOPED_TRACE(factor);
        RecordingShell shell;
        KvAudioMaster master(48000.0f, &shell, 1);
        master.setBlockSize(64);
        ASSERT_TRUE(master.buildGraphFromText(patch(factor)));
        master.open();
        auto* host = dynamic_cast<ug_plugin3Base*>(master.findByHandle(30));
        ASSERT_NE(host, nullptr);
        auto* midiIn = dynamic_cast<MidiIn*>(host->getModule());
        ASSERT_NE(midiIn, nullptr);
        const auto messages = shell.drain();
        const bool refused = mentions(messages, u"This module can't be oversampled.");
        // The patch's audio input and output register too.
        const bool accepted = std::find(shell.accepted.begin(), shell.accepted.end(),
                                        static_cast<ISpecialIoModule*>(midiIn)) != shell.accepted.end();
        EXPECT_EQ(refused, factor != 1);
        EXPECT_EQ(accepted, factor == 1);
    }
}
