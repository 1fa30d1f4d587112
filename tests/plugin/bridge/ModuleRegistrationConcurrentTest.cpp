// The first start-up of the module types raced from several threads (as by plug-in instances
// that hosts create in parallel): every registration runs once, and every caller may look
// up as soon as its own call returns. Its own program, so that this is the process's first use.
#include "plugin/bridge/ModuleRegistrations.h"

#include "sdk/ModuleFactory.h"
#include "tests/sdk/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using tavrix::test::DeveloperMessageCapture;
using tavrix::test::narrow;

namespace {

// One type of each library; the full list is checked by the single-threaded registration test.
struct Sample {
    const char16_t* id;
    int kind; // 1 unit generator, 2 SDK module with an audio-side factory
};
constexpr Sample samples[] = {
    {u"Float Adder2", 1},  {u"KV Feedback Delay - Blob", 1}, {u"Container", 1},   {u"VST Output", 1},
    {u"KV FloatToInt", 2}, {u"KV Float to Volts2", 2},       {u"KV Loudness", 2}, {u"KV PeakMeterHold", 2},
};

bool isRegistered(const ModuleFactory& registry, const Sample& sample) {
    const Module_Info* description = registry.getModuleInfo(sample.id);
    if (!description || description->getKind() != sample.kind)
        return false;
    if (sample.kind == 1)
        return description->getCreateFunction() != nullptr && description->getAudioPinCount() > 0;
    return static_cast<const Module_Info3_internal*>(description)->hasFactory(moduleSubTypeAudio);
}

} // namespace

TEST(ModuleRegistrationConcurrent, FirstUseFromManyThreadsRegistersOnce) {
    ASSERT_TRUE(ModuleFactory::instance().getModules().empty()) << "not the first use";
    DeveloperMessageCapture capture;

    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::atomic<int> databaseReaders{0};
    std::atomic<int> incomplete{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            ModuleFactory& registry = ModuleFactory::instance();
            // Half start as the processor does, half as a bare database load after adding.
            if (t % 2 == 0)
                registerAllModules();
            else
                addModuleRegistrations();
            if (registry.loadModuleDatabase())
                ++databaseReaders;
            for (const Sample& sample : samples)
                if (!isRegistered(registry, sample))
                    ++incomplete;
        });
    go.store(true, std::memory_order_release);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(incomplete.load(), 0);
    EXPECT_EQ(databaseReaders.load(), 1);
    // A registration run twice would report its ids as found twice.
    for (const auto& message : capture.messages())
        ADD_FAILURE() << narrow(message.text);

    std::map<std::u16string, const Module_Info*> before;
    for (const auto& [id, description] : ModuleFactory::instance().getModules())
        before.emplace(id, description.get());
    registerAllModules();
    std::map<std::u16string, const Module_Info*> after;
    for (const auto& [id, description] : ModuleFactory::instance().getModules())
        after.emplace(id, description.get());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(capture.messages().empty());
}
