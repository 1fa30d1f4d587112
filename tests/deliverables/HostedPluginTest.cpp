// The built deliverables, Tavrix.vst3 and the VST2 Tavrix.so, loaded by the headless host as
// a host loads them: their parameters and value texts, processing at the usual rates with
// any block split, the host state round trip, and the audio thread's rules.
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"
#include "tools/AudioMeasures.h"
#include "tools/HeadlessHost.h"
#include "tools/TestSignals.h"
#include "tests/deliverables/support/HostedTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Deliverable {
    const char* name;
    const char* path;
};

void PrintTo(const Deliverable& deliverable, std::ostream* out) {
    *out << deliverable.name;
}

const Deliverable deliverables[] = {{"VST3", TAVRIX_VST3_BUNDLE}, {"VST2", TAVRIX_VST2_LIBRARY}};

class HostedPlugin : public ::testing::TestWithParam<Deliverable> {
protected:
    std::unique_ptr<HeadlessHost> load(double rate = 48000.0, int block = 512) {
        std::string error;
        auto host = HeadlessHost::load(GetParam().path, error, rate, block);
        EXPECT_NE(host, nullptr) << error;
        return host;
    }
};

INSTANTIATE_TEST_SUITE_P(Deliverables, HostedPlugin, ::testing::ValuesIn(deliverables),
                         [](const auto& info) { return std::string(info.param.name); });

const char* const parameterNames[] = {"RELEASE", "LUFS",     "CEILING", "CLIP <--> LIMIT", "LOUDNESS",
                                      "TPL",     "HARDNESS", "RESET",   "CONTOUR",         "AI",
                                      "Bypass",  "ADC",      "Unity"};

TEST_P(HostedPlugin, AnnouncesTheProductIdentity) {
    auto host = load();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->pluginName(), "Tavrix");
    EXPECT_EQ(host->manufacturerName(), "Qor Audio");
    EXPECT_EQ(host->version().rfind("1.1.104", 0), 0u) << host->version();
    if (host->format() == HeadlessHost::Format::VST3) {
        EXPECT_EQ(host->category(), "Fx|Mastering");
    } else {
        EXPECT_EQ(host->category(), "Mastering");
        EXPECT_EQ(host->uniqueId(), 0x56783031u) << "Vx01";
    }
}

