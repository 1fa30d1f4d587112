// Delay lines: "Delay" and "Delay2" delay by the modulated part of their line, clamp times
// and read positions, keep their ring from open on (a change of time never allocates),
// sleep once their tail has played; "Compensated Delay" delays by its latency and reports a
// change of it; "Lookahead2" leaves the audio alone and makes the parallel paths late.
#include "engine/graph/LatencyAdjust.h"
#include "engine/hosting/ug_plugin3.h"
#include "engine/ugens/ug_delay.h"
#include "engine/ugens/ug_latency_units.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/engine/ugens/UgenTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace enginetest;

namespace {
// The tests wire a source, a unit under test and a recorder into a small graph, run it, and
// compare what was recorded at absolute sample times with times and values worked out by hand. Pin
// defaults and connections are made first, then finish(), then the runs; a latency known while
// building is read between PostBuildStuff_pass2 and finish(). Where heap use is counted, Runner
// drives the graph with buffers made beforehand. Live changes come from the float output of a
// RecorderUnit, and reported latencies are read from the map in the test shell. The last test
// needs no graph and checks registrations and pin descriptions.
constexpr int kIn = RecorderUnit::kAudioIn;
// Indices into plugs and into the listed pins of "Delay" and "Delay2", so the order must stay that
// of their listPins. The two latency units are laid out differently: time 0, input 1, output 2.
enum DelayPin { kSignalIn, kModulation, kSignalOut, kDelayTime, kInterpolate, kFeedback };

// A streaming audio source: signal(t) until stopAt, then zeros announced as static.
class SignalSource : public ug_base {
public:
    // A clone starts with the default silent signal and no stop; neither setting is carried over.
    ug_base* clone(CloneMap&) override { return new SignalSource(); }
    void listPins(ug_pin_list& pins) override {
        // The address of the buffer pointer is handed over here; run writes through out and never
        // sets it itself.
        listPin(pins, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out);
    }
    // The base class opens first, then run is installed and the output is announced as streaming
    // from time 0.
    int open() override {
        ug_base::open();
        setSubProcess(&SignalSource::run);
        plugs[0]->setStreaming(0, ST_RUN);
        return 0;
    }
    // Signals are functions of absolute time, so t comes from the sample clock while the write
    // index comes from start. With stopAt = 20, samples 0 to 19 follow signal, and sample 20 is
    // the first zero and carries the static announcement.
    void run(int start, int count) {
        for (int i = 0; i < count; ++i) {
            const int64_t t = sampleClock + i;
            out[start + i] = t < stopAt ? signal(t) : 0.0f;
            // The test for equality makes the announcement exactly once, stamped with the very
            // sample; run goes on writing zeros afterwards.
            if (t == stopAt)
                plugs[0]->setStreaming(t, ST_ONE_OFF);
        }
    }
    std::function<float(int64_t)> signal = [](int64_t) { return 0.0f; };
    // The default lies beyond any time a test can reach, so such a source streams to the end.
    int64_t stopAt = std::numeric_limits<int64_t>::max();
    float* out = nullptr;
};

// A lone sample of 1.0 turns a delay into a time that can be read off: sent at 100 and seen at
// 6100, it was delayed by 6000.
std::function<float(int64_t)> impulseAt(int64_t at) {
    return [at](int64_t t) { return t == at ? 1.0f : 0.0f; };
}

// Times at which the recorded samples are nonzero.
std::vector<int64_t> nonzeroTimes(const RecorderUnit& sink, int64_t until) {
    std::vector<int64_t> times;
    // The recorder is indexed without a check, so until must not exceed the number of samples
    // already run.
    for (int64_t t = 0; t < until; ++t)
        if (sink.samples[static_cast<size_t>(t)] != 0.0f)
            times.push_back(t);
    return times;
}

// Runs a hand-built graph in host blocks without allocating (TestGraph::run makes buffers).
class Runner {
public:
    // right_ is copied from left_, which relies on left_ being declared, and so built, first.
    explicit Runner(TestGraph& g, int hostBlock = 64) : g_(g), left_(static_cast<size_t>(hostBlock)), right_(left_) {}
    void run(int frames) {
        float* outs[2] = {left_.data(), right_.data()};
        // Host input and output share the same two buffers. That does no harm here because the
        // graphs get their signal from source units and the host output is not examined.
        const float* ins[2] = {left_.data(), right_.data()};
        const int block = static_cast<int>(left_.size());
        // The last block is cut to what remains: 100 frames with blocks of 64 run as 64 and 36, so
        // the clock advances by exactly the frames asked for.
        for (int done = 0; done < frames; done += block)
            g_.master->processBlock(std::min(block, frames - done), ins, outs, 2, 2);
    }

private:
    TestGraph& g_;
    std::vector<float> left_, right_;
};

// The signal path is connected on construction, but the graph is left unfinished so that a test
// can still set defaults and add sources before it calls g.finish().
struct DelayGraph {
    explicit DelayGraph(const char16_t* id, float rate = 48000.0f) : g(rate, 64) {
        delay = g.addById(id);
        source = g.add<SignalSource>();
        sink = g.add<RecorderUnit>();
        g.connect(source->plugs[0], delay->plugs[kSignalIn]);
        g.connect(delay->plugs[kSignalOut], sink->plugs[kIn]);
    }
    // The cast result is dereferenced unchecked, so the id must name a ug_delay or a class derived
    // from it, as "Delay2" does.
    ug_delay& unit() { return *dynamic_cast<ug_delay*>(delay); }
    TestGraph g;
    ug_base* delay = nullptr;
    SignalSource* source = nullptr;
    RecorderUnit* sink = nullptr;
};
} // namespace

