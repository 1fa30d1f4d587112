// The audio delay that latency compensation inserts, running in a graph: the earlier path
// arrives delayed so that both paths line up sample for sample.
#include "engine/graph/LatencyAdjust.h"
#include "engine/graph/PatchLoader.h"
#include "engine/hosting/ug_plugin3.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
// Writes first + t at absolute sample time t.
class RampSource : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new RampSource(); }
    void listPins(ug_pin_list& p) override {
        listPin(p, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out);
    }
    // The base class opens first. The output is then marked as running from the current sample
    // time, because the ramp changes on every sample.
    int open() override {
        ug_base::open();
        setSubProcess(&RampSource::run);
        plugs[0]->setStreaming(sampleClock, ST_RUN);
        return 0;
    }
    // The sample clock belongs to the sample at start, so the value depends on absolute time and
    // not on how blocks are split. With first 5 and the clock at 64, index start + 2 gets 71.
    void run(int start, int count) {
        for (int i = 0; i < count; ++i)
            out[start + i] = first + static_cast<float>(sampleClock + i);
    }
    float* out = nullptr;
    float first = 0.0f;
};

// Delays its input by its own latency.
class DelayUnit : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new DelayUnit(); }
    void listPins(ug_pin_list& p) override {
        listPin(p, nullptr, u"In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in);
        listPin(p, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out);
    }
    // The line takes its length from the latency at this moment, so the latency has to be set
    // before the graph opens. It must be at least 1, since run wraps its position by the length of
    // the line.
    int open() override {
        ug_base::open();
        line.assign(static_cast<size_t>(latency), fill);
        setSubProcess(&DelayUnit::run);
        plugs[1]->setStreaming(sampleClock, ST_RUN);
        return 0;
    }
    void run(int start, int count) {
        for (int i = 0; i < count; ++i) {
            // The old value is read before the new one overwrites it. With a latency of 3, the
            // slot written at sample 0 is next read at sample 3.
            out[start + i] = line[position];
            line[position] = in[start + i];
            position = (position + 1) % line.size();
        }
    }
    float* in = nullptr;
    float* out = nullptr;
    // Comes out until the first input has passed through. The test sets it to the ramp's first
    // value, which is also what the inserted delay puts out at its start.
    float fill = 0.0f;
    std::vector<float> line;
    size_t position = 0;
};

// Records both inputs by absolute sample time.
class PairSink : public ug_base {
public:
    static constexpr size_t kSamples = 4096;
    // No ramp in these tests produces -1, so a sample that was never written stands out in the
    // comparison.
    PairSink() {
        a.assign(kSamples, -1.0f);
        b.assign(kSamples, -1.0f);
    }
    ug_base* clone(CloneMap&) override { return new PairSink(); }
    void listPins(ug_pin_list& p) override {
        listPin(p, nullptr, u"A", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &inA);
        listPin(p, nullptr, u"B", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &inB);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&PairSink::run);
        return 0;
    }
    void run(int start, int count) {
        for (int i = 0; i < count; ++i) {
            const auto t = static_cast<size_t>(sampleClock + i);
            // Samples past the end of the record are dropped, so a longer run cannot write outside
            // the vectors.
            if (t < kSamples) {
                a[t] = inA[start + i];
                b[t] = inB[start + i];
            }
        }
    }
    float* inA = nullptr;
    float* inB = nullptr;
    std::vector<float> a, b;
};

// Besides the built-in units this needs the SDK module hosting, because the delay module under
// test runs inside a hosting unit.
void registerModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensureBuiltIns();
        registerGraphLoadingUnits();
        installSdkModuleHosting();
        registerLatencyAdjustModule();
    });
}
} // namespace

TEST(LatencyAdjust, EarlierPathIsDelayedToLineUpWithTheLatestOne) {
    // The delays cover one shorter than the host block of 64 and one, 200, that spans several such
    // blocks. A host block of 100 does not divide the 1024 samples evenly, so the last block is a
    // partial one.
    const struct {
        int delay;
        float first; // the ramp's first sample
        int hostBlock;
    } cases[] = {{3, 1.0f, 64}, {64, 0.0f, 100}, {200, 5.0f, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay);
        registerModules();
        TestGraph g(48000.0f, 64);
        auto* source = g.add<RampSource>();
        source->first = c.first;
        auto* slow = g.add<DelayUnit>();
        // Used twice: compensation reads it to find the late path, and open sizes the delay line
        // with it.
        slow->latency = c.delay;
        slow->fill = c.first;
        auto* sink = g.add<PairSink>();
        g.connect(source->plugs[0], slow->plugs[0]);
        g.connect(slow->plugs[1], sink->plugs[0]);
        g.connect(source->plugs[0], sink->plugs[1]);
        // Inserts the delay on the direct path into plug 1. It has to come before open, so that
        // the new unit is opened along with the others.
        g.top->PostBuildStuff_pass2();

        ASSERT_EQ(sink->plugs[1]->connections.size(), 1u);
        ug_base* adjuster = sink->plugs[1]->connections[0]->owner;
        ASSERT_NE(adjuster->moduleType, nullptr);
        EXPECT_EQ(adjuster->moduleType->getId(), u"KV LatencyAdjust");
        // The unit in the graph is only the host; the delay value is kept in the module it holds,
        // hence the two casts.
        auto* module = dynamic_cast<LatencyAdjust*>(dynamic_cast<ug_plugin3Base*>(adjuster)->getModule());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getAdjustDelay(), c.delay);

        g.master->open();
        g.run(1024, c.hostBlock);
        // Failures are counted, so a wrong delay gives one number instead of a message for each
        // sample.
        int misaligned = 0, wrong = 0;
        for (size_t t = 0; t < 1024; ++t) {
            misaligned += sink->a[t] != sink->b[t];
            // The first value is held for the length of the delay and then the ramp begins. With
            // delay 200 and first 5, samples 199 and 200 are both 5 and sample 201 is 6.
            const float expected =
                static_cast<int>(t) < c.delay ? c.first : c.first + static_cast<float>(t - c.delay);
            wrong += sink->b[t] != expected;
        }
        EXPECT_EQ(misaligned, 0);
        EXPECT_EQ(wrong, 0);
        // A ramp 1, 2, 3, 4, 5 through a delay of 3 gives 1, 1, 1, 1, 2.
        if (c.delay == 3) {
            const std::vector<float> head(sink->b.begin(), sink->b.begin() + 5);
            EXPECT_EQ(head, (std::vector<float>{1, 1, 1, 1, 2}));
        }
    }
}

TEST(LatencyAdjust, ADelayOfZeroPassesTheInputThrough) {
    // A clone that found no head with a delay keeps 0: its output is its input.
    registerModules();
    TestGraph g(48000.0f, 64);
    auto* source = g.add<RampSource>();
    source->first = 3.0f;
    ug_base* adjuster = g.addById(u"KV LatencyAdjust");
    ASSERT_NE(adjuster, nullptr);
    // The value is handed over by hand and before open, since this test never runs the
    // compensation pass that would otherwise deliver it.
    ASSERT_TRUE(deliverAdjustDelay(adjuster, 0));
    auto* sink = g.add<PairSink>();
    g.connect(source->plugs[0], adjuster->plugs[0]);
    g.connect(adjuster->plugs[1], sink->plugs[0]);
    g.connect(source->plugs[0], sink->plugs[1]);
    g.master->open();
    g.run(512, 100);
    int wrong = 0;
    for (size_t t = 0; t < 512; ++t)
        wrong += sink->a[t] != 3.0f + static_cast<float>(t);
    EXPECT_EQ(wrong, 0);
}
