// What every built-in unit shares: the guarded curve lookup and clamps, the routine choice
// from stream states with sleeping and waking (on the Clipper, the smallest complete unit),
// the output smoother, and the build boundary for units whose open throws.
#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/ug_output_smoother.h"
#include "tests/engine/SynthRuntimeTestSupport.h"
#include "tests/engine/ugens/UgenTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <type_traits>

using namespace ugentest;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

// Positions are clamped to 0..N - 2 before the lookup. With six entries, 3.25 gives 40 + 0.25 * 10
// = 42.5, while 4.5 gives entry 4, which is 50, and not the 55 that plain interpolation would
// give. NaN of either sign reads entry 0, like an input below the range.
TEST(CurveLookup, InterpolatesInsideAndClampsAtBothEndsAndSurvivesNaNAndInfinity) {
    const float table[6] = {10, 20, 30, 40, 50, 60};
    const struct {
        float x;
        float expected;
    } cases[] = {
        {0.0f, 10},  {0.5f, 15},    {3.25f, 42.5f}, {3.5f, 45},     {4.0f, 50}, // entry N - 2
        {4.5f, 50},  {1e30f, 50},   {kInf, 50},     {-1.0f, 10},    {-0.0f, 10},
        {-kInf, 10}, {kNaN, 10},    {-kNaN, 10},    {1e-40f, 10.0f}, // a denormal reads entry 0
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ugens::lookupCurve(table, 6, c.x), c.expected) << c.x;
}

TEST(CurveLookup, ClampsAndIndicesStayFiniteForNonFiniteInputs) {
    // NaN compares false with both bounds, so it takes the separate fallback in the last argument.
    // The infinities are ordinary out-of-range values and land on the nearer bound.
    EXPECT_EQ(ugens::clampFinite(kNaN, 0.0f, 1.0f, 0.25f), 0.25f);
    EXPECT_EQ(ugens::clampFinite(kInf, 0.0f, 1.0f, 0.25f), 1.0f);
    EXPECT_EQ(ugens::clampFinite(-kInf, 0.0f, 1.0f, 0.25f), 0.0f);
    EXPECT_EQ(ugens::clampFinite(0.5f, 0.0f, 1.0f, 0.25f), 0.5f);
    // The limit of 99 is itself a valid result, so it is the last index and not a count. Fractions
    // are cut off, which makes 2.9 into 2, and NaN becomes index 0.
    const struct {
        float x;
        int32_t expected;
    } cases[] = {{kNaN, 0}, {-3.0f, 0}, {-kInf, 0}, {0.0f, 0}, {2.9f, 2}, {99.0f, 99}, {150.0f, 99}, {kInf, 99}};
    for (const auto& c : cases)
        EXPECT_EQ(ugens::guardedIndex(c.x, 99), c.expected) << c.x;
    // 1e300 does not fit in a 64-bit integer, and converting such a value is undefined in C++, so
    // the limit has to be applied while the value is still a double.
    EXPECT_EQ(ugens::guardedIndex64(1e300, 1000), 1000);
    EXPECT_EQ(ugens::guardedIndex64(std::nan(""), 1000), 0);
}

// ---- Routine choice, announcements, sleep and wake (the Clipper) -------------------------------

namespace {
// These are plug indices, handed to drive and record, so their order has to match the order of the
// unit's plugs.
enum ClipperPlug { kSignal, kHi, kLo, kOut };

// One scenario: the steps that drive the signal plug, the two limits, and what must come out. A
// step gives its time, whether it streams, the held value, and the wave function used while
// streaming. In the announced pairs, 1 stands for a one-off change and 2 for streaming.
struct ClipperCase {
    const char* name;
    std::vector<SignalSource::Step> signal;
    float hi; // NaN: the pin's default (5 V)
    float lo;
    std::vector<std::pair<int64_t, float>> expected; // (time, output)
    std::vector<std::pair<int64_t, int>> announced;  // what the receiver is told
    bool asleepAtEnd;
};

// Rises by 0.002 a sample from -1, so it crosses both default limits within a 1000-sample run: it
// reaches -0.2 at 400 and 0.5 at 750. At 700 it passes through unchanged as 0.4, and at 900 its
// 0.8 is clipped to 0.5.
float rampWave(int64_t t) {
    return -1.0f + 0.002f * static_cast<float>(t);
}
} // namespace