// The modulation is mapped linearly onto the line: for "Delay" the share is (V + 5) / 10, for
// "Delay2" it is V / 10. At 0 V on 12000 samples that gives 6000 and 0.
TEST(Delay, ModulationPlacesTheReadPositionOnTheLine) {
    const struct {
        const char16_t* id;
        const char16_t* time; // nullptr: the pin's default
        const char16_t* modulation;
        int expectedLine;
        int expectedDelay;
    } cases[] = {
        {u"Delay", nullptr, nullptr, 12000, 12000},       // defaults: 0.25 s at +5 V
        {u"Delay", u"0.25", u"5", 12000, 12000},          // +5 V: the whole line
        {u"Delay", u"0.25", u"-5", 12000, 0},             // -5 V: no delay
        {u"Delay", u"0.25", u"0", 12000, 6000},           // 0 V: half
        {u"Delay", u"0.25", u"9", 12000, 12000},          // beyond the range: clamped to the ends
        {u"Delay", u"0.25", u"-9", 12000, 0},
        {u"Delay", u"0", u"5", 1, 1},                     // 0 s: a one-sample line
        {u"Delay", u"-3", u"5", 1, 1},                    // negative: the same
        {u"Delay2", u"0.25", u"0", 12000, 0},             // Delay2: 0 V no delay ...
        {u"Delay2", u"0.25", u"10", 12000, 12000},        // ... 10 V the whole line
        {u"Delay2", u"0.25", u"5", 12000, 6000},
    };
    for (const auto& c : cases) {
        // Index 5 is the digit in "Delay2" and the terminating zero in "Delay", so the read stays
        // inside both strings. The time is narrowed character by character, which suits its plain
        // ASCII digits.
        SCOPED_TRACE(testing::Message() << (c.id[5] == u'2' ? "Delay2" : "Delay") << " time "
                                        << (c.time ? std::string(c.time, c.time + std::char_traits<char16_t>::length(c.time)) : "default"));
        DelayGraph d(c.id);
        if (c.time)
            d.delay->plugs[kDelayTime]->setDefault(c.time);
        if (c.modulation)
            d.delay->plugs[kModulation]->setDefault(c.modulation);
        d.source->signal = impulseAt(100);
        d.g.finish();
        // The longest case brings the impulse out at 12100, so 12400 samples cover them all.
        d.g.run(12400, 256);
        EXPECT_EQ(d.unit().maxDelay(), c.expectedLine);
        // Comparing the whole list also proves that nothing else came out, neither a neighbour
        // smeared by interpolation nor a repeat.
        EXPECT_EQ(nonzeroTimes(*d.sink, 12400), std::vector<int64_t>{100 + c.expectedDelay});
        EXPECT_EQ(d.sink->samples[static_cast<size_t>(100 + c.expectedDelay)], 1.0f);
    }
}

