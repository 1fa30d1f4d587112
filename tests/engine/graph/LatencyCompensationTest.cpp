// Latency compensation: earlier paths into a unit get delay units so that every path lines
// up with the latest, within the master's maximum latency.
#include "engine/graph/LatencyCompensation.h"
#include "engine/graph/PatchLoader.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
// Stands in for the audio delay module: records the delay it is handed.
class FakeAudioAdjuster : public ug_base, public ILatencyAdjustTarget {
public:
    ug_base* clone(CloneMap&) override { return new FakeAudioAdjuster(); }
    void listPins(ug_pin_list& p) override {
        listPin(p, nullptr, u"In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", nullptr);
        listPin(p, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", nullptr);
    }
    void setAdjustDelay(int32_t samples) override { delay = samples; }
    // Starts at -1 so that a unit that was never given a delay differs from one given 0.
    int32_t delay = -1;
};

ug_base* createFakeAdjuster() {
    return new FakeAudioAdjuster();
}

// The fake is registered under the id by which compensation creates its audio delay, so the
// inserted units can be inspected without running audio.
void registerTestModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensureBuiltIns();
        registerGraphLoadingUnits();
        registerNamedLegacyModule(u"KV LatencyAdjust", u"LA", u"Debug", nullptr, &createFakeAdjuster, 0x1000);
    });
}

struct Graph : TestGraph {
    // The mode is passed to the master and sets the greatest latency that compensation may use; 0
    // switches it off.
    explicit Graph(int mode, float rate = 48000.0f) : TestGraph(rate, 64, 1 << 16, mode) {
        registerTestModules();
    }
    // Finds units by their C++ class instead of their module id, so it serves both the fake audio
    // delay and the event-based one.
    template <typename T> std::vector<T*> unitsOf() const {
        std::vector<T*> found;
        for (ug_base* u : top->getUnits())
            if (auto* t = dynamic_cast<T*>(u))
                found.push_back(t);
        return found;
    }
};
} // namespace

// The source reaches the sink directly and through the slow unit, so the direct path lacks the
// whole latency of that unit. A latency of 3000 in mode 1 is cut to 2400, while in mode 2 the
// limit is 48000 samples and 3000 stays whole.
TEST(LatencyCompensation, ShorterParallelPathGetsAnAdjusterWithinTheMaximum) {
    const struct {
        int mode;
        int unitLatency;
        int expectedDelay; // 0: no adjuster
        int expectedAtSink;
    } cases[] = {
        {1, 64, 64, 64},       // 50 ms maximum at 48 kHz: 2400 samples
        {1, 3000, 2400, 2400}, // limited to the maximum
        {2, 3000, 3000, 3000}, // one second maximum
        {0, 64, 0, 0},         // compensation off: every latency is 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " latency " << c.unitLatency);
        Graph g(c.mode);
        ug_base* source = g.unit({{DR_OUT, DT_AUDIO}});
        ug_base* slow = g.unit({{DR_IN, DT_AUDIO}, {DR_OUT, DT_AUDIO}}, c.unitLatency);
        ug_base* sink = g.unit({{DR_IN, DT_AUDIO}, {DR_IN, DT_AUDIO}});
        g.top->connect(source->plugs[0], slow->plugs[0]);
        g.top->connect(slow->plugs[1], sink->plugs[0]);
        g.top->connect(source->plugs[0], sink->plugs[1]);

        g.top->PostBuildStuff_pass2();

        // Collected after the pass and before the direct calls below, so it holds just what the
        // pass inserted.
        const auto adjusters = g.unitsOf<FakeAudioAdjuster>();
        EXPECT_EQ(sink->compensateLatency(), c.expectedAtSink);
        EXPECT_EQ(sink->getCumulativeLatency(), c.expectedAtSink);
        if (c.expectedDelay == 0) {
            EXPECT_TRUE(adjusters.empty());
            // Without a delay unit the direct link has to survive untouched.
            EXPECT_TRUE(linked(source->plugs[0], sink->plugs[1]));
            continue;
        }
        ASSERT_EQ(adjusters.size(), 1u);
        FakeAudioAdjuster* adjuster = adjusters[0];
        EXPECT_EQ(adjuster->delay, c.expectedDelay);
        // The delay reports its own length as latency. The source before it adds none, so the
        // cumulative value one line down is the same number.
        EXPECT_EQ(adjuster->getLatency(), c.expectedDelay);
        EXPECT_EQ(adjuster->compensateLatency(), c.expectedDelay);
        EXPECT_LE(adjuster->handle, KvAudioMaster::kFirstDynamicHandle);
        EXPECT_TRUE(linked(source->plugs[0], adjuster->plugs[0]));
        EXPECT_TRUE(linked(adjuster->plugs[1], sink->plugs[1]));
        EXPECT_TRUE(linked(slow->plugs[1], sink->plugs[0])); // the latest path is left alone
        // The old direct link must be gone; otherwise the sink would get the undelayed signal next
        // to the delayed one.
        EXPECT_FALSE(linked(source->plugs[0], sink->plugs[1]));
    }
}

