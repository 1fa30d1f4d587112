// The product processor as the plug-in clients create it: its host parameters, buses,
// host state, the hand-over of host parameters to the engine and the audio-thread rules of
// processBlock. A recording runtime stands in for the engine where a test watches what the
// processor passes on.
#include "engine/units/DenormalGuard.h"
#include "engine/patch/DawPreset.h"
#include "gui/editor/SettingsFile.h"
#include "gui/editor/TavrixEditor.h"
#include "plugin/bridge/HostParameterText.h"
#include "plugin/controller/ParameterHandles.h"
#include "plugin/juce/TavrixProcessor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"
#include "tests/deliverables/support/ProcessorTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Checks TavrixProcessor from the outside, as a host would, and from the engine's end. Tests of
// the public face build it through this factory and read what JUCE exposes. Tests of the hand-over
// use a Bench, whose processor owns a RecordingRuntime: a value set on the processor goes through
// prepareToPlay or processBlock and is then read back from the runtime's fields. One test builds
// the processor without a runtime of its own and measures the real output level. No message loop
// runs here, so tests that need the controller's periodic work call timerCallback themselves.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using tavrix::test::ScopedAllocationCount;

// The framework's message thread is the test's main thread; user folders point at a
// temporary folder so that no test touches the real ones.
// Records what the processor hands to the engine. Storage is reserved up front, so recording
// on the audio thread allocates nothing.
class RecordingRuntime final : public IPluginRuntime {
public:
    // One setHostParameter call. The fields stand in the order of that method's arguments, because
    // the brace list in setHostParameter fills them by position.
    struct HostParameterCall {
        std::int32_t offset, handle;
        float value;
        std::int32_t field;
    };
    struct MidiCall {
        std::int32_t offset;
        std::vector<std::uint8_t> bytes;
    };

    RecordingRuntime() {
        // Room for 100000 calls is far above what the allocation test can cause: two parameters
        // moved in each of 2000 blocks give at most 4000 entries, so push_back does not grow the
        // vector while allocations are counted.
        hostParameters.reserve(100000);
        midi.reserve(64);
        // Each slot holds 16 bytes and the packet the MIDI test expects has 8, so the assign in
        // sendMidiFromHost fits the storage that is already there.
        for (auto& m : midiStore)
            m.reserve(16);
    }

    void setMessageQueues(IProcessorMessageQues* q) override { queues = q; }
    void setStartedCallback(std::function<void()> callback) override { started = std::move(callback); }
    // Keeps the arguments of the latest call only. A test that prepares twice has to look at them
    // between the two calls.
    std::int32_t prepare(IShellServices* s, double rate, std::int32_t block, bool realTime) override {
        services = s;
        ++prepareCount;
        lastRate = rate;
        lastBlock = block;
        lastRealTime = realTime;
        return 3;
    }
    std::int32_t getLatency() override { return latency; }
    // Unlike hostParameters, this list has no storage reserved, so a preset handed over inside a
    // counted block may show up as an allocation.
    void queuePreset(const PresetPtr& preset) override { queuedPresets.push_back(preset); }

    // Each call overwrites the record, so a test reads the values of the block it ran last.
    void setTimeInfo(const EngineTimeInfo& info) override {
        timeInfo = info;
        ++timeInfoCount;
    }
    void sendMidiFromHost(std::int32_t offset, const std::uint8_t* bytes, std::int32_t size) override {
        // The bytes are copied, because the pointer is only known to be good during the call.
        // Messages after the eighth are dropped without being counted, which keeps midiCount a
        // valid number of used slots and avoids any growth on the audio thread.
        if (midiCount < midiStore.size()) {
            midiStore[midiCount].assign(bytes, bytes + size);
            midiOffsets[midiCount] = offset;
            ++midiCount;
        }
    }
    // Calls are appended in the order they arrive. The automation test relies on this when it
    // expects the ceiling in calls[0] and the hardness in calls[1].
    void setHostParameter(std::int32_t offset, std::int32_t handle, float value,
                          std::int32_t field) override {
        hostParameters.push_back({offset, handle, value, field});
    }
    void process(std::int32_t count, const float* const* inputs, float* const* outputs,
                 std::int32_t inputCount, std::int32_t outputCount, std::uint64_t,
                 std::uint64_t& outputSilence) override {
        ++processCount;
        // The floating-point mode has to be sampled in here. Once processBlock has returned, the
        // caller's own mode is back and nothing could be seen from the test.
        flushingDuringProcess = DenormalGuard::isFlushing();
        lastCount = count;
        lastInputCount = inputCount;
        lastOutputCount = outputCount;
        // The counts are tested first, so the channel lists are not indexed when there are no
        // channels. Only the first channel's pointers are compared. The samples themselves are
        // neither read nor written by this runtime.
        inPlace = inputCount > 0 && outputCount > 0 && inputs[0] == outputs[0];
        outputSilence = 0;
    }