// Converting NaN, infinity or 1e30 to an int is undefined in C++, so the limits must be applied
// while the value is still a float. The result stays within 1 to 480000, which is 10 s at 48 kHz;
// 1e-9 s gives 0.000048 samples and is lifted to 1.
TEST(Delay, LineLengthIsClampedInFloatBeforeItBecomesAnInteger) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float seconds;
        int expected;
    } cases[] = {{0.25f, 12000}, {20.0f, 480000}, {10.0f, 480000}, {0.0f, 1},   {-1.0f, 1},
                 {inf, 480000},  {-inf, 1},       {nan, 1},        {1e-9f, 1}, {1e30f, 480000}};
    for (const auto& c : cases)
        EXPECT_EQ(ug_delay::lineLength(48000.0f, c.seconds), c.expected) << c.seconds;

    // 20 s is limited to 10 s: the line and the ring it runs in.
    DelayGraph d(u"Delay");
    d.delay->plugs[kDelayTime]->setDefault(u"20");
    d.g.finish();
    d.g.run(64, 64);
    EXPECT_EQ(d.unit().maxDelay(), 480000);
    // The ring is two samples longer than the longest line.
    EXPECT_EQ(d.unit().ringCapacity(), 480002u);
}

// The share of the line is (-2.8125 + 5) / 10 = 0.21875, and 0.21875 * 48 = 10.5. The result has
// to be the same whether modulation and feedback stream or are static.
TEST(Delay, InterpolationReadsBetweenSamplesWhicheverInputsStream) {
    // -2.8125 V on a 48-sample line: 10.5 samples of delay. Without interpolation the
    // fraction is dropped and the delay rounds up to 11.
    for (int streamingInputs = 0; streamingInputs < 4; ++streamingInputs) {
        for (const bool interpolate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "streaming " << streamingInputs << " interpolate " << interpolate);
            DelayGraph d(u"Delay");
            d.delay->plugs[kDelayTime]->setDefault(u"0.001");
            d.delay->plugs[kInterpolate]->setDefault(interpolate ? u"1" : u"0");
            if (streamingInputs & 1) {
                auto* modulation = d.g.add<SignalSource>();
                // Audio samples carry a tenth of the voltage, so this is the same -2.8125 V as the
                // static default below.
                modulation->signal = [](int64_t) { return -0.28125f; };
                d.g.connect(modulation->plugs[0], d.delay->plugs[kModulation]);
            } else {
                d.delay->plugs[kModulation]->setDefault(u"-2.8125");
            }
            if (streamingInputs & 2) {
                auto* feedback = d.g.add<SignalSource>(); // streaming, but 0
                d.g.connect(feedback->plugs[0], d.delay->plugs[kFeedback]);
            }
            // On a ramp the value of a sample is its own time, so the output tells the read
            // position directly: at t = 100 it is 89.5 with interpolation and 89 without.
            d.source->signal = [](int64_t t) { return static_cast<float>(t); };
            d.g.finish();
            d.g.run(3000, 100);
            // Starting at 60 leaves out the time in which the 48-sample line fills. The numbers
            // stay small enough for a float to hold their halves exactly, so exact equality can be
            // asked for.
            for (int64_t t = 60; t < 3000; ++t) {
                const float expected = interpolate ? static_cast<float>(t) - 10.5f : static_cast<float>(t - 11);
                ASSERT_EQ(d.sink->samples[static_cast<size_t>(t)], expected) << t;
            }
        }
    }
}

TEST(Delay, NonFiniteModulationReadsTheWholeLine) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        DelayGraph d(u"Delay");
        d.delay->plugs[kDelayTime]->setDefault(u"0.001");
        auto* modulation = d.g.add<SignalSource>();
        modulation->signal = [bad](int64_t) { return bad; };
        d.g.connect(modulation->plugs[0], d.delay->plugs[kModulation]);
        d.source->signal = impulseAt(10);
        d.g.finish();
        d.g.run(200, 64);
        // +infinity and NaN give the whole line; -infinity is the far end: no delay.
        const int64_t expected = bad == -std::numeric_limits<float>::infinity() ? 10 : 58;
        EXPECT_EQ(nonzeroTimes(*d.sink, 200), std::vector<int64_t>{expected});
    }
}