TEST(LatencyCompensation, ValuePathsGetAnEventAdjusterOfTheirType) {
    Graph g(1);
    ug_base* source = g.unit({{DR_OUT, DT_FLOAT}});
    ug_base* slow = g.unit({{DR_IN, DT_FLOAT}, {DR_OUT, DT_FLOAT}}, 64);
    ug_base* sink = g.unit({{DR_IN, DT_FLOAT}, {DR_IN, DT_FLOAT}});
    // Both flags are set before the latency is computed, because they decide how the inserted unit
    // is marked.
    sink->flags |= UGF_AGGREGATION_POINT;
    source->flags |= UGF_POLYPHONIC;
    g.top->connect(source->plugs[0], slow->plugs[0]);
    g.top->connect(slow->plugs[1], sink->plugs[0]);
    g.top->connect(source->plugs[0], sink->plugs[1]);
    // No build pass runs here: the call on the sink has to work out the latencies of its drivers
    // and insert the delay on its own.
    EXPECT_EQ(sink->compensateLatency(), 64);

    const auto adjusters = g.unitsOf<LatencyAdjustEventBased2>();
    ASSERT_EQ(adjusters.size(), 1u);
    LatencyAdjustEventBased2* adjuster = adjusters[0];
    // Float events need no audio delay, so another class is used, and its two plugs take the type
    // of the connection. A mismatch would call for a converter on either side.
    EXPECT_EQ(adjuster->dataType, DT_FLOAT);
    ASSERT_EQ(adjuster->plugs.size(), 2u);
    EXPECT_EQ(adjuster->plugs[0]->dataType, DT_FLOAT);
    EXPECT_EQ(adjuster->plugs[1]->direction, DR_OUT);
    EXPECT_EQ(adjuster->getLatency(), 64);
    // A polyphonic driver into an aggregation point: the adjuster runs per voice.
    EXPECT_TRUE(adjuster->flags & UGF_POLYPHONIC);
    EXPECT_TRUE(linked(adjuster->plugs[1], sink->plugs[1]));
}

// Both paths into the sink arrive with 32, so the difference is 0 and nothing is inserted. The
// chain end has a single driver and nothing to line up with, yet it still reports the latency it
// receives.
TEST(LatencyCompensation, EqualPathsAndSinglePathsInsertNothing) {
    Graph g(1);
    ug_base* source = g.unit({{DR_OUT, DT_AUDIO}});
    ug_base* a = g.unit({{DR_IN, DT_AUDIO}, {DR_OUT, DT_AUDIO}}, 32);
    ug_base* b = g.unit({{DR_IN, DT_AUDIO}, {DR_OUT, DT_AUDIO}}, 32);
    ug_base* sink = g.unit({{DR_IN, DT_AUDIO}, {DR_IN, DT_AUDIO}});
    ug_base* chainEnd = g.unit({{DR_IN, DT_AUDIO}});
    g.top->connect(source->plugs[0], a->plugs[0]);
    g.top->connect(source->plugs[0], b->plugs[0]);
    g.top->connect(a->plugs[1], sink->plugs[0]);
    g.top->connect(b->plugs[1], sink->plugs[1]);
    g.top->connect(a->plugs[1], chainEnd->plugs[0]);
    g.top->PostBuildStuff_pass2();
    EXPECT_TRUE(g.unitsOf<FakeAudioAdjuster>().empty());
    EXPECT_EQ(sink->compensateLatency(), 32);
    EXPECT_EQ(chainEnd->compensateLatency(), 32);
}

TEST(LatencyCompensation, EventAdjusterRestampsEveryEventForEveryReceiver) {
    TestGraph g(48000.0f, 128);
    registerTestModules();
    auto* adjuster = g.add<LatencyAdjustEventBased2>();
    // Type and latency are set before any connection is made, so the plugs already match the float
    // output of the driver and the inputs of the receivers.
    adjuster->setDataType(DT_FLOAT);
    adjuster->latency = 64;
    auto* driver = g.add<RecorderUnit>(); // so that no default value reaches the adjuster
    g.connect(driver->plugs[RecorderUnit::kFloatOut], adjuster->plugs[0]);
    RecorderUnit* receivers[3];
    for (auto*& r : receivers) {
        r = g.add<RecorderUnit>();
        g.connect(adjuster->plugs[1], r->plugs[RecorderUnit::kFloatIn]);
    }
    g.finish();
    const float early = 1.5f, late = 2.5f;
    // Queued after finish and before the run. The size of 4 is that of a float, and both events go
    // straight to input plug 0, bypassing the driver.
    adjuster->queuePinEvent(0, 0, DT_FLOAT, &early, 4);
    adjuster->queuePinEvent(1000, 0, DT_FLOAT, &late, 4);
    // The run must go beyond 1064, the time at which the second event is due. With host blocks of
    // 300, both its arrival and its delayed output fall into the last block, from 900 to 1199.
    g.run(1200, 300);
    for (auto* r : receivers) {
        std::vector<std::pair<int64_t, float>> values;
        for (const auto& e : r->events)
            if (e.type == kEventPinValue && e.pin == RecorderUnit::kFloatIn)
                values.emplace_back(e.time, e.floatValue);
        // The later event moves by the latency, 1000 + 64 = 1064, while the one at time 0 stays at
        // 0, so the receivers have a value from the very start. Comparing the full list also
        // catches duplicates and stray defaults.
        const std::vector<std::pair<int64_t, float>> expected = {{0, early}, {1064, late}};
        EXPECT_EQ(values, expected);
        EXPECT_FLOAT_EQ(r->floatIn, late);
    }
}
