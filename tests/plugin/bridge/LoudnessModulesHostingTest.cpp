// The product's loudness and dynamics modules hosted in an engine graph under the audio
// master give the same output, sample for sample and value for value, as the same modules
// driven directly by the SDK test host with the same input signals and pin defaults.
#include "engine/master/KvAudioMaster.h"
#include "engine/hosting/ug_plugin3.h"
#include "modules/loudness/LoudnessModules.h"
#include "plugin/bridge/ModuleRegistrations.h"
#include "sdk/ModuleFactory.h"
#include "sdk/StringUtils.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace {

// Runs each module twice and compares the results bit for bit. First one engine graph holds all
// the modules: SignalSource feeds their audio inputs, ValueCapture records their control outputs,
// and audio outputs are copied after each block. Then a fresh instance of each module runs alone
// in an SdkTestHost, with the same rate, block size, length, signals and default pin values. The
// plug index is the common key, used for pins in both hosts and for the stored samples. Modules
// must be registered and connected before the graph is finished, and the graph run is complete
// before the direct runs begin.
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;
constexpr int kBlocks = 900; // 1.2 s: several loudness windows and level-history frames

// The test signals, each a pure function of the sample time so that both hosts get the
// same floats.
float signal(int which, int64_t t) {
    const double x = static_cast<double>(t) / kRate;
    const double twoPi = 6.283185307179586;
    switch (which) {
    case 0: // a tone whose level swells above full scale
        // The swell reaches a factor of 1.5, so the peak is about 0.8 * 1.5 = 1.2.
        return static_cast<float>(0.8 * std::sin(twoPi * 997.0 * x) *
                                  (1.0 + 0.5 * std::sin(twoPi * 3.0 * x)));
    case 1: { // another tone with a little deterministic noise
        // The unsigned product wraps by definition, so the noise depends on t alone. The upper 24
        // bits divided by 2^24 give 0 to just under 1, which makes the noise run from -0.05 to
        // 0.05.
        const uint32_t h = static_cast<uint32_t>(t) * 2654435761u;
        return static_cast<float>(0.6 * std::sin(twoPi * 440.0 * x + 1.0) +
                                  0.1 * ((h >> 8) / 16777216.0 - 0.5));
    }
    case 2: // a gain between 0.1 and 1
        return static_cast<float>(0.55 + 0.45 * std::sin(twoPi * 5.0 * x));
    default: // a level: the magnitude of signal 0
        return std::fabs(signal(0, t));
    }
}

// Four audio outputs, one per test signal, streaming from the start.
class SignalSource : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new SignalSource(); }
    // The pins are listed in signal order, so plug k of this unit carries signal k; the
    // connections in the test rely on that.
    void listPins(ug_pin_list& pins) override {
        for (int k = 0; k < 4; ++k)
            listPin(pins, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out[k]);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&SignalSource::render);
        // Marks each output as running from the first sample, so that the connected modules are
        // told that the signal changes.
        for (UPlug* plug : plugs)
            plug->setStreaming(sampleClock, ST_RUN);
        return 0;
    }
    void render(int start, int count) {
        // The offset start applies to the buffer alone. The signal time is sampleClock + i, so
        // sampleClock has to be the time of the sample at start; otherwise the two hosts would
        // hear shifted signals.
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < count; ++i)
                out[k][start + i] = signal(k, sampleClock + i);
    }
    float* out[4] = {};
};

// Records every value that reaches its inputs, by input, with its time, into storage made
// beforehand (so that running allocates nothing).
class ValueCapture : public ug_base {
public:
    // The limit is per input. Values beyond it are dropped, which then shows up as a differing
    // count in the comparison.
    static constexpr size_t kMaxValues = 2048;
    static constexpr size_t kMaxBytes = 256;
    // The bytes are held inside the struct, so storing a value in the reserved list needs no heap
    // memory.
    struct Value {
        int64_t time = 0;
        int32_t size = 0;
        uint8_t bytes[kMaxBytes] = {};
        std::vector<uint8_t> raw() const { return std::vector<uint8_t>(bytes, bytes + size); }
    };
    ug_base* clone(CloneMap&) override { return new ValueCapture(); }
    // Adds a plug and its list together, so that values[pinIndex] belongs to the plug with that
    // index. A plug added in another way would break this match.
    UPlug* addInput(int dataType) {
        auto* plug = new UPlug(this, DR_IN, dataType);
        addPlug(plug);
        plug->allocateValue();
        if (dataType == DT_BLOB) // room for the level-history frames
            plug->valueAs<MpBlob>()->reserve(kMaxBytes);
        // The reserved capacity is also the limit that handleEvent tests, so the list does not
        // grow while the graph runs.
        values.emplace_back().reserve(kMaxValues);
        return plug;
    }
    int open() override {
        ug_base::open();
        // There is nothing to do per sample; the recording happens in handleEvent.
        setSubProcess(&ug_base::subProcessNothing);
        return 0;
    }
    void handleEvent(DspEvent* e) override {
        if (e->eventType == kEventPinValue && e->pinIndex >= 0 &&
            e->pinIndex < static_cast<int>(values.size())) {
            auto& list = values[static_cast<size_t>(e->pinIndex)];
            // A value that is too large or comes when the list is full is left out whole, not cut
            // short.
            if (list.size() < list.capacity() && e->payloadSize >= 0 &&
                static_cast<size_t>(e->payloadSize) <= kMaxBytes) {
                Value& v = list.emplace_back();
                v.time = e->timeStamp;
                v.size = e->payloadSize;
                std::memcpy(v.bytes, e->data(), static_cast<size_t>(e->payloadSize));
            }
        }
        // The base class still gets the event after the copy, so the pin is updated as in other
        // units.
        ug_base::handleEvent(e);
    }
    std::vector<std::vector<Value>> values;
};