// Both cases send the same impulse at 5 and see it first at 5 + 48 = 53; they differ only in what
// follows.
TEST(Delay, StaticInputPlaysItsTailThenSleepsUnlessFeedbackKeepsItAlive) {
    const struct {
        const char16_t* feedback;
        bool sleepsAtEnd;
    } cases[] = {{u"0", true}, {u"10", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sleepsAtEnd);
        DelayGraph d(u"Delay");
        d.delay->plugs[kDelayTime]->setDefault(u"0.001"); // 48 samples
        // 10 V of feedback is a gain of 1.0, so the impulse never fades and the unit has to stay
        // awake although its inputs are static.
        d.delay->plugs[kFeedback]->setDefault(c.feedback);
        d.source->signal = impulseAt(5);
        d.source->stopAt = 20; // then static zeros
        d.g.finish();
        d.g.run(2000, 64);
        EXPECT_EQ(d.sink->samples[53], 1.0f);
        EXPECT_EQ(d.delay->sleeping, c.sleepsAtEnd);
        if (c.sleepsAtEnd) {
            // The output went static once N + one block of silence had come out.
            bool announced = false;
            // Only a static announcement later than 53 counts, as an earlier one would have cut
            // off the impulse.
            for (const auto& s : d.sink->states)
                announced |= s.pin == kIn && s.state == ST_ONE_OFF && s.time > 53;
            EXPECT_TRUE(announced);
        } else {
            // Feedback 1.0 recirculates the impulse without decay (every N + 1 samples).
            const auto times = nonzeroTimes(*d.sink, 2000);
            // Returns at 53, 102, 151 and so on give 40 within 2000 samples, so 30 leaves room and
            // still shows that the recirculation lasts.
            ASSERT_GE(times.size(), 30u);
            EXPECT_EQ(times[1] - times[0], 49);
            EXPECT_EQ(d.sink->samples[static_cast<size_t>(times.back())], 1.0f);
        }
    }
}

