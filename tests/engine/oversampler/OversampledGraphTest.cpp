// Oversampled containers running in an engine built from a patch document: the delay of an
// impulse against the latency the engine reports, the passband and the alias rejection of a
// sine sweep, events crossing the boundary in both directions, refused factors, and a
// running graph that never touches the heap.
#include "engine/containers/ContainerUnits.h"
#include "engine/containers/ug_patch_automator.h"
#include "engine/oversampler/OversamplerDesign.h"
#include "engine/oversampler/ug_oversampler.h"
#include "engine/oversampler/ug_oversampler_io.h"
#include "engine/units/KvException.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

using namespace enginetest;

namespace {
constexpr double pi = std::numbers::pi;

// Writes a sine of `frequency` (fraction of its own, inner, rate) at a level of 0.5.
class InnerSine : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new InnerSine(); }
    void listPins(ug_pin_list& p) override {
        listPin(p, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&InnerSine::run);
        plugs[0]->setStreaming(0, ST_RUN);
        return 0;
    }
    void run(int start, int count) {
        for (int i = 0; i < count; ++i)
            out[start + i] = static_cast<float>(0.5 * std::sin(2.0 * pi * frequency * static_cast<double>(sampleClock + i)));
    }
    float* out = nullptr;
    static inline double frequency = 0.0;
};

ug_base* createRecorder() {
    return new RecorderUnit();
}
ug_base* createInnerSine() {
    return new InnerSine();
}

void registerTestUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerLoadingModules();
        registerContainerUnits(); // the patch automator and the parameter routing units
        registerLegacyModule(u"OS Test Recorder", 9001, 32829, nullptr, &createRecorder, 0x100);
        registerLegacyModule(u"OS Test Sine", 9002, 32829, nullptr, &createInnerSine, 0x100);
    });
}

std::string hostControlParameter(int handle, int hostControl, int value) {
    return "<Parameter DataType=\"24\" Handle=\"" + std::to_string(handle) + "\" HostControl=\"" +
           std::to_string(hostControl) + "\" Module=\"2\"><patch-list><s>" + std::to_string(value) +
           "</s></patch-list></Parameter>";
}

// The usual stereo patch with oversampling rate `requested` and filter `setting`, each channel
// passed through two adders inside.
std::string oversampledPassThrough(int requested, int setting, const std::string& extraModules = "",
                                   const std::string& extraLines = "") {
    return document(stereoPatch(hostControlParameter(900, 23, requested) + hostControlParameter(901, 24, setting),
                                module("Float Adder2", 4) + module("Float Adder2", 5) + module("Float Adder2", 6) +
                                    module("Float Adder2", 7) + extraModules,
                                line(3, 0, 4, 1) + line(4, 0, 5, 1) + line(5, 0, 3, 2) + line(3, 1, 6, 1) +
                                    line(6, 0, 7, 1) + line(7, 0, 3, 3) + extraLines));
}

struct Engine {
    Engine(float rate, const std::string& doc, int block = 64) {
        registerTestUnits();
        master = std::make_unique<KvAudioMaster>(rate, &shell, 1);
        master->setBlockSize(block);
        built = master->buildGraphFromText(doc);
        if (built)
            master->open();
    }
    ug_oversampler* oversampler() const {
        for (ug_base* u : master->getTopContainer()->getUnits())
            if (auto* o = dynamic_cast<ug_oversampler*>(u))
                return o;
        return nullptr;
    }
    // Runs the left input through in host blocks; answers left and right outputs.
    void run(const std::vector<float>& left, std::vector<float>& outLeft, std::vector<float>& outRight,
             int hostBlock = 100) {
        outLeft.assign(left.size(), 0.0f);
        outRight.assign(left.size(), 0.0f);
        std::vector<float> silence(left.size(), 0.0f);
        for (size_t at = 0; at < left.size(); at += static_cast<size_t>(hostBlock)) {
            const int n = static_cast<int>(std::min(left.size() - at, static_cast<size_t>(hostBlock)));
            const float* ins[2] = {left.data() + at, silence.data() + at};
            float* outs[2] = {outLeft.data() + at, outRight.data() + at};
            master->processBlock(n, ins, outs, 2, 2);
        }
    }
    TestShell shell;
    std::unique_ptr<KvAudioMaster> master;
    bool built = false;
};