    // Neither this pointer nor services is owned: they refer to the controller and the processor,
    // and the processor in turn owns this runtime.
    IProcessorMessageQues* queues = nullptr;
    IShellServices* services = nullptr;
    std::function<void()> started;
    int prepareCount = 0;
    double lastRate = 0.0;
    std::int32_t lastBlock = 0;
    bool lastRealTime = false;
    // Set by a test before prepareToPlay, since that is where the processor picks up the engine's
    // latency.
    std::int32_t latency = 0;
    std::vector<PresetPtr> queuedPresets;
    EngineTimeInfo timeInfo;
    int timeInfoCount = 0;
    std::array<std::vector<std::uint8_t>, 8> midiStore;
    std::array<std::int32_t, 8> midiOffsets{};
    // Number of slots in use and at the same time the index of the next free one. Entry n of
    // midiStore belongs to entry n of midiOffsets.
    std::size_t midiCount = 0;
    std::vector<std::uint8_t> midi;
    std::vector<HostParameterCall> hostParameters;
    int processCount = 0;
    bool flushingDuringProcess = false;
    std::int32_t lastCount = 0, lastInputCount = 0, lastOutputCount = 0;
    bool inPlace = false;
};

// A processor with its recording runtime and the buffers for running blocks. The processor owns
// the runtime, so the raw pointer is good exactly as long as the processor lives.
struct Bench {
    Bench() {
        auto owned = std::make_unique<RecordingRuntime>();
        // The raw pointer must be taken before the move in the next step, after which owned is
        // empty.
        runtime = owned.get();
        processor = std::make_unique<TavrixProcessor>(std::move(owned));
    }
    // Positions are those of the expectedParameters table, 0 to 12. The reference is formed
    // without a range check.
    juce::AudioProcessorParameter& parameter(int index) { return *processor->getParameters()[index]; }
    void processBlocks(int blocks, int size = 64) {
        // The last argument lets the buffer keep its memory when the new size fits: 64 samples
        // reuse the initial storage, 100 make it grow. Old samples are not cleared, which does not
        // matter to a runtime that reads none.
        buffer.setSize(2, size, false, false, true);
        for (int i = 0; i < blocks; ++i)
            processor->processBlock(buffer, midi);
    }
    // The state as text, handy for searching one Param line. The test that needs the exact bytes
    // and length reads the memory block itself instead.
    std::string state() {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block.toString().toStdString();
    }

    RecordingRuntime* runtime = nullptr;
    std::unique_ptr<TavrixProcessor> processor;
    juce::AudioBuffer<float> buffer{2, 64};
    juce::MidiBuffer midi;
};

// A minimal host state with a single value, the one CEILING is restored from. The text is inserted
// as given, so "-1.5" becomes val="-1.5". The name "Loud" differs from the default "Full Reset",
// which lets a test see that the preset's name was restored too.
std::string presetWithCeiling(const char* ceiling) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset pluginId=\"56783031\" name=\"Loud\">\n"
               "    <Param id=\"754212439\" val=\"") +
           ceiling + "\"/>\n</Preset>\n";
}

// ---- Host parameters --------------------------------------------------------------------

enum class Kind { Float, Choice, Bool };

// One row of the parameter table. Minimum and maximum are compared for Float rows only. A Choice
// row's default is an index into items, and a Bool row's default counts as on when it is not zero.
struct ExpectedParameter {
    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, defaultValue; // float: range and default; choice: default index
    std::vector<const char*> items;       // choice items
    float sample;                         // a value in the parameter's own units ...
    const char* sampleText;               // ... and its text
};

// The row order is the host's parameter order: row i is compared with parameter i, and other tests
// address parameters by these positions, such as 2 for CEILING and 6 for HARDNESS. Several samples
// are picked for their formatting: 49.5 must round to "50%", 2.5 to "3%", and 95 on the balance
// shows both shares, 100 - 95 = 5.0% and 95%.
const std::vector<ExpectedParameter> expectedParameters = {
    {"0", "RELEASE", Kind::Float, 1, 1000, 20, {}, 250, "250 ms"},
    {"1", "LUFS", Kind::Choice, 0, 2, 0, {"I", "M", "S"}, 1, "M"},
    {"2", "CEILING", Kind::Float, -12, 0, 0, {}, -0.3f, "-0.3 dB"},
    {"3", "CLIP <--> LIMIT", Kind::Float, 0, 100, 50, {}, 95, "5.0% / 95%"},
    {"4", "LOUDNESS", Kind::Float, 0, 30, 0, {}, 12, "12.0 dB"},
    {"5", "TPL", Kind::Choice, 0, 1, 0, {"OFF", "ON"}, 1, "ON"},
    {"6", "HARDNESS", Kind::Float, 0, 100, 50, {}, 49.5f, "50%"},
    {"7", "RESET", Kind::Float, 0, 10, 0, {}, 5, "5.0"},
    {"8", "CONTOUR", Kind::Float, 0, 100, 0, {}, 2.5f, "3%"},
    {"9", "AI", Kind::Choice, 0, 1, 0, {"OFF", "ON"}, 0, "OFF"},
    {"10", "Bypass", Kind::Bool, 0, 1, 0, {}, 1, "On"},
    {"11", "ADC", Kind::Bool, 0, 1, 0, {}, 0, "Off"},
    {"12", "Unity", Kind::Choice, 0, 1, 0, {"OFF", "ON"}, 1, "ON"},
};