TEST(Delay, ChangingTheTimeWhileRunningEmptiesTheLineWithoutAllocating) {
    DelayGraph d(u"Delay");
    auto* control = d.g.add<RecorderUnit>();
    // The recorder serves as a control source here. Setting floatOut alone sends nothing;
    // transmitCurrentValue delivers it at the given time.
    d.g.connect(control->plugs[RecorderUnit::kFloatOut], d.delay->plugs[kDelayTime]);
    d.source->signal = [](int64_t t) { return t == 10 || t == 2000 ? 1.0f : 0.0f; };
    d.g.finish();
    control->floatOut = 0.02f; // 960 samples
    control->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(0);
    // The capacity is taken before the first run and must be unchanged at the end, although the
    // line grows from 960 to 14400 samples on the way.
    const size_t capacity = d.unit().ringCapacity();
    // The runner is made before counting starts so that its own buffers are not counted.
    Runner runner(d.g, 100);
    int64_t allocations = 0;
    {
        tavrix::test::ScopedAllocationCount count;
        runner.run(500);
        // The impulse of t = 10 is in the line when the time changes: it never comes out.
        for (const float seconds : {0.01f, 0.3f, 0.001f, 0.04f}) {
            control->floatOut = seconds;
            // Seven samples past the clock puts the change inside a block, not on its edge.
            control->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(d.g.master->getSampleClock() + 7);
            runner.run(300);
        }
        // The last change falls at 1407, so the impulse of t = 2000 meets a settled 0.04 s line of
        // 1920 samples. The total of 500 + 4 * 300 + 4000 is the 5700 samples examined below.
        runner.run(4000);
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(d.unit().ringCapacity(), capacity);
    EXPECT_EQ(d.unit().maxDelay(), 1920);
    EXPECT_EQ(nonzeroTimes(*d.sink, 5700), std::vector<int64_t>{2000 + 1920});
}

TEST(DelayLines, SleepOnceStaticAndWakeWhenTheInputStreamsAgain) {
    const struct {
        const char16_t* id;
        int signalIn, signalOut, timePin;
        const char16_t* time;
        int delay;
    } cases[] = {
        {u"Delay", kSignalIn, kSignalOut, kDelayTime, u"0.001", 48},
        {u"Compensated Delay", 1, 2, 0, u"1", 48},
        {u"Lookahead2", 1, 2, 0, u"1", 0},
    };
    // The wave stays between 0.5 and 2.5 and never touches zero, so a sample lost while the unit
    // wakes cannot pass for signal.
    auto wave = [](int64_t t) { return std::sin(0.01f * static_cast<float>(t)) + 1.5f; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
        TestGraph g(48000.0f, 64);
        ug_base* unit = g.addById(c.id);
        // The qualified name selects the scripted source, which can switch between held and
        // streaming several times; the one defined above can only stop once.
        auto* source = g.add<ugentest::SignalSource>();
        source->hold(0, 0.0f).stream(1000, wave).hold(3000, 0.0f).stream(6000, wave);
        auto* sink = g.add<RecorderUnit>();
        g.connect(source->plugs[0], unit->plugs[static_cast<size_t>(c.signalIn)]);
        g.connect(unit->plugs[static_cast<size_t>(c.signalOut)], sink->plugs[kIn]);
        // Only the time is set. For "Delay" the modulation keeps its default of +5 V, which reads
        // the whole 48 samples.
        unit->plugs[static_cast<size_t>(c.timePin)]->setDefault(c.time);
        g.finish();
        Runner runner(g);
        const struct {
            int until;
            bool asleep;
        } phases[] = {{960, true}, {2048, false}, {5056, true}, {7040, false}};
        for (const auto& phase : phases) {
            // run takes a length while the phases are end times, hence the subtraction. The end
            // times are multiples of the 64-sample block and fall before 1000, inside the first
            // stream, well after 3000 and inside the second stream.
            runner.run(phase.until - static_cast<int>(g.master->getSampleClock()));
            EXPECT_EQ(unit->sleeping, phase.asleep) << phase.until;
        }
        // The range starts once the delayed wave has arrived and ends with the stream, so t -
        // delay always lies where the source played the wave.
        for (int64_t t = 1000 + c.delay; t < 3000; ++t)
            ASSERT_EQ(sink->samples[static_cast<size_t>(t)], wave(t - c.delay)) << t;
        for (int64_t t = 6000 + c.delay; t < 7040; ++t)
            ASSERT_EQ(sink->samples[static_cast<size_t>(t)], wave(t - c.delay)) << t;
        EXPECT_EQ(sink->samples[5000], 0.0f);
    }
}

TEST(CompensatedDelay, DelaysByItsLatencyAndReportsIt) {
    const struct {
        float rate;
        const char16_t* ms;
        int expected;
    } cases[] = {
        {44100.0f, u"1.5", 66}, // round(66.15)
        {48000.0f, u"1", 48},
        {44100.0f, u"0", 0}, // passes the input through
        {44100.0f, u"-2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TestGraph g(c.rate, 64, 1 << 16, 2);
        ug_base* delay = g.addById(u"Compensated Delay");
        ASSERT_NE(delay, nullptr);
        auto* source = g.add<SignalSource>();
        auto* sink = g.add<RecorderUnit>();
        auto* parallel = g.add<RecorderUnit>();
        g.connect(source->plugs[0], delay->plugs[1]);
        g.connect(delay->plugs[2], sink->plugs[kIn]);
        // The parallel recorder takes the source directly, so the graph has one path with the
        // latency and one without it.
        g.connect(source->plugs[0], parallel->plugs[kIn]);
        delay->plugs[0]->setDefault(c.ms); // a fixed value: read while the graph is built
        source->signal = impulseAt(30);
        g.top->PostBuildStuff_pass2();
        EXPECT_EQ(delay->getLatency(), c.expected);
        // The source adds nothing, so the sum at the sink is the latency of the delay alone.
        EXPECT_EQ(sink->getCumulativeLatency(), c.expected);
        g.finish();
        g.run(1000, 128);
        EXPECT_EQ(nonzeroTimes(*sink, 1000), std::vector<int64_t>{30 + c.expected});
        EXPECT_EQ(dynamic_cast<ug_compensated_delay*>(delay)->delaySamples(), c.expected);
        // The running delay equals the value known while building, so no restart may be asked for.
        EXPECT_EQ(g.shell.restartRequests, 0);
    }
    // The limits again: NaN counts as no latency, and a huge time is held at 480000 samples, 10 s
    // at 48 kHz.
    EXPECT_EQ(ug_compensated_delay::latencyInSamples(std::nan(""), 48000.0f), 0);
    EXPECT_EQ(ug_compensated_delay::latencyInSamples(1e9, 48000.0f), 480000);
}

TEST(CompensatedDelay, RunTimeChangeIsReportedClampedToTheEngineMaximum) {
    // Mode 1: at most 50 ms of latency, 2205 samples at 44.1 kHz.
    TestGraph g(44100.0f, 64, 1 << 16, 1);
    ug_base* delay = g.addById(u"Compensated Delay");
    auto* control = g.add<RecorderUnit>();
    auto* source = g.add<SignalSource>();
    auto* sink = g.add<RecorderUnit>();
    // A connected pin has no fixed value while the graph is built, which is why the latency read
    // below is still 0.
    g.connect(control->plugs[RecorderUnit::kFloatOut], delay->plugs[0]); // driven live
    g.connect(source->plugs[0], delay->plugs[1]);
    g.connect(delay->plugs[2], sink->plugs[kIn]);
    source->signal = [](int64_t t) { return t % 1000 == 500 ? 1.0f : 0.0f; };
    g.top->PostBuildStuff_pass2();
    EXPECT_EQ(delay->getLatency(), 0);
    g.finish();
    const auto* unit = dynamic_cast<ug_compensated_delay*>(delay);
    // The ring has its full 2205 samples from open on, so the later changes fit without
    // allocating.
    EXPECT_EQ(unit->ringCapacity(), 2205u);
    // The entry must exist before the map is read with operator[] below, because that would create
    // a missing one as 0 and let the last step pass unnoticed.
    ASSERT_EQ(g.shell.latencyMap.count(delay->handle), 1u); // filed at open

    // The order matters: NaN follows 1.5 ms so that keeping 66 can be told from falling back to 0.
    // 1000 ms would be 44100 samples and is held at 2205.
    const struct {
        float ms;
        int expectedDelay;
        int expectedReport;
    } steps[] = {
        {1.5f, 66, 66},
        {std::numeric_limits<float>::quiet_NaN(), 66, 66}, // ignored
        {1000.0f, 2205, 2205},                             // clamped
        {0.0f, 0, 0},
    };
    Runner runner(g);
    int64_t allocations = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ms);
        control->floatOut = s.ms;
        control->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(g.master->getSampleClock());
        {
            // Only the run is counted; the checks stand outside this scope because the test
            // library may allocate.
            tavrix::test::ScopedAllocationCount count;
            runner.run(128);
            allocations += count.count();
        }
        EXPECT_EQ(unit->delaySamples(), s.expectedDelay);
        EXPECT_EQ(g.shell.latencyMap[delay->handle], s.expectedReport);
    }
    EXPECT_EQ(allocations, 0);
    // Each changed latency that differs from the compiled one asks for a rebuild.
    EXPECT_GE(g.shell.restartRequests + g.shell.rebuildRequests, 1);
}

