// Control values, lists and switches: constant sources announce once and sleep, panel
// controls follow their patch value (the slider gliding symmetrically), the float/audio
// converters smooth, meter and ignore non-finite values, list converters map with
// hysteresis (an empty list is the value 0), switches route and silence, and "random" draws
// from a generator of its own.
#include "engine/hosting/ug_plugin3.h"
#include "engine/ugens/ug_control.h"
#include "engine/ugens/ug_fixed_values.h"
#include "engine/ugens/ug_list_converters.h"
#include "engine/ugens/ug_random.h"
#include "engine/ugens/ug_switch.h"
#include "engine/ugens/ug_volts_converters.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/engine/ugens/UgenTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <limits>
#include <set>

using namespace enginetest;
using ugentest::SignalSource;

namespace {
// Input pin at which the tests attach a recorder; countStates filters on the same pin.
constexpr int kIn = RecorderUnit::kAudioIn;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Records every value that reaches its control inputs.
class ValueSink : public ug_base {
public:
    // The order has to match listPins below: plug->index is compared with these values and also
    // picks the entry of the numbers array in onPlugStateChange. A new pin needs its entry in the
    // enum, in listPins and in that array at the same position.
    enum Pin { kEnum, kText, kFloat, kInt, kBool };
    struct Received {
        int64_t time;
        int pin;
        float number;
        std::u16string text;
    };
    // Reserved up front so that recording does not grow the vector while the graph runs, which the
    // allocation test at the end counts on.
    ValueSink() { received.reserve(256); }
    ug_base* clone(CloneMap&) override { return new ValueSink(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, &enumValue, u"Enum", DR_IN, DT_ENUM, u"", u"", 0, u"", nullptr);
        listPin(pins, &text, u"Text", DR_IN, DT_TEXT, u"", u"", 0, u"", nullptr);
        listPin(pins, &floatValue, u"Float", DR_IN, DT_FLOAT, u"", u"", 0, u"", nullptr);
        listPin(pins, &intValue, u"Int", DR_IN, DT_INT, u"", u"", 0, u"", nullptr);
        listPin(pins, &boolValue, u"Bool", DR_IN, DT_BOOL, u"", u"", 0, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        // Sleeps when idle, since the sink has nothing to process per sample; its work happens in
        // onPlugStateChange.
        setSubProcess(&ug_base::sleepIfIdle);
        return 0;
    }
    void onPlugStateChange(int64_t time, UPlug* plug, int) override {
        // The pin variables already hold the new values here, so one table indexed by pin can
        // serve every type. The 0.0f keeps the text pin's place, because its value goes into the
        // text field instead.
        const float numbers[] = {static_cast<float>(enumValue), 0.0f, floatValue, static_cast<float>(intValue),
                                 boolValue ? 1.0f : 0.0f};
        // Once the reserved entries are used up, further values are dropped from the log rather
        // than reallocating. The pin variables such as floatValue still follow the input, so a
        // long run can be checked by its last value.
        if (received.size() < received.capacity())
            received.push_back({time, plug->index, numbers[plug->index], plug->index == kText ? text : u""});
    }
    // Values logged for one pin in order of arrival; times() gives the matching sample times, so
    // equal positions in the two results belong to the same event.
    std::vector<float> numbers(int pin) const {
        std::vector<float> v;
        for (const auto& r : received)
            if (r.pin == pin)
                v.push_back(r.number);
        return v;
    }
    std::vector<int64_t> times(int pin) const {
        std::vector<int64_t> v;
        for (const auto& r : received)
            if (r.pin == pin)
                v.push_back(r.time);
        return v;
    }
    int16_t enumValue = 0;
    std::u16string text;
    float floatValue = 0.0f;
    int32_t intValue = 0;
    bool boolValue = false;
    std::vector<Received> received;
};

// A plug for a variable pin, as a patch document's "AutoCopy" adds one.
UPlug* addVariablePlug(ug_base* unit, int direction, int dataType) {
    // The new plug becomes the unit's last one. Tests add and connect these plugs before
    // g.finish(), and the order of adding decides which choice selects them in the switch tests.
    auto* plug = new UPlug(unit, direction, dataType);
    unit->addPlug(plug);
    plug->allocateValue();
    return plug;
}

// The byte count sent comes from T, not from dataType, so the argument's type matters: a double
// literal for a DT_FLOAT pin would send 8 bytes instead of 4. Enum and bool events are sent as
// int32_t here, although ValueSink keeps an enum in an int16_t.
template <typename T> void sendValue(ug_base* unit, int plug, int dataType, int64_t time, T value) {
    unit->queuePinEvent(time, plug, dataType, &value, sizeof(T));
}

// The size is in bytes, two per char16_t and without a terminator: the 15 characters of "Ceiling
// -0.3 dB" go out as 30 bytes.
void sendText(ug_base* unit, int plug, int64_t time, const std::u16string& text) {
    unit->queuePinEvent(time, plug, DT_TEXT, text.data(), static_cast<int>(text.size() * 2));
}

// Runs a hand-built graph in host blocks without allocating.
class Runner {
public:
    // The buffers get their size once, here, so run() needs no memory of its own. right_ is copied
    // from left_, which works because left_ is declared before it.
    explicit Runner(TestGraph& g, int hostBlock = 64) : g_(g), left_(static_cast<size_t>(hostBlock)), right_(left_) {}
    void run(int frames) {
        float* outs[2] = {left_.data(), right_.data()};
        // Inputs and outputs share the same buffers, so each block is fed whatever the previous
        // one wrote.
        const float* ins[2] = {left_.data(), right_.data()};
        const int block = static_cast<int>(left_.size());
        // The last block is shortened to the frames left: 300 frames at a block of 128 run as 128,
        // 128 and 44.
        for (int done = 0; done < frames; done += block)
            g_.master->processBlock(std::min(block, frames - done), ins, outs, 2, 2);
    }

private:
    TestGraph& g_;
    std::vector<float> left_, right_;
};

// Number of times the given state was announced at the recorder's audio input; a count of 1 shows
// that a source did not announce itself again.
int countStates(const RecorderUnit& sink, int state) {
    int n = 0;
    for (const auto& s : sink.states)
        n += s.pin == kIn && s.state == state;
    return n;
}
} // namespace

// ---- Constant sources ----------------------------------------------------------------------

TEST(FixedValues, EveryOutputIsAnnouncedOnceAtTheStartAndClonesKeepTheConstants) {
    TestGraph g(48000.0f, 64);
    ug_base* fixed = g.addById(u"Fixed Values");
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(fixed->plugs.empty()); // "Spare Value" is a variable pin
    EXPECT_TRUE(fixed->flags & UGF_CONSTANT_SOURCE);
    auto* a = g.add<RecorderUnit>();
    auto* b = g.add<RecorderUnit>();
    // Volts become sample values at a tenth: "3" is expected as 0.3 and "-2" as -0.2. Two outputs
    // with different values show that each plug keeps its own constant.
    for (const auto& [sink, volts] : {std::pair{a, u"3"}, std::pair{b, u"-2"}}) {
        UPlug* out = addVariablePlug(fixed, DR_OUT, DT_AUDIO);
        out->setDefault(volts);
        g.connect(out, sink->plugs[kIn]);
    }
    g.finish();
    g.run(256, 64);
    EXPECT_FLOAT_EQ(a->samples[0], 0.3f);
    EXPECT_FLOAT_EQ(a->samples[255], 0.3f);
    EXPECT_FLOAT_EQ(b->samples[100], -0.2f);
    EXPECT_EQ(countStates(*a, ST_ONE_OFF), 1);
    EXPECT_EQ(countStates(*b, ST_ONE_OFF), 1);
    EXPECT_TRUE(fixed->sleeping);

    CloneMap clones;
    // The clone has to recreate the variable plugs together with their defaults, because a fresh
    // unit of this type starts with no plugs at all.
    std::unique_ptr<ug_base> copy(fixed->createClone(clones));
    ASSERT_EQ(copy->plugs.size(), 2u);
    EXPECT_FLOAT_EQ(g.master->findPlugConstantValue(copy->plugs[0]), 0.3f);
    EXPECT_FLOAT_EQ(g.master->findPlugConstantValue(copy->plugs[1]), -0.2f);
    // The clone's plugs are taken off the master's list before the unique_ptr destroys them at the
    // end of the test.
    for (UPlug* p : copy->plugs)
        g.master->unlistPlug(p);
}

TEST(FixedValues, TypedVariantsSendTheirValueAndCountAsFixedSources) {
    TestGraph g(44100.0f, 64, 1 << 16, 1);
    auto* sink = g.add<ValueSink>();
    const struct {
        const char16_t* id;
        int dataType;
        const char16_t* value;
        int pin;
    } cases[] = {
        {u"KV:Fixed Values_Float", DT_FLOAT, u"2.5", ValueSink::kFloat},
        {u"KV:Fixed Values_Int", DT_INT, u"-7", ValueSink::kInt},
        {u"KV:Fixed Values_Bool", DT_BOOL, u"1", ValueSink::kBool},
        {u"KV:Fixed Values_Text", DT_TEXT, u"hello", ValueSink::kText},
    };
    std::vector<ug_base*> sources;
    for (const auto& c : cases) {
        ug_base* fixed = g.addById(c.id);
        ASSERT_NE(fixed, nullptr);
        EXPECT_TRUE(fixed->flags & UGF_CONSTANT_SOURCE);
        UPlug* out = addVariablePlug(fixed, DR_OUT, c.dataType);
        out->setDefault(c.value);
        g.connect(out, sink->plugs[static_cast<size_t>(c.pin)]);
        sources.push_back(fixed);
    }
    // A float fixed value fixes a compensated delay's latency while the graph is built.
    ug_base* fixedMs = g.addById(u"KV:Fixed Values_Float");
    UPlug* ms = addVariablePlug(fixedMs, DR_OUT, DT_FLOAT);
    ms->setDefault(u"1.5");
    ug_base* delay = g.addById(u"Compensated Delay");
    // The delay time comes over a connection instead of the pin's own default, so the delay can
    // only know its latency if the constant is followed back to the fixed value.
    g.connect(ms, delay->plugs[0]);
    // Run by hand before g.finish(), so that the latency is checked while the graph is still being
    // built and no audio has run.
    g.top->PostBuildStuff_pass2();
    // 1.5 ms at 44100 Hz is 66.15 samples, reported as 66.
    EXPECT_EQ(delay->getLatency(), 66);

    g.finish();
    g.run(128, 64);
    EXPECT_EQ(sink->floatValue, 2.5f);
    EXPECT_EQ(sink->intValue, -7);
    EXPECT_TRUE(sink->boolValue);
    EXPECT_EQ(sink->text, u"hello");
    // One entry at time 0 and no more: each constant arrives before the first sample is played and
    // is not sent again in the second block.
    for (int pin : {ValueSink::kFloat, ValueSink::kInt, ValueSink::kBool, ValueSink::kText})
        EXPECT_EQ(sink->times(pin), std::vector<int64_t>{0}) << pin;
    for (ug_base* s : sources)
        EXPECT_TRUE(s->sleeping);
}

// ---- Panel controls ------------------------------------------------------------------------

TEST(Slider, FirstValueJumpsLaterOnesGlideSymmetricallyAndTheOutputSleeps) {
    // At 48 kHz, 15 ms are 720 samples and 1 ms is 48. The range 650 to 730 also has room for a
    // glide that is 5 % faster, about 686 samples, which is the speed-up per move that the next
    // test measures.
    const struct {
        const char* name;
        int16_t appearance;
        float from, to; // volts
        int minSamples, maxSamples;
    } cases[] = {
        {"1 V up, about 15 ms", 1, 5.0f, 6.0f, 650, 730},
        {"1 V down, as long", 1, 6.0f, 5.0f, 650, 730},
        {"jump of 10 V: 1 ms", 1, 0.0f, 10.0f, 47, 49},
        {"jump down: 1 ms", 1, 10.0f, 0.0f, 47, 49},
        {"button: 4 samples", 4, 0.0f, 10.0f, 4, 4},
        {"small button down: 4 samples", 8, 10.0f, 2.0f, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g(48000.0f, 64);
        auto* slider = dynamic_cast<ug_slider*>(g.addById(u"Slider"));
        ASSERT_NE(slider, nullptr);
        // Only 4 and 8 are passed on as they are; a new row with another appearance would run as 1
        // unless this line is extended.
        slider->plugs[ug_slider::kAppearance]->setDefault(c.appearance == 4 ? u"4" : c.appearance == 8 ? u"8" : u"1");
        auto* sink = g.add<RecorderUnit>();
        g.connect(slider->plugs[ug_slider::kSignalOut], sink->plugs[kIn]);
        g.finish();
        sendValue(slider, ug_slider::kPatchValue, DT_FLOAT, 10, c.from);
        sendValue(slider, ug_slider::kPatchValue, DT_FLOAT, 1000, c.to);
        // In the 1 V rows the glide still runs at sample 1500, so NaN must neither stop it nor
        // spoil its target. In the shorter rows it arrives after the target is reached and must
        // not wake the output into a wrong value.
        sendValue(slider, ug_slider::kPatchValue, DT_FLOAT, 1500, kNaN); // ignored
        g.run(3000, 100);
        EXPECT_EQ(sink->samples[10], c.from * 0.1f); // the first value: no glide
        EXPECT_EQ(sink->samples[999], c.from * 0.1f);
        const float target = c.to * 0.1f;
        // Counts the samples from the event up to and including the first one equal to the target.
        // The glide already moves at sample 1000, so a target first seen at sample 1003 gives 4.
        // It stays -1 if the target is not reached, which fails the range check below.
        int reached = -1;
        for (int t = 1000; t < 3000 && reached < 0; ++t)
            if (sink->samples[static_cast<size_t>(t)] == target)
                reached = t - 1000 + 1;
        EXPECT_GE(reached, c.minSamples);
        EXPECT_LE(reached, c.maxSamples);
        // Every sample between the first and the target must move strictly toward it without
        // passing it, so a plateau or an overshoot fails. With a count of 4 this checks samples
        // 1001 and 1002.
        for (int t = 1001; t < 1000 + reached - 1; ++t) {
            const float v = sink->samples[static_cast<size_t>(t)];
            ASSERT_TRUE(c.to > c.from ? v > sink->samples[static_cast<size_t>(t - 1)] && v < target
                                      : v < sink->samples[static_cast<size_t>(t - 1)] && v > target)
                << t;
        }
        EXPECT_EQ(sink->samples[2999], target);
        EXPECT_TRUE(slider->sleeping);
        // The last announcement since the move has to be static; otherwise units downstream would
        // go on treating the settled level as a running signal.
        EXPECT_EQ(ugentest::announcements(*sink, 1000).back().second, ST_ONE_OFF);
    }
}

TEST(Slider, SuccessiveSmallMovesGlideFasterUpToOneMillisecond) {
    TestGraph g(48000.0f, 64);
    auto* slider = dynamic_cast<ug_slider*>(g.addById(u"Slider"));
    g.finish();
    sendValue(slider, ug_slider::kPatchValue, DT_FLOAT, 0, 0.0f);
    g.run(64, 64);
    // A rate is the share of the glide done per sample: 66.67 / 48000 is 1/720, so 720 samples or
    // 15 ms. The first value only jumps and leaves this starting rate alone.
    const double fifteenMs = 66.66666666666667 / 48000.0;
    double expected = fifteenMs;
    for (int move = 1; move <= 80; ++move) {
        // Each move is due at the start of the block about to run, only 64 samples after the one
        // before, so the early moves arrive while the previous glide is still under way.
        sendValue(slider, ug_slider::kPatchValue, DT_FLOAT, g.master->getSampleClock(), 0.1f * static_cast<float>(move));
        g.run(64, 64);
        // Each move multiplies the rate by 1.05 until the limit of 1/48 per sample, 15 times the
        // starting rate. That takes 56 moves, since 1.05 to the 55th is still below 15, so the
        // last of the 80 moves run at the limit.
        expected = std::min(expected * 1.05, 1000.0 / 48000.0);
        ASSERT_DOUBLE_EQ(slider->rate, expected) << move;
    }
    EXPECT_DOUBLE_EQ(slider->rate, 1000.0 / 48000.0);
}

TEST(PanelControls, ListAndTextEntriesSendTheirPatchValue) {
    TestGraph g(48000.0f, 64);
    ug_base* list = g.addById(u"List Entry");
    ug_base* text = g.addById(u"Text Entry");
    ASSERT_TRUE(list && text);
    auto* sink = g.add<ValueSink>();
    g.connect(list->plugs[ug_combobox::kChoice], sink->plugs[ValueSink::kEnum]);
    g.connect(text->plugs[ug_text_entry::kTextOut], sink->plugs[ValueSink::kText]);
    g.finish();
    sendValue<int32_t>(list, ug_combobox::kPatchValue, DT_ENUM, 5, 3);
    sendValue<int32_t>(list, ug_combobox::kPatchValue, DT_ENUM, 70, 1);
    sendText(text, ug_text_entry::kPatchValue, 20, u"Ceiling -0.3 dB");
    g.run(128, 64);
    // The list begins with 3, not with a 0 for the default: nothing goes out before the first
    // patch value. The times 5 and 70 lie in different blocks of 64 and must still arrive at their
    // exact sample.
    EXPECT_EQ(sink->numbers(ValueSink::kEnum), (std::vector<float>{3, 1}));
    EXPECT_EQ(sink->times(ValueSink::kEnum), (std::vector<int64_t>{5, 70}));
    EXPECT_EQ(sink->text, u"Ceiling -0.3 dB");
    EXPECT_EQ(sink->times(ValueSink::kText), std::vector<int64_t>{20});
    EXPECT_TRUE(list->sleeping && text->sleeping);
}

// ---- Float and audio converters ------------------------------------------------------------

TEST(FloatToVolts, SmoothingChoicesAndNonFiniteValues) {
    // Each row sets the converter's smoothing pin and the length of the ramp it should give. At 48
    // kHz the longest, 1500 samples, lasts 31.25 ms.
    const struct {
        const char16_t* smoothing;
        int rampSamples; // the sample at which the second value is reached
    } cases[] = {{u"0", 1}, {u"1", 4}, {u"2", 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rampSamples);
        TestGraph g(48000.0f, 64);
        auto* from = g.add<RecorderUnit>();
        auto* sink = g.add<RecorderUnit>();
        g.connect(from->plugs[RecorderUnit::kFloatOut], sink->plugs[kIn]);
        // Connecting a float output to an audio input puts a converter in between. The test did
        // not create it, so it is reached as the owner of the plug now connected to the sink, and
        // its smoothing is set before the graph is finished.
        ug_base* converter = sink->plugs[kIn]->connections.at(0)->owner;
        converter->plugs[0]->setDefault(c.smoothing);
        g.finish();
        from->floatOut = 2.0f;
        from->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(0); // at time 0: a jump
        // One variable serves three values that are queued before the run, so each call must take
        // the value present at that moment. Samples up to 1999 staying at 0.2 show that this
        // assignment does not reach back to the first event.
        from->floatOut = 6.0f;
        from->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(2000);
        from->floatOut = kNaN;
        from->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(5000); // ignored
        g.run(8000, 100);
        EXPECT_EQ(sink->samples[0], 0.2f);
        EXPECT_EQ(sink->samples[1999], 0.2f);
        // With a ramp of 1 there is no sample between the two levels: the index below would be
        // 1999, which still belongs to the old value, and sample 2000 already has the new one.
        if (c.rampSamples > 1) {
            EXPECT_GT(sink->samples[2000], 0.2f);
            EXPECT_LT(sink->samples[static_cast<size_t>(2000 + c.rampSamples - 2)], 0.6f);
        }
        // The ramp ends exactly on its last sample, with no remainder left by the steps: 2003 for
        // a ramp of 4 and 3499 for 1500.
        EXPECT_EQ(sink->samples[static_cast<size_t>(2000 + c.rampSamples - 1)], 0.6f);
        EXPECT_EQ(sink->samples[7999], 0.6f);
        EXPECT_TRUE(converter->sleeping);
    }
}

TEST(VoltsToFloat, ReportsLevelsAtItsPeriodAndNeverSendsNaN) {
    // In 15000 samples the meter reports at 0, 4785, 9570 and 14355 and sends only changes. The dB
    // Peak row is -160 at 0 and again at 4785, then 0 dB from 9570 on, so two values arrive. In
    // the clip row the sample at 100 shows in the report at 4785 and has cleared by 9570.
    const struct {
        const char* name;
        const char16_t* id;
        const char16_t* response;
        std::function<float(int64_t)> wave;
        // An empty list marks the row whose level settles slowly: it runs for 3 s (144000 samples)
        // and only its final value is checked, not the single reports.
        std::vector<float> expected; // the values sent, in order
        float tolerance;
    } cases[] = {
        {"dB Peak of silence, then of 10 V", u"VoltsToFloat", u"2",
         [](int64_t t) { return t < 6000 ? 0.0f : 1.0f; }, {-160.0f, 0.0f}, 0.0f},
        {"dB VU of a steady 10 V", u"VoltsToFloat2", u"0", [](int64_t) { return 1.0f; }, {}, 0.0f},
        {"Clip Detect: 10 after a clipped sample, then 0", u"VoltsToFloat", u"7",
         [](int64_t t) { return t == 100 ? -1.0f : 0.5f; }, {0.0f, 10.0f, 0.0f}, 0.0f},
        {"NaN input is not sent", u"VoltsToFloat2", u"2",
         // the level poisoned by NaN starts again at the next report
         [](int64_t t) { return t < 6000 ? kNaN : 0.5f; }, {-160.0f, -6.0206f}, 1e-3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g(48000.0f, 64);
        ug_base* meter = g.addById(c.id);
        auto* source = g.add<SignalSource>();
        source->stream(0, c.wave);
        auto* sink = g.add<ValueSink>();
        g.connect(source->plugs[0], meter->plugs[0]);
        g.connect(meter->plugs[3], sink->plugs[ValueSink::kFloat]);
        meter->plugs[1]->setDefault(c.response);
        g.finish();
        // A little shorter than the plain quotient, which would be 48000 / 10 = 4800. The times
        // checked below are multiples of this number, so the two have to change together.
        EXPECT_EQ(dynamic_cast<ug_volts_to_float*>(meter)->updatePeriod, 4785); // 10 Hz
        g.run(c.expected.empty() ? 144000 : 15000, 500);
        const std::vector<float> sent = sink->numbers(ValueSink::kFloat);
        for (float v : sent)
            EXPECT_FALSE(std::isnan(v));
        if (c.expected.empty()) { // dB VU: 3 dB above the RMS level once settled (as far as
                                  // the single-precision follower gets)
            EXPECT_NEAR(sink->floatValue, 3.0f, 2e-3f);
            continue;
        }
        ASSERT_EQ(sent.size(), c.expected.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_NEAR(sent[i], c.expected[i], c.tolerance) << i;
        std::vector<int64_t> times = sink->times(ValueSink::kFloat);
        EXPECT_EQ(times.front(), 0);
        for (int64_t t : times)
            EXPECT_EQ(t % 4785, 0) << t;
    }
}

TEST(VoltsToFloat, UpdatePeriodIsAtLeastOneSample) {
    // The last three rows meet the lower limit: a negative update rate, 1 / 60 of a sample, and
    // 48000 / 32767 = 1.46, which is cut to 1. A period of 0 or less would leave no distance
    // between reports.
    const struct {
        float rate;
        int16_t hz;
        int expected;
    } cases[] = {{48000.0f, 10, 4785}, {48000.0f, 60, 799}, {44100.0f, 1, 42815}, {48000.0f, -1, 1},
                 {1.0f, 60, 1},        {48000.0f, 32767, 1}};
    for (const auto& c : cases) {
        TestGraph g(c.rate, 64);
        auto* meter = dynamic_cast<ug_volts_to_float*>(g.addById(u"VoltsToFloat2"));
        meter->updateRate = c.hz;
        g.finish();
        EXPECT_EQ(meter->updatePeriod, c.expected) << c.rate << " " << c.hz;
    }
}

// ---- List converters -----------------------------------------------------------------------

TEST(VoltageToList, MapsLevelsWithHysteresisAndIgnoresNaN) {
    // Levels are sample values, so 1.0 is 10 V and 0.5 falls on the middle of three entries. In
    // the clamping row infinity maps to 9 just as 7.0 did, so nothing is sent for the third level;
    // in the NaN row the return to 0.5 finds the value still at 1 and is silent too.
    const struct {
        const char* name;
        const char16_t* id;
        const char16_t* list;
        std::vector<std::pair<int64_t, float>> levels; // a static level from each time on
        // What is sent is the number an entry carries and not its position: for "A=4,B=9" the
        // lowest level gives 4 and the highest 9.
        std::vector<float> expected;                    // values sent
    } cases[] = {
        {"three values", u"Voltage To List", u"A,B,C",
         {{0, 0.0f}, {100, 0.5f}, {200, 1.0f}}, {0, 1, 2}},
        {"out of range clamps", u"Voltage To List", u"A=4,B=9",
         {{0, -3.0f}, {100, 7.0f}, {200, std::numeric_limits<float>::infinity()}}, {4, 9}},
        {"empty list: one value 0", u"Voltage To List", u"", {{0, 0.7f}, {100, -1.0f}}, {0}},
        {"NaN keeps the value", u"Voltage To List", u"A,B,C", {{0, 0.5f}, {100, kNaN}, {200, 0.5f}}, {1}},
        {"list 2: same mapping", u"Voltage To List2", u"A,B,C", {{0, 1.0f}, {100, 0.0f}}, {2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g(48000.0f, 64);
        auto* converter = dynamic_cast<ug_voltage_to_enum*>(g.addById(c.id));
        ASSERT_NE(converter, nullptr);
        // Sets by hand what loading a patch document would read from its EnumList, and does so
        // before g.finish().
        converter->listText = c.list;
        auto* source = g.add<SignalSource>();
        for (const auto& [t, v] : c.levels)
            source->hold(t, v);
        auto* sink = g.add<ValueSink>();
        g.connect(source->plugs[0], converter->plugs[0]);
        g.connect(converter->plugs[1], sink->plugs[ValueSink::kEnum]);
        g.finish();
        g.run(400, 64);
        EXPECT_EQ(sink->numbers(ValueSink::kEnum), c.expected);
        // The input is static after each hold, so the converter may sleep between levels and must
        // still wake for the next one.
        EXPECT_TRUE(converter->sleeping);
    }
}

TEST(VoltageToList, StreamingInputStaysInsideTheWindowUntilItLeavesIt) {
    // A, B, C: B holds from 5 V down to 2.23 V (window low bound 2.22 V); list 2 lets go
    // of B at 1.67 V.
    const struct {
        const char16_t* id;
        // Lower edge of the second entry's window as a sample value: about 0.2222 for the first
        // converter and 0.1667 for the second.
        float lowBound;
    } cases[] = {{u"Voltage To List", (1.0f - 0.33333334f) / 3.0f}, {u"Voltage To List2", (1.0f - 0.6666666f) / 2.0f}};
    for (const auto& c : cases) {
        TestGraph g(48000.0f, 64);
        auto* converter = dynamic_cast<ug_voltage_to_enum*>(g.addById(c.id));
        converter->listText = u"A,B,C";
        auto* source = g.add<SignalSource>();
        // From 0.5 down by 0.0001 per sample.
        source->stream(0, [](int64_t t) { return 0.5f - 0.0001f * static_cast<float>(t); });
        auto* sink = g.add<ValueSink>();
        g.connect(source->plugs[0], converter->plugs[0]);
        g.connect(converter->plugs[1], sink->plugs[ValueSink::kEnum]);
        g.finish();
        g.run(4000, 64);
        ASSERT_EQ(sink->numbers(ValueSink::kEnum), (std::vector<float>{1, 0}));
        // The change must be stamped with the first sample below the edge: that sample is outside
        // the window and the one before it still inside. A converter that looked only once per
        // block would fail here.
        const int64_t left = sink->times(ValueSink::kEnum)[1];
        EXPECT_LT(0.5f - 0.0001f * static_cast<float>(left), c.lowBound);
        EXPECT_GE(0.5f - 0.0001f * static_cast<float>(left - 1), c.lowBound);
        EXPECT_FALSE(converter->sleeping);
    }
}

TEST(IntToList, IndexesTheListClampedToItsEnds) {
    const struct {
        const char16_t* list;
        std::vector<int32_t> inputs;
        std::vector<float> expected;
    } cases[] = {
        // the default 0 at the start, then: beyond the list its ends; unchanged: nothing
        {u"x=5,y=7,z=9", {1, 10, -3, -4}, {5, 7, 9, 5}},
        {u"", {0, 3}, {0}},                           // empty: the one value 0
    };
    for (const auto& c : cases) {
        TestGraph g(48000.0f, 64);
        auto* converter = dynamic_cast<ug_int_to_enum*>(g.addById(u"KV Int To List"));
        converter->listText = c.list;
        auto* sink = g.add<ValueSink>();
        g.connect(converter->plugs[1], sink->plugs[ValueSink::kEnum]);
        g.finish();
        // Events start at 1 so that the default 0 is sent on its own at time 0. For the first row
        // that gives 5; then 1 gives 7, 10 is clamped to 9, -3 to 5, and -4 stays at 5 and sends
        // nothing.
        int64_t t = 1;
        for (int32_t v : c.inputs)
            sendValue(converter, 0, DT_INT, t++, v);
        g.run(64, 64);
        EXPECT_EQ(sink->numbers(ValueSink::kEnum), c.expected);
    }
}

TEST(ListConverters, ListComesFromTheLastEnumListOfThePatchDocument) {
    TiXmlDocument doc;
    doc.Parse(R"(<Module Type="Voltage To List" Id="9"><Plugs><Plug Idx="0" EnumList="one,two"/>)"
              R"(<Plug Idx="1" EnumList="Lo=-1,Mid,Hi=10"/></Plugs></Module>)");
    // Two plugs carry a list and the later one wins, whatever its index; the patch loaded below
    // has its only list on plug 0 and that one is used.
    EXPECT_EQ(readEnumListAttribute(doc.RootElement()), u"Lo=-1,Mid,Hi=10");
    // An entry without a number continues from the one before it: Mid follows -1 and becomes 0.
    EXPECT_EQ(parseListValues(u"Lo=-1,Mid,Hi=10"), (std::vector<int16_t>{-1, 0, 10}));
    EXPECT_EQ(parseListValues(u""), std::vector<int16_t>{0});

    // Read while the patch document is loaded.
    registerLoadingModules();
    TestShell shell;
    KvAudioMaster master(48000.0f, &shell, 0);
    master.setBlockSize(64);
    ASSERT_TRUE(master.buildGraphFromText(document(stereoPatch(
        "", R"(<Module Type="Voltage To List2" Id="4"><Plugs><Plug Idx="0" EnumList="a=3,b=5"/></Plugs></Module>)",
        line(3, 0, 4, 0)))));
    auto* loaded = dynamic_cast<ug_voltage_to_enum2*>(master.findByHandle(4));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->listText, u"a=3,b=5");

    TestGraph g;
    auto* converter = dynamic_cast<ug_voltage_to_enum*>(g.addById(u"Voltage To List"));
    converter->listText = u"Lo=-1,Mid,Hi=10";
    CloneMap clones;
    // A clone has no patch document to read its list from, so the text has to be copied along with
    // the unit.
    std::unique_ptr<ug_base> copy(converter->createClone(clones));
    EXPECT_EQ(dynamic_cast<ug_voltage_to_enum*>(copy.get())->listText, u"Lo=-1,Mid,Hi=10");
}

// ---- Switches ------------------------------------------------------------------------------

TEST(Switch1ToMany, RoutesTheInputAndSilencesTheOthersForOneBlock) {
    TestGraph g(48000.0f, 64);
    auto* sw = dynamic_cast<ug_switch*>(g.addById(u"Switch (1->Many)"));
    ASSERT_NE(sw, nullptr);
    std::vector<RecorderUnit*> sinks;
    for (int i = 0; i < 3; ++i) {
        UPlug* out = addVariablePlug(sw, DR_OUT, DT_AUDIO);
        sinks.push_back(g.add<RecorderUnit>());
        g.connect(out, sinks.back()->plugs[kIn]);
    }
    auto* source = g.add<SignalSource>();
    // The signal starts at 1 and rises, so it is never 0 in this run and silence can't be mistaken
    // for a sample that was let through. Its value also gives the time: 501 belongs at sample 500.
    source->stream(0, [](int64_t t) { return 1.0f + static_cast<float>(t); });
    g.connect(source->plugs[0], sw->plugs[1]);
    sw->plugs[0]->setDefault(u"7"); // beyond the outputs: the last one
    g.finish();
    g.run(1000, 100);
    EXPECT_EQ(sw->outputCount(), 3);
    EXPECT_EQ(sw->selectedOutput(), 2);
    EXPECT_EQ(sinks[2]->samples[500], 501.0f);
    EXPECT_EQ(sinks[0]->samples[10], 0.0f);
    // Choice 0 at 1000: output 0 takes over, output 2 gets zeros for one block and goes static.
    sendValue<int32_t>(sw, 0, DT_ENUM, 1000, 0);
    g.run(1000, 100);
    EXPECT_EQ(sw->selectedOutput(), 0);
    EXPECT_EQ(sinks[0]->samples[1500], 1501.0f);
    EXPECT_EQ(sinks[2]->samples[1010], 0.0f);
    // Sample 1063 is the last of the 64 zeros counted from 1000, one full engine block.
    EXPECT_EQ(sinks[2]->samples[1063], 0.0f);
    bool static2 = false;
    for (const auto& s : sinks[2]->states)
        static2 |= s.time == 1000 && s.state == ST_ONE_OFF;
    EXPECT_TRUE(static2);
}

TEST(Switch1ToMany, StaticInputSleepsAndNoOutputsSleepsAtOnce) {
    TestGraph g(48000.0f, 64);
    auto* sw = dynamic_cast<ug_switch*>(g.addById(u"Switch (1->Many)"));
    auto* sink = g.add<RecorderUnit>();
    g.connect(addVariablePlug(sw, DR_OUT, DT_AUDIO), sink->plugs[kIn]);
    sw->plugs[1]->setDefault(u"4");
    // This switch gets no variable plugs. It has nowhere to send its input and must cope with
    // having no output to select.
    auto* empty = dynamic_cast<ug_switch*>(g.addById(u"Switch (1->Many)"));
    g.finish();
    g.run(512, 64);
    EXPECT_EQ(sink->samples[300], 0.4f);
    EXPECT_TRUE(sw->sleeping);
    EXPECT_EQ(empty->outputCount(), 0);
    EXPECT_TRUE(empty->sleeping);
}

TEST(SwitchManyTo1, PassesTheChosenInputAndZerosWithoutInputs) {
    // Input i holds 0.1 * (i + 1), so the output level tells which input was passed. Choices
    // outside the range go to the nearest end: -4 to the first input and 9 to the third.
    const struct {
        const char* name;
        int inputs;
        const char16_t* choice;
        float expected;
    } cases[] = {{"second of three", 3, u"1", 0.2f}, {"negative: first", 3, u"-4", 0.1f},
                 {"beyond: last", 3, u"9", 0.3f},    {"no inputs: zeros", 0, u"0", 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g(48000.0f, 64);
        auto* sw = dynamic_cast<ug_switch2*>(g.addById(u"Switch (Many->1)"));
        ASSERT_NE(sw, nullptr);
        for (int i = 0; i < c.inputs; ++i) {
            auto* source = g.add<SignalSource>();
            source->hold(0, 0.1f * static_cast<float>(i + 1));
            // Inputs are appended after the choice and output pins, so the order of this loop is
            // the order in which a choice counts them.
            g.connect(source->plugs[0], addVariablePlug(sw, DR_IN, DT_AUDIO));
        }
        auto* sink = g.add<RecorderUnit>();
        g.connect(sw->plugs[1], sink->plugs[kIn]);
        sw->plugs[0]->setDefault(c.choice);
        g.finish();
        g.run(512, 64);
        EXPECT_FLOAT_EQ(sink->samples[200], c.expected);
        EXPECT_TRUE(sw->sleeping);
    }
    // Streaming on the chosen input streams the output; choosing another re-announces it.
    TestGraph g(48000.0f, 64);
    auto* sw = dynamic_cast<ug_switch2*>(g.addById(u"Switch (Many->1)"));
    auto* wave = g.add<SignalSource>();
    wave->stream(0, [](int64_t t) { return static_cast<float>(t); });
    auto* constant = g.add<SignalSource>();
    constant->hold(0, 0.25f);
    g.connect(wave->plugs[0], addVariablePlug(sw, DR_IN, DT_AUDIO));
    g.connect(constant->plugs[0], addVariablePlug(sw, DR_IN, DT_AUDIO));
    auto* sink = g.add<RecorderUnit>();
    g.connect(sw->plugs[1], sink->plugs[kIn]);
    g.finish();
    // Sample 299 still carries the wave's own time and sample 300 the constant, so the change
    // falls on the exact sample within a block.
    sendValue<int32_t>(sw, 0, DT_ENUM, 300, 1);
    g.run(600, 100);
    EXPECT_EQ(sink->samples[299], 299.0f);
    EXPECT_EQ(sink->samples[300], 0.25f);
    EXPECT_EQ(sink->samples[599], 0.25f);
    // The unselected wave is still streaming, but only the chosen input decides whether the switch
    // may sleep.
    EXPECT_TRUE(sw->sleeping);
}

// ---- Random --------------------------------------------------------------------------------

TEST(Random, DrawsOnTriggerFromAGeneratorOfItsOwn) {
    TestGraph g(48000.0f, 64);
    auto* a = dynamic_cast<ug_random*>(g.addById(u"random"));
    auto* b = dynamic_cast<ug_random*>(g.addById(u"random"));
    auto* off = dynamic_cast<ug_random*>(g.addById(u"random"));
    ASSERT_TRUE(a && b && off);
    auto* sinkA = g.add<RecorderUnit>();
    auto* sinkB = g.add<RecorderUnit>();
    auto* sinkOff = g.add<RecorderUnit>();
    g.connect(a->plugs[1], sinkA->plugs[kIn]);
    g.connect(b->plugs[1], sinkB->plugs[kIn]);
    g.connect(off->plugs[1], sinkOff->plugs[kIn]);
    off->plugs[0]->setDefault(u"0"); // trigger false: one value at time 0 only
    g.finish();
    // Both units get events at the same times and differ only in the trigger value, so a redraw in
    // the second would mean that any event counts as a trigger.
    for (int64_t t : {500, 900, 1300}) {
        sendValue<int32_t>(a, 0, DT_BOOL, t, 1);
        sendValue<int32_t>(off, 0, DT_BOOL, t, 0);
    }
    g.run(2000, 100);
    std::set<float> values;
    // Time 0 is included because a value is drawn at the start without an event.
    for (int64_t t : {0, 500, 900, 1300}) {
        const float v = sinkA->samples[static_cast<size_t>(t)];
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        EXPECT_EQ(sinkA->samples[static_cast<size_t>(t + 99)], v); // it jumps and holds
        values.insert(v);
    }
    EXPECT_EQ(values.size(), 4u);
    EXPECT_NE(sinkA->samples[0], sinkB->samples[0]); // instances are seeded apart
    EXPECT_EQ(sinkOff->samples[1999], sinkOff->samples[0]);
    EXPECT_TRUE(a->sleeping);

    // The highest of 100000 draws must equal kMax, which shows both that the top of the range can
    // be reached and that no draw exceeds it. The fixed seed makes the outcome the same on each
    // run.
    RandomGenerator15 generator;
    generator.seed(1);
    uint32_t highest = 0;
    for (int i = 0; i < 100000; ++i)
        highest = std::max(highest, generator.next());
    EXPECT_EQ(highest, RandomGenerator15::kMax);
}

TEST(RandomVoltage, RedrawsWhileTriggeredAndRepeatsOfflineFromItsHandle) {
    // Every call builds a new host and module, so two equal sequences can't come from state
    // carried over; only the render mode and the handle tell the calls apart. The pins are 0 for
    // the render mode, 1 for the trigger and 2 for the output.
    auto sequence = [](int32_t renderMode, int32_t handle) {
        tavrix::test::SdkTestHost host;
        host.setHandle(handle);
        auto& module = host.create<RandomFloat>();
        (void)module;
        host.setPin(0, 0, renderMode);
        host.setPin(0, 1, true);
        // The trigger is set to true again every 64 samples, from 64 to 576, with no false in
        // between. The module has to draw on each update while it is true, not just on a rising
        // edge.
        for (int64_t t = 64; t < 640; t += 64)
            host.setPin(t, 1, true);
        host.run(704);
        std::vector<float> values;
        for (const auto& [time, value] : host.outputValues<float>(2))
            values.push_back(value);
        return values;
    };
    const std::vector<float> offline = sequence(2, 7);
    ASSERT_GE(offline.size(), 5u);
    for (float v : offline) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 10.0f);
    }
    EXPECT_EQ(sequence(2, 7), offline); // offline renders repeat
    // Handle 8 in place of 7 must give another sequence, so that two modules in one patch do not
    // move together in an offline render.
    EXPECT_NE(sequence(2, 8), offline);
}

TEST(RandomVoltage, RunsInAGraphThroughTheSdkModuleHost) {
    // Hosting is installed before the graph is asked for the module by its id.
    installSdkModuleHosting();
    TestGraph g(48000.0f, 64);
    ug_base* random = g.addById(u"KV Random Voltage");
    ASSERT_NE(random, nullptr);
    ASSERT_EQ(random->plugs.size(), 3u);
    auto* sink = g.add<ValueSink>();
    g.connect(random->plugs[2], sink->plugs[ValueSink::kFloat]);
    g.finish();
    g.run(256, 64);
    // No trigger event is sent here; the trigger pin's default is 1, as the registration test at
    // the end shows, so a value arrives by itself.
    ASSERT_FALSE(sink->received.empty());
    EXPECT_GE(sink->floatValue, 0.0f);
    EXPECT_LT(sink->floatValue, 10.0f);
}

// ---- Allocation ----------------------------------------------------------------------------

TEST(ControlUnits, AGraphOfThemNeverAllocatesWhileValuesAndDelayTimesMove) {
    // The audio runs from the slider through the delay into the switch, which hands it in turn to
    // the meter and the list converter; the random unit plays into a recorder beside them. One run
    // therefore covers gliding, a moving delay time, rerouting, metering and list values.
    TestGraph g(48000.0f, 64);
    auto* slider = dynamic_cast<ug_slider*>(g.addById(u"Slider"));
    ug_base* delay = g.addById(u"Delay");
    auto* sw = dynamic_cast<ug_switch*>(g.addById(u"Switch (1->Many)"));
    ug_base* meter = g.addById(u"VoltsToFloat2");
    auto* list = dynamic_cast<ug_voltage_to_enum*>(g.addById(u"Voltage To List"));
    auto* random = g.addById(u"random");
    auto* control = g.add<RecorderUnit>();
    auto* sink = g.add<ValueSink>();
    auto* audioSink = g.add<RecorderUnit>();
    list->listText = u"a,b,c,d";
    g.connect(slider->plugs[ug_slider::kSignalOut], delay->plugs[0]);
    g.connect(control->plugs[RecorderUnit::kFloatOut], delay->plugs[3]); // delay time
    g.connect(delay->plugs[2], sw->plugs[1]);
    g.connect(addVariablePlug(sw, DR_OUT, DT_AUDIO), meter->plugs[0]);
    g.connect(addVariablePlug(sw, DR_OUT, DT_AUDIO), list->plugs[0]);
    g.connect(meter->plugs[3], sink->plugs[ValueSink::kFloat]);
    g.connect(list->plugs[1], sink->plugs[ValueSink::kEnum]);
    g.connect(random->plugs[1], audioSink->plugs[kIn]);
    g.finish();
    Runner runner(g, 128);
    // Runs before counting starts, so memory taken in the first blocks is not held against the
    // steady state.
    runner.run(1024);
    int64_t allocations = 0;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int step = 0; step < 200; ++step) {
            const int64_t now = g.master->getSampleClock();
            // Each step spreads its events over samples 3 to 9 of the next block: slider values of
            // 0 to 10 V, delay times of 0.001 to 0.05, switch outputs 0 and 1 by turns, and a
            // trigger.
            sendValue(slider, ug_slider::kPatchValue, DT_FLOAT, now + 3, static_cast<float>(step % 11));
            control->floatOut = 0.001f * static_cast<float>(1 + step % 50);
            control->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(now + 5);
            sendValue<int32_t>(sw, 0, DT_ENUM, now + 7, step % 2);
            sendValue<int32_t>(random, 0, DT_BOOL, now + 9, 1);
            runner.run(256);
        }
        // The count is copied out while the counter is alive and checked only after its scope
        // ends, so that the test framework's own allocations stay out of it.
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // Guards against an empty success: a graph that passed no values on would not allocate either.
    EXPECT_GT(sink->received.size(), 10u);
}

// ---- Registrations -------------------------------------------------------------------------

TEST(ControlUnits, KvRandomVoltageIsAnSdkModuleWithItsPins) {
    ensureBuiltIns();
    Module_Info* info = ModuleFactory::instance().getModuleInfo(u"KV Random Voltage");
    ASSERT_NE(info, nullptr);
    // The display name differs from the id; lookups, such as addById in the graph test above, use
    // the id.
    EXPECT_EQ(info->getName(), u"Random Voltage2");
    EXPECT_EQ(info->getCategory(), u"Special");
    ASSERT_EQ(info->getDspPins().size(), 3u);
    EXPECT_EQ(info->getPinByPosition(0)->getName(), u"RenderMode");
    EXPECT_EQ(info->getPinByPosition(1)->getDefault(), u"1");
    EXPECT_EQ(info->getPinByPosition(2)->getDirection(), DR_OUT);
}