TEST(ProcessorHostParameters, CreatePluginFilterGivesTheThirteenParametersOfTheDocument) {
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->getName(), "Tavrix");
    const auto& parameters = processor->getParameters();
    // This has to stop the test on a mismatch, because the loop runs over the processor's
    // parameters and uses the same index in the table.
    ASSERT_EQ(parameters.size(), static_cast<int>(expectedParameters.size()));

    for (int i = 0; i < parameters.size(); ++i) {
        const ExpectedParameter& expected = expectedParameters[static_cast<std::size_t>(i)];
        SCOPED_TRACE(expected.name);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), expected.id);
        EXPECT_EQ(ranged->getVersionHint(), 1);
        EXPECT_EQ(ranged->getName(100), expected.name);
        // getText takes a normalised value, so the sample is converted first: 12 dB in the range 0
        // to 30 becomes 0.4, and -0.3 dB in the range -12 to 0 becomes 0.975. The text check
        // therefore covers the conversion as well as the formatter.
        const float normalisedSample = ranged->convertTo0to1(expected.sample);
        EXPECT_EQ(ranged->getText(normalisedSample, 100), expected.sampleText);
        switch (expected.kind) {
        case Kind::Float: {
            auto* p = dynamic_cast<juce::AudioParameterFloat*>(ranged);
            ASSERT_NE(p, nullptr);
            EXPECT_FLOAT_EQ(p->range.start, expected.minimum);
            EXPECT_FLOAT_EQ(p->range.end, expected.maximum);
            // No interval and a skew of 1 mean that values do not snap and that the normalised
            // value is a plain proportion of the range. RELEASE at 250 is (250 - 1) / 999, about
            // 0.249.
            EXPECT_EQ(p->range.interval, 0.0f);
            EXPECT_EQ(p->range.skew, 1.0f);
            EXPECT_FLOAT_EQ(p->get(), expected.defaultValue);
            // The line before reads the current value of a new processor. This one reads the
            // default a host resets to, which is stored normalised and has to be converted back.
            EXPECT_FLOAT_EQ(p->convertFrom0to1(ranged->getDefaultValue()), expected.defaultValue);
            break;
        }
        case Kind::Choice: {
            auto* p = dynamic_cast<juce::AudioParameterChoice*>(ranged);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->choices.size(), static_cast<int>(expected.items.size()));
            for (int k = 0; k < p->choices.size(); ++k)
                EXPECT_EQ(p->choices[k], expected.items[static_cast<std::size_t>(k)]);
            EXPECT_EQ(p->getIndex(), static_cast<int>(expected.defaultValue));
            break;
        }
        case Kind::Bool: {
            auto* p = dynamic_cast<juce::AudioParameterBool*>(ranged);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->get(), expected.defaultValue != 0.0f);
            break;
        }
        }
    }
    // The product's "Bypass" is the host's bypass switch.
    ASSERT_NE(processor->getBypassParameter(), nullptr);
    // Compared by address: the host must be given the very object in the list, not a second
    // parameter with the same name.
    EXPECT_EQ(processor->getBypassParameter(), parameters[10]);
    EXPECT_EQ(processor->getBypassParameter()->getName(64), "Bypass");
}

TEST(ProcessorHostParameters, TheProcessorCarriesTheWrapperTypeAnnouncedForItsConstruction) {
    using Type = juce::AudioProcessor::WrapperType;
    for (const Type type : {juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_VST}) {
        // JUCE has no constructor argument for the wrapper type. The announced type is picked up
        // by the next AudioProcessor that is constructed, so this call must come directly before
        // the factory.
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
        // Taken back at once, so that processors made later, in this loop or in other tests, do
        // not inherit the type.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        EXPECT_EQ(processor->wrapperType, type);
    }
    // Pins the framework's numeric values, so a JUCE version that renumbers its wrapper types
    // would be noticed here.
    EXPECT_EQ(static_cast<int>(juce::AudioProcessor::wrapperType_VST3), 2);
    EXPECT_EQ(static_cast<int>(juce::AudioProcessor::wrapperType_VST), 1);
}