TEST(CompensatedDelay, TheEngineBuiltAfterAReportCompensatesTheNewLatency) {
    // The shell keeps the latency map across rebuilds; the next engine's graph gives the
    // reported value to the unit of the same handle, whose pin is driven live.
    TestShell::LatencyMap kept;
    int32_t handle = 0;
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        TestGraph g(44100.0f, 64, 1 << 16, 1);
        // The map has to be in place before PostBuildStuff_pass2, which works out the latencies.
        g.shell.latencyMap = kept;
        ug_base* delay = g.addById(u"Compensated Delay");
        auto* control = g.add<RecorderUnit>();
        auto* source = g.add<SignalSource>();
        auto* sink = g.add<RecorderUnit>();
        auto* parallel = g.add<RecorderUnit>();
        g.connect(control->plugs[RecorderUnit::kFloatOut], delay->plugs[0]);
        g.connect(source->plugs[0], delay->plugs[1]);
        g.connect(delay->plugs[2], sink->plugs[kIn]);
        g.connect(source->plugs[0], parallel->plugs[kIn]);
        if (build == 1) {
            // The map is keyed by handle, so the kept value only reaches the unit if both builds
            // give it the same one.
            EXPECT_EQ(delay->handle, handle);
        }
        handle = delay->handle;
        g.top->PostBuildStuff_pass2();
        // The first build knows nothing of the live pin and counts 0; the second finds the 66
        // reported for 1.5 ms (66.15 rounded).
        EXPECT_EQ(sink->getCumulativeLatency(), build == 0 ? 0 : 66);
        g.finish();
        control->floatOut = 1.5f;
        control->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(0);
        Runner runner(g);
        runner.run(256);
        EXPECT_EQ(dynamic_cast<ug_compensated_delay*>(delay)->delaySamples(), 66);
        EXPECT_EQ(g.shell.latencyMap[handle], 66);
        // Only the first engine finds its latency changed.
        EXPECT_EQ(g.shell.restartRequests, build == 0 ? 1 : 0);
        // Copied out while the graph still exists, as its shell ends with this pass of the loop.
        kept = g.shell.latencyMap;
    }
}