TEST(ClipperPattern, ChoosesItsRoutineFromStreamStatesAnnouncesAndSleeps) {
    // The last case fixes the order of the two comparisons. With hi at 0.1 and lo at 0.3, an input
    // of 0 is above neither limit and gives lo, while 0.5 is not below lo and gives hi. Limiting
    // to lo first and then to hi would give 0.1 for both inputs.
    const ClipperCase cases[] = {
        {"static above hi, defaults", {{0, false, 0.7f, nullptr}}, kNaN, kNaN, {{0, 0.5f}, {900, 0.5f}}, {{0, 1}}, true},
        {"static below lo, defaults", {{0, false, -0.3f, nullptr}}, kNaN, kNaN, {{0, -0.2f}}, {{0, 1}}, true},
        {"static inside", {{0, false, 0.1f, nullptr}}, kNaN, kNaN, {{0, 0.1f}}, {{0, 1}}, true},
        {"one-off change wakes it, then it sleeps again",
         {{0, false, 0.7f, nullptr}, {300, false, 0.1f, nullptr}},
         kNaN,
         kNaN,
         {{299, 0.5f}, {300, 0.1f}, {900, 0.1f}},
         {{0, 1}, {300, 1}},
         true},
        {"two changes at one time: one announcement",
         {{0, false, 0.7f, nullptr}, {300, false, 0.3f, nullptr}, {300, false, 0.2f, nullptr}},
         kNaN,
         kNaN,
         {{300, 0.2f}},
         {{0, 1}, {300, 1}},
         true},
        {"streaming", {{0, true, 0.0f, &rampWave}}, kNaN, kNaN, {{0, -0.2f}, {500, 0.0f}, {700, 0.4f}, {900, 0.5f}},
         {{0, 2}}, false},
        {"streaming stops: one-off, then static and asleep",
         {{0, true, 0.0f, &rampWave}, {400, false, 0.05f, nullptr}},
         kNaN,
         kNaN,
         {{399, -0.2f}, {400, 0.05f}, {900, 0.05f}},
         {{0, 2}, {400, 1}},
         true},
        {"lo above hi gives lo below hi and hi above it",
         {{0, false, 0.0f, nullptr}, {300, false, 0.5f, nullptr}},
         0.1f,
         0.3f,
         {{0, 0.3f}, {300, 0.1f}},
         {{0, 1}, {300, 1}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitBench b(u"Clipper");
        SignalSource& signal = b.drive(kSignal);
        signal.steps = c.signal;
        // NaN is unequal to itself, so it has to be found with isnan. A plug without a source
        // keeps its default, which is how the cases marked as defaults test it.
        if (!std::isnan(c.hi))
            b.drive(kHi).hold(0, c.hi);
        if (!std::isnan(c.lo))
            b.drive(kLo).hold(0, c.lo);
        RecorderUnit& out = b.record(kOut);
        b.start();
        // The run covers the latest expected sample, 900, and leaves 600 samples after the latest
        // change, at 400, for the unit to settle and fall asleep.
        b.run(1000);
        for (const auto& [t, v] : c.expected)
            EXPECT_FLOAT_EQ(sampleAt(out, t), v) << t;
        // The whole list is compared, so a surplus announcement fails as surely as a missing one.
        // This is what proves that two changes at time 300 are announced once.
        EXPECT_EQ(announcements(out), c.announced);
        EXPECT_EQ(b.unit->sleeping, c.asleepAtEnd);
    }
}

// Steps through sleep and wake with 64-sample blocks. The total run is 64, 192, 640, 704 and
// finally 896 samples, and the sleeping flag is read at each of these points.
TEST(ClipperPattern, AStaticOutputIsWrittenForOneBlockThenTheUnitSleeps) {
    UnitBench b(u"Clipper", 48000.0f, 64);
    b.drive(kSignal).hold(0, 0.7f).hold(640, 0.2f);
    RecorderUnit& out = b.record(kOut);
    b.start();
    b.run(64);
    EXPECT_FALSE(b.unit->sleeping); // still writing its constant
    b.run(128);
    EXPECT_TRUE(b.unit->sleeping);
    // Brings the clock to exactly 640. The change due at sample 640 belongs to the next block, so
    // the unit must still be asleep here.
    b.run(640 - 192);
    EXPECT_TRUE(b.unit->sleeping);
    b.run(64); // the change at 640 wakes it
    EXPECT_FALSE(b.unit->sleeping);
    EXPECT_FLOAT_EQ(sampleAt(out, 640), 0.2f);
    // The unit slept through this sample, so 0.5 comes from the constant it left in its output
    // buffer. That is why it has to fill a whole block before sleeping: a partly filled block
    // would be heard again and again.
    EXPECT_FLOAT_EQ(sampleAt(out, 639), 0.5f);
    b.run(192);
    EXPECT_TRUE(b.unit->sleeping);
    EXPECT_FLOAT_EQ(sampleAt(out, 895), 0.2f);
}

// ---- Output smoother -------------------------------------------------------------------------

namespace {
// A smoother bound to a plug with a private buffer, announcing to a receiver.
struct SmootherBench {
    // The plugs are connected before open, and the private buffer is put in place before bind. It
    // is filled with -1, which none of the tests use as a target, so a sample left unwritten
    // stands out. The vector must not be resized later, as the plug holds a raw pointer to its
    // data.
    SmootherBench() {
        owner = g.add<RecorderUnit>();
        receiver = g.add<RecorderUnit>();
        g.connect(owner->plugs[RecorderUnit::kAudioOut], receiver->plugs[RecorderUnit::kAudioIn]);
        g.master->open();
        buffer.assign(2048, -1.0f);
        UPlug* out = owner->plugs[RecorderUnit::kAudioOut];
        out->storage.buffer = buffer.data();
        smoother.bind(out, 64);
    }
    // Counts the stop events still waiting at the receiver, whatever their time. The count adds up
    // from the last clearEvents call, so a test clears the queue before the part it measures.
    int stops() const {
        int n = 0;
        for (DspEvent* e = receiver->firstEvent(); e; e = receiver->nextEvent(e))
            n += e->eventType == kEventPinStreamingStop;
        return n;
    }
    TestGraph g{48000.0f, 64};
    RecorderUnit* owner = nullptr;
    RecorderUnit* receiver = nullptr;
    std::vector<float> buffer;
    ug_output_smoother smoother;
};
} // namespace

TEST(OutputSmoother, ReachesItsTargetExactlyAtSampleLInEveryMode) {
    // Targets such as 0.7 and -0.9 have no exact float form, so a ramp that only adds up its steps
    // could end slightly off. Lengths of 0 and -4 must act like a length of 1, and the jump mode
    // must ignore its 1500.
    const struct {
        int mode;
        int length;
        float from, to;
    } cases[] = {
        {ug_output_smoother::kLinear, 2, 0.0f, 0.7f},      {ug_output_smoother::kLinear, 3, 0.3f, -0.9f},
        {ug_output_smoother::kLinear, 7, 0.1f, 0.2f},      {ug_output_smoother::kLinear, 1500, 0.05f, 0.1f},
        {ug_output_smoother::kCubic, 2, 0.0f, 0.7f},       {ug_output_smoother::kCubic, 3, 0.3f, -0.9f},
        {ug_output_smoother::kCubic, 7, 0.1f, 0.2f},       {ug_output_smoother::kCubic, 1500, 0.05f, 0.1f},
        {ug_output_smoother::kJump, 1500, 0.05f, 0.1f},    {ug_output_smoother::kLinear, 0, 0.3f, -0.9f},
        {ug_output_smoother::kCubic, -4, 0.3f, -0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " length " << c.length);
        SmootherBench s;
        s.smoother.mode = c.mode;
        s.smoother.setTarget(0, c.from, 0);
        // Offset 2047 lies beyond the 1770 samples rendered below, so settling leaves the measured
        // part of the buffer alone.
        s.smoother.render(2047, 1); // settled at the start value, announced at another time
        s.receiver->clearEvents();
        ASSERT_TRUE(s.smoother.setTarget(10, c.to, c.length));
        const int l = c.mode == ug_output_smoother::kJump || c.length < 1 ? 1 : c.length;
        // Rendered in uneven spans.
        int done = 0;
        bool running = true;
        // The spans end at samples 1, 6, 70, 770 and 1770. A ramp of 7 thus ends on the first
        // sample of the third span, and one of 1500 ends in the middle of the last, so progress
        // has to carry over from one call to the next.
        for (int span : {1, 5, 64, 700, 1000}) {
            // render returns false in the span where the target is reached. From then on the test
            // fills in the constant itself, so within the loop below only the samples up to the
            // end of that span show the smoother's own work.
            if (running)
                running = s.smoother.render(done, span);
            else
                std::fill(s.buffer.begin() + done, s.buffer.begin() + done + span, c.to);
            done += span;
        }
        EXPECT_FALSE(running);
        EXPECT_EQ(s.buffer[static_cast<size_t>(l - 1)], c.to); // the L-th sample is the target
        for (int i = l - 1; i < done; ++i)
            ASSERT_EQ(s.buffer[static_cast<size_t>(i)], c.to) << i;
        EXPECT_EQ(s.stops(), 1); // one one-off announcement when it arrives
        EXPECT_EQ(s.smoother.currentValue, c.to);
    }
}

TEST(OutputSmoother, IgnoresTargetsThatAreNotFiniteAndKeepsItsValue) {
    for (float bad : {kNaN, kInf, -kInf}) {
        SmootherBench s;
        s.smoother.mode = ug_output_smoother::kLinear;
        s.smoother.setTarget(0, 0.25f, 0);
        EXPECT_FALSE(s.smoother.render(0, 4)); // a jump ends in its first sample
        s.smoother.settled = true;             // as the owner's routine marks it
        // A refused target returns false and must leave the settled flag, the value and the old
        // target alone. A NaN that got into the running value would stay there through all later
        // arithmetic.
        EXPECT_FALSE(s.smoother.setTarget(100, bad, 40));
        EXPECT_TRUE(s.smoother.settled);
        EXPECT_EQ(s.smoother.currentValue, 0.25f);
        EXPECT_EQ(s.smoother.target, 0.25f);
        // A finite value afterwards moves it as usual.
        EXPECT_TRUE(s.smoother.setTarget(200, 0.5f, 4));
        // The four-sample ramp starts at buffer offset 8, so its last sample, which has to equal
        // the target exactly, is at index 11.
        s.smoother.render(8, 8);
        EXPECT_EQ(s.buffer[11], 0.5f);
    }
}

// ---- Build boundary --------------------------------------------------------------------------

namespace {
// A unit whose open fails the way a unit's own open can: a shared-table lock that cannot be
// taken, or memory that cannot be had.
template <typename E> class ThrowingOpenUnit : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ThrowingOpenUnit(); }
    int open() override {
        ug_base::open();
        // std::system_error has no default constructor and needs an error code, so it gets its own
        // branch. The other branch works for exception types that can be made without arguments,
        // such as std::bad_alloc.
        if constexpr (std::is_same_v<E, std::system_error>)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        else
            throw E();
    }
};

// Has the signature of a MasterBuilder, so the runtime can call it in place of its normal builder.
// The exception leaves through master->open(), the return is not reached, and the unique_ptr
// destroys the master while the stack unwinds.
template <typename E> std::unique_ptr<KvAudioMaster> buildWithThrowingOpen(const MasterBuildRequest& request) {
    auto master = std::make_unique<KvAudioMaster>(request.sampleRate, request.shell, request.latencyCompensationMode);
    master->setBlockSize(request.dspBlockSize);
    auto* top = new ug_container();
    master->setTopContainer(top);
    auto* unit = new ThrowingOpenUnit<E>();
    top->addUg(unit);
    unit->createPlugs();
    master->open();
    return master;
}
} // namespace

TEST(BuildBoundary, AStandardExceptionFromAnOpenFailsTheBuildInsteadOfCrashing) {
    // The two types share only std::exception as a base: system_error is a runtime_error and
    // bad_alloc is not. A handler for runtime_error alone would let the second case through.
    const struct {
        const char* name;
        MasterBuilder builder;
    } cases[] = {
        {"failed lock", &buildWithThrowingOpen<std::system_error>},
        {"failed allocation", &buildWithThrowingOpen<std::bad_alloc>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The services and queues are declared before the runtime, which is given pointers to
        // them, so they are destroyed after it.
        runtimetest::RecordingServices services;
        runtimetest::TestQueues queues;
        SynthRuntime runtime;
        runtime.setMasterBuilder(c.builder);
        runtime.setMessageQueues(&queues);
        // The builder and queues are set first because prepare starts the build. The state is read
        // directly afterwards, so the failure has to be recorded by the time prepare returns.
        runtime.prepare(&services, 48000.0, 64, true);
        EXPECT_EQ(runtime.getState(), KvShellDsp::kBuildFailed);
    }
}