// The delay of a sine of `cycles` per sample through the engine, in samples, from the phase
// of the output against the input (least squares over the settled part).
double phaseDelay(Engine& e, double cycles) {
    std::vector<float> in(16384), left, right;
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.5 * std::sin(2.0 * pi * cycles * static_cast<double>(i)));
    e.run(in, left, right);
    double s = 0.0, c = 0.0;
    for (size_t i = 4096; i < in.size(); ++i) {
        s += left[i] * std::sin(2.0 * pi * cycles * static_cast<double>(i));
        c += left[i] * std::cos(2.0 * pi * cycles * static_cast<double>(i));
    }
    // left ~ sin(w (i - delay)) = sin(w i) cos(w delay) - cos(w i) sin(w delay).
    return std::atan2(-c, s) / (2.0 * pi * cycles);
}

size_t peakIndex(const std::vector<float>& v) {
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::abs(v[i]) > std::abs(v[best]))
            best = i;
    return best;
}

// RMS level in dB of samples [from, end), relative to a sine of amplitude `amplitude`.
double levelDb(const std::vector<float>& v, size_t from, double amplitude) {
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += static_cast<double>(v[i]) * v[i];
    const double rms = std::sqrt(sum / static_cast<double>(v.size() - from));
    return 20.0 * std::log10(rms / (amplitude / std::sqrt(2.0)));
}
// A float from the top level (recorder 10) into an x4 oversampled container (plug 7, through
// IO Mod plug 4 to recorder 11), and back out from recorder 11 (plug 8 to recorder 12); the
// audio passes straight through.
std::string eventsDocument() {
    return document(
        R"(<Container Id="1"><Modules><Module Type="OS Test Recorder" Id="10"/><Module Type="OS Test Recorder" Id="12"/>)"
        R"(<Module Type="Container" Id="2" ExpandInline="0"><PatchManager MidiChannel="-1"><Parameters>)" +
        hostControlParameter(900, 23, 4) +
        R"(</Parameters></PatchManager><Plugs>
        <Plug Direction="0" Datatype="5"/><Plug Direction="0" Datatype="5"/>
        <Plug Direction="1" Datatype="5"/><Plug Direction="1" Datatype="5"/>
        <Plug Direction="0" Datatype="6"/><Plug Direction="1" Datatype="6"/></Plugs>
      <Modules><Module Type="IO Mod" Id="3"><Plugs>
            <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
            <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
            <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="5"/>
            <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="6"/>
            <Plug Direction="1" Datatype="6" TiedTo="2" TiedToPinIdx="7"/>
            <Plug Direction="0" Datatype="6" TiedTo="2" TiedToPinIdx="8"/>
          </Plugs></Module><Module Type="OS Test Recorder" Id="11"/></Modules>
      <Lines>)" +
        line(3, 0, 3, 2) + line(3, 1, 3, 3) + line(3, 4, 11, RecorderUnit::kFloatIn) +
        line(11, RecorderUnit::kFloatOut, 3, 5) + "</Lines></Module></Modules><Lines>" +
        line(10, RecorderUnit::kFloatOut, 2, 7) + line(2, 8, 12, RecorderUnit::kFloatIn) +
        "</Lines></Container>");
}

} // namespace