// The id creates the module through the engine's factory, and create makes the second instance for
// the direct host; both must name the same module.
struct ModuleCase {
    const char16_t* id;
    gmpi::IMpUnknown* (*create)();
    std::vector<int> signals; // the test signal of each audio input, in pin order
};

// Built on first use and then left unchanged, since the test keeps pointers to its elements.
const std::vector<ModuleCase>& cases() {
    static const std::vector<ModuleCase> list = {
        {u"KV Loudness", &Ebu128LoudnessMeter::create, {0, 1}},
        {u"OM PDR", &OM_PDR::create, {2}},
        {u"KV Peak", &Peak::create, {0, 1}},
        {u"KV Hard Knee", &HardKnee::create, {3}},
        {u"KV Peak Hold", &PeakHold::create, {2}},
        {u"KV SmootherG", &SmootherGausian::create, {2}},
        {u"VX SignalPeakScroller", &TavrixGraph::create, {0, 1, 2, 3}},
        {u"KV PeakMeterHold", &PeakMeterHold::create, {3}},
    };
    return list;
}

// The raw value the engine's default setter sends for a control input's default text.
std::vector<uint8_t> defaultRaw(const InterfaceObject& pin) {
    const std::u16string& text = pin.getDefault();
    // The byte form must match the pin's type, because the direct host is given raw bytes. Other
    // types give an empty result, which the caller takes as a sign to leave the pin alone.
    switch (pin.getDatatype()) {
    case DT_FLOAT:
        return tavrix::test::rawForHost(wcstodText(text));
    case DT_BOOL:
        return tavrix::test::rawForHost(wcstolText(text) != 0);
    case DT_ENUM:
    case DT_INT:
        // The cast fixes the width at 32 bits, whatever integer type the parser returns.
        return tavrix::test::rawForHost(static_cast<int32_t>(wcstolText(text)));
    default:
        return {};
    }
}

// The values an output sent, keeping the last of several at one time (as the engine's
// event list does).
std::vector<std::pair<int64_t, std::vector<uint8_t>>> lastPerTime(const tavrix::test::SdkTestHost& host,
                                                                  int pin) {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> out;
    for (const auto& v : host.pinValues()) {
        if (v.pin != pin)
            continue;
        // Values at times 10, 10 and 25 become two entries, the first holding the second value
        // sent at 10. This needs values of one pin at one time to follow each other, as just the
        // last entry is looked at.
        if (!out.empty() && out.back().first == v.time)
            out.back().second = v.bytes;
        else
            out.emplace_back(v.time, v.bytes);
    }
    return out;
}

} // namespace