TEST(Lookahead2, PassesAudioBitForBitAndReportsItsLatency) {
    TestGraph g(48000.0f, 64, 1 << 16, 1);
    ug_base* lookahead = g.addById(u"Lookahead2");
    ASSERT_NE(lookahead, nullptr);
    auto* source = g.add<SignalSource>();
    auto* sink = g.add<RecorderUnit>();
    g.connect(source->plugs[0], lookahead->plugs[1]);
    g.connect(lookahead->plugs[2], sink->plugs[kIn]);
    lookahead->applyDescriptionDefaults(); // "ms" 1 from a fixed source
    // The peaks exceed 1.0, which would show clipping, and the sample at t = 0 is just 1e-30,
    // which would show flushing of tiny values to zero.
    source->signal = [](int64_t t) { return std::sin(0.37f * static_cast<float>(t)) * 1.7f + 1e-30f; };
    g.top->PostBuildStuff_pass2();
    EXPECT_EQ(lookahead->getLatency(), 48);
    EXPECT_EQ(sink->getCumulativeLatency(), 48);
    g.finish();
    g.run(2000, 100);
    // Input and output are compared at the same t: the 48 samples are reported as latency but not
    // applied to the audio.
    for (int64_t t = 0; t < 2000; ++t)
        ASSERT_EQ(sink->samples[static_cast<size_t>(t)], source->signal(t)) << t;
    EXPECT_EQ(ug_lookahead2::lookaheadSamples(std::nanf(""), 48000.0f), 0);
    EXPECT_EQ(ug_lookahead2::lookaheadSamples(2.5f, 44100.0f), 110); // roundf(110.25)
}