TEST(OversampledGraph, ImpulseDelayEqualsTheReportedLatency) {
    const struct {
        float rate;
        int requested, setting, factor, latency;
    } cases[] = {
        {44100.0f, 2, 7, 2, 14},  {48000.0f, 2, 7, 2, 14},  {96000.0f, 4, 7, 2, 14},  {44100.0f, 4, 7, 4, 14},
        {44100.0f, 2, 11, 2, 22}, {48000.0f, 2, 12, 2, 30}, {96000.0f, 4, 20, 2, 19}, {44100.0f, 4, 11, 4, 22},
        {48000.0f, 8, 7, 8, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, rate " << c.requested << ", filter " << c.setting);
        Engine e(c.rate, oversampledPassThrough(c.requested, c.setting));
        ASSERT_TRUE(e.built);
        ug_oversampler* os = e.oversampler();
        ASSERT_NE(os, nullptr);
        EXPECT_EQ(os->factor(), c.factor);
        EXPECT_EQ(os->getInnerMaster()->getSampleRate(), c.rate * c.factor);
        EXPECT_EQ(e.master->getLatency(), c.latency);
        std::vector<float> in(1000, 0.0f), left, right;
        in[300] = 1.0f;
        e.run(in, left, right);
        const int peak = static_cast<int>(peakIndex(left)) - 300;
        if (oversampling::isFirSetting(c.setting)) {
            EXPECT_EQ(peak, c.latency); // linear phase: the impulse lands exactly
        } else {
            // The elliptic filter delays high frequencies more than low ones: its impulse
            // peaks up to one sample after the delay at low frequencies.
            EXPECT_GE(peak, c.latency);
            EXPECT_LE(peak, c.latency + 1);
        }
        EXPECT_GT(left[peakIndex(left)], 0.5f);
        EXPECT_EQ(right[peakIndex(right)], 0.0f);
        // Low frequencies (1/100 of the rate) arrive delayed by the reported latency.
        Engine sine(c.rate, oversampledPassThrough(c.requested, c.setting));
        const double delay = phaseDelay(sine, 0.01);
        std::printf("  %6.0f Hz x%d filter %2d: reported %d, impulse peak %d, phase delay %.3f\n",
                    static_cast<double>(c.rate), c.factor, c.setting, c.latency, peak, delay);
        EXPECT_EQ(std::lround(delay), c.latency);
    }
}

TEST(OversampledGraph, InnerBlocksThatStartBetweenOuterSamplesKeepTheDelay) {
    // Host blocks of 441 give engine blocks of 63: inner blocks of 63 samples start at odd
    // phases of the outer grid, so spans begin and end between outer samples.
    for (int requested : {2, 4}) {
        for (int setting : {7, 11}) {
            SCOPED_TRACE(testing::Message() << "rate " << requested << ", filter " << setting);
            Engine e(44100.0f, oversampledPassThrough(requested, setting), calcDspBlockSize(441));
            ASSERT_TRUE(e.built);
            ASSERT_EQ(e.master->getBlockSize(), 63);
            const int latency = oversampling::reportedLatency(setting, requested);
            EXPECT_EQ(e.master->getLatency(), latency);
            std::vector<float> in(2205, 0.0f), left, right;
            in[500] = 1.0f;
            e.run(in, left, right, 441);
            const int peak = static_cast<int>(peakIndex(left)) - 500;
            EXPECT_GE(peak, latency);
            EXPECT_LE(peak, latency + (setting > 10 ? 0 : 1));
            // A steady sine comes out whole: no sample skipped or doubled at span edges.
            Engine sine(44100.0f, oversampledPassThrough(requested, setting), calcDspBlockSize(441));
            std::vector<float> tone(4410);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<float>(0.5 * std::sin(2.0 * pi * 1000.0 / 44100.0 * static_cast<double>(i)));
            sine.run(tone, left, right, 441);
            double worst = 0.0;
            for (size_t i = 1000; i < tone.size(); ++i)
                worst = std::max(worst, std::abs(static_cast<double>(left[i]) - 0.5 * std::sin(2.0 * pi * 1000.0 / 44100.0 *
                                                                           (static_cast<double>(i) - latency))));
            // A skipped or doubled sample would differ by 0.07 at 1 kHz; the elliptic filter's
            // ripple and the fraction of a sample of its delay stay well below.
            EXPECT_LT(worst, setting > 10 ? 0.001 : 0.035);
        }
    }
}

TEST(OversampledGraph, AnOuterImpulseReachesTheInnerGraphAt13FInnerSamples) {
    Engine e(44100.0f, oversampledPassThrough(2, 7));
    ASSERT_TRUE(e.built);
    ug_oversampler_in* input = e.oversampler()->inputUnit();
    ASSERT_NE(input, nullptr);
    ASSERT_GE(input->plugs.size(), 1u);
    EXPECT_EQ(input->getLatency(), 26);
    // 32 outer samples with the impulse first: 64 inner samples, one inner block, all of it
    // in the input unit's buffer afterwards.
    std::vector<float> in(32, 0.0f), left, right;
    in[0] = 1.0f;
    e.run(in, left, right, 32);
    const float* inner = input->plugs[0]->getSampleBlock();
    size_t best = 0;
    for (size_t i = 1; i < 64; ++i)
        if (std::abs(inner[i]) > std::abs(inner[best]))
            best = i;
    EXPECT_EQ(best, 26u);
    EXPECT_FLOAT_EQ(inner[26], 1.0f);
    EXPECT_NEAR(inner[27], 0.630263f, 1e-6f);
    EXPECT_NEAR(inner[25], 0.630263f, 1e-6f);
}

TEST(OversampledGraph, SineSweepPassbandAndAliasing) {
    // Passband: outer sines through the pass-through, level after the filters settle.
    const double passband[] = {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0};
    std::printf("oversampler x2 elliptic 7, 44100 Hz: passband\n  frequency Hz   level dB\n");
    for (double f : passband) {
        Engine e(44100.0f, oversampledPassThrough(2, 7));
        ASSERT_TRUE(e.built);
        std::vector<float> in(8192), left, right;
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(0.5 * std::sin(2.0 * pi * f / 44100.0 * static_cast<double>(i)));
        e.run(in, left, right);
        const double level = levelDb(left, 2048, 0.5);
        std::printf("  %12.0f   %8.3f\n", f, level);
        // The elliptic filter keeps within [-1, 0] dB up to 20.3 kHz; the 16-tap interpolation
        // adds its own droop at the top of the band.
        const double floor = f <= 15000.0 ? -1.05 : (f <= 19000.0 ? -1.6 : -3.0);
        EXPECT_LE(level, 0.05) << f;
        EXPECT_GE(level, floor) << f;
    }
    // Aliasing: a sine made inside the oversampled graph above the outer Nyquist frequency
    // folds back below it, attenuated by the elliptic stopband (48.56 dB at order 7 from
    // 0.24389 of the inner rate, that is 21.51 kHz).
    const double above[] = {23000.0, 24000.0, 30000.0, 40000.0, 43000.0};
    std::printf("oversampler x2 elliptic 7, 44100 Hz: aliasing of inner sines\n"
                "  inner Hz   folded to Hz   level dB\n");
    for (double f : above) {
        InnerSine::frequency = f / 88200.0;
        Engine e(44100.0f, oversampledPassThrough(2, 7, module("OS Test Sine", 20), line(20, 0, 5, 1)));
        ASSERT_TRUE(e.built);
        std::vector<float> in(8192, 0.0f), left, right;
        e.run(in, left, right);
        const double folded = std::abs(44100.0 * std::round(f / 44100.0) - f);
        const double level = levelDb(left, 2048, 0.5);
        std::printf("  %8.0f   %12.0f   %8.2f\n", f, folded, level);
        EXPECT_LE(level, -48.5) << f;
    }
}

TEST(OversampledGraph, EventsCrossTheBoundaryRetimed) {
    registerTestUnits();
    const std::string doc = eventsDocument();
    Engine e(44100.0f, doc);
    ASSERT_TRUE(e.built);
    ug_oversampler* os = e.oversampler();
    ASSERT_NE(os, nullptr);
    ASSERT_EQ(os->factor(), 4);
    auto* outer = dynamic_cast<RecorderUnit*>(e.master->findByHandle(10));
    auto* inner = dynamic_cast<RecorderUnit*>(e.master->findByHandle(11));
    auto* back = dynamic_cast<RecorderUnit*>(e.master->findByHandle(12));
    ASSERT_TRUE(outer && inner && back);
    EXPECT_EQ(inner->audioMaster, os->getInnerMaster());
    std::vector<float> in(200, 0.0f), left, right;
    e.run(in, left, right); // settle the start-up values
    inner->events.clear();
    back->events.clear();

    // Outer time t reaches the input unit at F t + offset and the inner graph 13 F later.
    const int64_t t = e.master->getSampleClock() + 10;
    outer->floatOut = 0.25f;
    outer->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(t);
    e.run(in, left, right);
    const int64_t offset = os->getClockOffset();
    ASSERT_EQ(inner->events.size(), 1u);
    EXPECT_EQ(inner->events[0].type, kEventPinValue);
    EXPECT_EQ(inner->events[0].time, 4 * t + offset + 13 * 4);
    EXPECT_EQ(inner->events[0].floatValue, 0.25f);

    // Inner time T leaves at (T + the output unit's latency - offset) / F.
    const int64_t innerTime = os->innerClock() + 40;
    inner->floatOut = 0.75f;
    inner->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(innerTime);
    e.run(in, left, right);
    ASSERT_EQ(back->events.size(), 1u);
    EXPECT_EQ(back->events[0].time, (innerTime + 4 - offset) / 4);
    EXPECT_EQ(back->events[0].floatValue, 0.75f);
}

TEST(OversampledGraph, StaticInputSettlesThenGoesOneOff) {
    for (int setting : {7, 11}) {
        SCOPED_TRACE(setting);
        Engine e(44100.0f, oversampledPassThrough(2, setting));
        ASSERT_TRUE(e.built);
        ug_oversampler_in* input = e.oversampler()->inputUnit();
        ug_oversampler_out* output = e.oversampler()->outputUnit();
        std::vector<float> in(3000, 0.0f), left, right;
        e.run(in, left, right);
        EXPECT_EQ(input->states[0], ug_oversampler_io::kStreaming);
        e.master->setInputSilent(0, true);
        e.master->setInputSilent(1, true);
        e.run(in, left, right);
        // The silent host input is static: both units settle, then skip the plug.
        EXPECT_EQ(input->states[0], ug_oversampler_io::kStatic);
        EXPECT_EQ(output->states[0], ug_oversampler_io::kStatic);
        EXPECT_EQ(e.oversampler()->plugs[2]->streamState, ST_STATIC);
        EXPECT_EQ(left.back(), 0.0f);
    }
}

TEST(OversampledGraph, UnsupportedFactorFailsTheBuild) {
    registerTestUnits();
    TestShell shell;
    KvAudioMaster master(44100.0f, &shell, 1);
    master.setBlockSize(64);
    try {
        master.buildGraphFromText(oversampledPassThrough(32, 7));
        FAIL() << "a factor of 32 was built";
    } catch (const KvException& e) {
        EXPECT_EQ(e.code, KvException::kOversamplingUnsupported);
        EXPECT_EQ(e.value1, 32);
        EXPECT_EQ(e.text, u"Oversampling factor 32 is not supported (1 to 16)");
    }
}

TEST(OversampledGraph, RunningNeverTouchesTheHeap) {
    for (int setting : {7, 11}) {
        SCOPED_TRACE(setting);
        Engine e(48000.0f, oversampledPassThrough(4, setting), calcDspBlockSize(441));
        ASSERT_TRUE(e.built);
        std::vector<float> left(441), right(441), inL(441), inR(441);
        const float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {left.data(), right.data()};
        int64_t allocations = -1;
        {
            tavrix::test::ScopedAllocationCount count;
            for (int block = 0; block < 400; ++block) {
                // Streaming, then silent (settling and one-off), then streaming again.
                const bool loud = (block / 50) % 2 == 0;
                for (size_t i = 0; i < inL.size(); ++i)
                    inL[i] = loud ? static_cast<float>(std::sin(0.01 * static_cast<double>(block * 441 + i))) : 0.0f;
                e.master->processBlock(441, ins, outs, 2, 2);
            }
            allocations = count.count();
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(e.master->eventOverflows(), 0);
    }
}

TEST(OversampledGraph, AVoiceCloneCopiesTheInnerGraphAndItsBoundary) {
    registerTestUnits();
    TestShell shell;
    KvAudioMaster master(44100.0f, &shell, 1);
    master.setBlockSize(64);
    ASSERT_TRUE(master.buildGraphFromText(oversampledPassThrough(4, 11)));
    ug_oversampler* os = nullptr;
    for (ug_base* u : master.getTopContainer()->getUnits())
        if ((os = dynamic_cast<ug_oversampler*>(u)))
            break;
    ASSERT_NE(os, nullptr);
    // As voice expansion marks them: everything inside a voice is copied per voice.
    os->flags |= UGF_POLYPHONIC;
    for (ug_base* u : os->getInnerContainer()->getUnits())
        u->flags |= UGF_POLYPHONIC;
    CloneMap map;
    auto* copy = dynamic_cast<ug_oversampler*>(os->cloneForVoice(&master, map));
    ASSERT_NE(copy, nullptr);
    master.getTopContainer()->addUg(copy); // owned by the graph from here on
    EXPECT_EQ(copy->factor(), 4);
    EXPECT_EQ(copy->filterSetting(), 11);
    ASSERT_TRUE(copy->getInnerContainer() && copy->inputUnit() && copy->outputUnit());
    EXPECT_NE(copy->getInnerContainer(), os->getInnerContainer());
    EXPECT_NE(copy->inputUnit(), os->inputUnit());
    EXPECT_EQ(copy->inputUnit()->oversampler, copy);
    EXPECT_EQ(copy->outputUnit()->oversampler, copy);
    EXPECT_EQ(copy->outputUnit()->getLatency(), os->outputUnit()->getLatency());
    EXPECT_EQ(copy->getInnerMaster()->getSampleRate(), 176400.0f);
    EXPECT_EQ(copy->outputUnit()->audioMaster, copy->getInnerMaster());
    // Every boundary plug of the copy is carried by the copy's own resampling units.
    ASSERT_EQ(copy->boundaryMap().size(), os->boundaryMap().size());
    for (size_t i = 0; i < copy->boundaryMap().size(); ++i) {
        SCOPED_TRACE(i);
        UPlug* counterpart = copy->boundaryMap()[i];
        ASSERT_NE(counterpart, nullptr);
        EXPECT_TRUE(counterpart->owner == copy->inputUnit() || counterpart->owner == copy->outputUnit());
        EXPECT_EQ(counterpart->index, os->boundaryMap()[i]->index);
    }
    for (size_t k = 0; k < copy->inputUnit()->outerPlugs.size(); ++k)
        EXPECT_EQ(copy->inputUnit()->outerPlugs[k]->owner, copy);
    // The copied inner graph is wired like the prototype's: the output unit's first input is
    // driven by the copy of what drives the prototype's.
    UPlug* driven = copy->outputUnit()->plugs[0];
    ASSERT_EQ(driven->connections.size(), 1u);
    ug_base* driver = os->outputUnit()->plugs[0]->connections[0]->owner;
    EXPECT_EQ(driven->connections[0]->owner, map[driver]);
    EXPECT_EQ(driven->connections[0]->owner->audioMaster, copy->getInnerMaster());
    // Both run: the copy opens with its own rings and taps and processes its (silent) inputs.
    master.open();
    std::vector<float> in(64, 0.25f), out(64);
    const float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {out.data(), out.data()};
    for (int i = 0; i < 20; ++i)
        master.processBlock(64, ins, outs, 2, 2);
    EXPECT_EQ(copy->innerClock(), os->innerClock());
    EXPECT_EQ(copy->innerClock(), 20 * 64 * 4);
    EXPECT_EQ(copy->outputUnit()->firRings.size(), copy->outputUnit()->plugs.size());
}

TEST(OversampledGraph, InnerCpuCountersReachTheEnclosingContainer) {
    Engine e(44100.0f, oversampledPassThrough(2, 7));
    ASSERT_TRUE(e.built);
    std::vector<float> in(256, 0.0f), left, right;
    e.run(in, left, right);
    auto* adder = dynamic_cast<ug_base*>(e.master->findByHandle(5));
    ASSERT_NE(adder, nullptr);
    ASSERT_EQ(adder->audioMaster, e.oversampler()->getInnerMaster());
    adder->cpuSum = 100.0f;
    e.master->gatherCpuStatistics(1.0f);
    EXPECT_EQ(adder->cpuSum, 0.0f);
    EXPECT_EQ(e.oversampler()->cpuSum, 0.0f);
    EXPECT_EQ(e.master->getTopContainer()->cpuSum, 100.0f);
}

TEST(OversampledGraph, RunsAfterTheEnclosingPatchAutomatorWhenAUnitInsideAsks) {
    registerTestUnits();
    TestShell shell;
    KvAudioMaster master(44100.0f, &shell, 1);
    master.setBlockSize(64);
    ASSERT_TRUE(master.buildGraphFromText(oversampledPassThrough(2, 7)));
    ug_oversampler* os = nullptr;
    for (ug_base* u : master.getTopContainer()->getUnits())
        if ((os = dynamic_cast<ug_oversampler*>(u)))
            break;
    ASSERT_NE(os, nullptr);
    ug_patch_automator* automator = master.getTopContainer()->getPatchAutomator();
    ASSERT_NE(automator, nullptr);
    const size_t before = os->plugs.size();
    os->onPostBuild(); // nothing asked: nothing added
    EXPECT_EQ(os->plugs.size(), before);
    // What a parameter setter inside does (ug_container::connectToParent from inside).
    os->getInnerContainer()->connectToParent(os->inputUnit()->plugs[0]);
    EXPECT_TRUE(os->flags & UGF_NEVER_SUSPEND);
    os->onPostBuild();
    ASSERT_EQ(os->plugs.size(), before + 1);
    UPlug* midi = os->plugs.back();
    EXPECT_EQ(midi->dataType, DT_MIDI);
    EXPECT_EQ(midi->direction, DR_IN);
    ASSERT_EQ(midi->connections.size(), 1u);
    EXPECT_EQ(midi->connections[0], automator->plugs[ug_patch_automator::kHiddenOutput]);
}

TEST(OversampledGraph, ValuesCrossingTheBoundaryEveryBlockNeverTouchTheHeap) {
    registerTestUnits();
    Engine e(48000.0f, eventsDocument(), calcDspBlockSize(441));
    ASSERT_TRUE(e.built);
    auto* outer = dynamic_cast<RecorderUnit*>(e.master->findByHandle(10));
    auto* inner = dynamic_cast<RecorderUnit*>(e.master->findByHandle(11));
    auto* back = dynamic_cast<RecorderUnit*>(e.master->findByHandle(12));
    ASSERT_TRUE(outer && inner && back);
    std::vector<float> left(441), right(441), inL(441, 0.1f), inR(441, -0.1f);
    const float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {left.data(), right.data()};
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < 300; ++block) {
            const int64_t now = e.master->getSampleClock();
            outer->floatOut = static_cast<float>(block);
            outer->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(now + block % 400);
            inner->floatOut = static_cast<float>(-block);
            inner->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(e.oversampler()->innerClock() + 3 * block);
            for (size_t i = 0; i < inL.size(); ++i)
                inL[i] = static_cast<float>(0.5 * std::sin(0.02 * static_cast<double>(block * 441 + i)));
            e.master->processBlock(441, ins, outs, 2, 2);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(e.master->eventOverflows(), 0);
    EXPECT_GT(inner->events.size(), 250u); // the values kept arriving inside ...
    EXPECT_GT(back->events.size(), 250u);  // ... and outside
}