TEST(LoudnessModulesHosting, GraphOutputMatchesDirectHostSampleForSample) {
    // Registration and loading come first, because the lookups by id below depend on them.
    registerAllModules();
    ModuleFactory::instance().loadModuleDatabase();
    enginetest::TestGraph g(kRate, kBlock);

    auto* source = g.add<SignalSource>();
    auto* capture = g.add<ValueCapture>();
    struct Hosted {
        const ModuleCase* c;
        ug_base* unit;
        Module_Info* info;
        std::map<int, int> captureInput;         // control output plug -> capture input
        std::map<int, std::vector<float>> audio; // audio output plug -> samples
    };
    std::vector<Hosted> hosted;
    for (const ModuleCase& c : cases()) {
        Module_Info* info = ModuleFactory::instance().getModuleInfo(c.id);
        ASSERT_NE(info, nullptr) << wideToUtf8(c.id);
        ug_base* unit = g.top->createUnitById(c.id);
        ASSERT_NE(unit, nullptr) << wideToUtf8(c.id);
        // Makes sure that the unit is the engine's host for SDK modules, so the comparison really
        // covers that path.
        ASSERT_NE(dynamic_cast<ug_plugin3_sdk*>(unit), nullptr);
        unit->onPlugsCreated();
        Hosted h{&c, unit, info, {}, {}};
        size_t audioIn = 0;
        for (UPlug* plug : unit->plugs) {
            if (plug->direction == DR_IN && plug->dataType == DT_AUDIO) {
                // Checked before signals is indexed; the count after the loop catches the opposite
                // case, a module with fewer audio inputs than signals listed.
                ASSERT_LT(audioIn, c.signals.size());
                g.connect(source->plugs[static_cast<size_t>(c.signals[audioIn++])], plug);
            } else if (plug->direction == DR_OUT && plug->dataType == DT_AUDIO) {
                h.audio[plug->index].reserve(static_cast<size_t>(kBlocks) * kBlock);
            } else if (plug->direction == DR_OUT) {
                // Taken before addInput enlarges the plug list, so this is the index the new input
                // is about to get.
                h.captureInput[plug->index] = static_cast<int>(capture->plugs.size());
                g.connect(plug, capture->addInput(plug->dataType));
            }
        }
        EXPECT_EQ(audioIn, c.signals.size());
        hosted.push_back(std::move(h));
    }
    g.finish();

    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    // Input and output share the same buffers, which does not matter to the modules: their audio
    // comes from source.
    const float* ins[2] = {left.data(), right.data()};
    int64_t allocations = 0;
    for (int b = 0; b < kBlocks; ++b) {
        {
            // Counted once the graph runs steadily (after its first blocks).
            tavrix::test::ScopedAllocationCount count;
            g.master->processBlock(kBlock, ins, outs, 2, 2);
            // The first eight blocks are left out, so memory taken while the graph settles does
            // not count.
            if (b >= 8)
                allocations += count.count();
        }
        // The block buffers are copied before the next processBlock call, and outside the counting
        // scope, so that the test's own copying is not counted as an allocation.
        for (Hosted& h : hosted)
            for (auto& [index, samples] : h.audio) {
                const float* block = h.unit->plugs[static_cast<size_t>(index)]->getSampleBlock();
                samples.insert(samples.end(), block, block + kBlock);
            }
    }
    // Checked ahead of the comparisons, since lost events would explain differing values further
    // down.
    EXPECT_EQ(g.master->eventOverflows(), 0);
    EXPECT_EQ(allocations, 0);

    for (const Hosted& h : hosted) {
        SCOPED_TRACE(wideToUtf8(h.c->id));
        tavrix::test::SdkTestHost host(kRate, kBlock);
        host.attach(h.c->create());
        // Pins are described in plug order, so that plug->index means the same pin in both hosts.
        std::vector<tavrix::test::SdkPinDescription> pins;
        for (UPlug* plug : h.unit->plugs)
            pins.push_back({plug->direction, plug->dataType});
        host.describePins(pins);
        host.setModuleName(wideToUtf8(h.info->getName()));
        size_t audioIn = 0;
        for (UPlug* plug : h.unit->plugs) {
            if (plug->direction != DR_IN)
                continue;
            if (plug->dataType == DT_AUDIO) {
                const int which = h.c->signals[audioIn++];
                // The signal number is captured by value, because audioIn moves on and the
                // callback runs later, during host.run.
                host.connectAudioIn(plug->index, [which](int64_t t, float* out, int32_t n) {
                    for (int32_t i = 0; i < n; ++i)
                        out[i] = signal(which, t + i);
                });
            } else if (const InterfaceObject* pin = h.info->getPin(plug->pinId)) {
                // The defaults are set before open, so that the module starts from the same
                // control values as in the graph.
                const auto raw = defaultRaw(*pin);
                if (!raw.empty())
                    host.setPinRaw(0, plug->index, raw);
            }
        }
        ASSERT_EQ(host.open(), gmpi::MP_OK);
        // 900 blocks of 64 make 57600 samples, the same length as the graph run.
        host.run(static_cast<int64_t>(kBlocks) * kBlock);
        EXPECT_TRUE(host.errors().empty());

        for (const auto& [index, samples] : h.audio) {
            const std::vector<float>& direct = host.audioOut(index);
            ASSERT_EQ(direct.size(), samples.size()) << "output " << index;
            size_t firstDifference = samples.size();
            // The bytes are compared instead of the floats, so 0.0 and -0.0 count as different and
            // identical NaNs as equal. The search stops at the first difference, which gives one
            // message per output rather than thousands.
            for (size_t i = 0; i < samples.size(); ++i)
                if (std::memcmp(&samples[i], &direct[i], sizeof(float)) != 0) {
                    firstDifference = i;
                    break;
                }
            EXPECT_EQ(firstDifference, samples.size()) << "output " << index;
            // Two silent outputs would match as well, so the summed magnitude must be above zero.
            double level = 0;
            for (float x : samples)
                level += std::fabs(x);
            EXPECT_GT(level, 0.0) << "output " << index; // the signals went through
        }
        for (const auto& [index, input] : h.captureInput) {
            const auto direct = lastPerTime(host, index);
            const auto& engine = capture->values[static_cast<size_t>(input)];
            // Equal counts are required before the loop indexes engine with positions from direct.
            ASSERT_EQ(engine.size(), direct.size()) << "output " << index;
            // A control output that sent nothing in either host would otherwise pass without
            // comparing anything.
            ASSERT_FALSE(direct.empty()) << "output " << index;
            for (size_t i = 0; i < direct.size(); ++i) {
                // Time and bytes are checked apart, so a failure tells a late value from a wrong
                // one.
                EXPECT_EQ(engine[i].time, direct[i].first) << "output " << index << " value " << i;
                EXPECT_EQ(engine[i].raw(), direct[i].second) << "output " << index << " value " << i;
            }
        }
    }
}