TEST_P(HostedPlugin, ShowsTheThirteenParametersWithTheirTexts) {
    auto host = load();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->pluginName(), "Tavrix");
    EXPECT_EQ(host->numInputChannels(), 2);
    EXPECT_EQ(host->numOutputChannels(), 2);

    // Exactly the plug-in's thirteen: its own "Bypass" is the host's bypass switch, so no
    // wrapper adds one.
    const auto parameters = host->parameters();
    ASSERT_EQ(parameters.size(), std::size(parameterNames));
    constexpr std::size_t bypassIndex = 10;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        EXPECT_EQ(parameters[i].name, parameterNames[i]);
        // VST2 keeps its bypass outside the parameter list.
        EXPECT_EQ(parameters[i].isHostBypass, host->format() == HeadlessHost::Format::VST3 && i == bypassIndex)
            << parameterNames[i];
        if (host->format() == HeadlessHost::Format::VST2) {
            EXPECT_EQ(parameters[i].id, std::to_string(i));
        }
    }
    // The host's bypass button moves "Bypass" and nothing else, both ways.
    ASSERT_TRUE(host->setHostBypass(true));
    for (std::size_t i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(host->parameterValue(static_cast<int>(i)), i == bypassIndex ? 1.0f : parameters[i].value)
            << parameterNames[i];
    ASSERT_TRUE(host->setHostBypass(false));
    EXPECT_EQ(host->parameterValue(static_cast<int>(bypassIndex)), 0.0f);

    struct Case {
        int index;
        float normalised;
        const char* text;
    };
    const Case cases[] = {
        {0, 1.0f, "1000 ms"}, {0, 0.0f, "1.0 ms"},      {1, 0.5f, "M"},         {2, 0.975f, "-0.3 dB"},
        {2, 1.0f, "0.0 dB"},  {3, 0.95f, "5.0% / 95%"}, {3, 0.3f, "70% / 30%"}, {4, 0.4f, "12.0 dB"},
        {5, 1.0f, "ON"},      {6, 0.5f, "50%"},         {7, 0.5f, "5.0"},       {8, 0.03f, "3%"},
        {9, 0.0f, "OFF"},     {12, 1.0f, "ON"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host->parameterText(c.index, c.normalised), c.text)
            << parameterNames[c.index] << " at " << c.normalised;

    // The current values' texts are the document defaults.
    EXPECT_EQ(parameters[0].text, "20 ms");
    EXPECT_EQ(parameters[2].text, "0.0 dB");
    EXPECT_EQ(parameters[3].text, "50% / 50%");
}

// Each render is prepared once for the largest block, as hosts do, then fed the split. (For the
// VST2 library, prepare also hands over the speaker arrangements, which the VST 2.4 interface
// shim must size as the framework does.)
TEST_P(HostedPlugin, OutputDoesNotDependOnTheBlockSplit) {
    constexpr int maximumBlock = 4096;
    std::mt19937 random(20261221u);
    std::uniform_int_distribution<int> size(1, maximumBlock);
    std::vector<int> randomSplit(64);
    for (int& s : randomSplit)
        s = size(random);

    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const Signal input = makeDemoSignal(rate, 0.5);
        Signal reference;
        for (const std::vector<int>& split :
             std::vector<std::vector<int>>{{512}, {1}, {64}, {4096}, randomSplit}) {
            auto host = load(rate, maximumBlock);
            ASSERT_NE(host, nullptr);
            host->prepare(rate, maximumBlock);
            const Signal output = host->processSignal(input, split);
            ASSERT_EQ(output.size(), 2u);
            ASSERT_EQ(output[0].size(), input[0].size());
            for (const auto& channel : output)
                for (float x : channel)
                    ASSERT_TRUE(std::isfinite(x));
            if (reference.empty()) {
                reference = output;
                EXPECT_GT(samplePeak(reference), 0.0) << "the plug-in outputs sound";
            } else {
                EXPECT_EQ(output, reference) << "split starting with " << split.front();
            }
        }
    }
}

TEST_P(HostedPlugin, StateSaveRestoreSaveIsByteIdentical) {
    auto host = load();
    ASSERT_NE(host, nullptr);

    // The plug-in's own state is the preset XML of the document defaults.
    const std::string initial = host->getPluginStateText();
    EXPECT_EQ(
        initial.rfind(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset pluginId=\"56783031\" name=\"Full Reset\">",
            0),
        0u)
        << initial;

    // A preset handed over as the plug-in's state moves the host parameter.
    host->setPluginStateText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset pluginId=\"56783031\" "
                             "name=\"Loud\">\n    <Param id=\"754212439\" val=\"-3\"/>\n</Preset>\n");
    host->prepare(48000.0, 512);
    EXPECT_NEAR(host->parameterValue(2), 0.75f, 1e-6f);
    EXPECT_NE(host->getPluginStateText().find("<Param id=\"754212439\" val=\"-3\"/>"), std::string::npos);

    const auto saved = host->getState();
    auto other = load();
    ASSERT_NE(other, nullptr);
    other->setState(saved);
    EXPECT_EQ(other->getState(), saved);
    EXPECT_NEAR(other->parameterValue(2), 0.75f, 1e-6f);
    EXPECT_EQ(other->getPluginStateText(), host->getPluginStateText());
}

// While blocks run, the engine reports the values it applies, and those make the saved state.
TEST_P(HostedPlugin, HostAutomationWhileProcessingReachesTheSavedState) {
    auto host = load(48000.0, 256);
    ASSERT_NE(host, nullptr);
    host->prepare(48000.0, 256);
    Signal signal = makeNoise(48000.0, 256.0 / 48000.0, 0.5, 11u);
    float* channels[] = {signal[0].data(), signal[1].data()};
    host->setParameter(2, 0.75f); // CEILING -3 dB
    for (int block = 0; block < 100; ++block) {
        host->processBlock(channels, 2, 256);
        if (block % 10 == 0)
            HostSession::runMessageLoop(5);
    }
    HostSession::runMessageLoop(300);
    EXPECT_NE(host->getPluginStateText().find("<Param id=\"754212439\" val=\"-3\"/>"), std::string::npos);
}