TEST(Lookahead2, RunTimeChangeOfTheTimeIsReported) {
    TestGraph g(48000.0f, 64, 1 << 16, 1);
    ug_base* lookahead = g.addById(u"Lookahead2");
    auto* control = g.add<RecorderUnit>();
    g.connect(control->plugs[RecorderUnit::kFloatOut], lookahead->plugs[0]);
    g.top->PostBuildStuff_pass2();
    EXPECT_EQ(lookahead->getLatency(), 0); // driven live: nothing known while building
    g.finish();
    Runner runner(g);
    // 2 ms is 96 samples, and 100 ms would be 4800 but is held at 2400, the 50 ms limit. The step
    // back to 0 comes last so that it has to overwrite an earlier report.
    for (const auto& [ms, expected] : std::vector<std::pair<float, int>>{{2.0f, 96}, {100.0f, 2400}, {0.0f, 0}}) {
        control->floatOut = ms;
        control->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(g.master->getSampleClock());
        int64_t allocations = 0;
        {
            tavrix::test::ScopedAllocationCount count;
            runner.run(128);
            allocations = count.count();
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(g.shell.latencyMap[lookahead->handle], expected) << ms;
    }
}

TEST(Lookahead2, InAPatchTheParallelPathIsDelayedAndTheHostSeesTheLatency) {
    // The module types are registered before the document is built, since the graph is made from
    // their names.
    registerLoadingModules();
    installSdkModuleHosting();
    registerLatencyAdjustModule(); // the delay the compensation inserts
    // Left: input -> Lookahead2 (1 ms) -> output. Right: input -> output, compensated.
    const std::string doc = document(stereoPatch(
        "",
        R"(<Module Type="Lookahead2" Id="4"><Plugs><Plug Idx="0" Default="1"/></Plugs></Module>)",
        line(3, 0, 4, 1) + line(4, 2, 3, 2) + line(3, 1, 3, 3)));
    TestShell shell;
    KvAudioMaster master(48000.0f, &shell, 1);
    // The block size is set before the graph is built, and open comes last.
    master.setBlockSize(calcDspBlockSize(256));
    ASSERT_TRUE(master.buildGraphFromText(doc));
    master.open();
    EXPECT_EQ(master.getLatency(), 48);

    std::vector<float> in[2], out[2], heard[2];
    for (auto& v : in)
        v.resize(256);
    for (auto& v : out)
        v.resize(256);
    // The pointers are taken after the vectors have their size; later only elements are
    // overwritten, so they stay valid.
    const float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    // The channels differ by a phase of one radian, so swapped channels would not pass.
    auto signal = [](int ch, int64_t t) { return std::cos(0.05f * static_cast<float>(t) + static_cast<float>(ch)); };
    for (int block = 0; block < 8; ++block) {
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 256; ++k)
                in[ch][static_cast<size_t>(k)] = signal(ch, block * 256 + k);
        master.processBlock(256, ins, outs, 2, 2);
        // The output buffers are reused by the next block, so each block is appended to a
        // continuous record of 2048 samples.
        for (int ch = 0; ch < 2; ++ch)
            heard[ch].insert(heard[ch].end(), out[ch].begin(), out[ch].end());
    }
    // Starting at 100 skips the first 48 samples of the right channel, in which the delayed signal
    // has not arrived yet.
    for (int64_t t = 100; t < 2048; ++t) {
        ASSERT_EQ(heard[0][static_cast<size_t>(t)], signal(0, t)) << t;      // the look-ahead path is on time
        ASSERT_EQ(heard[1][static_cast<size_t>(t)], signal(1, t - 48)) << t; // the parallel path is late
    }
}

TEST(DelayLineCatalogue, RegistrationsAndPins) {
    ensureBuiltIns();
    const struct {
        const char16_t* id;
        std::u16string name;
        std::u16string category;
        size_t pins;
    } cases[] = {
        {u"Delay", u"", u"", 6},
        {u"Delay2", u"", u"", 6},
        {u"Compensated Delay", u"Compensated Delay", u"Effects", 3},
        {u"Lookahead2", u"Lookahead2", u"Special", 3},
        {u"KV: Cancellation Helper", u"Cancellation Helper", u"Debug", 0},
    };
    for (const auto& c : cases) {
        Module_Info* info = ModuleFactory::instance().getModuleInfo(c.id);
        ASSERT_NE(info, nullptr);
        // Only the low 13 bits are compared; higher flags may differ.
        EXPECT_EQ(info->getFlags() & 0x1FFFu, 0x1100u);
        if (!c.name.empty()) {
            EXPECT_EQ(info->getName(), c.name);
        }
        // The caller owns the new unit and deletes it once its pins have been counted.
        ug_base* unit = info->createUnitGenerator();
        ug_pin_list pins;
        unit->listPins(pins);
        EXPECT_EQ(pins.size(), c.pins);
        delete unit;
    }
    // The descriptions of "Delay2" are read from an object built directly: its modulation runs
    // from 0 to 10 V and defaults to 10, the whole line.
    ug_delay2 delay2;
    ug_pin_list pins;
    delay2.listPins(pins);
    EXPECT_EQ(pins[kModulation]->getDefault(), u"10");
    EXPECT_EQ(pins[kModulation]->getMetadata(), u"10,0,10,0");
    EXPECT_EQ(pins[kDelayTime]->getDefault(), u"1"); // normalised
    // Masking checks this one flag and lets others be set, whereas the modulation pin below must
    // match exactly.
    EXPECT_EQ(pins[kSignalIn]->getFlags() & PF_LINEAR_INPUT, PF_LINEAR_INPUT);
    EXPECT_EQ(pins[kModulation]->getFlags(), 1u);
}