TEST(ProcessorHostParameters, ValueTextsOfTheProductFormatters) {
    struct Case {
        std::string text, expected;
    };
    // The pair 2.5 to "3%" and -2.5 to "-2%" fixes the rounding: halves go up, not away from zero.
    // The plain value 20 has a leading space. 5 ms shows one decimal, whereas the table expects
    // "250 ms" without any.
    const Case cases[] = {
        {formatClipLimitBalance(95), "5.0% / 95%"}, {formatPercentInteger(2.5f), "3%"},
        {formatPercentInteger(-2.5f), "-2%"},       {formatPlainValue(20), " 20"},
        {formatMilliseconds(5), "5.0 ms"},          {formatDecibels(-0.3f), "-0.3 dB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

// ---- Buses and framework answers --------------------------------------------------------

TEST(ProcessorBuses, OneStereoInputAndOneStereoOutput) {
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    ASSERT_EQ(processor->getBusCount(true), 1);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor->getBus(true, 0)->isEnabled());
    // The argument of these calls selects the direction: true is the input side, false the output
    // side.
    EXPECT_FALSE(processor->canAddBus(true));
    EXPECT_FALSE(processor->canRemoveBus(false));
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_TRUE(processor->hasEditor());

    using Set = juce::AudioChannelSet;
    struct Case {
        Set in, out;
        bool supported;
    };
    // A layout needs equal input and output and has to be mono or stereo. The 5.1 row shows that
    // equality alone is not enough.
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
    };
    for (const Case& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        // This only asks whether the layout would do. The processor's stereo buses stay as they
        // are, so the cases do not influence each other.
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(ProcessorEditor, CreatesTheProductEditor) {
    const tavrix::test::ScopedTempHome home; // the editor keeps its zoom in a settings file
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    ASSERT_NE(editor, nullptr);
    // The editor has to be the product's own class, since JUCE's generic editor would pass the
    // null check as well.
    EXPECT_NE(dynamic_cast<tavrix::editor::TavrixEditor*>(editor.get()), nullptr);
    EXPECT_EQ(&editor->processor, processor.get());
    // The order matters: the editor goes first because it uses the settings and refers to the
    // processor, then the settings object, while the temporary home still exists. The home is
    // declared first and is therefore destroyed last.
    editor.reset();
    tavrix::editor::SettingsFile::deleteInstance();
}

// Names are looked up in the controller's preset list, although the processor reports just one
// program to the host. The two ends differ: a negative index gives the first preset's name, an
// index equal to the list's size gives an empty text.
TEST(ProcessorPrograms, ProgramNamesComeFromThePresetList) {
    Bench bench;
    const auto& presets = bench.processor->getController().presets();
    ASSERT_FALSE(presets.empty()) << "the factory presets are listed";
    EXPECT_EQ(bench.processor->getProgramName(-5), juce::String::fromUTF8(presets.front().name.c_str()));
    EXPECT_EQ(bench.processor->getProgramName(1), juce::String::fromUTF8(presets[1].name.c_str()));
    EXPECT_EQ(bench.processor->getProgramName(static_cast<int>(presets.size())), "");
}

// ---- Host state ---------------------------------------------------------------------------

TEST(ProcessorState, RightAfterConstructionTheStateIsThePresetOfTheDocumentDefaults) {
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    juce::MemoryBlock block;
    processor->getStateInformation(block);
    // Compared as a whole, so the order of the entries, the indentation and the way numbers are
    // written all count. The ids rise from top to bottom, and whole values appear without
    // decimals, "50" and not "50.0". The preset's name stands both in the attribute and in an
    // entry of its own.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<Preset pluginId=\"56783031\" name=\"Full Reset\">\n"
                                 "    <Param id=\"200603810\" val=\"0\"/>\n"
                                 "    <Param id=\"223184164\" val=\"50\"/>\n"
                                 "    <Param id=\"306011854\" val=\"0\"/>\n"
                                 "    <Param id=\"660300672\" val=\"0\"/>\n"
                                 "    <Param id=\"754212439\" val=\"0\"/>\n"
                                 "    <Param id=\"837332475\" val=\"20\"/>\n"
                                 "    <Param id=\"1345941483\" val=\"0\"/>\n"
                                 "    <Param id=\"1386128269\" val=\"0\"/>\n"
                                 "    <Param id=\"1590846190\" val=\"Full Reset\"/>\n"
                                 "    <Param id=\"1850850224\" val=\"0\"/>\n"
                                 "    <Param id=\"1868562756\" val=\"0\"/>\n"
                                 "    <Param id=\"1891074872\" val=\"0\"/>\n"
                                 "    <Param id=\"1912976399\" val=\"0\"/>\n"
                                 "    <Param id=\"2134455867\" val=\"50\"/>\n"
                                 "</Preset>\n";
    // Exactly the text: no terminating zero.
    EXPECT_EQ(std::string(static_cast<const char*>(block.getData()), block.getSize()), expected);
}

TEST(ProcessorState, StateSetBeforePrepareReachesTheHostParametersAndTheEngineAtPrepare) {
    Bench bench;
    const std::string preset = presetWithCeiling("-3");
    // The size leaves out the string's terminating zero, in line with the states the processor
    // writes.
    bench.processor->setStateInformation(preset.data(), static_cast<int>(preset.size()));
    EXPECT_EQ(bench.processor->getRestoredStateCount(), 1);

    // The host parameter follows at once; the saved state holds the value.
    auto& ceiling = dynamic_cast<juce::AudioParameterFloat&>(bench.parameter(2));
    // The cast is to a reference, so a parameter of another type throws and fails the test instead
    // of giving a null pointer.
    EXPECT_FLOAT_EQ(ceiling.get(), -3.0f);
    EXPECT_NE(bench.state().find("<Param id=\"754212439\" val=\"-3\"/>"), std::string::npos);
    EXPECT_NE(bench.state().find("name=\"Loud\""), std::string::npos);

    // Presets may already have been queued by now, so the test notes the count, asks for growth
    // and then looks at the last entry.
    const std::size_t queuedBefore = bench.runtime->queuedPresets.size();
    bench.processor->prepareToPlay(48000.0, 512);
    ASSERT_GT(bench.runtime->queuedPresets.size(), queuedBefore);
    const auto& handed = bench.runtime->queuedPresets.back();
    ASSERT_NE(handed, nullptr);
    const auto it = handed->parameters.find(ceilingHandle);
    ASSERT_NE(it, handed->parameters.end());
    ASSERT_FALSE(it->second.values.empty());
    float value = 0.0f;
    // The value is kept as raw bytes. The size must match a float before the copy, or memcpy could
    // read past the end, and copying avoids assumptions about alignment.
    ASSERT_EQ(it->second.values.front().size(), sizeof value);
    std::memcpy(&value, it->second.values.front().data(), sizeof value);
    EXPECT_FLOAT_EQ(value, -3.0f);
}

TEST(ProcessorState, SaveRestoreSaveIsByteIdentical) {
    Bench first;
    const std::string preset = presetWithCeiling("-1.5");
    first.processor->setStateInformation(preset.data(), static_cast<int>(preset.size()));
    // The first save is the reference, not the short text fed in, because saving writes out the
    // other parameters as well. What must hold is that a restored save produces the same bytes
    // again.
    const std::string saved = first.state();

    Bench second;
    second.processor->setStateInformation(saved.data(), static_cast<int>(saved.size()));
    EXPECT_EQ(second.state(), saved);
}

TEST(ProcessorState, EngineReportsReachTheHostState) {
    Bench bench;
    const float ceiling = -4.5f;
    // The test plays the engine's part and reports a ceiling as raw float bytes. Neither a prepare
    // nor a timer tick follows, so the saved state has to show the value straight away.
    bench.processor->onDspParameterChanged(ceilingHandle, 0, RawView{&ceiling, sizeof ceiling}, 0);
    EXPECT_NE(bench.state().find("<Param id=\"754212439\" val=\"-4.5\"/>"), std::string::npos);
}

// Counterpart to the restore test above: the count is taken after construction, so whatever was
// queued there does not disturb the check.
TEST(ProcessorState, NoPrepareWithoutARestoredStateHandsNoPresetOver) {
    Bench bench;
    const std::size_t before = bench.runtime->queuedPresets.size();
    bench.processor->prepareToPlay(44100.0, 256);
    EXPECT_EQ(bench.runtime->queuedPresets.size(), before);
}

// The editor moves a value while no audio runs (before the first prepare, or prepared and idle);
// the host then restores a saved state and plays. The state is what the engine applies, shows
// and saves; without a restore the edit is, and an edit made after the restore goes on top.
TEST(ProcessorState, AStateRestoredAfterAnEditWithoutAudioSupersedesTheEdit) {
    // Each case runs in a fixed order: perhaps prepare, edit to -6 dB, perhaps restore, perhaps
    // edit again, prepare if that has not happened yet, then play. The ceiling is the one expected
    // from the last step that set it.
    struct Case {
        const char* name;
        bool preparedBeforeTheEdit;
        bool restore;        // CEILING -3 dB, after the edit to -6 dB
        bool editAfterwards; // then CEILING -9 dB
        float ceiling;       // dB
    };
    const Case cases[] = {
        {"not prepared, restored", false, true, false, -3.0f},
        {"prepared and idle, restored", true, true, false, -3.0f},
        {"not prepared, no restore", false, false, false, -6.0f},
        {"prepared and idle, no restore", true, false, false, -6.0f},
        {"not prepared, restored, edited again", false, true, true, -9.0f},
        {"prepared and idle, restored, edited again", true, true, true, -9.0f},
    };
    // An edit as the editor makes it, followed by one tick of the controller's timer, so the
    // change has been passed on before the next step of the case begins.
    const auto edit = [](KvJuceController& controller, float ceiling) {
        controller.setParameterFieldFromGui(RawView{&ceiling, sizeof ceiling}, ceilingHandle,
                                            gmpi::FieldValue, 0);
        controller.timerCallback();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built without a recording runtime, because this test needs audio that is really limited
        // in order to measure the ceiling.
        TavrixProcessor processor;
        KvJuceController& controller = processor.getController();
        if (c.preparedBeforeTheEdit)
            processor.prepareToPlay(48000.0, 256);
        edit(controller, -6.0f);
        if (c.restore) {
            const std::string preset = presetWithCeiling("-3");
            processor.setStateInformation(preset.data(), static_cast<int>(preset.size()));
            controller.timerCallback();
        }
        if (c.editAfterwards)
            edit(controller, -9.0f);
        // Together with the earlier condition this gives exactly one prepare per case, either
        // before the first edit or after all the edits and the restore.
        if (!c.preparedBeforeTheEdit)
            processor.prepareToPlay(48000.0, 256);

        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        float peak = 0.0f;
        for (int block = 0; block < 200; ++block) {
            // The phase counts cycles and is carried from block to block, so the sine has no
            // jumps. 997 and 48000 have no common factor, so sample positions repeat only after
            // 48000 samples and come very close to the crests. The sine peaks at 0 dB, above every
            // ceiling in the cases.
            for (int i = 0; i < 256; ++i, phase += 997.0 / 48000.0) {
                const auto x = static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * phase));
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, x);
            }
            processor.processBlock(buffer, midi);
            // A tick every 20 blocks, that is every 5120 samples or about 107 ms of audio, keeps
            // the controller and the engine exchanging values while the sound runs.
            if (block % 20 == 0)
                controller.timerCallback();
            // The first 150 blocks, 0.8 s at 48 kHz, are left for settling. The peak is taken from
            // the last 50 blocks, about 0.27 s.
            if (block >= 150)
                peak = std::max(peak, buffer.getMagnitude(0, 256));
        }
        // A few more ticks after the audio let pending engine reports arrive before the host
        // parameter and the saved state are read.
        for (int tick = 0; tick < 5; ++tick)
            controller.timerCallback();

        EXPECT_NEAR(juce::Decibels::gainToDecibels(peak), c.ceiling, 0.01f);
        EXPECT_FLOAT_EQ(dynamic_cast<juce::AudioParameterFloat&>(*processor.getParameters()[2]).get(),
                        c.ceiling);
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        // All ceilings here are whole decibels. Going through int gives "-3" as the state writes
        // it, where std::to_string of the float would give "-3.000000" and never match.
        const std::string wanted =
            "<Param id=\"754212439\" val=\"" + std::to_string(static_cast<int>(c.ceiling)) + "\"/>";
        EXPECT_NE(saved.toString().toStdString().find(wanted), std::string::npos) << saved.toString();
    }
}