// A host that changes parameters while no blocks run (a stopped or suspended engine, a
// generic editor, a control surface) saves those changes too; restored in a fresh instance
// they come back, and the fresh instance saves the same state again.
TEST_P(HostedPlugin, HostEditsWithoutAudioReachTheSavedState) {
    struct Edit {
        int parameter;
        float value;
    };
    const Edit edits[] = {{0, 0.3f}, {2, 0.5f}, {4, 0.25f}, {8, 0.7f}};
    for (const bool prepared : {false, true}) {
        auto host = load();
        ASSERT_NE(host, nullptr);
        if (prepared)
            host->prepare(48000.0, 512);
        for (const Edit& e : edits)
            host->setParameter(e.parameter, e.value);
        HostSession::runMessageLoop(200);
        const auto saved = host->getState();

        auto other = load();
        ASSERT_NE(other, nullptr);
        other->setState(saved);
        other->prepare(48000.0, 512);
        HostSession::runMessageLoop(200);
        for (const Edit& e : edits)
            EXPECT_EQ(other->parameterValue(e.parameter), host->parameterValue(e.parameter))
                << "parameter " << e.parameter << (prepared ? ", prepared" : ", not prepared");
        EXPECT_EQ(other->getPluginStateText(), host->getPluginStateText()) << prepared;
        EXPECT_EQ(other->getState(), saved) << prepared;

        // An edit away and back to the restored value is kept as well.
        const float restored = other->parameterValue(2);
        other->setParameter(2, 0.9f);
        HostSession::runMessageLoop(100);
        other->setParameter(2, restored);
        HostSession::runMessageLoop(100);
        auto third = load();
        ASSERT_NE(third, nullptr);
        third->setState(other->getState());
        HostSession::runMessageLoop(100);
        EXPECT_EQ(third->parameterValue(2), restored) << prepared;
    }
}

// Plays a full-scale 997 Hz sine in blocks of 256 for about a second, letting the message loop
// run now and then as a host's would, and gives the sample peak of the last quarter, when
// every glide has settled.
double playLoudSineAndTakeItsSettledPeak(HeadlessHost& host) {
    double peak = 0.0;
    for (int block = 0; block < 200; ++block) {
        Signal loud = makeSine(48000.0, 256.0 / 48000.0, 997.0, 1.0);
        float* channels[] = {loud[0].data(), loud[1].data()};
        host.processBlock(channels, 2, 256);
        if (block % 20 == 0)
            HostSession::runMessageLoop(5);
        if (block >= 150)
            peak = std::max(peak, samplePeak(loud));
    }
    HostSession::runMessageLoop(300);
    return peak;
}

// A project opens: the host restores the state and then, before the next block, sets a parameter
// (automation at the start position). The later value is the one the plug-in applies, keeps and
// saves; the state must not overwrite it once audio runs. Restored while playing, and restored
// before the first prepare.
TEST_P(HostedPlugin, AParameterSetAfterAStateRestoreIsNotOverwrittenByTheState) {
    const std::string restored = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset pluginId=\"56783031\" "
                                 "name=\"Loud\">\n    <Param id=\"754212439\" val=\"-3\"/>\n</Preset>\n";
    for (const bool beforePrepare : {false, true}) {
        SCOPED_TRACE(beforePrepare ? "restored before prepare" : "restored while playing");
        auto host = load(48000.0, 256);
        ASSERT_NE(host, nullptr);
        Signal loud = makeSine(48000.0, 256.0 / 48000.0, 997.0, 1.0);
        float* channels[] = {loud[0].data(), loud[1].data()};
        if (!beforePrepare) {
            host->prepare(48000.0, 256);
            for (int block = 0; block < 20; ++block)
                host->processBlock(channels, 2, 256);
        }
        host->setPluginStateText(restored); // CEILING -3 dB
        host->setParameter(2, 0.5f);        // then CEILING -6 dB
        if (beforePrepare)
            host->prepare(48000.0, 256);
        const double peak = playLoudSineAndTakeItsSettledPeak(*host);
        EXPECT_NEAR(toDecibels(peak), -6.0, 0.01);
        EXPECT_NEAR(host->parameterValue(2), 0.5f, 1e-6f);
        EXPECT_NE(host->getPluginStateText().find("<Param id=\"754212439\" val=\"-6\"/>"), std::string::npos)
            << host->getPluginStateText();
    }
}

