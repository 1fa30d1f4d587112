// Registration depends on no other file's statics: run from this file's static initialiser,
// before main and in whatever order the linker placed the libraries' initialisers, it files
// the same complete descriptions (the module XML texts included) and reports nothing.
#include "plugin/bridge/ModuleRegistrations.h"

#include "sdk/ModuleFactory.h"
#include "tests/sdk/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using tavrix::test::CapturedMessage;
using tavrix::test::DeveloperMessageCapture;
using tavrix::test::narrow;

namespace {

struct EarlyRegistration {
    std::vector<CapturedMessage> messages;
    std::size_t moduleCount = 0;
};

EarlyRegistration registerBeforeMain() {
    EarlyRegistration result;
    DeveloperMessageCapture capture;
    registerAllModules();
    result.messages = capture.messages();
    result.moduleCount = ModuleFactory::instance().getModules().size();
    return result;
}

// Deliberately a dynamic initialiser: it runs before main.
const EarlyRegistration early = registerBeforeMain();

} // namespace

TEST(ModuleRegistrationBeforeMain, FilesCompleteDescriptions) {
    for (const auto& message : early.messages)
        ADD_FAILURE() << narrow(message.text);
    EXPECT_GT(early.moduleCount, 0u);
    EXPECT_EQ(ModuleFactory::instance().getModules().size(), early.moduleCount);

    struct Row {
        const char16_t* id;
        int audioPins;
        std::size_t guiPins;
    };
    const Row rows[] = {
        {u"Container", 4, 4},          // record and callbacks
        {u"FloatToVolts", 3, 0},       // static pin table
        {u"IO Mod", 1, 0},             // learnt from a prototype
        {u"KV Voice Mute", 4, 0},      // module XML
        {u"KV MIDI to CV 2", 23, 0},   // module XML with host controls
        {u"KV Float to Volts2", 3, 0}, // module XML with a factory
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(narrow(row.id));
        const Module_Info* description = ModuleFactory::instance().getModuleInfo(row.id);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->getAudioPinCount(), row.audioPins);
        EXPECT_EQ(description->getGuiPins().size(), row.guiPins);
    }
    for (const char16_t* id : {u"KV Loudness", u"OM PDR", u"KV FloatToInt"}) {
        const Module_Info* description = ModuleFactory::instance().getModuleInfo(id);
        ASSERT_NE(description, nullptr) << narrow(id);
        ASSERT_EQ(description->getKind(), 2);
        EXPECT_TRUE(static_cast<const Module_Info3_internal*>(description)->hasFactory(moduleSubTypeAudio));
    }
}