// ---- Preparation ----------------------------------------------------------------------------

class LatencyWatch : public juce::AudioProcessorListener {
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
        // The same callback also announces other kinds of change, so only those that carry the
        // latency flag are counted.
        if (details.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};

TEST(ProcessorPrepare, ReportsTheEngineLatencyOnceAndASecondPrepareChangesNothing) {
    Bench bench;
    bench.runtime->latency = 96;
    LatencyWatch watch;
    // The processor keeps just the address. The watch is declared after the bench and so is
    // destroyed before it, which is why it is removed again at the end of the test.
    bench.processor->addListener(&watch);

    bench.processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(bench.processor->getLatencySamples(), 96);
    EXPECT_EQ(watch.latencyChanges, 1);
    EXPECT_EQ(bench.runtime->lastRate, 48000.0);
    EXPECT_EQ(bench.runtime->lastBlock, 512);
    EXPECT_TRUE(bench.runtime->lastRealTime);
    EXPECT_EQ(bench.runtime->services, bench.processor.get());

    bench.processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(bench.processor->getLatencySamples(), 96);
    // JUCE notifies listeners only when the latency differs from the stored one. Setting 96 over
    // 96 is silent, so the count stays at 1.
    EXPECT_EQ(watch.latencyChanges, 1);

    // The flag alone tells the runtime nothing. It is passed on with the next prepare, as the
    // opposite of the real-time argument.
    bench.processor->setNonRealtime(true);
    bench.processor->prepareToPlay(48000.0, 512);
    EXPECT_FALSE(bench.runtime->lastRealTime);
    bench.processor->removeListener(&watch);
}

TEST(ProcessorPrepare, TheRuntimeGetsTheControllersQueues) {
    Bench bench;
    // Holds right after construction: the queues are connected before any prepare.
    EXPECT_EQ(bench.runtime->queues, &bench.processor->getController());
}

// ---- Host parameters to the engine ----------------------------------------------------------

TEST(ProcessorAutomation, OnlyChangedParametersAreSentOncePerBlockWithTheLastValue) {
    Bench bench;
    bench.processor->prepareToPlay(48000.0, 64);
    auto& calls = bench.runtime->hostParameters;

    bench.processBlocks(3);
    EXPECT_TRUE(calls.empty()) << "nothing moved";

    // Several moves of one parameter within a block: only the last value goes.
    bench.parameter(2).setValueNotifyingHost(0.25f);
    bench.parameter(2).setValueNotifyingHost(0.75f);
    bench.parameter(6).setValueNotifyingHost(0.1f);
    bench.processBlocks(1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handle, ceilingHandle);
    // The engine gets the normalised value, not decibels: 0.75 stays 0.75, although on the range
    // -12 to 0 it stands for -3 dB.
    EXPECT_FLOAT_EQ(calls[0].value, 0.75f);
    EXPECT_EQ(calls[0].offset, 0);
    EXPECT_EQ(calls[0].field, 0);
    EXPECT_EQ(calls[1].handle, hardnessHandle);
    EXPECT_FLOAT_EQ(calls[1].value, 0.1f);

    bench.processBlocks(2);
    EXPECT_EQ(calls.size(), 2u) << "a value goes once";

    // Moved away and back to the value last sent before the next block: nothing goes.
    bench.parameter(2).setValueNotifyingHost(0.5f);
    bench.parameter(2).setValueNotifyingHost(0.75f);
    bench.processBlocks(1);
    EXPECT_EQ(calls.size(), 2u);

    // Indices outside the host parameters change nothing.
    bench.processor->parameterValueChanged(-1, 0.3f);
    // The thirteen parameters have indices 0 to 12, so 13 is the first one past the end, as -1 is
    // the last one before the start.
    bench.processor->parameterValueChanged(13, 0.3f);
    bench.processBlocks(1);
    EXPECT_EQ(calls.size(), 2u);
}

// No block is processed here: the timer tick alone has to carry the host's value over. 0.95 on the
// range 0 to 100 becomes 95, with a small tolerance because 0.95 has no exact float.
TEST(ProcessorAutomation, HostValuesReachTheControllerOnItsTimer) {
    Bench bench;
    bench.parameter(3).setValueNotifyingHost(0.95f);
    bench.processor->getController().timerCallback();
    MpParameter* clipLimit = bench.processor->getController().findParameter(clipLimitHandle);
    ASSERT_NE(clipLimit, nullptr);
    EXPECT_NEAR(clipLimit->getValueReal(), 95.0, 1e-4);
}

// ---- The audio thread -----------------------------------------------------------------------

TEST(ProcessorAudioThread, NoAllocationInProcessBlockWhileParametersMove) {
    Bench bench;
    bench.processor->prepareToPlay(48000.0, 64);
    bench.buffer.setSize(2, 64);
    bench.processBlocks(4); // first blocks settle whatever is lazy

    std::int64_t allocations = 0;
    for (int block = 0; block < 2000; ++block) {
        // The host's parameter callbacks, as a VST3 host makes them on the audio thread.
        const float value = static_cast<float>(block % 100) / 100.0f;
        {
            // The counter covers the two callbacks and the block and nothing else, so the test's
            // own work stays out. Its count must be read before the scope ends.
            ScopedAllocationCount count;
            bench.processor->parameterValueChanged(block % 13, value);
            // Five positions further on modulo 13 is always a different parameter, so two of them
            // are moved in each block, and over the run every one gets its turn.
            bench.processor->parameterValueChanged((block + 5) % 13, 1.0f - value);
            bench.processor->processBlock(bench.buffer, bench.midi);
            allocations += count.count();
        }
    }
    EXPECT_EQ(allocations, 0);
    // Guards against an empty success: without allocations but also without traffic, the test
    // would have measured only the idle path.
    EXPECT_GT(bench.runtime->hostParameters.size(), 1000u);
}

TEST(ProcessorAudioThread, DenormalsAreFlushedDuringTheBlockAndRestoredAfter) {
    Bench bench;
    bench.processor->prepareToPlay(48000.0, 64);
    // A precondition: if the thread were already flushing, neither of the later checks would show
    // that the processor switches the mode on and back.
    ASSERT_FALSE(DenormalGuard::isFlushing());
    bench.processBlocks(1);
    EXPECT_TRUE(bench.runtime->flushingDuringProcess);
    EXPECT_FALSE(DenormalGuard::isFlushing());
}

TEST(ProcessorAudioThread, TheBlockIsProcessedInPlaceWithTheProcessorsChannelCounts) {
    Bench bench;
    bench.processor->prepareToPlay(48000.0, 128);
    // 100 samples in a processor prepared for 128: the engine must be told the length of the
    // actual block, not the prepared maximum.
    bench.processBlocks(1, 100);
    EXPECT_EQ(bench.runtime->lastCount, 100);
    EXPECT_EQ(bench.runtime->lastInputCount, 2);
    EXPECT_EQ(bench.runtime->lastOutputCount, 2);
    EXPECT_TRUE(bench.runtime->inPlace);
}

// A transport that stands still at the values a test fills in. With available switched off it
// returns an empty Optional, JUCE's way of saying that the host has no position to offer.
class FixedPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        if (!available)
            return {};
        return info;
    }
    bool available = true;
    PositionInfo info;
};