// The host moves a parameter while no audio runs (before the first prepare, or prepared and
// idle), then restores a saved state and plays: the state is what the plug-in applies, shows and
// saves. Without the restore, the edit is.
TEST_P(HostedPlugin, AStateRestoredAfterAnEditWithoutAudioSupersedesTheEdit) {
    const std::string restored = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset pluginId=\"56783031\" "
                                 "name=\"Loud\">\n    <Param id=\"754212439\" val=\"-3\"/>\n</Preset>\n";
    struct Case {
        const char* name;
        bool preparedBeforeTheEdit;
        bool restore;
        float normalised; // CEILING expected
        const char* saved;
    };
    const Case cases[] = {
        {"not prepared, restored", false, true, 0.75f, "val=\"-3\""},
        {"prepared and idle, restored", true, true, 0.75f, "val=\"-3\""},
        {"not prepared, no restore", false, false, 0.5f, "val=\"-6\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = load(48000.0, 256);
        ASSERT_NE(host, nullptr);
        if (c.preparedBeforeTheEdit)
            host->prepare(48000.0, 256);
        host->setParameter(2, 0.5f); // CEILING -6 dB
        HostSession::runMessageLoop(100);
        if (c.restore)
            host->setPluginStateText(restored); // CEILING -3 dB
        HostSession::runMessageLoop(100);
        if (!c.preparedBeforeTheEdit)
            host->prepare(48000.0, 256);
        const double peak = playLoudSineAndTakeItsSettledPeak(*host);
        EXPECT_NEAR(toDecibels(peak), c.normalised == 0.5f ? -6.0 : -3.0, 0.01);
        EXPECT_NEAR(host->parameterValue(2), c.normalised, 1e-6f);
        EXPECT_NE(host->getPluginStateText().find(std::string("<Param id=\"754212439\" ") + c.saved),
                  std::string::npos)
            << host->getPluginStateText();
    }
}

TEST_P(HostedPlugin, NoAllocationOnTheAudioThreadWhileParametersMove) {
    auto host = load(48000.0, 256);
    ASSERT_NE(host, nullptr);
    host->prepare(48000.0, 256);
    Signal signal = makeNoise(48000.0, 256.0 / 48000.0, 0.5, 7u);
    float* channels[] = {signal[0].data(), signal[1].data()};
    for (int i = 0; i < 8; ++i)
        host->processBlock(channels, 2, 256);

    std::int64_t allocations = 0;
    for (int block = 0; block < 1000; ++block) {
        host->setParameter(block % 13, static_cast<float>(block % 50) / 50.0f);
        tavrix::test::ScopedAllocationCount count;
        host->processBlock(channels, 2, 256);
        allocations += count.count();
    }
    EXPECT_EQ(allocations, 0);
}

// The host automates from its message thread while its audio thread processes.
TEST_P(HostedPlugin, AutomationFromTheMessageThreadWhileProcessingOnAnotherThread) {
    auto host = load(48000.0, 128);
    ASSERT_NE(host, nullptr);
    host->prepare(48000.0, 128);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Signal signal = makeNoise(48000.0, 128.0 / 48000.0, 0.5, 3u);
        float* channels[] = {signal[0].data(), signal[1].data()};
        while (!stop.load(std::memory_order_acquire) || blocks.load() < 200) {
            host->processBlock(channels, 2, 128);
            blocks.fetch_add(1);
        }
    });
    const int floats[] = {0, 2, 3, 4, 6, 7, 8};
    for (int step = 0; step < 200; ++step) {
        host->setParameter(floats[step % 7], static_cast<float>(step % 20) / 20.0f);
        if (step % 20 == 0)
            HostSession::runMessageLoop(5);
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_GE(blocks.load(), 200);
    HostSession::runMessageLoop(50);
    // The last values set are what the host and the plug-in agree on.
    EXPECT_NEAR(host->parameterValue(floats[199 % 7]), 0.95f, 1e-6f);
}

} // namespace