TEST(ProcessorAudioThread, TheHostTransportBecomesTheEngineTimeRecord) {
    Bench bench;
    bench.processor->prepareToPlay(48000.0, 64);
    // Before any play head: the defaults after prepare.
    bench.processBlocks(1);
    EXPECT_EQ(bench.runtime->timeInfo.tempo, 120.0);
    EXPECT_EQ(bench.runtime->timeInfo.sampleRate, 48000.0);
    EXPECT_EQ(bench.runtime->timeInfo.timeSigNumerator, 4);
    EXPECT_EQ(bench.runtime->timeInfo.timeSigDenominator, 4);

    FixedPlayHead head;
    head.info.setBpm(96.0);
    head.info.setTimeSignature(juce::AudioPlayHead::TimeSignature{3, 8});
    head.info.setTimeInSeconds(2.5);
    // Fits the time in seconds: 2.5 s at 48000 Hz is sample 120000. The record carries the same
    // moment a second time in nanoseconds, 2.5e9.
    head.info.setTimeInSamples(120000);
    head.info.setPpqPosition(4.0);
    head.info.setPpqPositionOfLastBarStart(3.0);
    head.info.setLoopPoints(juce::AudioPlayHead::LoopPoints{1.0, 9.0});
    head.info.setIsPlaying(true);
    head.info.setIsLooping(true);
    bench.processor->setPlayHead(&head);
    bench.processBlocks(1);

    // A reference into the runtime, not a copy: the next block may overwrite it, so these checks
    // come before any further block is run.
    const EngineTimeInfo& t = bench.runtime->timeInfo;
    EXPECT_EQ(t.tempo, 96.0);
    EXPECT_EQ(t.timeSigNumerator, 3);
    EXPECT_EQ(t.timeSigDenominator, 8);
    EXPECT_EQ(t.samplePos, 120000.0);
    EXPECT_EQ(t.nanoSeconds, 2.5e9);
    EXPECT_EQ(t.ppqPos, 4.0);
    EXPECT_EQ(t.barStartPos, 3.0);
    EXPECT_EQ(t.cycleStartPos, 1.0);
    EXPECT_EQ(t.cycleEndPos, 9.0);
    EXPECT_EQ(t.flags, 0x700 | 0x2 | 0x4);

    // A play head without a position: the record stays as it was.
    head.available = false;
    bench.processBlocks(1);
    EXPECT_EQ(bench.runtime->timeInfo.tempo, 96.0);
    EXPECT_EQ(bench.runtime->timeInfo.flags, 0x706);
    // The processor holds only the pointer, and head is destroyed before the bench, so the link is
    // cut here.
    bench.processor->setPlayHead(nullptr);
}

TEST(ProcessorAudioThread, HostMidiReachesTheEngineAsMidi2Packets) {
    Bench bench;
    bench.processor->prepareToPlay(48000.0, 64);
    const std::uint8_t noteOn[] = {0x90, 0x3C, 100};
    // A note-on for note 60 with velocity 100, placed at sample 17 of the 64 in the block. The
    // processor passes MIDI in its buffer on, even though it tells the host that it accepts none.
    bench.midi.addEvent(noteOn, 3, 17);
    bench.processBlocks(1);
    bench.midi.clear();
    ASSERT_EQ(bench.runtime->midiCount, 1u);
    EXPECT_EQ(bench.runtime->midiOffsets[0], 17);
    // A MIDI 2.0 note-on takes 64 bits: 0x40 is the message type with group 0, then come status,
    // note, an attribute type of 0, a 16-bit velocity and two bytes of attribute data. The
    // velocity is scaled linearly: 100 * 65535 / 127 is about 51602, which is 0xC992.
    const std::vector<std::uint8_t> expected = {0x40, 0x90, 0x3C, 0x00, 0xC9, 0x92, 0x00, 0x00};
    EXPECT_EQ(bench.runtime->midiStore[0], expected);
}

} // namespace
